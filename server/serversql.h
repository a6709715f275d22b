#pragma once

#include "rotgeralbase/base/datatable.h"
#include "rotgeralbase/base/datetime.h"
#include "rotgeralbase/db/dbconnection.h"
#include "rotgeralbase/db/dbdialect.h"
#include "rotgeralbase/net/datapacket.h"
#include "rotgeralbase/net/listsummary.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>
#include <vector>

class PacketStream;
class QSqlQuery;
class WorkProgress;

// What the server's own SQL says differently on each database kind it runs on, as data; the
// kind's transactions, column types and dates are the library's (DbDialect).
struct ServerDialect
{
    const DbDialect &base;
    const char *blockedRule; // true for an invoice that blocks the cancellation
    // A date column in a select list (%1), in the form that is cheapest to read: days since
    // 1899-12-30 on Firebird and PostgreSQL, a Julian day number on SQLite (null: the column as
    // it is).
    const char *dateColumn;
    // NOTAAPURADA.DTENTRSAID within the period from :DTINI to :DTFIM, read as dateColumn reads
    // it, so that the rows a list shows are the rows it counts.
    const char *periodCondition;

    DbKind kind() const { return base.kind; }
    // The query of the next cancellation's number.
    QString nextAuditNumber() const;

    static const ServerDialect *forKind(DbKind kind); // null for a kind the server cannot serve
};

using SqlParams = std::vector<std::pair<QString, QVariant>>; // named values, ":NAME" in the text

// Raised for a failure of the database; the message is for the log, never for the caller.
class ServerDbError : public std::exception
{
public:
    explicit ServerDbError(QString detail, bool busy = false)
        : m_detail(std::move(detail)), m_busy(busy)
    {}
    const QString &detail() const { return m_detail; }
    // The database was busy (another writer, past the waiting limit): nothing was done, and the
    // same request may work in a moment.
    bool busy() const { return m_busy; }
    // The database refused a change because a concurrent transaction changed the same rows
    // first: the work may be done again from the start. Firebird's engine message is fixed
    // English text; PostgreSQL's driver ends its text with the SQLSTATE, the same in every
    // language the server speaks (a serialization failure, a deadlock).
    bool conflict() const
    {
        return m_detail.contains(QLatin1String("update conflicts with concurrent update"))
            || m_detail.contains(QLatin1String("lock conflict on no wait transaction"))
            || m_detail.contains(QLatin1String("(40001)"))
            || m_detail.contains(QLatin1String("(40P01)"));
    }
    const char *what() const noexcept override { return "database error"; }

private:
    QString m_detail;
    bool m_busy;
};

class ServerSql
{
public:
    ServerSql(QSqlDatabase db, const ServerDialect &dialect)
        : m_db(std::move(db)), m_dialect(dialect)
    {}

    const ServerDialect &dialect() const { return m_dialect; }
    QSqlDatabase &database() { return m_db; }

    QVariant dateParam(const QDateTime &value) const;
    QVariant dateParam(QDate day) const { return dateParam(QDateTime(day, QTime(0, 0))); }
    // A date column in a packet's select list, in the form that is cheapest to read.
    QString dateColumn(const char *column) const;
    // :DTINI and :DTFIM of the dialect's periodCondition, for whole days from `first` to `last`.
    SqlParams periodParams(QDate first, QDate last) const;

    // How long a write transaction may wait for the write lock, counted from when the request
    // came in; never set: SQLite's busy timeout of the connection alone.
    void setWriteDeadline(QDeadlineTimer deadline) { m_writeDeadline = deadline; }
    QDeadlineTimer writeDeadline() const { return m_writeDeadline; }

