// One client cancels a calculation of hundreds of thousands of invoices on a real zeb-appserver
// while four other clients read (GetNotasApur, GetCtrlApurFat, VdCtrlApurFat of other clients)
// and a fifth cancels a small, unrelated calculation. Every read started after the big
// cancellation and ended before its answer, with the answer it gives on a quiet database; the
// small cancellation is done too, and both are whole. On SQLite and, when ZEB_TEST_FIREBIRD_URL
// names a server, Firebird.
//
// Sizes: ZEB_BIGCANCEL_INVOICES (SQLite, 600,000 by default) and
// ZEB_BIGCANCEL_INVOICES_FIREBIRD (100,000: Firebird cancels about ten times slower).
#include "appserver.h"
#include "db/schema.h"
#include "db/schema_server.h"
#include "enginefixture.h"
#include "reliabilityserver.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace reliability;

namespace {

const QString kBranch = QStringLiteral("0001");
const QString kBigClient = QStringLiteral("CB");
const QString kSmallClient = QStringLiteral("CS");
const QString kReadClient = QStringLiteral("CR");
constexpr int kBigCalc = 88, kSmallCalc = 12, kReadCalc = 21;
constexpr qint64 kSmallInvoices = 50, kReadInvoices = 2000;
constexpr double kJun1 = 45444, kJun30 = 45473;
constexpr int kSlowestReadMs = 3000; // well under the 5 s a reader used to wait before failing

qint64 invoicesFor(DbKind kind)
{
    const char *variable = kind == DbKind::SQLite ? "ZEB_BIGCANCEL_INVOICES"
        : kind == DbKind::Firebird                ? "ZEB_BIGCANCEL_INVOICES_FIREBIRD"
                                                  : "ZEB_BIGCANCEL_INVOICES_POSTGRESQL";
    bool ok = false;
    const qint64 set = qEnvironmentVariable(variable).toLongLong(&ok);
    if (ok && set > 0)
        return set;
    // Sizes that keep the big one at work for some seconds on each engine: the readers start
    // a second after it.
    return kind == DbKind::SQLite ? 600000 : kind == DbKind::Firebird ? 100000 : 400000;
}

QByteArray cancelRequest(const QString &client, int calc, int id)
{
    return requestFor(QStringLiteral("CancelaApurac"),
                      {textArg(kBranch), textArg(client), textArg(QStringLiteral("0001")),
                       textArg(QStringLiteral("N")), dateArg(kJun1), dateArg(kJun30),
                       refArg(fixture::calculation(calc)), refArg(QStringLiteral("N"))},
                      id);
}

// The same request, asking for progress lines.
QByteArray withProgress(const QByteArray &request)
{
    QJsonObject object = QJsonDocument::fromJson(request).object();
    object.insert(QStringLiteral("progress"), true);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// What the progress lines before an answer said.
struct ProgressSeen
{
    QList<qint64> done; // once the invoices were counted
    int uncounted = 0; // lines before that
    QStringList problems;
};

// Sends `request` and reads lines until the answer, each progress line checked against the
// request's id and the invoices it counts.
QByteArray exchangeWithProgress(RawClient &client, const QByteArray &request, int id, qint64 total,
                                int waitMs, ProgressSeen *seen)
{
    client.socket().write(request + '\n');
    client.socket().flush();
    QDeadlineTimer deadline(waitMs);
    for (;;) {
        const QByteArray line = client.readLine(int(qMax<qint64>(1, deadline.remainingTime())));
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QLatin1String("method")).toString() != QLatin1String("progress"))
            return line;
        const QJsonObject params = object.value(QLatin1String("params")).toObject();
        const qint64 done = params.value(QLatin1String("done")).toInteger(-1);
        const qint64 said = params.value(QLatin1String("total")).toInteger(-1);
        // Before the invoices are counted the line says 0 of 0; after, done only grows.
        const bool counted = said == total && done >= 0 && done <= total
            && (seen->done.isEmpty() || done >= seen->done.back());
        const bool uncounted = said == 0 && done == 0 && seen->done.isEmpty();
        if (params.value(QLatin1String("id")).toInteger() != id || (!counted && !uncounted))
            seen->problems << QString::fromUtf8(line);
        if (counted)
            seen->done << done;
        else
            ++seen->uncounted;
    }
}

