#pragma once

#include "db/dbconnection.h"

#include <QSqlDatabase>

// The application server's own tables:
//   CTRLAPURFAT   the calculations (apurações), IDSITUACAO 'A' active or 'C' cancelled
//   NOTAAPURADA   the invoices each calculation produced
//   NOTAAPURCANC  the invoices a cancellation deleted, with the cancellation's number
//   CANCAPURAC    one row for each cancellation: when, from where, what and how much
//   RESTAPURAC    one row for each cancellation `zeb-db restore` undid: when, from where, how much
// Both functions can run again on a database that already has what they create.
namespace zebdb {

// A transaction that writes: all or nothing, undone unless committed. SQLite takes the write
// lock at once (BEGIN IMMEDIATE), so that a writer arriving meanwhile waits instead of failing
// half way; Firebird gets the driver's explicit transaction. Raises EDatabaseError.
class Transaction
{
public:
    Transaction(QSqlDatabase &db, DbKind kind);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    QSqlDatabase &m_db;
    DbKind m_kind;
    bool m_done = false;
};

// Creates what is missing, on SQLite and Firebird. Raises EDatabaseError.
void createServerSchema(QSqlDatabase &db, DbKind kind);

// Whether `table` exists, from the catalog. Raises EDatabaseError.
bool hasServerTable(QSqlDatabase &db, DbKind kind, const QString &table);

// RESTAPURAC when missing, for a database made before it existed. On SQLite the statement is
// part of whatever transaction is open; on Firebird it commits by itself. Raises EDatabaseError.
void createRestoreTable(QSqlDatabase &db, DbKind kind);

// The demonstration calculations that are not there yet, with their invoices: blocked invoices
// of every kind, lower-case statuses that do not block, a calculation without invoices, one
// already cancelled, and calculations that can be cancelled whole or in part. A calculation that
// exists is left as it is, and no row is overwritten. Raises EDatabaseError.
void fillServerDemo(QSqlDatabase &db, DbKind kind);

} // namespace zebdb
