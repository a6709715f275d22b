#pragma once

#include <QSqlDatabase>
#include <QString>

// The database kinds a host can run on, and how a connection to one is opened from its URL.
//   sqlite:PATH                          the embedded default
//   firebird://USER@HOST[:PORT]/PATH     Firebird / InterBase dialect
//   mssql://USER@HOST[:PORT]/DATABASE    Microsoft SQL Server through ODBC
//   oracle://USER@HOST[:PORT]/SERVICE    Oracle, where the platform's driver is installed
// The password never travels in the URL: it comes from ZEB_DB_PASSWORD, or from the file named
// by ZEB_DB_PASSWORD_FILE, which must be readable by its owner only.
enum class DbKind { SQLite, Firebird, MSSQL, Oracle };

struct DbUrl
{
    DbKind kind = DbKind::SQLite;
    QString path; // file or database name
    QString host;
    int port = 0;
    QString user;

    // Parses a URL; on failure returns false and a Portuguese message in `error`.
    static bool parse(const QString &url, DbUrl *out, QString *error);
    QString displayText() const; // for messages and logs: never a password
};

// Opens a named connection (QSqlDatabase::addDatabase under `connectionName`). Raises
// EDatabaseError with a plain Portuguese message when the driver is missing, the server cannot be
// reached, the login is refused or the file cannot be opened. On SQLite every connection gets NVL,
// foreign keys and a busy timeout.
QSqlDatabase openDatabase(const QString &url, const QString &connectionName);

// The kind of an open connection (from its driver).
DbKind dbKindOf(const QSqlDatabase &db);
