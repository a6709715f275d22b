// The screen's side of the application server: where it connects, and the calculation lookup
// through the real button and the real list, on SQLite and on Firebird.
#include "lookupdriver.h"
#include "messagewatch.h"
#include "rotgeral/core/routines.h"
#include "screenfixture.h"

// Runs every test once for each engine in the global data table. The database and the server are
// prepared when the engine changes and then shared, while the screen is opened before each test
// and closed after it.
class TestCalcLookup : public QObject
{
    Q_OBJECT

    ScreenFixture fixture;
    TfrmCancApurac *form = nullptr;
    QString engine;
    int port = 0;

    // Built anew at each call because the port changes whenever a server is started; a stored copy
    // would point to the old one.
    HostContext context() const { return ScreenFixture::demoContext(port, 10000); }

    // Types the company as a user would and leaves the field with Tab, which makes the screen look
    // up the name. The focus reaching the calculation number marks the end of that work, so
    // callers can go on at once.
    void selectCompany(const QString &acronym)
    {
        form->medSgCia->SetFocus();
        QTRY_VERIFY(form->medSgCia->hasFocus());
        QTest::keyClicks(form->medSgCia, acronym);
        QTest::keyClick(form->medSgCia, Qt::Key_Tab);
        // Qt moves its focus at once; the exit's check and the dates follow right after.
        QTRY_VERIFY(!EmptyString(form->medNmCia->Text()));
        QTRY_VERIFY(form->medNrApuracao->hasFocus());
    }

    // A row shorter than the column asked for gives an empty text, which then shows up in the
    // comparison.
    static QStringList column(const LookupSeen &seen, int c)
    {
        QStringList values;
        for (const QStringList &row : seen.rows)
            values << row.value(c);
        return values;
    }

private Q_SLOTS:
    void initTestCase_data()
    {
        // As data of initTestCase this table is global: its rows multiply all tests, and init
        // reads the current one.
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("firebird") << QStringLiteral("firebird");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }

    void initTestCase() { ScreenFixture::pinLocale(); }

    void init()
    {
        QFETCH_GLOBAL(QString, engine);
        if (const QString why = ScreenFixture::skipReasonFor(engine); !why.isEmpty())
            QSKIP(qPrintable(why));
        // The fetched name hides the member, hence this->. The order matters: the host and the old
        // connection are closed before another database is prepared, and the server must be
        // running before its port can go into the host's context.
        if (this->engine != engine) {
            fixture.closeHost();
            if (dtmDBGeral()->Connected())
                dtmDBGeral()->Close();
            fixture.prepareDatabase(ScreenFixture::engineNamed(engine));
            port = fixture.startServer();
            QVERIFY(port > 0);
            // Set only after the server has a port. If the start fails, the old name stays and the
            // next init prepares the engine again.
            this->engine = engine;
            fixture.openHost(context());
        }
        // Repeated for each test, so that a context changed by a test that stopped halfway does
        // not reach the next.
        setHostContext(context());
        form = fixture.open();
        QVERIFY(form);
    }

    void cleanup() { fixture.closeScreen(); }

    void connectsWhereTheHostSaysAtEveryConnect()
    {
        QVERIFY(form->netCancelApurac->Connected());
        QCOMPARE(form->netCancelApurac->Port(), port);
        // The host's context changes: the next connect takes it, not what the screen stored.
        HostContext moved = context();
        // Port 1 stands for a place where no server answers: the connect must try it and fail, not
        // fall back to the earlier port.
        moved.webPort = 1;
        setHostContext(moved);
        form->netCancelApurac->setConnected(false);
        form->netCancelApurac->setConnected(true);
        QCOMPARE(form->netCancelApurac->Port(), 1);
        QVERIFY(!form->netCancelApurac->Connected());
        setHostContext(context());
        form->netCancelApurac->setConnected(true);
        QVERIFY(form->netCancelApurac->Connected());
    }

    void listsTheSelectedCompanysCalculations()
    {
        selectCompany(QStringLiteral("TELSP"));
        const QString start = form->depDataIni->Text();
        QCOMPARE(start, QStringLiteral("31/05/2024")); // the company's last closing date
        // Down moves from the first row to the second and Return picks it, which is why the field
        // is expected to hold 0000000002 afterwards.
        const LookupSeen seen = runLookup(form->btnCtrlApurFat, {Qt::Key_Down, Qt::Key_Return});
        QVERIFY(seen.shown);
        QCOMPARE(seen.titles, (QStringList{"Nº Apuração", "Filial", "Data Inicial", "Data Final"}));
        // The cancelled calculation is not offered; the others come in number order.
        QCOMPARE(
            column(seen, 0),
            (QStringList{"0000000001", "0000000002", "0000000003", "0000000004", "0000000005"}));
        QCOMPARE(seen.rows.first().value(2), QStringLiteral("01/01/2024"));
        // Picking writes the number and changes nothing else.
        QCOMPARE(form->medNrApuracao->Text(), QStringLiteral("0000000002"));
        QCOMPARE(form->depDataIni->Text(), start);
        QCOMPARE(form->medSgCia->Text(), QStringLiteral("TELSP"));
        QVERIFY(!ShowAviVisible());
    }

    void companyChosenInItsListIsTheOneAsked()
    {
        // AGUAS comes first in the branch's list; its calculations are its own.
        const LookupSeen companies = runLookup(form->btpCompanhia, {Qt::Key_Return});
        QVERIFY(companies.shown);
        QCOMPARE(form->medSgCia->Text(), QStringLiteral("AGUAS"));
        // Escape closes the list without a choice, so the number must still be empty.
        const LookupSeen seen = runLookup(form->btnCtrlApurFat, {Qt::Key_Escape});
        QVERIFY(seen.shown);
        QCOMPARE(column(seen, 0), QStringList{"0000000001"});
        QVERIFY(EmptyString(form->medNrApuracao->Text()));
    }

    void noCompanyMeansNoCalculation()
    {
        // Created before the lookup, so that it is already watching when the message appears.
        MessageWatch answers;
        const LookupSeen seen = runLookup(form->btnCtrlApurFat, {Qt::Key_Escape});
        QVERIFY(!seen.shown);
        QTRY_COMPARE(answers.texts(),
                     QStringList{"Não há apuração cadastrada para o cliente informado."});
        QVERIFY(!ShowAviVisible());
    }

    void serverGoneFailsOnceAndHidesTheAnimation()
    {
        selectCompany(QStringLiteral("TELSP"));
        MessageWatch answers;
        // Stopped only after the company is chosen, so the lookup of the calculations is the step
        // that meets the missing server.
        fixture.stopServer();
        const LookupSeen seen = runLookup(form->btnCtrlApurFat, {Qt::Key_Escape});
        QVERIFY(!seen.shown);
        QTRY_COMPARE(answers.count(), 1);
        QVERIFY2(!answers.texts().first().isEmpty(), "the failure says what happened");
        QVERIFY(!ShowAviVisible());
        QVERIFY(EmptyString(form->medNrApuracao->Text()));
        // Back again: the next action works without reopening the screen.
        fixture.closeScreen();
        // The new server may get another port. The member is updated because later tests use it
        // too, and the context is set before the screen opens and connects.
        port = fixture.startServer();
        QVERIFY(port > 0);
        setHostContext(context());
        form = fixture.open();
        selectCompany(QStringLiteral("TELSP"));
        const LookupSeen again = runLookup(form->btnCtrlApurFat, {Qt::Key_Escape});
        QVERIFY(again.shown);
    }
};

QTEST_MAIN(TestCalcLookup)
#include "tst_calclookup.moc"
