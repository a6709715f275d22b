#include "workerpool.h"

#include "base/exceptions.h"
#include "db/dbconnection.h"
#include "dispatcher.h"
#include "serverlog.h"
#include "serversql.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

namespace {

// Fails with a plain message when the database lacks the server's tables.
void checkTables(QSqlDatabase &db)
{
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

QSqlDatabase openChecked(const QString &url, const QString &name)
{
    QSqlDatabase db = openDatabase(url, name);
    if (!ServerDialect::forKind(dbKindOf(db)))
        throw EDatabaseError(QStringLiteral("O servidor de aplicação trabalha só com SQLite e "
                                            "Firebird."));
    checkTables(db);
    if (dbKindOf(db) == DbKind::SQLite) {
        // Reading the file through a memory map spares a system call and a copy for every
        // page, and a larger page cache keeps a cancellation of a million invoices from
        // spilling to the file half way: both several times faster at that size.
        QSqlQuery pragma(db);
        pragma.exec(QStringLiteral("PRAGMA mmap_size = 1073741824"));
        pragma.exec(QStringLiteral("PRAGMA cache_size = -65536"));
    }
    return db;
}

} // namespace

WorkerPool::WorkerPool(QString databaseUrl, QString token, int workers, QObject *parent)
    : QObject(parent),
      m_databaseUrl(std::move(databaseUrl)),
      m_token(std::move(token)),
      m_workers(qMax(1, workers))
{}

WorkerPool::~WorkerPool()
{
    stop();
}

bool WorkerPool::start(QString *error)
{
    for (int i = 0; i < m_workers; ++i) {
        QThread *thread = QThread::create([this, i] { run(i); });
        thread->setObjectName(QStringLiteral("worker-%1").arg(i));
        m_threads.push_back(thread);
        thread->start();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_readyChanged.wait(lock, [this] { return m_ready == m_workers; });
    if (!m_startError.isEmpty()) {
        *error = m_startError;
        lock.unlock();
        stop();
        return false;
    }
    return true;
}

void WorkerPool::submit(quint64 connection, const QByteArray &line, const QString &peer)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back({connection, line, peer});
    }
    m_wake.notify_one();
}

void WorkerPool::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (QThread *thread : m_threads) {
        thread->wait();
        delete thread;
    }
    m_threads.clear();
}

void WorkerPool::run(int index)
{
    const QString name = QStringLiteral("zeb-appserver-%1").arg(index);
    {
        QSqlDatabase db;
        QString failure;
        try {
            db = openChecked(m_databaseUrl, name);
        } catch (const Exception &e) {
            failure = e.Message();
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!failure.isEmpty() && m_startError.isEmpty())
                m_startError = failure;
            ++m_ready;
        }
        m_readyChanged.notify_all();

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
                    db = openChecked(m_databaseUrl, name);
                    reopen = false;
                } catch (const Exception &e) {
                    serverLog(QStringLiteral("banco de dados indisponível: %1").arg(e.Message()));
                    failuresSeen = ++m_databaseFailures;
                }
            }
            Dispatcher::Outcome outcome;
            if (db.isOpen()) {
                ServerSql sql(db, *ServerDialect::forKind(dbKindOf(db)));
                Dispatcher dispatcher(sql, m_token);
                outcome = dispatcher.handle(job.line, job.peer);
                reopen = outcome.databaseFailed && dbKindOf(db) != DbKind::SQLite;
                if (reopen)
                    failuresSeen = ++m_databaseFailures;
            } else {
                QByteArray response;
                {
                    JsonWriter writer(&response);
                    Rpc::writeError(writer, QByteArrayLiteral("null"), Rpc::ServerError,
                                    QStringLiteral("Banco de dados do servidor de aplicação "
                                                   "indisponível."));
                    writer.newline();
                }
                outcome.response = response;
            }
            for (const QString &line : outcome.log)
                serverLog(line);
            Q_EMIT answered(job.connection, outcome.response, outcome.closeAfter);
        }
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}
