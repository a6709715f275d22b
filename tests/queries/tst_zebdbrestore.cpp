// The undo of last resort as an operator meets it: a real zeb-appserver on loopback cancels,
// the zeb-db program lists the cancellations and restores them, on fresh SQLite files and, when
// ZEB_TEST_FIREBIRD_URL names a server, fresh Firebird databases.

#include "appserver.h"
#include "db/schema.h"
#include "db/schema_server.h"
#include "enginefixture.h"
#include "serverbackend.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSysInfo>
#include <QtTest>

#include <memory>

using namespace fixture;

namespace {

// cancelArgs always passes kC1, so the cancellations made here differ by branch, period, number
// and mode, not by client.
const QString kB1 = QStringLiteral("0001");
const QString kB2 = QStringLiteral("0002");
const QString kC1 = QStringLiteral("C1");

// Exit status of a refused restore (docs/database.md).
constexpr int kRefused = 3;

// The exit code starts at -1 and stays there when the program times out, cannot start or crashes,
// so such a run can match neither 0 nor kRefused.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the program ends and keeps the two output streams apart, because a refusal is
// expected to speak on standard error and leave standard output empty.
Run zebDb(const QStringList &args)
{
    QProcess p;
    p.start(qEnvironmentVariable("ZEB_DB_TOOL"), args);
    Run run;
    // Also false when the program could not be started, so that case returns by the same path. The
    // second wait lets the killed child end before the QProcess is destroyed.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        run.err = QStringLiteral("zeb-db did not finish");
        return run;
    }
    // After a crash exitCode() has no valid meaning, so it is replaced by -1.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

// The arguments go by position, so their order matters. Callers either give a calculation number
// with "N", or an empty number with "T" to take whatever calculations fall in the period.
QJsonArray cancelArgs(const QString &branch, double from, double to, const QString &number,
                      const QString &all)
{
    return {textArg(branch), textArg(kC1),  textArg(QStringLiteral("0001")),
            textArg("N"),    dateArg(from), dateArg(to),
            refArg(number),  refArg(all)};
}

// Every row of a table, every column, in key order; "<null>" for null.
QStringList dump(QSqlDatabase db, const QString &table, const QString &order)
{
    // `order` should name a unique key: a restore may put rows back in another physical order, and
    // only a fixed sort makes two dumps comparable.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // A failed query gives one row with the error text rather than an empty list, which would look
    // like an empty table.
    if (!q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY %2").arg(table, order)))
        return {QStringLiteral("error: ") + q.lastError().text()};
    QStringList rows;
    while (q.next()) {
        QStringList cells;
        // The marker keeps null apart from an empty string; toString() gives an empty string for
        // both.
        for (int i = 0; i < q.record().count(); ++i)
            cells << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

QStringList invoiceRows(QSqlDatabase db)
{
    return dump(db, QStringLiteral("NOTAAPURADA"), QStringLiteral("CDFILIAL, NRLANCTONF"));
}

// The whole state a restore may touch.
QStringList everything(QSqlDatabase db)
{
    QStringList all = invoiceRows(db);
    all << dump(db, QStringLiteral("CTRLAPURFAT"),
                QStringLiteral("CDFILIAL, CDCLIENTE, NRAPURACFAT"))
        << dump(db, QStringLiteral("CANCAPURAC"), QStringLiteral("NRCANCAPUR"))
        << dump(db, QStringLiteral("NOTAAPURCANC"),
                QStringLiteral("NRCANCAPUR, CDFILIAL, NRLANCTONF"));
    // A database from openBench(true) has no RESTAPURAC until its first restore, and dumping a
    // missing table would add an error row.
    if (zebdb::hasServerTable(db, dbKindOf(db), QStringLiteral("RESTAPURAC")))
        all << dump(db, QStringLiteral("RESTAPURAC"), QStringLiteral("NRRESTAPUR"));
    return all;
}

// A missing level in the answer becomes an empty object, so an error answer gives an empty list
// instead of stopping the walk.
QStringList listedInvoices(const QJsonObject &answer)
{
    const QJsonObject packet = answer.value(QLatin1String("result"))
                                   .toObject()
                                   .value(QLatin1String("value"))
                                   .toObject()
                                   .value(QLatin1String("packet"))
                                   .toObject();
    QStringList out;
    for (const QJsonValue &row : packet.value(QLatin1String("rows")).toArray())
        out << row.toArray().at(1).toString(); // NRLANCTONF
    return out;
}

// The lines of `zeb-db cancellations` after the header, split at the tabs.
QList<QStringList> listed(const Run &run)
{
    QList<QStringList> rows;
    // SkipEmptyParts drops the empty piece after the final newline. Empty cells within a line are
    // kept by the later split, so the column indexes the tests use stay put.
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines.mid(1))
        rows << line.split(QLatin1Char('\t'));
    return rows;
}

} // namespace

// Each test builds its own database and server with openBench, cancels through the server's
// protocol, and restores by running zeb-db as a separate process on the same database while the
// server is still up. A third connection, m_bench->db(), reads the tables directly, so results are
// checked independently of both programs.
class TestZebDbRestore : public QObject
{
    Q_OBJECT

private:
    // One fresh database with the server fixture's rows and a server on it.
    struct Bench : ServerBackend
    {
        // The server goes first, so it is no longer using the database when the test's own
        // connection closes. It is null if openBench stopped early. Passing false keeps database()
        // from reopening the connection just to close it. removeDatabase needs the other handles
        // gone: those in the tests are locals, destroyed before cleanup() resets the bench.
        ~Bench()
        {
            if (server)
                server->terminate();
            QSqlDatabase::database(connection, false).close();
            QSqlDatabase::removeDatabase(connection);
        }
    };

    // Declared before m_bench so that it is destroyed after it.
    TestDatabases m_databases;
    std::unique_ptr<Bench> m_bench;
    QDateTime m_started;

    // Opens a new connection for each request. A failed connection gives an empty object, which
    // the callers turn into an empty string or list that matches no expected value.
    QJsonObject call(const QString &method, const QJsonArray &params)
    {
        RawClient client;
        if (!client.connectTo(m_bench->server->port()))
            return {};
        return parseAnswer(client.exchange(requestFor(method, params)));
    }

    // Returns the text of the server's answer, "OK" on success, or an empty string when the answer
    // has no such value.
    QString cancel(const QString &branch, double from, double to, const QString &number,
                   const QString &all)
    {
        return call(QStringLiteral("CancelaApurac"), cancelArgs(branch, from, to, number, all))
            .value(QLatin1String("result"))
            .toObject()
            .value(QLatin1String("value"))
            .toObject()
            .value(QLatin1String("text"))
            .toString();
    }

    Run restore(int number)
    {
        return zebDb({QStringLiteral("restore"), QStringLiteral("--database"), m_bench->url,
                      QStringLiteral("--cancellation"), QString::number(number)});
    }

    Run cancellations()
    {
        return zebDb({QStringLiteral("cancellations"), QStringLiteral("--database"), m_bench->url});
    }

    // A database as `zeb-db init` makes it, or (`older`) as an earlier version made it, before
    // RESTAPURAC; the fixture's rows; a server on it.
    void openBench(bool older)
    {
        QFETCH_GLOBAL(int, kind);
        m_bench = std::make_unique<Bench>();
        m_bench->kind = DbKind(kind);
        m_bench->url = m_databases.freshUrl(m_bench->kind, QStringLiteral("restore"));
        m_bench->connection = QStringLiteral("tst-zebdbrestore");
        // The schema must exist before the fixture's rows are loaded, and the rows before the
        // server starts.
        const Run init
            = zebDb({QStringLiteral("init"), QStringLiteral("--database"), m_bench->url});
        QVERIFY2(init.exitCode == 0, qPrintable(init.err));
        QSqlDatabase db = openDatabase(m_bench->url, m_bench->connection);
        // Proves that init creates the table, so that dropping it below really produces a
        // different database.
        QVERIFY(zebdb::hasServerTable(db, m_bench->kind, QStringLiteral("RESTAPURAC")));
        if (older) {
            zebdb::exec(db, QStringLiteral("DROP TABLE RESTAPURAC"));
            QVERIFY(!zebdb::hasServerTable(db, m_bench->kind, QStringLiteral("RESTAPURAC")));
        }
        load(db, m_bench->kind);
        m_bench->server = std::make_unique<AppServer>();
        QString error;
        QVERIFY2(m_bench->server->start(m_bench->url, {}, QProcessEnvironment::systemEnvironment(),
                                        &error),
                 qPrintable(error));
        // Cut to whole seconds because the list prints no fractions. With a start at 10:00:00.700,
        // a cancellation at 10:00:00.900 is listed as 10:00:00 and would otherwise seem to come
        // before the start.
        m_started = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    }

    // Cancellation 1: calculation 5 whole (501, 502), which the server then marks cancelled.
    // Cancellation 2: every calculation in January (101, 102, 103); calculation 1 stays active
    // for 104. Cancellation 3: branch 0002's calculation 1 whole (its 101).
    void cancelThree()
    {
        // The order fixes the numbers 1, 2 and 3, by which the tests later name these
        // cancellations.
        QCOMPARE(cancel(kB1, kMar1, kMar31, calculation(5), QStringLiteral("N")),
                 QStringLiteral("OK"));
        QCOMPARE(cancel(kB1, kJan1, kJan31, QString(), QStringLiteral("T")), QStringLiteral("OK"));
        QCOMPARE(cancel(kB2, kJan1, kJan31, QString(), QStringLiteral("T")), QStringLiteral("OK"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(qEnvironmentVariable("ZEB_DB_TOOL")).isExecutable(),
                 "ZEB_DB_TOOL must name the zeb-db program");
    }

    // Global data: Qt Test runs each test function once for each database kind added here, and
    // QFETCH_GLOBAL reads the current one.
    void initTestCase_data() { addKindRows(); }

    // Skips the kinds that cannot run here before any database is made for them.
    void init()
    {
        QFETCH_GLOBAL(int, kind);
        if (const QString why = skipReason(DbKind(kind)); !why.isEmpty())
            QSKIP(qPrintable(why));
    }

    // Runs after a failed test too, so the next one never meets a leftover server or an open
    // connection of the same name.
    void cleanup() { m_bench.reset(); }

    // The list names each cancellation with what the server recorded; a restore puts back
    // every column of every invoice, the calculations are active and listed again, and the
    // server's next cancellation takes the next number.
    void listAndRestore()
    {
        openBench(false);
        QSqlDatabase db = m_bench->db();
        // Taken before any cancellation: after the three restores both tables must equal these
        // snapshots, column by column.
        const QStringList before = invoiceRows(db);
        const QStringList calculationsBefore = dump(
            db, QStringLiteral("CTRLAPURFAT"), QStringLiteral("CDFILIAL, CDCLIENTE, NRAPURACFAT"));

        // With nothing cancelled the list is still a success and consists of the header alone.
        Run list = cancellations();
        QCOMPARE(list.exitCode, 0);
        QCOMPARE(list.out,
                 QStringLiteral("Número\tQuando\tOrigem\tFilial\tCliente\tCia\tNac\tPeríodo\t"
                                "Apuração\tNotas\tTotal\tRestaurado\n"));
        cancelThree();
        // The upper bound needs no rounding: a listed time, cut to the second, can only be earlier
        // than the real one.
        const QDateTime ended = QDateTime::currentDateTime();

        list = cancellations();
        QVERIFY2(list.exitCode == 0, qPrintable(list.err));
        QList<QStringList> rows = listed(list);
        QCOMPARE(rows.size(), 3);
        for (const QStringList &row : std::as_const(rows)) {
            QCOMPARE(row.size(), 12);
            const QDateTime when
                = QDateTime::fromString(row[1], QStringLiteral("dd/MM/yyyy HH:mm:ss"));
            QVERIFY2(when >= m_started && when <= ended, qPrintable(row[1]));
            // The client's port changes with each connection, so only the address is compared.
            QVERIFY2(row[2].startsWith(QLatin1String("127.0.0.1:")), qPrintable(row[2]));
        }
        // Leaves out cells 1 and 2, time and origin, which vary from run to run and are checked
        // above; the other ten are joined for an exact comparison.
        const auto fields = [](const QStringList &row) {
            return (QStringList{row[0]} + row.mid(3)).join(QLatin1Char(' '));
        };
        QCOMPARE(fields(rows[0]),
                 QStringLiteral("1 0001 C1 0001 N 01/03/2024 a 31/03/2024 "
                                "0000000005 2 30.00 não"));
        // This cancellation was asked for without a number, so the calculation column shows T
        // where the first row shows 0000000005.
        QCOMPARE(fields(rows[1]),
                 QStringLiteral("2 0001 C1 0001 N 01/01/2024 a 31/01/2024 T 3 350.75 não"));
        QCOMPARE(fields(rows[2]),
                 QStringLiteral("3 0002 C1 0001 N 01/01/2024 a 31/01/2024 T 1 70.00 não"));

        Run done = restore(1);
        QVERIFY2(done.exitCode == 0, qPrintable(done.err));
        QCOMPARE(done.out,
                 QStringLiteral("Cancelamento 1 restaurado (restauração 1): 2 nota(s) "
                                "de volta, total 30.00. 1 apuração(ões) "
                                "reativada(s).\n"));
        // No sentence about reactivated calculations here: calculation 1 kept invoice 104 and so
        // was never marked cancelled, while restoring cancellation 1 had to reactivate calculation
        // 5.
        done = restore(2);
        QVERIFY2(done.exitCode == 0, qPrintable(done.err));
        QCOMPARE(done.out,
                 QStringLiteral("Cancelamento 2 restaurado (restauração 2): 3 nota(s) "
                                "de volta, total 350.75.\n"));
        done = restore(3);
        QVERIFY2(done.exitCode == 0, qPrintable(done.err));

        QCOMPARE(invoiceRows(db), before);
        QCOMPARE(dump(db, QStringLiteral("CTRLAPURFAT"),
                      QStringLiteral("CDFILIAL, CDCLIENTE, NRAPURACFAT")),
                 calculationsBefore);
        // The restore keeps the cancelled copies as history: 2 + 3 + 1 = 6 rows remain.
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM NOTAAPURCANC")), 6);
        // Totals are compared as whole hundredths, 350.75 becoming 35075, so the result does not
        // depend on how each database prints decimals.
        QCOMPARE(column(db,
                        QStringLiteral("SELECT NRRESTAPUR || '|' || NRCANCAPUR || '|' ||"
                                       " QTNOTAS || '|' || CAST(VRTOTALNOTAS * 100 AS"
                                       " INTEGER) FROM RESTAPURAC ORDER BY NRRESTAPUR")),
                 (QStringList{"1|1|2|3000", "2|2|3|35075", "3|3|1|7000"}));
        // The origin must be something, then @, then this machine's name; the second condition
        // rejects an empty part before the @.
        const QString origin
            = column(db, QStringLiteral("SELECT NMORIGEM FROM RESTAPURAC")).value(0);
        QVERIFY2(origin.endsWith(QLatin1Char('@') + QSysInfo::machineHostName())
                     && !origin.startsWith(QLatin1Char('@')),
                 qPrintable(origin));

        // Asks the running server, not the tables, to show that it sees what another process
        // restored. Invoices 201 and 202 were never cancelled and belong to the same January to
        // March period.
        QCOMPARE(listedInvoices(call(QStringLiteral("GetNotasApur"),
                                     {textArg(kB1), textArg(kC1), dateArg(kJan1), dateArg(kMar31),
                                      refArg(QString()), refArg(QStringLiteral("T"))})),
                 (QStringList{invoice(101), invoice(102), invoice(103), invoice(104), invoice(201),
                              invoice(202), invoice(501), invoice(502)}));

        // The restored invoices can be cancelled again, under the next number.
        QCOMPARE(cancel(kB1, kMar1, kMar31, calculation(5), QStringLiteral("N")),
                 QStringLiteral("OK"));
        rows = listed(cancellations());
        QCOMPARE(rows.size(), 4);
        QStringList restored;
        for (const QStringList &row : std::as_const(rows))
            restored << row[0] + QLatin1Char('=') + row[11];
        // Cancelling calculation 5 again creates number 4 and leaves number 1 marked as restored;
        // the two are separate records.
        QCOMPARE(restored, (QStringList{"1=sim", "2=sim", "3=sim", "4=não"}));
        QCOMPARE(rows[3][8], calculation(5));
    }

    // `setup` names the change refused() makes after the three cancellations; an empty one means
    // none. `message` needs only to be part of the error output.
    void refused_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown number")
            << 9 << QString() << QStringLiteral("O cancelamento 9 não existe");
        QTest::newRow("restored already")
            << 1 << QStringLiteral("restore") << QStringLiteral("já foi restaurado");
        // 501 would go back, 502 cannot: neither does.
        QTest::newRow("invoice back")
            << 1 << QStringLiteral("invoice")
            << QStringLiteral("a nota 0000000502 da filial 0001 está de novo em NOTAAPURADA");
        QTest::newRow("calculation gone")
            << 3 << QStringLiteral("calculation")
            << QStringLiteral("a apuração 0000000001 do cliente C1 na filial 0002 não existe");
    }

    // A refusal says why, exits with its own status and changes nothing at all.
    void refused()
    {
        QFETCH(int, number);
        QFETCH(QString, setup);
        QFETCH(QString, message);
        openBench(false);
        cancelThree();
        QSqlDatabase db = m_bench->db();
        if (setup == QLatin1String("restore")) {
            // Here the first restore of the same number must succeed, so that the refusal comes
            // from the repetition.
            QCOMPARE(restore(number).exitCode, 0);
        } else if (setup == QLatin1String("invoice")) {
            // Puts an invoice with the same branch and number as the cancelled 502 back in the
            // table, so the restore of cancellation 1 finds its place taken.
            addInvoice(db, m_bench->kind, kB1, kC1, 1, 502, QDateTime(QDate(2024, 1, 20), {}), 9.0,
                       QStringLiteral("P"), QStringLiteral("N"));
        } else if (setup == QLatin1String("calculation")) {
            // Removes the calculation that the single invoice of cancellation 3 belongs to.
            zebdb::exec(db,
                        QStringLiteral("DELETE FROM CTRLAPURFAT WHERE CDFILIAL = ? AND"
                                       " CDCLIENTE = ? AND NRAPURACFAT = ?"),
                        {kB2, kC1, calculation(1)});
        }
        // Taken after the setup, so that only the refused restore can account for a difference. In
        // the "invoice back" case, 501 slipping back alone would show up here.
        const QStringList before = everything(db);
        const Run run = restore(number);
        QCOMPARE(run.exitCode, kRefused);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(run.out, QString());
        QCOMPARE(everything(db), before);
    }

    // A database made before RESTAPURAC: the list reads it as it is, a refused restore leaves
    // it so, the first restore creates the table.
    void olderDatabase()
    {
        openBench(true);
        cancelThree();
        QSqlDatabase db = m_bench->db();
        // Without RESTAPURAC nothing can have been restored, so the list must show "não" rather
        // than fail on the missing table.
        const QList<QStringList> rows = listed(cancellations());
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0][11], QStringLiteral("não"));
        // Number 9 does not exist; the refusal must come without the table having been created on
        // the way.
        QCOMPARE(restore(9).exitCode, kRefused);
        QVERIFY(!zebdb::hasServerTable(db, m_bench->kind, QStringLiteral("RESTAPURAC")));

        const Run done = restore(2);
        QVERIFY2(done.exitCode == 0, qPrintable(done.err));
        // The new table holds just the restore that created it, not entries for the other
        // cancellations.
        QCOMPARE(column(db, QStringLiteral("SELECT NRCANCAPUR FROM RESTAPURAC")),
                 QStringList{QStringLiteral("2")});
        QCOMPARE(listed(cancellations())[1][11], QStringLiteral("sim"));
        // The record just written must already block a second restore of the same cancellation.
        QCOMPARE(restore(2).exitCode, kRefused);
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestZebDbRestore)
#include "tst_zebdbrestore.moc"
