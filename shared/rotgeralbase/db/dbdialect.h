#pragma once

#include "rotgeralbase/db/dbconnection.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <span>

// What differs between the database kinds, as data: one row per kind, read by the library, the
// application server, zeb-db and the bench alike. SQL that only one program writes (the
// server's period condition, say) stays with that program; the facts of the kind itself live
// here.
struct DbDialect
{
    DbKind kind;
    // What a URL of this kind starts with, the Qt driver that serves it, how it is named to
    // users, and its server's usual port.
    QLatin1StringView scheme;
    QLatin1StringView driver;
    QLatin1StringView label;
    int defaultPort = 0;
    // The cheapest statement its server answers, to tell whether a connection still works.
    const char *probe = "SELECT 1";
    // Whether zeb-db creates its schema on this kind and the application server runs on it.
    // On the others the administrator creates the tables.
    bool served = false;
    // Opens a transaction that will write, commits it, undoes it; null where the driver's own
    // transaction calls serve. SQLite's BEGIN is IMMEDIATE: a deferred one would fail at once
    // with SQLITE_BUSY when another writer came first.
    const char *beginWrite = nullptr;
    const char *commit = nullptr;
    const char *rollback = nullptr;
    // Column types that differ between the kinds (null where the administrator chooses).
    // Dates on SQLite are ISO text, so that they sort and compare as dates.
    const char *dateType = nullptr;
    const char *realType = nullptr;
    // Dates kept as ISO text "yyyy-MM-dd HH:mm:ss" rather than as a timestamp.
    bool datesAsText = false;
    // Dates sent to the server as ISO text ("yyyy-MM-dd HH:mm:ss.zzz") into timestamp columns:
    // the driver would send a date-time as an instant in UTC, which the server turns back into
    // a date and time in its own time zone, not the client's.
    bool datesSentAsText = false;
    // How the next number of a key is taken: MAX + 1 under the write lock, or the next value
    // of a sequence, which the schema creates. %1 the table, %2 the column, %3 the sequence
    // (null: not served).
    const char *nextNumber = nullptr;
    bool numbersBySequence = false;
    // Whether a table, an index or a sequence of that name exists (one parameter, the name as
    // the schema writes it); null where zeb-db creates nothing.
    const char *tableExists = nullptr;
    const char *indexExists = nullptr;
    const char *sequenceExists = nullptr;

    static const DbDialect &of(DbKind kind);
    static std::span<const DbDialect> all();

    // A date-time as this kind is sent it: ISO text, or a timestamp.
    QVariant dateTimeValue(const QDateTime &value) const;
    // The query of the next number of `column` in `table`, from `sequence` where there is one.
    QString nextNumberSql(const char *table, const char *column, const char *sequence) const;
};
