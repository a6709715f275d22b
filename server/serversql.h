#pragma once

#include "base/datatable.h"
#include "base/datetime.h"
#include "db/dbconnection.h"
#include "net/datapacket.h"
#include "net/listsummary.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

// What differs between the database kinds the server runs on, as data.
struct ServerDialect
{
    DbKind kind;
    const char *beginWrite; // opens a transaction that will write (null: the driver's own)
    const char *commit;     // null: the driver's own
    const char *rollback;   // null: the driver's own
    const char *nextAuditNumber;
    const char *blockedRule; // true for an invoice that blocks the cancellation
    bool datesAsText;        // ISO text "yyyy-MM-dd HH:mm:ss" rather than a timestamp
    const char *dateAsDays;  // a date column read as days since 1899-12-30 (null: as it is)

    static const ServerDialect *forKind(DbKind kind); // null for a kind the server cannot serve
};

using SqlParams = std::vector<std::pair<QString, QVariant>>; // named values, ":NAME" in the text

// Raised for a failure of the database; the message is for the log, never for the caller.
class ServerDbError : public std::exception
{
public:
    explicit ServerDbError(QString detail) : m_detail(std::move(detail)) {}
    const QString &detail() const { return m_detail; }
    // Firebird refused a change because a concurrent transaction changed the same rows first:
    // the work may be done again from the start (its engine message is fixed English text).
    bool conflict() const
    {
        return m_detail.contains(QLatin1String("update conflicts with concurrent update"))
            || m_detail.contains(QLatin1String("lock conflict on no wait transaction"));
    }
    const char *what() const noexcept override { return "database error"; }

private:
    QString m_detail;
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

    // Runs a statement and returns the rows it changed.
    qint64 exec(const QString &sql, const SqlParams &params = {});
    // The first column of the first row, or an invalid variant when there is none.
    QVariant scalar(const QString &sql, const SqlParams &params = {});
    std::vector<QVariant> firstRow(const QString &sql, const SqlParams &params = {});
    std::vector<QVariant> firstColumn(const QString &sql, const SqlParams &params = {});

    // Runs a query whose columns are `fields`, in that order, and writes its rows as a packet.
    void writePacket(JsonWriter &writer, const std::vector<ColumnDef> &fields, const QString &sql,
                     const SqlParams &params);
    // Adds every row of a query whose columns are CDFILIAL, NRLANCTONF and VRNOTAFISC, in that
    // order, to `summary`, each value read as writePacket reads it for the list.
    void summarize(InvoiceListSummary &summary, const QString &sql, const SqlParams &params);

    void beginWrite();
    void commit();
    void rollback();

private:
    void *sqliteHandle() const; // null unless SQLite is read through its own interface
    void writePacketNative(PacketWriter &packet, const std::vector<ColumnDef> &fields,
                           const QString &sql, const SqlParams &params, void *handle);
    double dateOf(const QVariant &value) const;

    QSqlDatabase m_db;
    const ServerDialect &m_dialect;
};

// Reads the ISO texts SQLite keeps ("yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss", with a "T" or
// milliseconds too). Returns false for anything else.
bool parseIsoDateTime(const char *text, qsizetype length, TDateTime *value);
