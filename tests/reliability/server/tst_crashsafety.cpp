// zeb-appserver killed with SIGKILL at random moments while it cancels a calculation of 100,000
// invoices. After every kill the database passes its own integrity check and holds the
// calculation either whole (no archive copy, no audit row, still active) or cancelled whole
// (every invoice archived, one audit row, marked cancelled), never a mix; an "OK" that reached
// the client always means the second; nothing of any other calculation changes. A stop asked
// for with SIGTERM in the middle lets the cancellation finish and answers it within its grace
// (--stop-grace), and past the grace interrupts it, rolls it back and says so.
//
// Trials: ZEB_CRASH_TRIALS_SQLITE and ZEB_CRASH_TRIALS_FIREBIRD, by default 5 and 3, or 50 and
// 20 with ZEB_RELIABILITY_LONG=1. ZEB_CRASH_SEED repeats a run's kill moments.
#include "appserver.h"
#include "db/schema.h"
#include "db/schema_server.h"
#include "enginefixture.h"
#include "reliabilityserver.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include <csignal>

using namespace reliability;

namespace {

const QString kBranch = QStringLiteral("0001");
const QString kClient = QStringLiteral("C9");
const QString kCalc = QStringLiteral("0000000077");
constexpr qint64 kInvoices = 100000;
constexpr qint64 kFirst = 1000000;
constexpr double kJun1 = 45444, kJun30 = 45473;

const char kTarget[] = "CDFILIAL = '0001' AND CDCLIENTE = 'C9' AND NRAPURACFAT = '0000000077'";

int trialsFor(DbKind kind)
{
    const char *variable = kind == DbKind::SQLite ? "ZEB_CRASH_TRIALS_SQLITE"
        : kind == DbKind::Firebird                ? "ZEB_CRASH_TRIALS_FIREBIRD"
                                                  : "ZEB_CRASH_TRIALS_POSTGRESQL";
    bool ok = false;
    const int set = qEnvironmentVariableIntValue(variable, &ok);
    if (ok && set > 0)
        return set;
    const bool longRun = qEnvironmentVariableIntValue("ZEB_RELIABILITY_LONG") > 0;
    if (kind == DbKind::SQLite)
        return longRun ? 50 : 5;
    return longRun ? 20 : 3;
}

// Every row outside the calculation under cancellation.
QByteArray neighbourDigest(QSqlDatabase &db)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const char *sql :
         {"SELECT * FROM NOTAAPURADA WHERE NOT (%1) ORDER BY CDFILIAL, NRLANCTONF",
          "SELECT * FROM CTRLAPURFAT WHERE NOT (%1) ORDER BY CDFILIAL, CDCLIENTE, "
          "NRAPURACFAT"}) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QString::fromLatin1(sql).arg(QLatin1String(kTarget))))
            return QByteArrayLiteral("query failed");
        while (query.next()) {
            for (int c = 0; c < query.record().count(); ++c) {
                hash.addData(query.value(c).isNull() ? QByteArrayView("\x01") : "\x02");
                hash.addData(query.value(c).toString().toUtf8());
            }
        }
    }
    return hash.result().toHex();
}

QString target(const char *sql)
{
    const QString text = QString::fromLatin1(sql);
    return text.contains(QLatin1String("%1")) ? text.arg(QLatin1String(kTarget)) : text;
}

// Puts a cancelled calculation back, in one transaction.
void restore(QSqlDatabase &db)
{
    QVERIFY(db.transaction());
    QSqlQuery query(db);
    const char *const steps[] = {
        "INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID, IDSTATUS,"
        " IDSTATUSNFE, NRAPURACFAT, CDCLIENTE) SELECT CDFILIAL, NRLANCTONF, VRNOTAFISC,"
        " DTENTRSAID, IDSTATUS, IDSTATUSNFE, NRAPURACFAT, CDCLIENTE FROM NOTAAPURCANC",
        "DELETE FROM NOTAAPURCANC",
        "DELETE FROM CANCAPURAC",
        "UPDATE CTRLAPURFAT SET IDSITUACAO = 'A' WHERE %1",
    };
    for (const char *step : steps)
        QVERIFY2(query.exec(target(step)), qPrintable(query.lastError().text()));
    QVERIFY(db.commit());
}

} // namespace

