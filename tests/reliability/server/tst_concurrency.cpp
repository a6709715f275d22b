// Twenty clients at once list and cancel the same few calculations on a real zeb-appserver:
// each calculation is cancelled exactly once ("OK" to one client, a Portuguese refusal to the
// others), nothing of any other calculation changes, nothing deadlocks and every request is
// answered within the client's time limit. On SQLite and, when ZEB_TEST_FIREBIRD_URL names a
// server, Firebird.
#include "appserver.h"
#include "db/schema.h"
#include "db/schema_server.h"
#include "enginefixture.h"
#include "reliabilityserver.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSqlQuery>
#include <QTest>

#include <memory>
#include <thread>
#include <vector>

using namespace reliability;

namespace {

constexpr int kClients = 20;
constexpr int kCalculations = 4;
constexpr int kInvoicesEach = 300;
constexpr int kTimeLimitMs = 30000; // the screen's default time limit for one call
const QString kBranch = QStringLiteral("0001");
const QString kClient = QStringLiteral("CC");
constexpr double kJun1 = 45444, kJun30 = 45473;

int calculationNumber(int k)
{
    return 11 + k;
}

struct Tally
{
    QMutex mutex;
    int ok[kCalculations] = {};
    QStringList refusals; // the texts the others got
    QStringList problems; // anything that is not an answer we accept
    qint64 slowest = 0;
};

QJsonObject exchange(RawClient &client, const QByteArray &request, Tally &tally)
{
    QElapsedTimer clock;
    clock.start();
    const QByteArray line = client.exchange(request, kTimeLimitMs);
    const qint64 took = clock.elapsed();
    QMutexLocker lock(&tally.mutex);
    tally.slowest = qMax(tally.slowest, took);
    if (line.isEmpty())
        tally.problems << QStringLiteral("no answer within %1 ms to %2")
                              .arg(kTimeLimitMs)
                              .arg(QString::fromUtf8(request.left(120)));
    return parseAnswer(line);
}

QString textOf(const QJsonObject &answer)
{
    return answer.value(QLatin1String("result"))
        .toObject()
        .value(QLatin1String("value"))
        .toObject()
        .value(QLatin1String("text"))
        .toString();
}

// One client: for every calculation, in an order of its own, lists it, cancels it and lists
// the whole period again, with a look at the calculations in between.
void runClient(quint16 port, int index, Tally &tally)
{
    RawClient client;
    if (!client.connectTo(port)) {
        QMutexLocker lock(&tally.mutex);
        tally.problems << QStringLiteral("client %1 could not connect").arg(index);
        return;
    }
    int id = index * 1000;
    for (int step = 0; step < kCalculations; ++step) {
        const int k = (index + step) % kCalculations;
        const QString number = fixture::calculation(calculationNumber(k));
        exchange(client,
                 requestFor(QStringLiteral("GetNotasApur"),
                            {textArg(kBranch), textArg(kClient), dateArg(kJun1), dateArg(kJun30),
                             refArg(number), refArg(QStringLiteral("N"))},
                            ++id),
                 tally);
        const QJsonObject answer = exchange(
            client,
            requestFor(QStringLiteral("CancelaApurac"),
                       {textArg(kBranch), textArg(kClient), textArg(QStringLiteral("0001")),
                        textArg(QStringLiteral("N")), dateArg(kJun1), dateArg(kJun30),
                        refArg(number), refArg(QStringLiteral("N"))},
                       ++id),
            tally);
        const QString text = textOf(answer);
        {
            QMutexLocker lock(&tally.mutex);
            if (text == QLatin1String("OK"))
                ++tally.ok[k];
            else if (text.startsWith(QStringLiteral("Não há notas fiscais")))
                tally.refusals << text;
            else
                tally.problems << QStringLiteral("calculation %1: %2")
                                      .arg(number)
                                      .arg(QString::fromUtf8(
                                          QJsonDocument(answer).toJson(QJsonDocument::Compact)));
        }
        exchange(client,
                 requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kBranch), textArg(kClient)},
                            ++id),
                 tally);
        exchange(client,
                 requestFor(QStringLiteral("GetNotasApur"),
                            {textArg(kBranch), textArg(kClient), dateArg(kJun1), dateArg(kJun30),
                             refArg(QString()), refArg(QStringLiteral("T"))},
                            ++id),
                 tally);
    }
}

} // namespace

class TestConcurrency : public QObject
{
    Q_OBJECT

private:
    TestDatabases m_databases;

private Q_SLOTS:
    void initTestCase_data() { addKindRows(); }

