#pragma once

#include <QString>

// The database engines' own figures, through their C interfaces: the list's SELECT with every
// column of every row read, and the cancellation's DELETE of the same rows.
namespace bench {

// What identifies a list's content: its rows, the sum of the invoice totals and how many
// invoices block a cancellation. Equal checks mean the same rows reached both ends.
struct ListCheck
{
    qint64 rows = 0;
    double totalSum = 0;
    qint64 blocked = 0;

    bool sameAs(const ListCheck &other) const;
    QString text() const;
};

// The SELECT on one warm connection, `repeats` times: the time of each, in milliseconds.
struct EngineRun
{
    std::vector<double> ms;
    ListCheck check;
};
// `best`: bestSelect() instead of the server's SELECT, refused (EDatabaseError) unless its plan
// reads the covering index alone, with no sort of its own.
EngineRun sqliteSelect(const QString &path, int repeats, bool best = false);
// The covering index of bestSelect() in the database file `path`, with fresh statistics.
void sqliteAddCoveringIndex(const QString &path);
// The DELETE in its own immediate transaction, committed. The rows it deleted go to `deleted`.
double sqliteDelete(const QString &path, qint64 *deleted);

// The same SELECT through Firebird's client library; `url` as the application uses it.
bool firebirdAvailable();
EngineRun firebirdSelect(const QString &url, int repeats);

} // namespace bench
