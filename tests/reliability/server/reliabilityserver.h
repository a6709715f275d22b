#pragma once

#include "appserver.h"
#include "rotgeralbase/db/dbconnection.h"

#include <QByteArray>
#include <QDate>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// What the reliability tests of the application server share: a digest of the server's tables,
// bulk invoices, and the databases' own integrity checks. The server itself is AppServer
// (tests/support), which can also be killed outright.
namespace reliability {

// A hash of every row of the server's four tables in key order: equal digests, equal data.
QByteArray serverDigest(QSqlDatabase &db);

// Adds `count` free invoices, numbered from `firstNumber`, to a calculation; all dated `day`
// plus up to 27 days. In one statement on SQLite, one block on Firebird.
void addBulkInvoices(QSqlDatabase &db, DbKind kind, const QString &branch, const QString &client,
                     const QString &calculation, qint64 firstNumber, qint64 count, QDate day);

// What the database's own check finds wrong: SQLite's integrity and foreign-key checks, or
// Firebird's full validation (gfix -v -full, read only). Empty when nothing. The connection
// `db` is used for SQLite; Firebird's check runs against `url` with the test password, and
// needs the database free of other attachments (it waits up to 20 s for a killed client's to
// go).
QString integrityProblems(QSqlDatabase *db, DbKind kind, const QString &url);

// A QStringList of one column, values bound in order.
qint64 scalar(QSqlDatabase &db, const QString &sql, const QVariantList &values = {});

} // namespace reliability
