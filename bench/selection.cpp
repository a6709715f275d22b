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

// The server's condition for one calculation of a branch and client in a period.
const char kCondition[] =
    "NOTAAPURADA.CDFILIAL = :CDFILIAL AND NOTAAPURADA.CDCLIENTE = :CDCLIENTE"
    " AND NOTAAPURADA.DTENTRSAID >= :DTINI AND NOTAAPURADA.DTENTRSAID < :DTFIMPROX"
    " AND NOTAAPURADA.NRAPURACFAT = :NRAPURACFAT"
    " AND NOTAAPURADA.NRAPURACFAT IN (SELECT C.NRAPURACFAT FROM CTRLAPURFAT C"
    " WHERE C.CDFILIAL = :CDFILIALAPUR AND C.CDCLIENTE = :CDCLIENTEAPUR"
    " AND C.IDSITUACAO = 'A')";

} // namespace

QString listSelect()
{
    return QStringLiteral("SELECT CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID, IDSTATUS,"
                          " IDSTATUSNFE, NRAPURACFAT FROM NOTAAPURADA WHERE ")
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
        {QStringLiteral(":NRAPURACFAT"), ParamKind::Text, QLatin1String(kCalculation), {}},
        {QStringLiteral(":CDFILIALAPUR"), ParamKind::Text, branch, {}},
        {QStringLiteral(":CDCLIENTEAPUR"), ParamKind::Text, client, {}},
    };
}

std::pair<QString, QStringList> positional(const QString &sql)
{
    static const QRegularExpression name(QStringLiteral(":[A-Z_]+"));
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
