#pragma once

#include <QRegularExpression>
#include <QString>

namespace zebdb {

// A CREATE TABLE text with a CHECK on the length of each of its VARCHAR(n) columns before its
// closing parenthesis. SQLite keeps a text of any length whatever the declared type, and a
// text longer than its column is longer than the field a client reads it into. Firebird
// enforces the length itself.
inline QString withLengthChecks(const QString &ddl)
{
    static const QRegularExpression column(QStringLiteral("(\\w+)\\s+VARCHAR\\((\\d+)\\)"));
    QString checks;
    for (const QRegularExpressionMatch &match : column.globalMatch(ddl))
        checks += QStringLiteral(",\n  CHECK (length(%1) <= %2)")
                      .arg(match.captured(1), match.captured(2));
    const qsizetype end = ddl.lastIndexOf(QLatin1Char(')'));
    if (end < 0 || checks.isEmpty())
        return ddl;
    return ddl.left(end) + checks + ddl.mid(end);
}

} // namespace zebdb