class TestCrashSafety : public QObject
{
    Q_OBJECT

private:
    TestDatabases m_databases;

    struct Expect
    {
        QByteArray whole; // the database before any cancellation
        QByteArray neighbours; // what no cancellation may touch
        qint64 invoiceRows = 0;
        double total = 0;
    };

    enum class Outcome { Whole, Cancelled };

    // Checks the database after a kill and says which of the two states it is in.
    bool inspect(const QString &url, DbKind kind, const Expect &expect, Outcome *outcome,
                 QString *why)
    {
        // Firebird validates only a database nobody else is attached to: before ours opens.
        if (kind == DbKind::Firebird) {
            const QString problems = integrityProblems(nullptr, kind, url);
            if (!problems.isEmpty()) {
                *why = QStringLiteral("integrity check: ") + problems;
                return false;
            }
        }
        const QString name = QStringLiteral("crash-check");
        bool ok = false;
        {
            QSqlDatabase db = openDatabase(url, name);
            ok = inspectWith(db, kind, url, expect, outcome, why);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }

    bool inspectWith(QSqlDatabase &db, DbKind kind, const QString &url, const Expect &expect,
                     Outcome *outcome, QString *why)
    {
        const QString problems
            = kind == DbKind::SQLite ? integrityProblems(&db, kind, url) : QString();
        if (!problems.isEmpty()) {
            *why = QStringLiteral("integrity check: ") + problems;
            return false;
        }
        if (neighbourDigest(db) != expect.neighbours) {
            *why = QStringLiteral("rows of other calculations changed");
            return false;
        }
        const qint64 live = scalar(db, target("SELECT COUNT(*) FROM NOTAAPURADA WHERE %1"));
        const qint64 archived = scalar(db, target("SELECT COUNT(*) FROM NOTAAPURCANC WHERE %1"));
        const qint64 archivedAll = scalar(db, QStringLiteral("SELECT COUNT(*) FROM NOTAAPURCANC"));
        const qint64 audits = scalar(db, QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC"));
        QSqlQuery state(db);
        state.exec(target("SELECT IDSITUACAO FROM CTRLAPURFAT WHERE %1"));
        const QString situation = state.next() ? state.value(0).toString() : QString();
        const QString seen = QStringLiteral("%1 invoices left, %2 archived (%3 in all), %4 audit "
                                            "row(s), calculation '%5'")
                                 .arg(live)
                                 .arg(archived)
                                 .arg(archivedAll)
                                 .arg(audits)
                                 .arg(situation);
        if (live == kInvoices && archivedAll == 0 && audits == 0
            && situation == QLatin1String("A")) {
            if (serverDigest(db) != expect.whole) {
                *why = QStringLiteral("whole in count but not in content: ") + seen;
                return false;
            }
            *outcome = Outcome::Whole;
            return true;
        }
        if (live == 0 && archived == kInvoices && archivedAll == kInvoices && audits == 1
            && situation == QLatin1String("C")) {
            QSqlQuery audit(db);
            audit.exec(QStringLiteral("SELECT QTNOTAS, VRTOTALNOTAS, NRCANCAPUR FROM CANCAPURAC"));
            audit.next();
            const qint64 sameNumber = scalar(
                db, QStringLiteral("SELECT COUNT(*) FROM NOTAAPURCANC WHERE NRCANCAPUR = ?"),
                {audit.value(2)});
            const qint64 rowsLeft = scalar(db, QStringLiteral("SELECT COUNT(*) FROM NOTAAPURADA"));
            if (audit.value(0).toLongLong() != kInvoices || sameNumber != kInvoices
                || qAbs(audit.value(1).toDouble() - expect.total) > 0.01
                || rowsLeft != expect.invoiceRows - kInvoices) {
                *why = QStringLiteral("cancelled, but the audit or the archive is wrong: ") + seen;
                return false;
            }
            *outcome = Outcome::Cancelled;
            return true;
        }
        *why = QStringLiteral("a mix: ") + seen;
        return false;
    }

private Q_SLOTS:
    void initTestCase_data() { addKindRows(); }

    void killDuringCancellation()
    {
        QFETCH_GLOBAL(int, kind);
        const DbKind dbKind = DbKind(kind);
        const QString reason = skipReason(dbKind);
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));

        const QString url = m_databases.freshUrl(dbKind, QStringLiteral("crash"));
        Expect expect;
        {
            QSqlDatabase db = zebdb::openOrCreate(url, QStringLiteral("crash-setup"));
            zebdb::createServerSchema(db, dbKind);
            fixture::load(db, dbKind);
            fixture::addCalculation(db, dbKind, kBranch, kClient, 77, QDate(2024, 6, 1),
                                    QDate(2024, 6, 30));
            addBulkInvoices(db, dbKind, kBranch, kClient, kCalc, kFirst, kInvoices,
                            QDate(2024, 6, 1));
            // Neighbours that share something with it: another calculation of the same client,
            // the same number at another branch and for another client.
            fixture::addCalculation(db, dbKind, kBranch, kClient, 78, QDate(2024, 6, 1),
                                    QDate(2024, 6, 30));
            addBulkInvoices(db, dbKind, kBranch, kClient, fixture::calculation(78), 2000000, 50,
                            QDate(2024, 6, 1));
            fixture::addCalculation(db, dbKind, QStringLiteral("0002"), kClient, 77,
                                    QDate(2024, 6, 1), QDate(2024, 6, 30));
            addBulkInvoices(db, dbKind, QStringLiteral("0002"), kClient, kCalc, kFirst, 50,
                            QDate(2024, 6, 1));
            fixture::addCalculation(db, dbKind, kBranch, QStringLiteral("C10"), 77,
                                    QDate(2024, 6, 1), QDate(2024, 6, 30));
            addBulkInvoices(db, dbKind, kBranch, QStringLiteral("C10"), kCalc, 3000000, 50,
                            QDate(2024, 6, 1));
            expect.whole = serverDigest(db);
            expect.neighbours = neighbourDigest(db);
            expect.invoiceRows = scalar(db, QStringLiteral("SELECT COUNT(*) FROM NOTAAPURADA"));
            QSqlQuery sum(db);
            QVERIFY(sum.exec(target("SELECT SUM(VRNOTAFISC) FROM NOTAAPURADA WHERE %1")));
            QVERIFY(sum.next());
            expect.total = sum.value(0).toDouble();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("crash-setup"));
        QCOMPARE(expect.invoiceRows, kInvoices + 150 + 11);

        const QByteArray request
            = requestFor(QStringLiteral("CancelaApurac"),
                         {textArg(kBranch), textArg(kClient), textArg(QStringLiteral("0001")),
                          textArg(QStringLiteral("N")), dateArg(kJun1), dateArg(kJun30),
                          refArg(kCalc), refArg(QStringLiteral("N"))});
        // Whether the server holds SQLite's write lock, asked without waiting for it: the kill
        // that follows then comes inside the write transaction (the write-ahead log leaves no
        // journal behind to tell).
        const auto probeInsideWrite = [&url] {
            const QString name = QStringLiteral("crash-probe");
            bool inside = false;
            {
                QSqlDatabase probe = openDatabase(url, name);
                QSqlQuery query(probe);
                query.exec(QStringLiteral("PRAGMA busy_timeout = 0"));
                if (query.exec(QStringLiteral("BEGIN IMMEDIATE")))
                    query.exec(QStringLiteral("ROLLBACK"));
                else
                    inside = true;
                probe.close();
            }
            QSqlDatabase::removeDatabase(name);
            return inside;
        };

        const auto putBack = [&](Outcome outcome) {
            if (outcome == Outcome::Whole)
                return;
            QSqlDatabase db = openDatabase(url, QStringLiteral("crash-restore"));
            restore(db);
            const QByteArray digest = serverDigest(db);
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("crash-restore"));
            QCOMPARE(digest, expect.whole);
        };