// The reads a client makes, each with the answer a quiet database gives.
struct Read
{
    QByteArray request;
    QByteArray expected; // the answer's "result", as the server writes it
};

std::vector<Read> readsOf(int reader)
{
    // Reader 0 and 1 look at the fixture's client C1, 2 and 3 at a calculation of their own.
    const QString client = reader < 2 ? QStringLiteral("C1") : kReadClient;
    const int calc = reader < 2 ? 1 : kReadCalc;
    const double first = reader < 2 ? fixture::kJan1 : kJun1;
    const double last = reader < 2 ? fixture::kJan31 : kJun30;
    return {
        {requestFor(QStringLiteral("GetNotasApur"),
                    {textArg(kBranch), textArg(client), dateArg(first), dateArg(last),
                     refArg(reader % 2 ? fixture::calculation(calc) : QString()),
                     refArg(reader % 2 ? QStringLiteral("N") : QStringLiteral("T"))},
                    reader * 10 + 1),
         {}},
        {requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kBranch), textArg(client)},
                    reader * 10 + 2),
         {}},
        {requestFor(QStringLiteral("VdCtrlApurFat"),
                    {textArg(kBranch), textArg(client), textArg(fixture::calculation(calc))},
                    reader * 10 + 3),
         {}},
    };
}

QByteArray resultOf(const QByteArray &answer)
{
    const qsizetype at = answer.indexOf("\"result\":");
    return at < 0 ? QByteArray() : answer.mid(at);
}

QString textOf(const QByteArray &answer)
{
    return parseAnswer(answer)
        .value(QLatin1String("result"))
        .toObject()
        .value(QLatin1String("value"))
        .toObject()
        .value(QLatin1String("text"))
        .toString();
}

struct Window
{
    qint64 start = -1;
    qint64 end = -1;
};

struct ReaderTally
{
    std::vector<Window> rounds; // each round of the three reads
    qint64 slowest = 0;
    QStringList problems;
};

// Everything outside the three calculations the test cancels or reads.
QByteArray othersDigest(QSqlDatabase &db)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const char *table : {"NOTAAPURADA", "CTRLAPURFAT"}) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.exec(QStringLiteral("SELECT * FROM %1 WHERE CDCLIENTE NOT IN ('CB', 'CS')"
                                  " ORDER BY 1, 2, 3")
                       .arg(QLatin1String(table)));
        while (query.next()) {
            for (int c = 0; c < query.record().count(); ++c)
                hash.addData(query.value(c).toString().toUtf8() + '\x01');
        }
    }
    return hash.result().toHex();
}

} // namespace

class TestBigCancel : public QObject
{
    Q_OBJECT

private:
    TestDatabases m_databases;

    // A calculation cancelled whole: no invoice left, `count` archived under one audit row
    // that counts them, the calculation marked cancelled.
    void checkCancelledWhole(QSqlDatabase &db, const QString &client, int calc, qint64 count)
    {
        const QVariantList key{kBranch, client, fixture::calculation(calc)};
        QCOMPARE(scalar(db,
                        QStringLiteral("SELECT COUNT(*) FROM NOTAAPURADA WHERE CDFILIAL = ?"
                                       " AND CDCLIENTE = ? AND NRAPURACFAT = ?"),
                        key),
                 0);
        QCOMPARE(scalar(db,
                        QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC WHERE CDFILIAL = ?"
                                       " AND CDCLIENTE = ? AND NRAPURACFAT = ? AND QTNOTAS = ?"),
                        key + QVariantList{count}),
                 1);
        QCOMPARE(scalar(db,
                        QStringLiteral("SELECT COUNT(*) FROM NOTAAPURCANC A JOIN CANCAPURAC C"
                                       " ON C.NRCANCAPUR = A.NRCANCAPUR WHERE C.CDFILIAL = ?"
                                       " AND C.CDCLIENTE = ? AND C.NRAPURACFAT = ?"
                                       " AND A.CDCLIENTE = C.CDCLIENTE"
                                       " AND A.NRAPURACFAT = C.NRAPURACFAT"),
                        key),
                 count);
        QCOMPARE(
            scalar(db,
                   QStringLiteral("SELECT COUNT(*) FROM CTRLAPURFAT WHERE CDFILIAL = ?"
                                  " AND CDCLIENTE = ? AND NRAPURACFAT = ? AND IDSITUACAO = 'C'"),
                   key),
            1);
    }

