// The road of one cancellation end to end: the module opened as the host opens it, a real
// zeb-appserver process on loopback and a real database (SQLite and Firebird), driven with the
// keys and clicks a user makes; what the server did is read back from its tables.
#include "messagewatch.h"
#include "screendriver.h"
#include "screenfixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>

namespace {

// Client codes are zero-padded on the left, as the tables hold them, so they can be bound in the
// queries and compared with the audit row unchanged. Both clients own a calculation numbered
// 0000000001, so the second one shows that a cancellation is limited by client and not just by
// number.
const QString kClient = QStringLiteral("000000000000000010001");
const QString kOtherClient = QStringLiteral("000000000000000010002");
const QString kBlocked = QStringLiteral(
    "Cancelamento da apuração bloqueado!Existe(m) nota(s ) emitida(s) ou transmitida(s) "
    "eletronicamente no período apurado.");

} // namespace

// Qt Test runs the private slots in declaration order, and the roads depend on it:
// `cancelsOneCalculation` expects an empty CANCAPURAC, so it has to stay ahead of the roads that
// add audit rows to the same database. The helpers above the slots read the tables through
// `dtmDBGeral()`, which `init` points at the engine under test.
class TestRoad : public QObject
{
    Q_OBJECT

    // One database and one server for each kind, both alive for the whole run; each road below
    // works on calculations of its own, so the roads do not see each other's changes.
    ScreenFixture sqlite;
    // Unlike SQLite, this engine and the next are prepared only when `skipReasonFor` gives no
    // reason against them.
    ScreenFixture firebird;
    ScreenFixture postgresql;
    // Both maps are keyed by the engine names of `initTestCase_data`. An engine that was not
    // prepared has no entry in `urls`, and `init` uses that to skip its roads.
    QMap<QString, int> ports;
    QMap<QString, QString> urls;
    // Set by `init` and back to null after `cleanup` closes the screen, so it is usable only
    // within one road.
    TfrmCancApurac *form = nullptr;

    static HostContext context(int port) { return ScreenFixture::demoContext(port, 30000); }

    QString active() const { return screendriver::active(form); }

    // Runs a query whose first column is a number, binding `values` to the question marks in
    // order. `qFail` records the failure but does not leave the calling road; the -1 returned then
    // matches none of the counts the roads expect.
    qint64 count(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(dtmDBGeral()->Database());
        query.prepare(sql);
        for (const QVariant &v : values)
            query.addBindValue(v);
        if (!query.exec() || !query.next()) {
            QTest::qFail(qPrintable(query.lastError().text()), __FILE__, __LINE__);
            return -1;
        }
        return query.value(0).toLongLong();
    }