        // The calculation is cancelled whole; it is put back for what follows.
        const auto expectCancelled = [&] {
            Outcome outcome = Outcome::Whole;
            QString why;
            QVERIFY2(inspect(url, dbKind, expect, &outcome, &why), qPrintable(why));
            QVERIFY(outcome == Outcome::Cancelled);
            putBack(outcome);
        };

        // One cancellation left to finish tells how long one takes.
        qint64 duration = 0;
        {
            AppServer server;
            QString error;
            QVERIFY2(server.start(url, {}, QProcessEnvironment::systemEnvironment(), &error),
                     qPrintable(error));
            RawClient client;
            QVERIFY(client.connectTo(server.port()));
            QElapsedTimer clock;
            clock.start();
            const QJsonObject answer = parseAnswer(client.exchange(request, 120000));
            duration = clock.elapsed();
            QCOMPARE(answer.value(QLatin1String("result"))
                         .toObject()
                         .value(QLatin1String("value"))
                         .toObject()
                         .value(QLatin1String("text"))
                         .toString(),
                     QStringLiteral("OK"));
            server.kill();
            expectCancelled();
            if (QTest::currentTestFailed())
                return;
        }

        // A stop asked for (SIGTERM) while the cancellation runs: the server ends cleanly (0),
        // and the client is answered. `grace`: --stop-grace, or the default (120 s).
        const auto stopDuring = [&](const QStringList &grace, int afterMs, QByteArray *answer,
                                    qint64 *exitMs) {
            AppServer server;
            QString error;
            QVERIFY2(server.start(url, grace, QProcessEnvironment::systemEnvironment(), &error),
                     qPrintable(error));
            RawClient client;
            QVERIFY(client.connectTo(server.port()));
            client.socket().write(request + '\n');
            client.socket().flush();
            QTest::qWait(afterMs);
            QVERIFY2(server.running(), "the server ended before the stop was asked for");
            QElapsedTimer clock;
            clock.start();
            ::kill(pid_t(server.pid()), SIGTERM);
            *answer = client.readLine(60000);
            // Gone as soon as it has read its answer, as the screen is, so the server has no
            // client left to wait for.
            client.socket().abort();
            QCOMPARE(server.terminate(), 0);
            *exitMs = clock.elapsed();
            QVERIFY2(!answer->isEmpty(), ("no answer: " + server.output()).constData());
        };