private Q_SLOTS:
    void initTestCase_data() { addKindRows(); }

    void readsAndASmallCancellationDuringABigOne()
    {
        QFETCH_GLOBAL(int, kind);
        const DbKind dbKind = DbKind(kind);
        const QString reason = skipReason(dbKind);
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        const qint64 bigInvoices = invoicesFor(dbKind);
        const QString url = m_databases.freshUrl(dbKind, QStringLiteral("bigcancel"));
        const QString name = QStringLiteral("bigcancel-%1").arg(kind);
        QSqlDatabase db = zebdb::openOrCreate(url, name);
        zebdb::createServerSchema(db, dbKind);
        fixture::load(db, dbKind);
        QElapsedTimer made;
        made.start();
        const QDate june1(2024, 6, 1), june30(2024, 6, 30);
        fixture::addCalculation(db, dbKind, kBranch, kBigClient, kBigCalc, june1, june30);
        addBulkInvoices(db, dbKind, kBranch, kBigClient, fixture::calculation(kBigCalc), 1000000,
                        bigInvoices, june1);
        fixture::addCalculation(db, dbKind, kBranch, kSmallClient, kSmallCalc, june1, june30);
        addBulkInvoices(db, dbKind, kBranch, kSmallClient, fixture::calculation(kSmallCalc),
                        9000000, kSmallInvoices, june1);
        fixture::addCalculation(db, dbKind, kBranch, kReadClient, kReadCalc, june1, june30);
        addBulkInvoices(db, dbKind, kBranch, kReadClient, fixture::calculation(kReadCalc), 9100000,
                        kReadInvoices, june1);
        qInfo("%lld invoices made in %lld ms", bigInvoices, made.elapsed());
        const QByteArray othersBefore = othersDigest(db);

        AppServer server;
        QString error;
        QVERIFY2(server.start(url, {}, QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));
        if (dbKind == DbKind::SQLite) {
            // A connection opened before takes the file's new mode at its next read.
            QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC")), 0);
            QSqlQuery mode(db);
            QVERIFY(mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next());
            QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
        }

        // What each read answers on a quiet database.
        constexpr int kReaders = 4;
        std::vector<std::vector<Read>> reads;
        for (int r = 0; r < kReaders; ++r) {
            reads.push_back(readsOf(r));
            RawClient client;
            QVERIFY(client.connectTo(server.port()));
            for (Read &read : reads.back()) {
                read.expected = resultOf(client.exchange(read.request));
                QVERIFY2(read.expected.contains("\"packet\""), read.request.constData());
            }
        }
        QVERIFY(reads[2][0].expected.count("\"P\"") > 0);

        QElapsedTimer clock;
        clock.start();
        Window big, small;
        QByteArray bigAnswer, smallAnswer;
        ProgressSeen bigProgress;
        std::atomic<bool> bigDone{false};
        std::thread bigClient([&] {
            RawClient client;
            if (!client.connectTo(server.port())) {
                bigDone = true;
                return;
            }
            big.start = clock.elapsed();
            // The big one asks how far the server has got; the small one is a stock client's.
            bigAnswer
                = exchangeWithProgress(client, withProgress(cancelRequest(kBigClient, kBigCalc, 1)),
                                       1, bigInvoices, 15 * 60 * 1000, &bigProgress);
            big.end = clock.elapsed();
            bigDone = true;
        });
        // Long enough for the server to be well inside the big cancellation's transaction.
        QThread::msleep(1000);

        std::thread smallClient([&] {
            RawClient client;
            if (!client.connectTo(server.port()))
                return;
            small.start = clock.elapsed();
            smallAnswer = client.exchange(cancelRequest(kSmallClient, kSmallCalc, 2), 120000);
            small.end = clock.elapsed();
        });
        std::vector<ReaderTally> tallies(kReaders);
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r) {
            readers.emplace_back([&, r] {
                ReaderTally &tally = tallies[std::size_t(r)];
                RawClient client;
                if (!client.connectTo(server.port())) {
                    tally.problems << QStringLiteral("reader %1 could not connect").arg(r);
                    return;
                }
                while (!bigDone) {
                    Window round;
                    round.start = clock.elapsed();
                    for (const Read &read : reads[std::size_t(r)]) {
                        const qint64 before = clock.elapsed();
                        const QByteArray answer = client.exchange(read.request, 60000);
                        tally.slowest = qMax(tally.slowest, clock.elapsed() - before);
                        if (resultOf(answer) != read.expected) {
                            tally.problems << QStringLiteral("reader %1 at %2 ms: %3")
                                                  .arg(r)
                                                  .arg(before)
                                                  .arg(QString::fromUtf8(answer.left(300)));
                            return;
                        }
                    }
                    round.end = clock.elapsed();
                    tally.rounds.push_back(round);
                    QThread::msleep(20);
                }
            });
        }
        bigClient.join();
        smallClient.join();
        for (std::thread &reader : readers)
            reader.join();

        qInfo("big cancellation of %lld invoices: %lld ms; small one from %lld to %lld ms",
              bigInvoices, big.end - big.start, small.start, small.end);
        QCOMPARE(textOf(bigAnswer), QStringLiteral("OK"));
        QCOMPARE(textOf(smallAnswer), QStringLiteral("OK"));
        // A sign of life at least every second, each saying how far the work had got.
        QVERIFY2(bigProgress.problems.isEmpty(), qPrintable(bigProgress.problems.join(u'\n')));
        const qint64 seconds = (big.end - big.start) / 1000;
        QVERIFY2(bigProgress.done.size() + bigProgress.uncounted >= qMax<qint64>(1, seconds - 1),
                 qPrintable(QStringLiteral("%1 progress line(s) in %2 ms")
                                .arg(bigProgress.done.size())
                                .arg(big.end - big.start)));
        if (dbKind == DbKind::SQLite && bigProgress.done.size() >= 4) {
            // Counted row by row, not only between statements.
            QStringList said;
            for (const qint64 done : std::as_const(bigProgress.done))
                said << QString::number(done);
            QVERIFY2(std::any_of(bigProgress.done.begin(), bigProgress.done.end(),
                                 [&](qint64 d) {
                                     return d > 0 && d < bigInvoices && d != bigInvoices / 2;
                                 }),
                     qPrintable(QStringLiteral("done: %1").arg(said.join(u','))));
        }
        for (int r = 0; r < kReaders; ++r) {
            const ReaderTally &tally = tallies[std::size_t(r)];
            QVERIFY2(tally.problems.isEmpty(), qPrintable(tally.problems.join(u'\n')));
            // Begun after the big request left, answered before its answer came.
            const auto inside
                = std::count_if(tally.rounds.begin(), tally.rounds.end(), [&big](const Window &w) {
                      return w.start > big.start && w.end < big.end;
                  });
            qInfo("reader %d: %lld of %zu round(s) inside the big cancellation, slowest read"
                  " %lld ms",
                  r, qint64(inside), tally.rounds.size(), tally.slowest);
            QVERIFY2(inside > 0, "no read was made while the big one ran");
            QVERIFY(tally.slowest < kSlowestReadMs);
        }

        checkCancelledWhole(db, kBigClient, kBigCalc, bigInvoices);
        checkCancelledWhole(db, kSmallClient, kSmallCalc, kSmallInvoices);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC")), 2);
        QCOMPARE(othersDigest(db), othersBefore);

        if (dbKind == DbKind::SQLite) {
            // The server checkpoints after a big cancellation: the log does not keep its size.
            DbUrl parsed;
            QVERIFY(DbUrl::parse(url, &parsed, nullptr));
            const QString wal = parsed.path + QStringLiteral("-wal");
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(wal).size() <= 64 * 1024 * 1024, 20000);
            qInfo("write-ahead log: %lld bytes", QFileInfo(wal).size());
        }
        QCOMPARE(server.terminate(), 0);
        if (dbKind == DbKind::SQLite)
            QCOMPARE(integrityProblems(&db, dbKind, url), QString());
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
};

QTEST_GUILESS_MAIN(TestBigCancel)
#include "tst_bigcancel.moc"
