#pragma once

#include "rotgeralbase/db/dbconnection.h"
#include "rotgeralbase/net/rpcmessage.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QSqlDatabase;
class WorkProgress;

// The threads that answer requests, each with its own database connection. Connections hand
// their complete request lines in; answers come back on the thread that owns the pool.
//
// On SQLite, which lets one writer in at a time, the requests that write go to one more thread
// of their own and are answered in the order they came, each waiting at most `writeWaitMs`
// from its arrival for its turn; the other threads go on answering the reads meanwhile. On
// Firebird every thread answers everything.
class WorkerPool : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultWriteWaitMs = 20000;

    WorkerPool(QString databaseUrl, QString token, int workers,
               int writeWaitMs = kDefaultWriteWaitMs, QObject *parent = nullptr);
    ~WorkerPool() override;

    // Starts the threads and opens every connection; false, with the reason, when one fails.
    bool start(QString *error);
    // `progress`, when given, is where the request counts how far its work has got.
    void submit(quint64 connection, const QByteArray &line, const QString &peer,
                std::shared_ptr<WorkProgress> progress = nullptr);
    // Lets the requests under way finish, drops the ones not started and joins the threads.
    void stop();
    // Requests received and not yet answered.
    bool busy() const { return m_pending.load() > 0; }
    // A stop whose grace is over: the database is asked to interrupt the work under way,
    // which then rolls back and is answered as a failure, and requests not started are
    // answered without being carried out. May be called again: an interrupt that falls
    // between two statements stops nothing.
    void abandonWork();

Q_SIGNALS:
    // `accepted`: a valid request (see Dispatcher::Outcome).
    void answered(quint64 connection, const QByteArray &response, bool closeAfter, bool accepted);
    // A line that goes ahead of the answer (a part of a long packet), in the order written.
    void partWritten(quint64 connection, const QByteArray &line);

private:
    struct Job
    {
        quint64 connection;
        QByteArray line;
        QString peer;
        QDeadlineTimer deadline; // the end of the wait for a write's turn, from its arrival
        std::optional<Rpc::IncomingLine> parsed; // once a reader found that it writes
        std::shared_ptr<WorkProgress> progress;
    };
    // What another thread needs to interrupt one worker's database work.
    struct Current
    {
        std::mutex mutex;
        DbKind kind = DbKind::SQLite;
        QVariant handle; // the driver's connection handle while a request runs
    };
    void run(int index);
    void runWriter();
    // Carries out one job on this thread's connection and answers it; true when the database
    // failed under it.
    bool runJob(Job &job, const Rpc::IncomingLine &parsed, QSqlDatabase &db, Current &current,
                bool writer);
    void ready(const QString &failure);

    const QString m_databaseUrl;
    const QString m_token;
    const int m_workers;
    const int m_writeWaitMs;
    const bool m_oneWriter; // SQLite
    // Joinable, so that stop() returns only once each thread is gone, its thread-local data
    // freed too: a QThread's wait() returns before that, and the database client library
    // (libpq, through OpenSSL) frees its part there while the process may already be
    // running its exit handlers.
    std::vector<std::thread> m_threads;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::condition_variable m_wakeWriter;
    std::deque<Job> m_writes;
    bool m_stopping = false;
    std::atomic<bool> m_abandoned{false};
    std::atomic<int> m_pending{0};
    std::vector<std::unique_ptr<Current>> m_current;

    // Counts the database failures seen by any worker: a database server that went away took
    // every worker's connection with it, so each worker opens afresh when the count moves.
    std::atomic<quint64> m_databaseFailures{0};

    std::condition_variable m_readyChanged;
    int m_ready = 0;
    QString m_startError;
};
