#pragma once

#include <QString>

// The data generator: `invoices` invoices in one active calculation of the bench's branch and
// client over the year 2024, plus a tenth as many for another client of the same branch, with a
// realistic mix of statuses: most invoices pending, some cancelled or rejected, a few issued or
// transmitted (which block a cancellation), lower-case statuses that do not block, and nulls.
// The same numbers come out on SQLite and on Firebird (one pseudo-random sequence, computed in
// C++ for SQLite and in PSQL for Firebird).
namespace bench {

struct GenOptions
{
    qint64 invoices = 1000;
    // No invoice blocks: the calculation can be cancelled whole.
    bool cancellable = false;
    // Firebird: the index statistics computed afresh after the load. Without, they stay as the
    // schema made them, over empty tables, as on a database loaded since and never recomputed.
    bool freshStatistics = true;
};

// Creates the database of `url` afresh (schema through zebdb::initDatabase) and fills it.
// Raises EDatabaseError.
void generate(const QString &url, const GenOptions &options);

// Adds the small calculation (kSmallCalculation, a few invoices in the month of
// smallPeriodStart()) for the bench's client and for kSmallClient, who has nothing else, to the
// database of `url`, SQLite or Firebird. Raises EDatabaseError.
void addSmallCalculations(const QString &url);

// Rows of the bench's calculation in the database of `url`, or -1 when it cannot be read.
qint64 countInvoices(const QString &url);
// Rows of both small calculations, or -1 when they cannot be read.
qint64 countSmallInvoices(const QString &url);

} // namespace bench
