// The application server's worker pool in this process: what its stop leaves running.
#include "enginefixture.h"
#include "workerpool.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sqlite3.h>
#include <thread>

namespace {

// Thread-local data with a slow destructor, as a database client library keeps per thread (libpq
// through OpenSSL does). It is put into every thread that opens an SQLite connection, by an
// automatic extension, which SQLite runs in the opening thread.
pthread_key_t g_key;
pthread_t g_mainThread;
std::atomic<int> g_threadsWithData{0};
std::atomic<int> g_dataFreed{0};

void freeData(void *)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ++g_dataFreed;
}

int putData(sqlite3 *, const char **, const void *)
{
    if (!pthread_equal(pthread_self(), g_mainThread) && !pthread_getspecific(g_key)) {
        pthread_setspecific(g_key, &g_key);
        ++g_threadsWithData;
    }
    return SQLITE_OK;
}

} // namespace

class TestWorkerPool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The process exits as soon as the stop returns: a thread still freeing its thread-local
    // data then would meet the exit handlers freeing the library under it.
    void stopReturnsOnceTheThreadsAreGone()
    {
        TestDatabases databases;
        const QString url = databases.freshServerDatabase(DbKind::SQLite, QStringLiteral("pool"));
        g_mainThread = pthread_self();
        QCOMPARE(pthread_key_create(&g_key, freeData), 0);
        QCOMPARE(sqlite3_auto_extension(reinterpret_cast<void (*)()>(putData)), SQLITE_OK);

        constexpr int workers = 3;
        WorkerPool pool(url, QString(), workers);
        QString error;
        QVERIFY2(pool.start(&error), qPrintable(error));
        // Every worker and the SQLite writer opened their connection in their own thread.
        QCOMPARE(g_threadsWithData.load(), workers + 1);
        QCOMPARE(g_dataFreed.load(), 0);

        pool.stop();
        QCOMPARE(g_dataFreed.load(), workers + 1);

        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(putData));
        pthread_key_delete(g_key);
    }
};

QTEST_GUILESS_MAIN(TestWorkerPool)
#include "tst_workerpool.moc"
