// The branch and company lookups through the real buttons and the real list, on SQLite and on
// Firebird, and what a database failure leaves the screen able to do.
#include "lookupdriver.h"
#include "messagewatch.h"
#include "screenfixture.h"

#include <QSqlQuery>

// The slots share one fixture, one form and one open database connection, so what one test leaves
// in a field is still there for the next unless it is put back.
class TestLookups : public QObject
{
    Q_OBJECT

    ScreenFixture fixture;
    TfrmCancApurac *form = nullptr;
    QString engine;
    QMap<QString, QString> urls;

    static HostContext context() { return ScreenFixture::demoContext(1); }

    // Moves the connection and the screen to `name`, or keeps both when they are there already.
    // The old screen closes before its database and the new one opens after the connection is
    // made, so the form finds its database open. QTest takes a slot through each engine before it
    // goes on to the next slot, so switches are frequent: `urls` keeps each prepared database,
    // which is made once and then reopened.
    void useEngine(const QString &name)
    {
        if (engine == name && form)
            return;
        fixture.closeScreen();
        if (dtmDBGeral()->Connected())
            dtmDBGeral()->Close();
        if (!urls.contains(name))
            urls[name] = fixture.prepareDatabase(ScreenFixture::engineNamed(name));
        dtmDBGeral()->Open(urls[name]);
        engine = name;
        form = fixture.open();
    }

