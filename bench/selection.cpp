#include "selection.h"

#include <QDateTime>
#include <QRegularExpression>

namespace bench {

QDate periodStart()
{
    return QDate(2024, 1, 1);
}

QDate periodEnd()
{
    return QDate(2024, 12, 31);
}

namespace {

// The application server's condition for the invoices of a branch's and client's active
// calculations in a period, with the one active calculation it finds for "N" written in.
QString condition(bool firebird)
{
    return QStringLiteral("NOTAAPURADA.CDFILIAL = :CDFILIAL AND NOTAAPURADA.CDCLIENTE = :CDCLIENTE"
                          " AND %1 AND NOTAAPURADA.NRAPURACFAT IN (:APUR0)")
        .arg(firebird ? QLatin1String("NOTAAPURADA.DTENTRSAID >= :PERIODOINI"
                                      " AND NOTAAPURADA.DTENTRSAID < :PERIODOFIM")
                      : QLatin1String("julianday(NOTAAPURADA.DTENTRSAID) BETWEEN :PERIODOINI"
                                      " AND :PERIODOFIM"));
}

constexpr qint64 kMsPerDay = 86400000;

} // namespace

QString listSelect(bool firebird)
{
    // Dates read as the server asks for them: days on Firebird, a Julian day on SQLite.
    const QString date = firebird
        ? QStringLiteral("CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1899-12-30 00:00:00' TO"
                         " DTENTRSAID) AS DOUBLE PRECISION) / 86400000 AS DTENTRSAID")
        : QStringLiteral("COALESCE(julianday(DTENTRSAID), DTENTRSAID)");
    return QStringLiteral("SELECT CDFILIAL, NRLANCTONF, VRNOTAFISC, %1, IDSTATUS,"
                          " IDSTATUSNFE, NRAPURACFAT FROM NOTAAPURADA WHERE ")
               .arg(date)
        + condition(firebird) + QStringLiteral(" ORDER BY NOTAAPURADA.NRLANCTONF");
}

QString listDelete()
{
    return QStringLiteral("DELETE FROM NOTAAPURADA WHERE ") + condition(false);
}

QVariant paramValue(const Param &param, bool sqlite)
{
    if (param.kind == ParamKind::Text)
        return param.text;
    const QDate day = param.kind == ParamKind::DayEnd ? param.day.addDays(1) : param.day;
    if (!sqlite)
        return QDateTime(day, QTime(0, 0));
    const qint64 ms = day.toJulianDay() * kMsPerDay - kMsPerDay / 2
        - (param.kind == ParamKind::DayEnd ? 1 : 0);
    return double(ms) / double(kMsPerDay);
}

std::vector<Param> listParams()
{
    const QString branch = QLatin1String(kBranch);
    const QString client = QLatin1String(kClient);
    return {
        {QStringLiteral(":CDFILIAL"), ParamKind::Text, branch, {}},
        {QStringLiteral(":CDCLIENTE"), ParamKind::Text, client, {}},
        {QStringLiteral(":PERIODOINI"), ParamKind::DayStart, {}, periodStart()},
        {QStringLiteral(":PERIODOFIM"), ParamKind::DayEnd, {}, periodEnd()},
        {QStringLiteral(":APUR0"), ParamKind::Text, QLatin1String(kCalculation), {}},
    };
}

std::pair<QString, QStringList> positional(const QString &sql)
{
    static const QRegularExpression name(QStringLiteral(":[A-Z_][A-Z0-9_]*"));
    QStringList names;
    QString text;
    qsizetype from = 0;
    for (const QRegularExpressionMatch &m : name.globalMatch(sql)) {
        text += QStringView(sql).mid(from, m.capturedStart() - from);
        text += QLatin1Char('?');
        names << m.captured();
        from = m.capturedEnd();
    }
    text += QStringView(sql).mid(from);
    return {text, names};
}

} // namespace bench
