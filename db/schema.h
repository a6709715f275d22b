#pragma once

#include "rotgeralbase/db/dbconnection.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantList>

// The reference schema of the branch and company tables, its demonstration rows, and the steps of
// `zeb-db init`. Everything here can run again on a database that already has it.
namespace zebdb {

// FILIAL, COMPANHIA and CIAFILI when missing; on Firebird also the selectable procedure PARAM
// and the function NVLSTR that the InterBase texts call. Raises EDatabaseError.
void createSchema(QSqlDatabase &db, DbKind kind);

// The demonstration branches, companies and links that are not there yet.
void fillDemo(QSqlDatabase &db, DbKind kind);

// Runs one statement with positional values; raises EDatabaseError with the database's text.
void exec(QSqlDatabase &db, const QString &sql, const QVariantList &values = {});

bool tableExists(const QSqlDatabase &db, const QString &table);

// A date-time as a kind keeps it: ISO text "yyyy-MM-dd HH:mm:ss" on SQLite, a timestamp elsewhere.
QVariant dateTimeValue(DbKind kind, const QDateTime &value);

// Opens the database of `url`, creating it first when it does not exist: a SQLite file, or a
// Firebird database through isql-fb. Other kinds must exist already. Raises EDatabaseError.
QSqlDatabase openOrCreate(const QString &url, const QString &connectionName);

// `zeb-db init`: opens or creates the database, creates the schema (and the application
// server's tables, when built in) and, with `demo`, the demonstration rows.
void initDatabase(const QString &url, bool demo);

} // namespace zebdb