        // Within the grace the cancellation finishes and is answered "OK": asked for at a tenth
        // of the work, with the default grace and with one a little longer than the work. The
        // margin is the work's own length again: on two loaded cores under the sanitizers the
        // same cancellation takes up to twice the time it took when it was measured.
        for (const QStringList &grace : {QStringList{},
                                         QStringList{QStringLiteral("--stop-grace"),
                                                     QString::number(2 * duration / 1000 + 3)}}) {
            QByteArray answer;
            qint64 exitMs = 0;
            stopDuring(grace, int(duration / 10), &answer, &exitMs);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(answer.contains("\"text\":\"OK\""), answer.constData());
            expectCancelled();
            if (QTest::currentTestFailed())
                return;
        }

        // Past the grace (none here) the work is interrupted and rolled back, and the client is
        // told that nothing was changed: the stop does not wait for the rest of the work. The
        // first cancellation, on a cold cache, can take much longer than those that follow; a
        // stop that came after the work had ended (answered "OK", cancelled whole) is asked again
        // earlier, until one comes inside the work.
        bool interrupted = false;
        for (int divisor = 3; divisor <= 48 && !interrupted; divisor *= 2) {
            QByteArray answer;
            qint64 exitMs = 0;
            stopDuring({QStringLiteral("--stop-grace"), QStringLiteral("0")},
                       int(duration / divisor), &answer, &exitMs);
            if (QTest::currentTestFailed())
                return;
            if (answer.contains("\"text\":\"OK\"")) {
                qInfo("a stop at 1/%d of the work came after it had ended", divisor);
                expectCancelled();
                if (QTest::currentTestFailed())
                    return;
                continue;
            }
            interrupted = true;
            const QJsonObject error = parseAnswer(answer).value(QLatin1String("error")).toObject();
            QVERIFY2(error.value(QLatin1String("code")).toInt() == -32000, answer.constData());
            QVERIFY2(error.value(QLatin1String("message"))
                         .toString()
                         .contains(QStringLiteral("nada foi alterado")),
                     answer.constData());
            Outcome outcome = Outcome::Cancelled;
            QString why;
            QVERIFY2(inspect(url, dbKind, expect, &outcome, &why), qPrintable(why));
            QVERIFY2(outcome == Outcome::Whole, "answered \"nothing changed\", but cancelled");
            qInfo("a stop without grace ended %lld ms after SIGTERM", exitMs);
            QVERIFY2(exitMs < duration * 2 / 3, "the stop waited for the work to finish");
        }
        QVERIFY2(interrupted, "no stop without grace came inside the work");

