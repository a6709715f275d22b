/*
 * Looks up message texts by scanning the catalogue lines in order, so the first matching key wins.
 */
#include "messages.h"

TMessages::TMessages(QObject *owner, const QString &name) : QObject(owner)
{
    setObjectName(name);
}

QString TMessages::Msg(const QString &key) const
{
    for (const QString &line : Messages) {
        const qsizetype bar = line.indexOf(QLatin1Char('|'));
        // A line without a bar has no key and is skipped.
        if (bar < 0)
            continue;
        if (QStringView(line).left(bar).compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(bar + 1);
    }
    return QString();
}
