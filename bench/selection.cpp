#include "selection.h"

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
const char kCondition[] =
    "NOTAAPURADA.CDFILIAL = :CDFILIAL AND NOTAAPURADA.CDCLIENTE = :CDCLIENTE"
    " AND NOTAAPURADA.DTENTRSAID >= :DTINI AND NOTAAPURADA.DTENTRSAID < :DTFIMPROX"
    " AND NOTAAPURADA.NRAPURACFAT IN (:APUR0)";

} // namespace

QString listSelect(bool firebird)
{
    // Firebird's list reads its dates as numbers of days, as the server asks for them.
    const QString date = firebird
        ? QStringLiteral("CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1899-12-30 00:00:00' TO"
                         " DTENTRSAID) AS DOUBLE PRECISION) / 86400000 AS DTENTRSAID")
        : QStringLiteral("DTENTRSAID");
    return QStringLiteral("SELECT CDFILIAL, NRLANCTONF, VRNOTAFISC, %1, IDSTATUS,"
                          " IDSTATUSNFE, NRAPURACFAT FROM NOTAAPURADA WHERE ")
               .arg(date)
        + QLatin1String(kCondition) + QStringLiteral(" ORDER BY NOTAAPURADA.NRLANCTONF");
}

QString listDelete()
{
    return QStringLiteral("DELETE FROM NOTAAPURADA WHERE ") + QLatin1String(kCondition);
}

std::vector<Param> listParams()
{
    const QString branch = QLatin1String(kBranch);
    const QString client = QLatin1String(kClient);
    return {
        {QStringLiteral(":CDFILIAL"), ParamKind::Text, branch, {}},
        {QStringLiteral(":CDCLIENTE"), ParamKind::Text, client, {}},
        {QStringLiteral(":DTINI"), ParamKind::Timestamp, {}, periodStart()},
        {QStringLiteral(":DTFIMPROX"), ParamKind::Timestamp, {}, periodEnd().addDays(1)},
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