    // The client is a parameter here because the roads also count the other client's invoices
    // under the same calculation number.
    qint64 invoices(const QString &client, const QString &calculation)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM NOTAAPURADA WHERE CDFILIAL = '0001' AND "
                                    "CDCLIENTE = ? AND NRAPURACFAT = ?"),
                     {client, calculation});
    }

    // Looks only at `kClient`. A failed query and a missing row both give an empty text, which
    // differs from the "A" and "C" the roads compare with.
    QString situation(const QString &calculation)
    {
        QSqlQuery query(dtmDBGeral()->Database());
        query.prepare(QStringLiteral("SELECT IDSITUACAO FROM CTRLAPURFAT WHERE CDFILIAL = '0001' "
                                     "AND CDCLIENTE = ? AND NRAPURACFAT = ?"));
        query.addBindValue(kClient);
        query.addBindValue(calculation);
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    }

    // The one audit row of a cancellation, as "field=value" texts.
    QStringList auditRow()
    {
        // With no row, or on a failed query, the result is an empty list, so comparing it with the
        // seven expected fields fails.
        QSqlQuery query(dtmDBGeral()->Database());
        if (!query.exec(QStringLiteral("SELECT CDFILIAL, CDCLIENTE, CDCIA, IDNACCIA, NRAPURACFAT, "
                                       "IDTODOS, QTNOTAS FROM CANCAPURAC"))
            || !query.next())
            return {};
        QStringList row;
        // Trimming keeps the comparison independent of any blanks an engine pads its columns with.
        for (int i = 0; i < 7; ++i)
            row << query.value(i).toString().trimmed();
        // A second audit row adds an eighth element, so a cancellation logged twice fails the
        // comparison with seven fields.
        if (query.next())
            row << QStringLiteral("(more than one row)");
        return row;
    }

    // Reads the table that cancelled invoices are copied to. Sorting by number makes the result
    // comparable with a fixed list whatever order the rows were written in.
    QStringList archived(const QString &calculation)
    {
        QSqlQuery query(dtmDBGeral()->Database());
        query.prepare(QStringLiteral("SELECT NRLANCTONF FROM NOTAAPURCANC WHERE CDCLIENTE = ? AND "
                                     "NRAPURACFAT = ? ORDER BY NRLANCTONF"));
        query.addBindValue(kClient);
        query.addBindValue(calculation);
        QStringList out;
        if (query.exec()) {
            while (query.next())
                out << query.value(0).toString();
        }
        return out;
    }

    // Keeps the order of the list itself, so comparing the result checks the sorting of the rows
    // as well as their content.
    QStringList listedNumbers() const
    {
        QStringList out;
        for (qsizetype r = 0; r < form->cdsNotasApuradas->RecordCount(); ++r)
            out << form->cdsNotasApuradas->FieldByName(u"NRLANCTONF")->AsStringAt(r);
        return out;
    }

    // Types into the focused field what a user types, then Tab.
    void typeAndTab(QWidget *field, const QString &text)
    {
        // An empty text means leaving the field as it stands, either because it was typed into
        // beforehand or because it is to stay empty.
        if (!text.isEmpty())
            QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Tab);
    }

