/*
 * Answers request lines on several threads, each with a database connection of its own. submit()
 * queues a job, and a worker takes it, parses it and runs it through runJob(); on SQLite a job
 * that writes moves on to a second queue, which the writer thread serves. m_mutex guards both
 * queues, the stop flag and the start-up state, while m_current lets abandonWork() reach the
 * statements that are running. A worker that meets a database failure raises a shared count, which
 * makes the others reconnect too.
 */
#include "workerpool.h"

#include "dispatcher.h"
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/db/dbconnection.h"
#include "serverlog.h"
#include "serversql.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <pthread.h>
#include <sqlite3.h>
#ifdef ZEB_HAVE_FBCLIENT
#include <ibase.h>
#endif
#ifdef ZEB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace {

// Fails with a plain message when the database lacks the server's tables.
void checkTables(QSqlDatabase &db)
{
    // The condition is never true, so the query reads no row and fails only if the table cannot be
    // queried.
    for (const char *table : {"CTRLAPURFAT", "NOTAAPURADA", "NOTAAPURCANC", "CANCAPURAC"}) {
        QSqlQuery query(db);
        if (!query.exec(
                QStringLiteral("SELECT COUNT(*) FROM %1 WHERE 1 = 0").arg(QLatin1String(table))))
            throw EDatabaseError(
                QStringLiteral("O banco de dados não tem a tabela %1 do servidor de "
                               "aplicação; crie-a com \"zeb-db init\". (%2)")
                    .arg(QLatin1String(table), query.lastError().text()));
    }
}

// Throws for a kind without a ServerDialect, which is why runJob() can dereference forKind()
// without a null test. SQLite is set up before the first query runs on the connection.
QSqlDatabase openChecked(const QString &url, const QString &name, int busyTimeoutMs,
                         ServerSql::SqliteRole role = ServerSql::SqliteRole::Reader)
{
    QSqlDatabase db = openDatabase(url, name);
    if (!ServerDialect::forKind(dbKindOf(db)))
        throw EDatabaseError(QStringLiteral("O servidor de aplicação trabalha só com SQLite, "
                                            "Firebird e PostgreSQL."));
    if (dbKindOf(db) == DbKind::SQLite)
        ServerSql::prepareSqlite(db, busyTimeoutMs, role);
    checkTables(db);
    return db;
}

// A URL that does not parse counts as not SQLite, and the pool then has no writer thread.
bool isSQLite(const QString &url)
{
    DbUrl parsed;
    return DbUrl::parse(url, &parsed, nullptr) && parsed.kind == DbKind::SQLite;
}

// Asks the database to stop what the connection runs: the statement fails, and the
// transaction it belongs to is rolled back. Safe from another thread.
void interrupt(DbKind kind, const QVariant &handle)
{
    // The variant holds the driver's raw pointer, so its type name is checked before the cast; a
    // handle of another type is left alone.
    if (kind == DbKind::SQLite && qstrcmp(handle.typeName(), "sqlite3*") == 0) {
        if (sqlite3 *db = *static_cast<sqlite3 *const *>(handle.constData()))
            sqlite3_interrupt(db);
    }
#ifdef ZEB_HAVE_LIBPQ
    // The driver's handle is named after libpq's struct, of which PGconn is the typedef.
    if (kind == DbKind::PostgreSQL && qstrcmp(handle.typeName(), "pg_conn*") == 0) {
        if (PGconn *db = *static_cast<PGconn *const *>(handle.constData())) {
            // PQcancel works from this separate object, not from the connection, which the
            // worker's thread is using at that moment. The object is ours to free.
            if (PGcancel *cancel = PQgetCancel(db)) {
                char reason[256];
                PQcancel(cancel, reason, int(sizeof reason));
                PQfreeCancel(cancel);
            }
        }
    }
#endif
#ifdef ZEB_HAVE_FBCLIENT
    // This handle is recognised by its size, not by a type name, and a zero handle is skipped.
    if (kind == DbKind::Firebird && handle.metaType().sizeOf() == int(sizeof(isc_db_handle))) {
        isc_db_handle db = *static_cast<const isc_db_handle *>(handle.constData());
        ISC_STATUS_ARRAY status;
        if (db)
            fb_cancel_operation(status, &db, fb_cancel_raise);
    }
#endif
}

// Shown by ps and top, and by a debugger.
void nameThisThread(const QString &name)
{
    // Linux takes at most 15 characters here and refuses a longer name outright, hence the cut.
    pthread_setname_np(pthread_self(), name.left(15).toLatin1().constData());
}

QByteArray errorLine(int code, const QString &message)
{
    QByteArray response;
    {
        JsonWriter writer(&response);
        Rpc::writeError(writer, QByteArrayLiteral("null"), code, message);
        writer.newline();
    }
    return response;
}

} // namespace

