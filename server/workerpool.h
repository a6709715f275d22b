#pragma once

#include "db/dbconnection.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

// The threads that answer requests, each with its own database connection. Connections hand
// their complete request lines in; answers come back on the thread that owns the pool.
class WorkerPool : public QObject
{
    Q_OBJECT
public:
    WorkerPool(QString databaseUrl, QString token, int workers, QObject *parent = nullptr);
    ~WorkerPool() override;

    // Starts the threads and opens every connection; false, with the reason, when one fails.
    bool start(QString *error);
    void submit(quint64 connection, const QByteArray &line, const QString &peer);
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
    void answered(quint64 connection, const QByteArray &response, bool closeAfter,
                  bool accepted);

private:
    struct Job
    {
        quint64 connection;
        QByteArray line;
        QString peer;
    };
    // What another thread needs to interrupt one worker's database work.
    struct Current
    {
        std::mutex mutex;
        DbKind kind = DbKind::SQLite;
        QVariant handle; // the driver's connection handle while a request runs
    };
    void run(int index);

    const QString m_databaseUrl;
    const QString m_token;
    const int m_workers;
    std::vector<QThread *> m_threads;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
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
