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

QDate smallPeriodStart()
{
    return QDate(2025, 3, 1);
}

QDate smallPeriodEnd()
{
    return QDate(2025, 3, 31);
}

namespace {

// The period as the server's dialect writes it (server/serversql.cpp): the stored date turned
// into a Julian day on SQLite, a plain range on Firebird. One place to follow the server.
QLatin1String periodCondition(bool firebird)
{
    return firebird ? QLatin1String("NOTAAPURADA.DTENTRSAID >= :PERIODOINI"
                                    " AND NOTAAPURADA.DTENTRSAID < :PERIODOFIM")
                    : QLatin1String("julianday(NOTAAPURADA.DTENTRSAID) BETWEEN :PERIODOINI"
                                    " AND :PERIODOFIM");
}

// The application server's condition for the invoices of a branch's and client's active
// calculations in a period, with the one active calculation it finds for "N" written in
// (InvoiceSet in server/rdmcancelapurac.cpp): on Firebird beside the whole key of its index.
QString condition(bool firebird)
{
    const QString key = QStringLiteral("NOTAAPURADA.CDFILIAL = :CDFILIAL"
                                       " AND NOTAAPURADA.CDCLIENTE = :CDCLIENTE AND %1")
                            .arg(periodCondition(firebird));
    return firebird ? QStringLiteral("((%1 AND NOTAAPURADA.NRAPURACFAT = :APUR0))").arg(key)
                    : key + QStringLiteral(" AND NOTAAPURADA.NRAPURACFAT IN (:APUR0)");
}

// The list's columns, dates read as the server asks for them: days on Firebird, a Julian day
// on SQLite.
QString columns(bool firebird)
{
    const QString date = firebird
        ? QStringLiteral("CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1899-12-30 00:00:00' TO"
                         " DTENTRSAID) AS DOUBLE PRECISION) / 86400000 AS DTENTRSAID")
        : QStringLiteral("COALESCE(julianday(DTENTRSAID), DTENTRSAID)");
    return QStringLiteral("CDFILIAL, NRLANCTONF, VRNOTAFISC, %1, IDSTATUS, IDSTATUSNFE,"
                          " NRAPURACFAT")
        .arg(date);
}

constexpr qint64 kMsPerDay = 86400000;

// A day as the generator stores it.
QString dayText(QDate day)
{
    return day.toString(u"yyyy-MM-dd 00:00:00");
}

} // namespace

QString listSelect(bool firebird)
{
    // On SQLite the server names the index for the list (listIndexHint in
    // server/rdmcancelapurac.cpp): the one in number order for a list as long as the bench's.
    return QStringLiteral("SELECT ") + columns(firebird) + QStringLiteral(" FROM NOTAAPURADA")
        + (firebird ? QString() : QStringLiteral(" INDEXED BY IX_NOTAAPURADA_CLIENTE"))
        + QStringLiteral(" WHERE ") + condition(firebird)
        + QStringLiteral(" ORDER BY NOTAAPURADA.NRLANCTONF");
}

QString bestSelect()
{
    // The dates are stored as 'yyyy-MM-dd HH:mm:ss' texts, which sort as the days do: a text
    // range reads the period off the index without a function call per row. The check of the
    // rows against the server's own SELECT holds it to the same days.
    return QStringLiteral("SELECT ") + columns(false)
        + QStringLiteral(" FROM NOTAAPURADA INDEXED BY %1 WHERE NOTAAPURADA.CDFILIAL = :CDFILIAL"
                         " AND NOTAAPURADA.CDCLIENTE = :CDCLIENTE"
                         " AND NOTAAPURADA.NRAPURACFAT IN (:APUR0)"
                         " AND NOTAAPURADA.DTENTRSAID >= :DAYFROM"
                         " AND NOTAAPURADA.DTENTRSAID < :DAYPAST"
                         " ORDER BY NOTAAPURADA.NRLANCTONF")
              .arg(QLatin1String(kCoveringIndex));
}

QString coveringIndex()
{
    return QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON NOTAAPURADA (CDFILIAL, CDCLIENTE,"
                          " NRLANCTONF, NRAPURACFAT, DTENTRSAID, VRNOTAFISC, IDSTATUS,"
                          " IDSTATUSNFE)")
        .arg(QLatin1String(kCoveringIndex));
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
    const qint64 ms
        = day.toJulianDay() * kMsPerDay - kMsPerDay / 2 - (param.kind == ParamKind::DayEnd ? 1 : 0);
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
        {QStringLiteral(":DAYFROM"), ParamKind::Text, dayText(periodStart()), {}},
        {QStringLiteral(":DAYPAST"), ParamKind::Text, dayText(periodEnd().addDays(1)), {}},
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