// At least one worker and a wait of at least 1 ms are kept, whatever is passed. With 4 workers on
// SQLite, m_current has 5 entries: 0 to 3 for the workers and 4 for the writer.
WorkerPool::WorkerPool(QString databaseUrl, QString token, int workers, int writeWaitMs,
                       QObject *parent)
    : QObject(parent), m_databaseUrl(std::move(databaseUrl)), m_token(std::move(token)),
      m_workers(qMax(1, workers)), m_writeWaitMs(qMax(1, writeWaitMs)),
      m_oneWriter(isSQLite(m_databaseUrl))
{
    // One entry per thread that may run database work: the workers, then the writer.
    for (int i = 0; i < m_workers + (m_oneWriter ? 1 : 0); ++i)
        m_current.push_back(std::make_unique<Current>());
}

WorkerPool::~WorkerPool()
{
    stop();
}

// Each thread calls ready() once, whether its connection opened or not, so the wait ends even when
// all of them fail. On failure the lock is released before stop(), which takes the same mutex and
// would otherwise deadlock.
bool WorkerPool::start(QString *error)
{
    for (int i = 0; i < m_workers; ++i)
        m_threads.emplace_back([this, i] {
            nameThisThread(QStringLiteral("worker-%1").arg(i));
            run(i);
        });
    if (m_oneWriter)
        m_threads.emplace_back([this] {
            nameThisThread(QStringLiteral("writer"));
            runWriter();
        });
    const int threads = int(m_threads.size());
    std::unique_lock<std::mutex> lock(m_mutex);
    m_readyChanged.wait(lock, [this, threads] { return m_ready == threads; });
    if (!m_startError.isEmpty()) {
        *error = m_startError;
        lock.unlock();
        stop();
        return false;
    }
    return true;
}

// The write deadline starts here, so time spent in either queue counts against it. After stop()
// has begun, a line is dropped without an answer.
void WorkerPool::submit(quint64 connection, const QByteArray &line, const QString &peer,
                        std::shared_ptr<WorkProgress> progress)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(
            {connection, line, peer, QDeadlineTimer(m_writeWaitMs), {}, std::move(progress)});
        // Raised under the same lock as the push, so no worker can take the job and lower the
        // count first.
        ++m_pending;
    }
    m_wake.notify_one();
}

void WorkerPool::abandonWork()
{
    // Set before the interrupts, so that a job taken from now on is refused by runJob() instead of
    // being started.
    m_abandoned = true;
    for (const auto &current : m_current) {
        // Held during the interrupt: runJob() clears the handle under this lock before its thread
        // can close or reopen the connection.
        const std::lock_guard<std::mutex> lock(current->mutex);
        if (current->handle.isValid())
            interrupt(current->kind, current->handle);
    }
}

void WorkerPool::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Dropped jobs never reach runJob(), which lowers the count for the others. With 3 reads
        // and 1 write queued and 2 running, 6 becomes 2.
        m_pending -= int(m_jobs.size() + m_writes.size());
        m_jobs.clear();
        m_writes.clear();
    }
    m_wake.notify_all();
    m_wakeWriter.notify_all();
    // Joined without the mutex held, because the threads need it to see m_stopping.
    for (std::thread &thread : m_threads)
        thread.join();
    m_threads.clear();
}

void WorkerPool::ready(const QString &failure)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The first failure is the one start() reports; later ones are only counted as ready.
        if (!failure.isEmpty() && m_startError.isEmpty())
            m_startError = failure;
        ++m_ready;
    }
    m_readyChanged.notify_all();
}