    // Many threads opening their first connections at the same moment, as the server's workers
    // do when it starts: the process still ends at once. A race inside Qt's SQL module made an
    // unlucky run hang in QCoreApplication's destructor (15 runs of this program in 1,000 before
    // the fix), so the program runs four hundred times, eight at a time.
    void firstConnectionsAtOnceLetTheProcessEnd()
    {
        QFETCH_GLOBAL(int, kind);
        if (DbKind(kind) != DbKind::SQLite)
            QSKIP("the race is in the driver registry, whatever the database");
        constexpr int kRuns = 400, kAtOnce = 8;
        int started = 0, hung = 0, failed = 0;
        std::vector<std::unique_ptr<QProcess>> running;
        QElapsedTimer clock;
        clock.start();
        while (started < kRuns || !running.empty()) {
            while (started < kRuns && int(running.size()) < kAtOnce) {
                auto process = std::make_unique<QProcess>();
                process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                process->start(QStringLiteral(ZEB_DBOPENRACE), QStringList{});
                QVERIFY2(process->waitForStarted(10000), qPrintable(process->errorString()));
                running.push_back(std::move(process));
                ++started;
            }
            // Each run takes a fraction of a second; ten seconds means it hung.
            QProcess &oldest = *running.front();
            if (!oldest.waitForFinished(10000)) {
                ++hung;
                oldest.kill();
                oldest.waitForFinished(5000);
            } else if (oldest.exitStatus() != QProcess::NormalExit || oldest.exitCode() != 0) {
                ++failed;
            }
            running.erase(running.begin());
        }
        qInfo("%d runs of 64 threads in %lld ms", kRuns, clock.elapsed());
        QCOMPARE(hung, 0);
        QCOMPARE(failed, 0);
    }

    void cancelAndListTogether()
    {
        QFETCH_GLOBAL(int, kind);
        const DbKind dbKind = DbKind(kind);
        const QString reason = skipReason(dbKind);
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        const QString url = m_databases.freshUrl(dbKind, QStringLiteral("concurrency"));
        const QString name = QStringLiteral("concurrency-%1").arg(kind);
        QSqlDatabase db = zebdb::openOrCreate(url, name);
        zebdb::createServerSchema(db, dbKind);
        fixture::load(db, dbKind);
        for (int k = 0; k < kCalculations; ++k) {
            fixture::addCalculation(db, dbKind, kBranch, kClient, calculationNumber(k),
                                    QDate(2024, 6, 1), QDate(2024, 6, 30));
            addBulkInvoices(db, dbKind, kBranch, kClient,
                            fixture::calculation(calculationNumber(k)), 5000000 + k * 10000,
                            kInvoicesEach, QDate(2024, 6, 1));
        }
        // What no cancellation here may touch: the rows of the other clients.
        const auto others = [&db] {
            return fixture::column(db,
                                   QStringLiteral("SELECT CDFILIAL || '|' || NRLANCTONF || '|' || "
                                                  "NRAPURACFAT || '|' || CDCLIENTE"
                                                  " FROM NOTAAPURADA WHERE CDCLIENTE <> 'CC' "
                                                  "ORDER BY CDFILIAL, NRLANCTONF"))
                + fixture::column(
                       db,
                       QStringLiteral("SELECT CDFILIAL || '|' || CDCLIENTE || '|' || NRAPURACFAT "
                                      "|| '|' || IDSITUACAO"
                                      " FROM CTRLAPURFAT WHERE CDCLIENTE <> 'CC' ORDER BY 1"));
        };
        const QStringList before = others();

        AppServer server;
        QString error;
        QVERIFY2(server.start(url, {}, QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));
        Tally tally;
        QElapsedTimer clock;
        clock.start();
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back(runClient, server.port(), i, std::ref(tally));
        for (std::thread &client : clients)
            client.join();
        const qint64 took = clock.elapsed();
        qInfo("%d clients, %d requests each, done in %lld ms; slowest answer %lld ms", kClients,
              kCalculations * 4, took, tally.slowest);

        const QStringList failures
            = QString::fromUtf8(server.output()).split(u'\n').filter(QStringLiteral(" erro "));
        QVERIFY2(tally.problems.isEmpty(),
                 qPrintable(tally.problems.join(u'\n') + QStringLiteral("\nthe server logged:\n")
                            + failures.join(u'\n')));
        for (int k = 0; k < kCalculations; ++k)
            QCOMPARE(tally.ok[k], 1);
        QCOMPARE(tally.refusals.size(), kClients * kCalculations - kCalculations);

        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC")), kCalculations);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC WHERE QTNOTAS = ?"),
                        {kInvoicesEach}),
                 kCalculations);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM NOTAAPURCANC")),
                 kCalculations * kInvoicesEach);
        // Each archived invoice once, under the cancellation of its own calculation.
        QCOMPARE(scalar(db,
                        QStringLiteral(
                            "SELECT COUNT(*) FROM NOTAAPURCANC A JOIN CANCAPURAC C"
                            " ON C.NRCANCAPUR = A.NRCANCAPUR AND C.NRAPURACFAT = A.NRAPURACFAT")),
                 kCalculations * kInvoicesEach);
        QCOMPARE(
            scalar(db, QStringLiteral("SELECT COUNT(*) FROM NOTAAPURADA WHERE CDCLIENTE = 'CC'")),
            0);
        QCOMPARE(scalar(db,
                        QStringLiteral("SELECT COUNT(*) FROM CTRLAPURFAT WHERE CDCLIENTE = 'CC'"
                                       " AND IDSITUACAO = 'C'")),
                 kCalculations);
        QCOMPARE(others(), before);
        QCOMPARE(server.terminate(), 0);
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
};

QTEST_GUILESS_MAIN(TestConcurrency)
#include "tst_concurrency.moc"
