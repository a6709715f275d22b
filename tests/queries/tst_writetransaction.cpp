// The library's write transaction on real databases: what it commits stays, what it leaves
// uncommitted is undone, and on SQLite a second writer (on PostgreSQL, one that wants the same
// row) waits for the first until its deadline and is then told the database is busy.

#include "enginefixture.h"

#include "db/schema.h"
#include "rotgeralbase/db/dbconnection.h"
#include "rotgeralbase/db/writetransaction.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

const QString kWriter = QStringLiteral("tx-writer");
const QString kOther = QStringLiteral("tx-other");
const QString kReader = QStringLiteral("tx-reader");

void insert(QSqlDatabase &db, int value)
{
    QSqlQuery query(db);
    QVERIFY2(query.exec(QStringLiteral("INSERT INTO T_WRITE (N) VALUES (%1)").arg(value)),
             qPrintable(query.lastError().text()));
}

// The values another connection sees, in order: what was committed, and nothing else.
QList<int> committedValues(const QString &url)
{
    QList<int> values;
    {
        QSqlDatabase db = openDatabase(url, kReader);
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT N FROM T_WRITE ORDER BY N")))
            qFatal("%s", qPrintable(query.lastError().text()));
        while (query.next())
            values.append(query.value(0).toInt());
    }
    closeDatabase(kReader);
    return values;
}

} // namespace

class TestWriteTransaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void commitKeepsAndDestructionUndoes_data();
    void commitKeepsAndDestructionUndoes();
    void secondWriterGetsBusyPastDeadline_data();
    void secondWriterGetsBusyPastDeadline();
    void postgresWriterWaitsForRowUntilDeadline();
    void secondWriterWaitsForFirstToCommit();

private:
    // A fresh database of `kind` with an empty T_WRITE, open as kWriter; empty when skipped.
    QString prepare(DbKind kind);

    TestDatabases m_databases;
};

void TestWriteTransaction::init()
{
    closeDatabase(kWriter);
    closeDatabase(kOther);
}

void TestWriteTransaction::cleanup()
{
    closeDatabase(kWriter);
    closeDatabase(kOther);
}

QString TestWriteTransaction::prepare(DbKind kind)
{
    const QString url = m_databases.freshUrl(kind, QStringLiteral("tx"));
    if (url.isEmpty())
        return url;
    QSqlDatabase db = zebdb::openOrCreate(url, kWriter);
    // As the application server keeps its file: readers never wait on the writer.
    if (kind == DbKind::SQLite)
        zebdb::exec(db, QStringLiteral("PRAGMA journal_mode = WAL"));
    zebdb::exec(db, QStringLiteral("CREATE TABLE T_WRITE (N INTEGER NOT NULL)"));
    return url;
}

void TestWriteTransaction::commitKeepsAndDestructionUndoes_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("sqlite") << int(DbKind::SQLite);
    QTest::newRow("firebird") << int(DbKind::Firebird);
    QTest::newRow("postgresql") << int(DbKind::PostgreSQL);
}