void WorkerPool::run(int index)
{
    // Qt keeps connections in a process-wide table by name, so each thread needs its own name. The
    // block below ends before removeDatabase(), which requires that no QSqlDatabase still refers
    // to the connection.
    const QString name = QStringLiteral("zeb-appserver-%1").arg(index);
    {
        QSqlDatabase db;
        QString failure;
        try {
            db = openChecked(m_databaseUrl, name, m_writeWaitMs);
        } catch (const Exception &e) {
            failure = e.Message();
        }
        ready(failure);

        bool reopen = false;
        quint64 failuresSeen = m_databaseFailures.load();
        while (failure.isEmpty()) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping)
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Checked once a job is in hand, so an idle worker reconnects at its next request. If
            // worker 0 raises the count from 0 to 1, worker 1 still has 0 in failuresSeen, sees
            // the difference and opens afresh before running its job.
            const quint64 failures = m_databaseFailures.load();
            if (failures != failuresSeen) {
                failuresSeen = failures;
                reopen = true;
            }
            if (reopen) {
                // A server-based database may have gone away: start from a fresh connection.
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(name);
                try {
                    db = openChecked(m_databaseUrl, name, m_writeWaitMs);
                    reopen = false;
                } catch (const Exception &e) {
                    serverLog(QStringLiteral("banco de dados indisponível: %1").arg(e.Message()));
                    // reopen stays true, so the next job tries again. This job goes on with a
                    // closed connection, and runJob() answers that the database is unavailable.
                    // Keeping the new count stops the worker from taking its own failure for
                    // another's.
                    failuresSeen = ++m_databaseFailures;
                }
            }
            Rpc::IncomingLine parsed = Rpc::parseRequestLine(job.line);
            if (m_oneWriter && Dispatcher::writes(parsed)) {
                // Its turn comes on the writer's thread; this one goes back to the reads.
                job.parsed = std::move(parsed);
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    if (m_stopping)
                        break;
                    m_writes.push_back(std::move(job));
                }
                m_wakeWriter.notify_one();
                continue;
            }
            // A failure on SQLite does not lead to a reconnection, as there is no server whose
            // connection could have been lost.
            if (runJob(job, parsed, db, *m_current[std::size_t(index)], false)
                && dbKindOf(db) != DbKind::SQLite) {
                reopen = true;
                failuresSeen = ++m_databaseFailures;
            }
        }
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void WorkerPool::runWriter()
{
    const QString name = QStringLiteral("zeb-appserver-writer");
    {
        QSqlDatabase db;
        QString failure;
        // holdCheckpoints() is given this variable's address for the commits to write to, so the
        // connection must be closed before it goes out of scope.
        int walFrames = 0;
        try {
            db = openChecked(m_databaseUrl, name, m_writeWaitMs, ServerSql::SqliteRole::Writer);
            ServerSql::holdCheckpoints(db, &walFrames);
        } catch (const Exception &e) {
            failure = e.Message();
        }
        ready(failure);

        while (failure.isEmpty()) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wakeWriter.wait(lock, [this] { return m_stopping || !m_writes.empty(); });
                if (m_stopping)
                    break;
                job = std::move(m_writes.front());
                m_writes.pop_front();
            }
            // run() fills job.parsed before it queues a write, so the dereference holds. The
            // writer's entry in m_current comes after those of the workers.
            runJob(job, *job.parsed, db, *m_current[std::size_t(m_workers)], true);
            // After the answer, so that the client does not wait for it.
            if (!m_abandoned)
                ServerSql(db, *ServerDialect::forKind(DbKind::SQLite)).checkpoint(walFrames);
            // Cleared so that a following job that commits nothing does not hand checkpoint() the
            // size left by this one.
            walFrames = 0;
        }
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Whichever branch is taken, the job is answered once and leaves the pending count. The handle is
// published in `current` only while the dispatcher works.
bool WorkerPool::runJob(Job &job, const Rpc::IncomingLine &parsed, QSqlDatabase &db,
                        Current &current, bool writer)
{
    Dispatcher::Outcome outcome;
    if (m_abandoned) {
        // The stop's grace is over: what has not started is not started.
        outcome.response = errorLine(Rpc::ServerError,
                                     QStringLiteral("O servidor de aplicação está sendo "
                                                    "encerrado; nada foi feito."));
        outcome.log
            << QStringLiteral("%1 requisição não executada: servidor encerrando").arg(job.peer);
    } else if (db.isOpen()) {
        const DbKind kind = dbKindOf(db);
        {
            const std::lock_guard<std::mutex> lock(current.mutex);
            current.kind = kind;
            current.handle = db.driver()->handle();
        }
        ServerSql sql(db, *ServerDialect::forKind(kind));
        // Only the writer has a queue to wait in. With the default of 20000 ms, a job that queued
        // for 5000 ms has 15000 left to get the write lock.
        if (writer)
            sql.setWriteDeadline(job.deadline);
        const quint64 connection = job.connection;
        // The dispatcher gets the address of m_abandoned, so it can notice a stop in the middle of
        // the work. The job keeps ownership of the progress object and outlives the dispatcher.
        Dispatcher dispatcher(
            sql, m_token, &m_abandoned, job.progress.get(),
            [this, connection](QByteArray line) { Q_EMIT partWritten(connection, line); });
        outcome = dispatcher.handle(parsed, job.peer);
        {
            const std::lock_guard<std::mutex> lock(current.mutex);
            current.handle = QVariant();
        }
    } else {
        outcome.response = errorLine(Rpc::ServerError,
                                     QStringLiteral("Banco de dados do servidor de "
                                                    "aplicação indisponível."));
    }
    for (const QString &line : outcome.log)
        serverLog(line);
    --m_pending; // before the answer reaches the owner's thread
    Q_EMIT answered(job.connection, outcome.response, outcome.closeAfter, outcome.accepted);
    return outcome.databaseFailed;
}