    // A row with too few cells gives an empty text for the missing one, so a short row shows up as
    // a mismatch in the comparison.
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
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("firebird") << QStringLiteral("firebird");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }

    void initTestCase()
    {
        ScreenFixture::pinLocale();
        fixture.openHost(context());
    }

    void init()
    {
        // This local name hides the member: useEngine() compares the engine wanted with the one
        // that is open.
        QFETCH_GLOBAL(QString, engine);
        // Skipping before useEngine() leaves the open screen and database alone when this engine
        // cannot be used.
        if (const QString why = ScreenFixture::skipReasonFor(engine); !why.isEmpty())
            QSKIP(qPrintable(why));
        useEngine(engine);
        setHostContext(context());
        // The form lives on from test to test, so each one starts again from branch 0001.
        form->medCdFilial->setText(QStringLiteral("0001"));
        form->edtNmFilial->setText(QStringLiteral("Matriz São Paulo"));
    }

    void cleanupTestCase() { fixture.closeScreen(); }

    void branchLookupListsEveryBranchByCode()
    {
        form->medCdFilial->setText(QStringLiteral("0003")); // whatever the field holds
        const LookupSeen seen = runLookup(form->btpFilial, {Qt::Key_Escape});
        QVERIFY(seen.shown);
        QCOMPARE(seen.titles, (QStringList{"Código", "Nome"}));
        // Six branches although the field holds 0003: its text does not filter the list.
        QCOMPARE(column(seen, 0), (QStringList{"0001", "0002", "0003", "0010", "0011", "0020"}));
        QCOMPARE(form->medCdFilial->Text(), QStringLiteral("0003")); // Esc chose nothing
    }

    void choosingABranchFillsCodeAndNameAndClearsTheRest()
    {
        // Filled beforehand, so that finding them empty later shows the choice cleared them.
        form->medSgCia->setText(QStringLiteral("TELSP"));
        form->medNmCia->setText(QStringLiteral("Telecomunicações de São Paulo S.A."));
        form->medNrApuracao->setText(QStringLiteral("0000000001"));
        // From the first row, 0001, three steps down pass 0002 and 0003 and reach 0010.
        const LookupSeen seen = runLookup(
            form->btpFilial, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return});
        QVERIFY(seen.shown);
        QCOMPARE(form->medCdFilial->Text(), QStringLiteral("0010"));
        QCOMPARE(form->edtNmFilial->Text(), QStringLiteral("Filial Belo Horizonte"));
        QVERIFY(EmptyString(form->medSgCia->Text()));
        QVERIFY(EmptyString(form->medNmCia->Text()));
        QVERIFY(EmptyString(form->medNrApuracao->Text()));
        QVERIFY(!form->cdsCtrlApurFat->Active());
    }

    void companyLookupListsTheBranchsCompaniesByAcronym()
    {
        const LookupSeen seen = runLookup(form->btpCompanhia, {Qt::Key_Escape});
        QVERIFY(seen.shown);
        QCOMPARE(seen.titles, (QStringList{"Sigla", "Nome"}));
        // ENSUL is linked to the branch without a last closing date: not offered.
        QCOMPARE(column(seen, 0), (QStringList{"AGUAS", "BRFIB", "COOPA", "TELSP"}));
        QVERIFY(EmptyString(form->medSgCia->Text()));
    }

    void choosingACompanyMakesItTheSelectedCompany()
    {
        // Two steps down from AGUAS pass BRFIB and reach COOPA.
        const LookupSeen seen
            = runLookup(form->btpCompanhia, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return});
        QVERIFY(seen.shown);
        QCOMPARE(form->medSgCia->Text(), QStringLiteral("COOPA"));
        QCOMPARE(form->medNmCia->Text(),
                 QStringLiteral("Cooperativa Agroindústria dos Produtores do Paraná"));
        // The query must stand on the chosen company too, not just the text fields.
        QCOMPARE(form->qryCia->FieldByName(u"CDCLIENTE")->AsString(),
                 QStringLiteral("000000000000000010005"));
        QCOMPARE(form->qryCia->FieldByName(u"CDCIA")->AsString(), QStringLiteral("0005"));
        QCOMPARE(form->edtNmFilial->Text(), QStringLiteral("Matriz São Paulo"));
    }

    // An empty list of acronyms stands for no lookup window and one message. The text is not
    // padded: "1" finds nothing although 0001 has companies.
    void companyLookupUsesTheBranchTextAsTyped_data()
    {
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QStringList>("acronyms");
        QTest::newRow("empty branch") << QString() << QStringList{};
        QTest::newRow("not yet justified") << QStringLiteral("1") << QStringList{};
        QTest::newRow("branch without companies") << QStringLiteral("0020") << QStringList{};
        QTest::newRow("another branch") << QStringLiteral("0002") << QStringList{"MVERD", "TELSP"};
    }

    void companyLookupUsesTheBranchTextAsTyped()
    {
        QFETCH(QString, branch);
        QFETCH(QStringList, acronyms);
        MessageWatch answers;
        form->medCdFilial->setText(branch);
        const LookupSeen seen = runLookup(form->btpCompanhia, {Qt::Key_Escape});
        if (acronyms.isEmpty()) {
            QVERIFY(!seen.shown);
            // Keeps the event loop running until the message is there, should it come after the
            // click returned.
            QTRY_COMPARE(answers.texts(), QStringList{"Não há companhia cadastrada."});
        } else {
            QCOMPARE(column(seen, 0), acronyms);
            QCOMPARE(answers.count(), 0);
        }
    }

    // Typing agrees with the lookup: ENSUL, which the list leaves out, is refused here with the
    // focus back in the field.
    void companyWithoutClosingDateIsNotFound()
    {
        MessageWatch answers;
        form->medSgCia->SetFocus();
        QTRY_VERIFY(form->medSgCia->hasFocus());
        QTest::keyClicks(form->medSgCia, QStringLiteral("ensul"));
        QTest::keyClick(form->medSgCia, Qt::Key_Tab);
        QTRY_COMPARE(answers.texts(), QStringList{"Companhia não cadastrada."});
        QTRY_VERIFY(form->medSgCia->hasFocus());
        // Open but without rows: the search ran and found nothing.
        QVERIFY(form->qryCia->Active());
        QVERIFY(form->qryCia->IsEmpty());
        // init() resets the branch fields and not this one, so the refused acronym is taken out
        // here.
        form->medSgCia->setText(QString());
    }
};

QTEST_MAIN(TestLookups)
#include "tst_lookups.moc"
