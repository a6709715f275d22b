#include "sqlparams.h"

void TParam::SetAsVariant(const QVariant &value)
{
    // Only a variant with no value is null. A text is a value even when empty: Qt 6 keeps
    // QVariant(QString()) apart from a typed null, and the screen means empty text by it.
    if (!value.isValid() || value.isNull())
        Clear();
    else
        SetAsString(value.toString());
}

void TParam::SetAsString(const QString &value)
{
    m_value = value;
    m_null = false;
}

void TParam::Clear()
{
    m_value.clear();
    m_null = true;
}

QVariant TParam::boundValue() const
{
    if (m_null)
        return QVariant(QMetaType::fromType<QString>());
    // Qt's drivers send a null QString as SQL null: an empty text must be a non-null one.
    if (m_value.isNull())
        return QVariant(QString::fromLatin1("", 0));
    return QVariant(m_value);
}

namespace {

bool isNameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

} // namespace

SqlParamSplit splitSqlParams(const QString &sql)
{
    SqlParamSplit split;
    QString piece;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto copyUntil = [&](qsizetype end) {
        piece += QStringView(sql).mid(i, end - i);
        i = end;
    };
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Quoted text or identifier; a doubled quote stays inside.
            qsizetype j = i + 1;
            while (j < n) {
                if (sql.at(j) == c) {
                    if (j + 1 < n && sql.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            copyUntil(qMin(j + 1, n));
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            const qsizetype eol = sql.indexOf(QLatin1Char('\n'), i);
            copyUntil(eol < 0 ? n : eol);
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            copyUntil(end < 0 ? n : end + 2);
        } else if (c == QLatin1Char(':') && i + 1 < n && sql.at(i + 1) == QLatin1Char(':')) {
            copyUntil(i + 2);
        } else if (c == QLatin1Char(':') && i + 1 < n && isNameStart(sql.at(i + 1))) {
            qsizetype j = i + 2;
            while (j < n && isNameChar(sql.at(j)))
                ++j;
            split.pieces.append(piece);
            piece.clear();
            split.params.append(sql.mid(i + 1, j - i - 1));
            i = j;
        } else {
            copyUntil(i + 1);
        }
    }
    split.pieces.append(piece);
    return split;
}