private Q_SLOTS:
    // This is global data: Qt Test repeats each road once for each row here, and `QFETCH_GLOBAL`
    // tells the road which engine it is on.
    void initTestCase_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("firebird") << QStringLiteral("firebird");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }

    // Runs once before the roads. A failed check here stops the whole run, so a server that gives
    // no port is reported once and not by each road.
    void initTestCase()
    {
        // Pinned before anything else is set up, because the roads compare texts such as
        // "31/05/2024" literally.
        ScreenFixture::pinLocale();
        urls[QStringLiteral("sqlite")] = sqlite.prepareDatabase(ScreenFixture::Engine::SQLite);
        ports[QStringLiteral("sqlite")] = sqlite.startServer();
        QVERIFY(ports[QStringLiteral("sqlite")] > 0);
        for (ScreenFixture *fixture : {&firebird, &postgresql}) {
            const QString name
                = fixture == &firebird ? QStringLiteral("firebird") : QStringLiteral("postgresql");
            // Leaving the engine out of both maps is what later turns its roads into skips; the
            // reason is asked for again in `init`.
            if (!ScreenFixture::skipReasonFor(name).isEmpty())
                continue;
            urls[name] = fixture->prepareDatabase(ScreenFixture::engineNamed(name));
            ports[name] = fixture->startServer();
            QVERIFY(ports[name] > 0);
        }
        // The host is opened once, on the SQLite server's port. `init` replaces the context before
        // each road, so this port is only the starting one.
        sqlite.openHost(context(ports[QStringLiteral("sqlite")]));
    }

    // The order matters: the direct connection and the host context must both belong to the chosen
    // engine before the form opens. Otherwise the screen could work on one database while the
    // checks read another.
    void init()
    {
        QFETCH_GLOBAL(QString, engine);
        if (!urls.contains(engine))
            QSKIP(qPrintable(ScreenFixture::skipReasonFor(engine)));
        // The connection is shared by the whole run and may still be open on the previous road's
        // engine.
        if (dtmDBGeral()->Connected())
            dtmDBGeral()->Close();
        dtmDBGeral()->Open(urls[engine]);
        setHostContext(context(ports[engine]));
        // The `sqlite` fixture holds the one host, so it opens the screen for the other engines
        // too; only the context set above decides which server is used.
        form = sqlite.open();
        QVERIFY(form);
        // No key is sent until the screen has its server connection, as the first fields left
        // already need answers from it.
        QTRY_VERIFY(form->netCancelApurac->Connected());
    }

    void cleanup()
    {
        sqlite.closeScreen();
        form = nullptr;
    }

    void cancelsOneCalculation()
    {
        // The screen opens on the host's branch with the focus in its field; typed anew and left,
        // it is justified and its name found again.
        QTRY_COMPARE(active(), QStringLiteral("medCdFilial"));
        QCOMPARE(form->edtNmFilial->Text(), QStringLiteral("Matriz São Paulo"));
        // Ctrl+A selects the code already there, so the "1" replaces it instead of being added to
        // it.
        QTest::keyClick(form->medCdFilial, Qt::Key_A, Qt::ControlModifier);
        typeAndTab(form->medCdFilial, QStringLiteral("1"));
        QTRY_COMPARE(active(), QStringLiteral("medSgCia"));
        QCOMPARE(form->medCdFilial->Text(), QStringLiteral("0001"));
        QTRY_COMPARE(form->edtNmFilial->Text(), QStringLiteral("Matriz São Paulo"));

        // The acronym is upper-cased as typed; leaving it shows the company and its period.
        QTest::keyClicks(form->medSgCia, QStringLiteral("telsp"));
        // Checked before Tab, to show that the capitals come from the typing itself and not from
        // leaving the field.
        QCOMPARE(form->medSgCia->Text(), QStringLiteral("TELSP"));
        typeAndTab(form->medSgCia, QString());
        QTRY_COMPARE(active(), QStringLiteral("medNrApuracao"));
        QCOMPARE(form->medNmCia->Text(), QStringLiteral("Telecomunicações de São Paulo S.A."));
        // This is the company's date. Typing a number below replaces it with the calculation's own
        // period, 01/01/2024 to 31/01/2024, which shows that the period was really copied.
        QCOMPARE(form->depDataIni->Text(), QStringLiteral("31/05/2024"));

        // A number: checked on the server, its period copied, on to the list.
        typeAndTab(form->medNrApuracao, QStringLiteral("1"));
        screendriver::waitForList(form, 3);
        QCOMPARE(form->medNrApuracao->Text(), QStringLiteral("0000000001"));
        QCOMPARE(form->depDataIni->Text(), QStringLiteral("01/01/2024"));
        QCOMPARE(form->depDataFim->Text(), QStringLiteral("31/01/2024"));
        QCOMPARE(listedNumbers(), (QStringList{"0000000101", "0000000102", "0000000103"}));
        QVERIFY(form->sbtConfirma->isEnabled());

        // Esc on the question: nothing changes on the server.
        {
            // The inner block ends this watch before the next one is created, so the Esc meant for
            // this question cannot reach the second one.
            MessageWatch answers({MessageWatch::key(Qt::Key_Escape)});
            screendriver::clickConfirm(form);
            QTRY_COMPARE(answers.count(), 1);
            QCOMPARE(answers.texts().first(),
                     QStringLiteral("Deseja cancelar a apuração e conseqüentemente apagar todas "
                                    "as Notas Fiscais apuradas entre 01/01/2024 e 31/01/2024?"));
            // A cancellation sent by mistake would need time to reach the tables; reading them at
            // once could miss it.
            QTest::qWait(300);
            QCOMPARE(invoices(kClient, QStringLiteral("0000000001")), 3);
            // Counts the whole table, so this holds only while no earlier road has cancelled
            // anything in this database.
            QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC")), 0);
            QVERIFY(form->sbtConfirma->isEnabled());
        }

        // Yes: the calculation is cancelled and the reloaded list is empty.
        MessageWatch answers;
        screendriver::clickConfirm(form);
        QTRY_COMPARE(answers.count(), 1);
        screendriver::waitForList(form, 0);
        QVERIFY(!form->sbtConfirma->isEnabled());
        // Counted again after the reload: the question is still the only message, so neither the
        // cancellation nor the empty list brought up another.
        QCOMPARE(answers.count(), 1);

        QCOMPARE(invoices(kClient, QStringLiteral("0000000001")), 0);
        // The three invoices gone from NOTAAPURADA must be here under the same numbers: cancelling
        // moves them and does not just delete them.
        QCOMPARE(archived(QStringLiteral("0000000001")),
                 (QStringList{"0000000101", "0000000102", "0000000103"}));
        // In field order: branch, client, company "0001", "N" for IDNACCIA, the calculation, "N"
        // for IDTODOS because a number was typed, and 3 invoices. The road that cancels by period
        // expects "T" for IDTODOS instead.
        QCOMPARE(auditRow(), (QStringList{"0001", kClient, "0001", "N", "0000000001", "N", "3"}));
        QCOMPARE(situation(QStringLiteral("0000000001")), QStringLiteral("C"));
        // Nothing else was touched: another client's calculation of the same number, another
        // calculation of this client.
        QCOMPARE(invoices(kOtherClient, QStringLiteral("0000000001")), 2);
        QCOMPARE(invoices(kClient, QStringLiteral("0000000002")), 7);

        // The number is no longer a calculation the server knows.
        screendriver::leaveGrid(form);
        // The number is still in its field, so entering the grid looks it up again, and the server
        // now refuses it.
        MessageWatch again;
        screendriver::clickGrid(form);
        QTRY_COMPARE(again.texts(), QStringList{QStringLiteral("Apuração não cadastrada.")});
    }

    void refusesWhileAnInvoiceIsBlocked()
    {
        screendriver::selectCompany(form, QStringLiteral("TELSP"));
        typeAndTab(form->medNrApuracao, QStringLiteral("2"));
        screendriver::waitForList(form, 7);

        // Invoices 202 to 206 are issued or transmitted: red in the list, the others not.
        for (int row = 0; row < 7; ++row) {
            // `visualRect` is useful only for a row in view, so each row is scrolled to first. The
            // picture is then taken anew, because scrolling moves the rows within the viewport.
            form->dbgNotas->scrollTo(form->dbgNotas->model()->index(row, 0));
            const QImage shot = form->dbgNotas->viewport()->grab().toImage();
            QRect line;
            // Joins the rectangles of the four columns into the area of the whole row. They are in
            // viewport coordinates, the same as the picture's.
            for (int column = 0; column < 4; ++column)
                line |= form->dbgNotas->visualRect(form->dbgNotas->model()->index(row, column));
            // The list starts at invoice 201, so row 1 is 202 and row 5 is 206; rows 0 and 6 are
            // free.
            const bool blocked = row >= 1 && row <= 5;
            // Comparing for equality tests both directions: a blocked row without red fails, and
            // so does a free row with red.
            QVERIFY2((screendriver::redPixels(shot, line) > 0) == blocked,
                     qPrintable(QStringLiteral("row %1").arg(row)));
        }

        MessageWatch answers;
        screendriver::clickConfirm(form);
        QTRY_COMPARE(answers.count(), 1);
        // Leaves time for a second box, so that the comparison below proves the refusal came
        // alone, without the question whether to cancel.
        QTest::qWait(200);
        QCOMPARE(answers.texts(), QStringList{kBlocked});
        // Index 6 is the last of the seven rows, past the blocked ones at 1 to 5.
        QCOMPARE(form->cdsNotasApuradas->currentRow(), 6);
        QVERIFY(form->sbtConfirma->isEnabled());
        QCOMPARE(invoices(kClient, QStringLiteral("0000000002")), 7);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM NOTAAPURCANC WHERE NRAPURACFAT = ?"),
                       {QStringLiteral("0000000002")}),
                 0);
        // "A" is the situation before a cancellation; a cancelled calculation has "C".
        QCOMPARE(situation(QStringLiteral("0000000002")), QStringLiteral("A"));
    }

    void cancelsEveryCalculationOfATypedPeriod()
    {
        // Earlier roads may have left audit rows in this database, so the check at the end is for
        // one more than before and not for a fixed total.
        const qint64 auditBefore = count(QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC"));
        screendriver::selectCompany(form, QStringLiteral("TELSP"));
        // No number: Tab on to the dates, typed over what the company set.
        typeAndTab(form->medNrApuracao, QString());
        QTRY_COMPARE(active(), QStringLiteral("depDataIni"));
        // The keys go to the date control's inner editor, and only digits are typed: "01052024"
        // must read "01/05/2024" once the field is left.
        typeAndTab(form->depDataIni->editor(), QStringLiteral("01052024"));
        QTRY_COMPARE(active(), QStringLiteral("depDataFim"));
        QCOMPARE(form->depDataIni->Text(), QStringLiteral("01/05/2024"));
        QCOMPARE(form->depDataFim->Text(), QStringLiteral("31/05/2024"));
        typeAndTab(form->depDataFim->editor(), QString());
        screendriver::waitForList(form, 3);
        QCOMPARE(listedNumbers(), (QStringList{"0000000501", "0000000502", "0000000503"}));

        MessageWatch answers;
        screendriver::clickConfirm(form);
        QTRY_COMPARE(answers.count(), 1);
        QCOMPARE(answers.texts().first(),
                 QStringLiteral("Deseja cancelar a apuração e conseqüentemente apagar todas as "
                                "Notas Fiscais apuradas entre 01/05/2024 e 31/05/2024?"));
        screendriver::waitForList(form, 0);
        QVERIFY(!form->sbtConfirma->isEnabled());

        QCOMPARE(invoices(kClient, QStringLiteral("0000000005")), 0);
        QCOMPARE(situation(QStringLiteral("0000000005")), QStringLiteral("C"));
        // No number was typed, so the audit row is marked "T" and counts the three invoices of the
        // period.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC WHERE IDTODOS = 'T' AND "
                                      "QTNOTAS = 3")),
                 1);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC")), auditBefore + 1);
        // Calculation 3 lies outside the typed period and must keep its five invoices.
        QCOMPARE(invoices(kClient, QStringLiteral("0000000003")), 5);
    }

    // A cancellation that takes several times the screen's time limit: the server says every
    // second how far it has got, so the screen waits on, and its busy animation says so.
    void longCancellationShowsHowFarTheServerHasGot()
    {
        QFETCH_GLOBAL(QString, engine);
        if (engine != u"sqlite")
            QSKIP("one engine is enough here: the server's side is tested on both");
        constexpr int kInvoices = 200000;
        const QString calculation = QStringLiteral("0000000060");
        {
            QSqlQuery insert(dtmDBGeral()->Database());
            QVERIFY(insert.exec(
                QStringLiteral(
                    "INSERT INTO CTRLAPURFAT (NRAPURACFAT, CDFILIAL, DTINIAPURAC, DTFIMAPURAC,"
                    " CDCLIENTE, CDFILIAPUR, IDSITUACAO) VALUES ('0000000060', '0001',"
                    " '2024-06-01 00:00:00', '2024-06-30 00:00:00', '%1', '0001', 'A')")
                    .arg(kClient)));
            // The recursive query counts i from 0 to 199999. Invoice numbers run from 0006000000
            // to 0006199999, values from 1.00 to 1.96 and dates from 1 to 28 June, inside the
            // calculation's period. The statuses "P" and "N" are those of free invoices, so none
            // of them blocks the cancellation.
            insert.prepare(QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?)"
                " INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID, IDSTATUS,"
                " IDSTATUSNFE, NRAPURACFAT, CDCLIENTE) SELECT '0001', printf('%010d', 6000000 + i),"
                " 1 + (i % 97) / 100.0, date('2024-06-01', '+' || (i % 28) || ' days')"
                " || ' 00:00:00', 'P', 'N', '0000000060', ? FROM n"));
            // The first question mark is the limit of the recursion, the second the client in the
            // final SELECT; swapping the two calls would break both.
            insert.addBindValue(kInvoices);
            insert.addBindValue(kClient);
            QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        }
        screendriver::selectCompany(form, QStringLiteral("TELSP"));
        typeAndTab(form->medNrApuracao, QStringLiteral("60"));
        // `waitForList` would give up after Qt Test's default five seconds, too short for a list
        // of this size, so its steps are written out here with a longer limit.
        QTRY_COMPARE_WITH_TIMEOUT(form->cdsNotasApuradas->RecordCount(), qsizetype(kInvoices),
                                  60000);
        QTRY_VERIFY(!ShowAviVisible());
        QTRY_COMPARE(active(), QStringLiteral("dbgNotas"));
        QVERIFY(form->sbtConfirma->isEnabled());

        // Shortened only after the list has loaded, so the 1.5 seconds apply to the cancellation
        // and to the reload after it.
        form->netCancelApurac->setTimeout(1500);
        QStringList shown; // the busy animation's texts, as they changed
        QTimer watch;
        // The timer fires while the QTRY macros below run the event loop. Every 20 ms it looks for
        // the busy window by object name and stores its text only when it differs from the last
        // one, so `shown` stays short.
        connect(&watch, &QTimer::timeout, this, [&shown] {
            const QWidgetList windows = QApplication::topLevelWidgets();
            for (const QWidget *w : windows) {
                if (w->objectName() == u"busyAnimation" && w->isVisible()) {
                    const QString text = w->property("text").toString();
                    if (shown.isEmpty() || shown.back() != text)
                        shown << text;
                }
            }
        });
        watch.start(20);
        QElapsedTimer clock;
        clock.start();
        MessageWatch answers;
        screendriver::clickConfirm(form);
        QTRY_COMPARE_WITH_TIMEOUT(form->cdsNotasApuradas->RecordCount(), qsizetype(0), 120000);
        QTRY_VERIFY(!ShowAviVisible());
        watch.stop();
        const qint64 took = clock.elapsed();
        qInfo("%d invoices cancelled in %lld ms; the animation said: %s", kInvoices, took,
              qPrintable(shown.join(QStringLiteral(" | "))));

        // Only the question: no "not answered", though it took longer than the limit.
        QCOMPARE(answers.count(), 1);
        QVERIFY(answers.texts().first().startsWith(QStringLiteral("Deseja cancelar")));
        // Guards the meaning of the road: work finished within the limit would pass the other
        // checks without showing that progress keeps the screen waiting.
        QVERIFY2(took > 1500, "the work was too short to show anything here");
        // Matches, for instance, "Cancelando 45.000 de 200.000 notas", with dots between groups of
        // three digits. One such text is enough, since how many appear depends on the machine's
        // speed.
        const QRegularExpression counting(
            QStringLiteral("^Cancelando \\d{1,3}(\\.\\d{3})* de 200\\.000 notas$"));
        QVERIFY2(std::any_of(shown.begin(), shown.end(),
                             [&](const QString &t) { return counting.match(t).hasMatch(); }),
                 qPrintable(shown.join(QStringLiteral(" | "))));
        QCOMPARE(invoices(kClient, calculation), 0);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM NOTAAPURCANC WHERE NRAPURACFAT = ?"),
                       {calculation}),
                 kInvoices);
        QCOMPARE(situation(calculation), QStringLiteral("C"));
        QVERIFY(!form->sbtConfirma->isEnabled());
    }
};

// Creates the application object that widgets need, then runs the slots of the class.
QTEST_MAIN(TestRoad)
#include "tst_road.moc"