    // Runs a statement and returns the rows it changed.
    qint64 exec(const QString &sql, const SqlParams &params = {});
    // The work under way, told of every row counted() statements touch; may be null.
    // Where the rows of a long packet go ahead of the answer; null keeps them in it.
    void setPacketStream(PacketStream *stream) { m_stream = stream; }
    void setProgress(WorkProgress *progress) { m_progress = progress; }
    WorkProgress *progress() const { return m_progress; }
    // Runs `head` followed by `condition` and returns the rows it changed, each counted as a
    // step of the progress: on SQLite as the statement reads them, elsewhere once it ends.
    qint64 execCounted(const QString &head, const QString &condition, const SqlParams &params);
    // The first column of the first row, or an invalid variant when there is none.
    QVariant scalar(const QString &sql, const SqlParams &params = {});
    std::vector<QVariant> firstRow(const QString &sql, const SqlParams &params = {});
    // Every row, each with every column; `limit` rows at most when not negative.
    std::vector<std::vector<QVariant>> rows(const QString &sql, const SqlParams &params = {},
                                            qsizetype limit = -1);
    std::vector<QVariant> firstColumn(const QString &sql, const SqlParams &params = {});

    // Runs a query whose columns are `fields`, in that order, and writes its rows as a packet.
    void writePacket(JsonWriter &writer, const std::vector<ColumnDef> &fields, const QString &sql,
                     const SqlParams &params);
    // What summarize counts besides the summary, with a fourth column that is 1 for a
    // blocked invoice and 0 for another, and a fifth, NRAPURACFAT.
    struct ListTotals
    {
        qint64 count = 0;
        double total = 0; // of the totals that are not null
        qint64 blocked = 0;
        QStringList calculations; // each once, as stored
    };
    // Adds every row of a query whose columns are CDFILIAL, NRLANCTONF and VRNOTAFISC, in that
    // order, to `summary`, each value read as writePacket reads it for the list: the two keys
    // cut to `branchSize` and `numberSize`, their sizes in the list's packet. With `totals`,
    // the query has the fourth and fifth columns those count.
    void summarize(InvoiceListSummary &summary, const QString &sql, const SqlParams &params,
                   int branchSize, int numberSize, ListTotals *totals = nullptr);

    // Sets up a SQLite connection for the server: the write-ahead log, full durability, the
    // busy timeout (ms), and how it reads the file: the one that writes through a memory map
    // and a large page cache, the readers through the system's file cache. Raises
    // ServerDbError.
    enum class SqliteRole { Reader, Writer };
    static void prepareSqlite(QSqlDatabase &db, int busyTimeoutMs, SqliteRole role);
    // Takes the write-ahead log's checkpoints off this connection's commits, which would
    // otherwise copy a big cancellation's pages before its answer: each commit leaves the log's
    // size in pages in `*frames`, for checkpoint().
    static void holdCheckpoints(QSqlDatabase &db, int *frames);
    // Once the answer is gone: copies a log of 1,000 pages or more into the database and
    // empties its file. Does nothing on Firebird.
    void checkpoint(int frames);

private:
    void *sqliteHandle() const; // null unless SQLite is read through its own interface
    void writePacketNative(PacketWriter &packet, const std::vector<ColumnDef> &fields,
                           const QString &sql, const SqlParams &params, void *handle);
    double dateOf(const QVariant &value) const;
    // The failure of `query`, running `sql`, told as this kind of database tells a busy one.
    ServerDbError failed(const QSqlQuery &query, const QString &sql) const;

    QSqlDatabase m_db;
    const ServerDialect &m_dialect;
    QDeadlineTimer m_writeDeadline{QDeadlineTimer::Forever};
    WorkProgress *m_progress = nullptr;
    PacketStream *m_stream = nullptr;
};

// A Julian day number, as SQLite's julianday() gives it, as the platform's date-time value.
// False outside the years 1 to 9999, which no client takes.
bool julianDayToDateTime(double julianDay, TDateTime *value);

// `text` cut to `size` UTF-16 units, the unit a packet's field size counts, never through the
// middle of a surrogate pair.
QStringView fittedText(QStringView text, int size);
