#pragma once

#include "rotgeralbase/db/dbconnection.h"
#include "rotgeralbase/db/writetransaction.h"

#include <QSqlDatabase>

// The application server's own tables:
//   CTRLAPURFAT   the calculations (apurações), IDSITUACAO 'A' active or 'C' cancelled
//   NOTAAPURADA   the invoices each calculation produced
//   NOTAAPURCANC  the invoices a cancellation deleted, with the cancellation's number
//   CANCAPURAC    one row for each cancellation: when, from where, what and how much
//   RESTAPURAC    one row for each cancellation `zeb-db restore` undid: when, from where, how much
// Both functions can run again on a database that already has what they create.
namespace zebdb {

// How a write transaction on the server's tables that failed is told (WriteTransaction).
inline constexpr WriteTransaction::Words kServerTransactionWords{
    "Não foi possível abrir uma transação: ",
    "Não foi possível gravar a transação: ",
};

// The columns of an invoice as NOTAAPURADA and the archive of cancelled ones (NOTAAPURCANC,
// which adds the cancellation's number before them) both hold them.
inline constexpr char kInvoiceColumns[] = "CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID,"
                                          " IDSTATUS, IDSTATUSNFE, NRAPURACFAT, CDCLIENTE";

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
