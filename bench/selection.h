#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>
#include <vector>

// The calculation every figure works on: one branch, one client, one calculation number and a
// year-long period, as the screen sends them. The SQL texts are the ones the application server
// runs for that selection, so that the engine's own figures are for the very same statements.
namespace bench {

inline constexpr char kBranch[] = "0001";
inline constexpr char kClient[] = "000000000000000010001";
inline constexpr char kOtherClient[] = "000000000000000010002";
inline constexpr char kCalculation[] = "0000000001";
inline constexpr char kCia[] = "0001";
inline constexpr char kNacCia[] = "N";
// A small calculation of a month, for the client of the big one and for a client with nothing
// else: the list of a few invoices beside a million.
inline constexpr char kSmallClient[] = "000000000000000010003";
inline constexpr char kSmallCalculation[] = "0000000002";
inline constexpr int kSmallInvoices = 5;
// The index a database engineer would give the list: every column it reads, in its order.
inline constexpr char kCoveringIndex[] = "IX_BENCH_NOTAAPURADA_LISTA";

QDate periodStart(); // 2024-01-01
QDate periodEnd(); // 2024-12-31
QDate smallPeriodStart(); // 2025-03-01
QDate smallPeriodEnd(); // 2025-03-31

// The list of one calculation, as GetNotasApur reads it ("N": only that calculation), on
// SQLite or on Firebird. The texts follow server/rdmcancelapurac.cpp: keep them in step.
QString listSelect(bool firebird = false);
// The cancellation's DELETE of the same rows.
QString listDelete();
// The same rows, columns and order on SQLite by the fastest plan for the schema: a covering
// index (made by coveringIndex()) read in the list's order, the period as a text range.
QString bestSelect();
QString coveringIndex();

// DayStart is the first moment of `day`; DayEnd stands for its last, as the server binds it: on
// SQLite the last millisecond as a Julian day number, on Firebird the next day's midnight.
enum class ParamKind { Text, DayStart, DayEnd };
struct Param
{
    QString name; // ":CDFILIAL"
    ParamKind kind;
    QString text; // Text
    QDate day; // DayStart, DayEnd
};
// The values of the named parameters of these texts.
std::vector<Param> listParams();
// A parameter's value as the server binds it on SQLite (a text or a double) or on Firebird (a
// text or a timestamp).
QVariant paramValue(const Param &param, bool sqlite);

// `sql` with every ":NAME" replaced by "?", and the names in the order they appear.
std::pair<QString, QStringList> positional(const QString &sql);

} // namespace bench