        const int trials = trialsFor(dbKind);
        bool seeded = false;
        const quint32 seed = quint32(qEnvironmentVariableIntValue("ZEB_CRASH_SEED", &seeded));
        QRandomGenerator random(seeded ? seed : QRandomGenerator::global()->generate());
        const quint32 usedSeed = seeded ? seed : random.generate();
        random.seed(usedSeed);
        qInfo("%d trials, one cancellation takes %lld ms, ZEB_CRASH_SEED=%u", trials, duration,
              usedSeed);

        int whole = 0, cancelled = 0, answeredOk = 0, midWrite = 0;
        for (int trial = 1; trial <= trials; ++trial) {
            AppServer server;
            QString error;
            QVERIFY2(server.start(url, {}, QProcessEnvironment::systemEnvironment(), &error),
                     qPrintable(error));
            RawClient client;
            QVERIFY(client.connectTo(server.port()));
            // Anywhere from before the request is read to a little after the answer.
            const int delay = int(random.bounded(quint32(duration * 12 / 10 + 1)));
            client.socket().write(request + '\n');
            client.socket().flush();
            const QByteArray answer = client.readLine(delay);
            const bool insideWrite = dbKind == DbKind::SQLite && probeInsideWrite();
            server.kill();
            const bool ok = answer.contains("\"text\":\"OK\"");
            if (ok)
                ++answeredOk;

            Outcome outcome = Outcome::Whole;
            QString why;
            QVERIFY2(inspect(url, dbKind, expect, &outcome, &why),
                     qPrintable(QStringLiteral("trial %1 (killed after %2 ms): %3")
                                    .arg(trial)
                                    .arg(delay)
                                    .arg(why)));
            if (ok)
                QVERIFY2(outcome == Outcome::Cancelled,
                         qPrintable(QStringLiteral("trial %1: \"OK\" was answered but the "
                                                   "cancellation is not in the database")
                                        .arg(trial)));
            ++(outcome == Outcome::Whole ? whole : cancelled);
            if (insideWrite && outcome == Outcome::Whole)
                ++midWrite; // the transaction was open, and the kill undid it
            putBack(outcome);
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("%d trials: %d left whole, %d cancelled whole (%d answered OK before the kill), "
              "%d killed inside the write",
              trials, whole, cancelled, answeredOk, midWrite);
        if (trials >= 20) {
            // A long run must have met both sides of the commit, or its kills missed the work.
            QVERIFY2(whole > 0 && cancelled > 0, "every kill fell on the same side of the commit");
            if (dbKind == DbKind::SQLite)
                QVERIFY2(midWrite > 0, "no kill fell inside the write");
        }
    }
};

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "tst_crashsafety.moc"
