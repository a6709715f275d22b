#pragma once

#include "rotgeralbase/base/exceptions.h"

#include <QSqlDatabase>
#include <QString>

// The database kinds a host can run on, and how a connection to one is opened from its URL.
//   sqlite:PATH                          the embedded default
//   firebird://USER@HOST[:PORT]/PATH     Firebird / InterBase dialect
//   postgresql://USER@HOST[:PORT]/DB     PostgreSQL
//   mssql://USER@HOST[:PORT]/DATABASE    Microsoft SQL Server through ODBC
//   oracle://USER@HOST[:PORT]/SERVICE    Oracle, where the platform's driver is installed
// The password never travels in the URL: it comes from ZEB_DB_PASSWORD, or from the file named
// by ZEB_DB_PASSWORD_FILE, which must be readable by its owner only.
enum class DbKind { SQLite, Firebird, MSSQL, Oracle, PostgreSQL };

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

// Why a connection could not be opened, for callers that react to one cause (zeb-db creates a
// Firebird database that is not found).
enum class DbOpenFailure {
    BadUrl,
    NoDriver,
    BadPasswordSetting, // ZEB_DB_PASSWORD_FILE unusable
    Unreachable,
    LoginRefused,
    NotFound,
    NotADatabase,
    Other,
};

class EDatabaseOpenError : public EDatabaseError
{
public:
    EDatabaseOpenError(DbOpenFailure reason, QString message)
        : EDatabaseError(std::move(message)), m_reason(reason)
    {}
    DbOpenFailure Reason() const { return m_reason; }

private:
    DbOpenFailure m_reason;
};

// Opens a named connection (QSqlDatabase::addDatabase under `connectionName`). Raises
// EDatabaseError with a plain Portuguese message when the driver is missing, the server cannot be
// reached, the login is refused or the file cannot be opened. On SQLite every connection gets NVL,
// foreign keys and a busy timeout.
QSqlDatabase openDatabase(const QString &url, const QString &connectionName);

// The same from a parsed URL. With `createSQLiteFile` a missing SQLite file is created (zeb-db);
// otherwise a missing file is an error, so that a mistyped path never yields an empty database.
// Raises EDatabaseOpenError.
QSqlDatabase openDatabase(const DbUrl &url, const QString &connectionName,
                          bool createSQLiteFile = false);

// Closes and unregisters a connection opened by openDatabase (no-op when there is none).
void closeDatabase(const QString &connectionName);

// The kind of an open connection (from its driver).
DbKind dbKindOf(const QSqlDatabase &db);

// "SQLite", "Firebird", "SQL Server", "Oracle", "PostgreSQL".
QString dbKindName(DbKind kind);

// The password for a database login, from ZEB_DB_PASSWORD or ZEB_DB_PASSWORD_FILE (the file must
// be a regular file with no permission for group or others; one final line break is dropped).
// Neither set gives an empty password. False and a Portuguese message when the file is unusable.
bool readDbPassword(QString *password, QString *error);

// The ODBC connection string for an SQL Server URL, every value braced so that no character of a
// host, user or database name can add an attribute. Driver: ZEB_ODBC_DRIVER, or
// "ODBC Driver 18 for SQL Server". Holds no password (the driver adds it from setPassword).
QString odbcConnectionString(const DbUrl &url);

// A value braced for an ODBC connection string: {value} with every '}' doubled.
QString odbcQuote(const QString &value);