void TestWriteTransaction::commitKeepsAndDestructionUndoes()
{
    QFETCH(int, kind);
    if (const QString why = skipReason(DbKind(kind)); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString url = prepare(DbKind(kind));
    QSqlDatabase db = QSqlDatabase::database(kWriter);

    {
        WriteTransaction transaction(db, DbKind(kind));
        insert(db, 1);
        insert(db, 2);
        QVERIFY(!transaction.committed());
        transaction.commit();
        QVERIFY(transaction.committed());
    }
    QCOMPARE(committedValues(url), (QList<int>{1, 2}));

    // Left without a commit, as when the work fails half way: none of it stays.
    try {
        WriteTransaction transaction(db, DbKind(kind));
        insert(db, 3);
        throw EDatabaseError(QStringLiteral("falha no meio"));
    } catch (const EDatabaseError &) {
    }
    QCOMPARE(committedValues(url), (QList<int>{1, 2}));

    // The undone transaction left the connection free: the next one begins and commits.
    {
        WriteTransaction transaction(db, DbKind(kind));
        insert(db, 4);
        transaction.commit();
    }
    QCOMPARE(committedValues(url), (QList<int>{1, 2, 4}));
}

void TestWriteTransaction::secondWriterGetsBusyPastDeadline_data()
{
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<bool>("waits");
    QTest::newRow("deadline already past") << 0 << false;
    QTest::newRow("deadline passes while waiting") << 400 << true;
}

void TestWriteTransaction::secondWriterGetsBusyPastDeadline()
{
    QFETCH(int, deadlineMs);
    QFETCH(bool, waits);
    const QString url = prepare(DbKind::SQLite);
    QSqlDatabase db = QSqlDatabase::database(kWriter);
    QSqlDatabase other = openDatabase(url, kOther);

    WriteTransaction first(db, DbKind::SQLite);
    insert(db, 1);
    const QDeadlineTimer deadline(deadlineMs);
    QElapsedTimer clock;
    clock.start();
    try {
        WriteTransaction second(other, DbKind::SQLite, deadline);
        QFAIL("the second writer began while the first held the database");
    } catch (const EWriteTransactionError &error) {
        QVERIFY2(error.Busy(), qPrintable(error.Detail()));
        QVERIFY(!error.Message().isEmpty());
        if (waits)
            QVERIFY2(error.Detail().contains(QLatin1String("[BEGIN IMMEDIATE]")),
                     qPrintable(error.Detail()));
        else
            QCOMPARE(error.Detail(), QStringLiteral("tempo de espera pela gravação esgotado"));
    }
    const qint64 elapsed = clock.elapsed();
    if (waits) {
        QVERIFY2(elapsed >= deadlineMs - 50, qPrintable(QString::number(elapsed)));
        // The deadline, not the connection's own busy timeout of five seconds.
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
    } else {
        QVERIFY2(elapsed < 200, qPrintable(QString::number(elapsed)));
    }

    // The first writer is unaffected by the other's failure.
    first.commit();
    QCOMPARE(committedValues(url), QList<int>{1});
}

// On PostgreSQL a writer waits for a row another transaction holds only until its deadline,
// and is then told the database is busy; the holder is unaffected.
void TestWriteTransaction::postgresWriterWaitsForRowUntilDeadline()
{
    if (const QString why = skipReason(DbKind::PostgreSQL); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString url = prepare(DbKind::PostgreSQL);
    QSqlDatabase db = QSqlDatabase::database(kWriter);
    insert(db, 1);
    QSqlDatabase other = openDatabase(url, kOther);

    WriteTransaction first(db, DbKind::PostgreSQL);
    QVERIFY(QSqlQuery(db).exec(QStringLiteral("UPDATE T_WRITE SET N = 2 WHERE N = 1")));
    QElapsedTimer clock;
    clock.start();
    {
        WriteTransaction second(other, DbKind::PostgreSQL, QDeadlineTimer(400));
        QSqlQuery update(other);
        QVERIFY(!update.exec(QStringLiteral("UPDATE T_WRITE SET N = 3 WHERE N = 1")));
        QVERIFY2(busyError(DbKind::PostgreSQL, update.lastError()),
                 qPrintable(update.lastError().text()));
    }
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 350 && elapsed < 3000, qPrintable(QString::number(elapsed)));
    first.commit();
    QCOMPARE(committedValues(url), QList<int>{2});
}

void TestWriteTransaction::secondWriterWaitsForFirstToCommit()
{
    const QString url = prepare(DbKind::SQLite);
    QSqlDatabase db = QSqlDatabase::database(kWriter);

    auto first = std::make_unique<WriteTransaction>(db, DbKind::SQLite);
    insert(db, 1);
    std::atomic<bool> began{false};
    QString failure;
    qint64 waited = -1;
    // The second writer on a thread and connection of its own: its wait blocks that thread.
    std::thread second([&] {
        QElapsedTimer clock;
        clock.start();
        try {
            {
                QSqlDatabase mine = openDatabase(url, kOther);
                WriteTransaction transaction(mine, DbKind::SQLite, QDeadlineTimer(10000));
                waited = clock.elapsed();
                began = true;
                QSqlQuery query(mine);
                query.exec(QStringLiteral("INSERT INTO T_WRITE (N) VALUES (2)"));
                transaction.commit();
            }
        } catch (const Exception &e) {
            failure = e.Message();
        }
        closeDatabase(kOther);
    });
    QThread::msleep(300);
    const bool beganEarly = began;
    first->commit();
    first.reset();
    second.join();

    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(!beganEarly);
    QVERIFY2(waited >= 250, qPrintable(QString::number(waited)));
    QCOMPARE(committedValues(url), (QList<int>{1, 2}));
}

QTEST_GUILESS_MAIN(TestWriteTransaction)
#include "tst_writetransaction.moc"
