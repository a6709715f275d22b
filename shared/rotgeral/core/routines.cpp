#include "routines.h"

#include "eventmodel.h"
#include "rotgeralbase/base/exceptions.h"

void MensErro(const QString &text, bool abort)
{
    EventBoundary::showError(text);
    if (abort)
        throw EAbort();
}

bool EmptyString(const QString &text)
{
    for (QChar c : text) {
        if (c != QLatin1Char(' '))
            return false;
    }
    return true;
}

QString Ajusta(const QString &text, int width)
{
    // Stored codes are zero-filled on the left; typed blanks are not part of a code.
    const QString code = text.trimmed();
    if (code.isEmpty() || code.size() >= width)
        return code;
    return QString(width - code.size(), QLatin1Char('0')) + code;
}

DataTablePtr CheckResultServ(const OleVariant &result, bool showError, int)
{
    if (holdsPacket(result))
        return result.value<DataTablePtr>();
    const QString text = QStringLiteral("O servidor de aplicação não devolveu os dados esperados.");
    if (showError) {
        // The result is checked right after the call: the message must not sit under the busy
        // animation of that call.
        DeactiveShowAvi();
        MensErro(text, true);
    }
    throw EPacketError(text);
}

QString Format(const QString &format, const QStringList &args)
{
    QString out;
    out.reserve(format.size() + 32);
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar spec = format[i + 1];
            if (spec == QLatin1Char('s')) {
                if (next < args.size())
                    out += args[next];
                ++next;
                ++i;
                continue;
            }
            if (spec == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}
