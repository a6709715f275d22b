#pragma once

#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/db/dbconnection.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// Raised when a write transaction cannot be opened or committed. Message() is for the user;
// Detail() for a log.
class EWriteTransactionError : public EDatabaseError
{
public:
    EWriteTransactionError(QString message, QString detail, bool busy)
        : EDatabaseError(std::move(message)), m_detail(std::move(detail)), m_busy(busy)
    {}
    // What the database said, with the statement it said it of in brackets.
    const QString &Detail() const { return m_detail; }
    // Another writer held the database past the deadline: nothing was done, and the same work
    // may succeed in a moment.
    bool Busy() const { return m_busy; }

private:
    QString m_detail;
    bool m_busy;
};

// A transaction that writes: all or nothing, begun when it is made and undone when it goes
// unless commit() was called. The texts are the dialect's (DbDialect::beginWrite); a kind
// without them gets the driver's own transaction. On SQLite the write lock is taken at once,
// so that a writer arriving meanwhile waits instead of failing half way: another writer is
// waited for until `deadline`, past which the failure is busy (an infinite deadline leaves the
// connection's own busy timeout). The deadline stays the connection's busy timeout afterwards.
// Raises EWriteTransactionError.
class WriteTransaction
{
public:
    // How a failure is told to the user: each line is followed by the database's own text.
    struct Words
    {
        const char *begin;
        const char *commit;
    };
    static const Words kWords;

    WriteTransaction(QSqlDatabase &db, DbKind kind,
                     QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
                     const Words &words = kWords);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    void commit();
    bool committed() const { return m_done; }

private:
    QSqlDatabase &m_db;
    DbKind m_kind;
    Words m_words;
    bool m_done = false;
};

// SQLite's own codes (extended ones too) for a database another connection holds.
bool sqliteBusyCode(int code);

// Whether `error` says that another connection held what the statement needed past the time it
// may wait: SQLite's busy or locked, PostgreSQL's lock timeout.
bool busyError(DbKind kind, const QSqlError &error);
