// A database that cannot be reached, refuses the login or lacks a table: the user sees one clear
// message, the query stays closed, nothing crashes and the other fields keep working.
#include "lookupdriver.h"
#include "messagewatch.h"
#include "rotgeralbase/base/exceptions.h"
#include "screenfixture.h"

#include <QSqlQuery>

class TestDbFailure : public QObject
{
    Q_OBJECT

    ScreenFixture fixture;

    static HostContext context() { return ScreenFixture::demoContext(1); }

    // The screen opened on whatever the shared connection is now: one message, and still usable.
    void checkScreenSurvives(const QString &expectedPart, bool branchReachable = false)
    {
        MessageWatch answers;
        TfrmCancApurac *form = fixture.open();
        QTRY_COMPARE(answers.count(), 1);
        QVERIFY2(answers.texts().first().contains(expectedPart, Qt::CaseInsensitive),
                 qPrintable(answers.texts().first()));
        QVERIFY(!form->qryCia->Active());
        QTest::qWait(200);
        QCOMPARE(answers.count(), 1);

        // Leaving the branch checks it against the database: one message, the focus stays.
        int expected = 1;
        form->medCdFilial->SetFocus();
        QTRY_VERIFY(form->medCdFilial->hasFocus());
        QTest::keyClick(form->medCdFilial, Qt::Key_Tab);
        if (branchReachable) {
            QTRY_VERIFY(form->medSgCia->hasFocus());
            QCOMPARE(form->edtNmFilial->Text(), QStringLiteral("Matriz São Paulo"));
        } else {
            ++expected;
            QTRY_COMPARE(answers.count(), expected);
            QTRY_VERIFY(form->medCdFilial->hasFocus());
        }

        // A lookup on the broken database reports once more and leaves the query closed.
        const LookupSeen seen = runLookup(form->btpCompanhia, {Qt::Key_Escape});
        QVERIFY(!seen.shown);
        ++expected;
        QTRY_COMPARE(answers.count(), expected);
        QVERIFY(!form->qryCia->Active());

        // Fields that need no database keep working.
        QTest::keyClicks(form->medNrApuracao, QStringLiteral("12ab"));
        QCOMPARE(form->medNrApuracao->Text(), QStringLiteral("12AB"));
        form->medNrApuracao->setText(QString());
        QVERIFY(form->isVisible());
        QTest::qWait(200);
        QCOMPARE(answers.count(), expected);
        fixture.closeScreen();
    }

private Q_SLOTS:
    void initTestCase()
    {
        ScreenFixture::pinLocale();
        fixture.openHost(context());
    }

    void cleanup()
    {
        fixture.closeScreen();
        if (dtmDBGeral()->Connected())
            dtmDBGeral()->Close();
    }

    void missingTable()
    {
        const QString url = fixture.prepareDatabase();
        dtmDBGeral()->Open(url);
        QSqlQuery drop(dtmDBGeral()->Database());
        QVERIFY(drop.exec(QStringLiteral("DROP TABLE CIAFILI")));
        checkScreenSurvives(QStringLiteral("CIAFILI"), true);
    }

    void noDatabaseConnection() { checkScreenSurvives(QStringLiteral("banco de dados")); }

    void unreachableServer()
    {
        bool refused = false;
        QString message;
        try {
            dtmDBGeral()->Open(QStringLiteral("firebird://SYSDBA@127.0.0.1:1/tmp/nada.fdb"));
        } catch (const EDatabaseError &e) {
            refused = true;
            message = e.Message();
        }
        QVERIFY(refused);
        QVERIFY(!message.isEmpty());
        QVERIFY(!dtmDBGeral()->Connected());
        checkScreenSurvives(QStringLiteral("banco de dados"));
    }

    void refusedLogin()
    {
        if (ScreenFixture::firebirdUrl().isEmpty())
            QSKIP("ZEB_TEST_FIREBIRD_URL is not set: no Firebird server for this run");
        const QByteArray saved = qgetenv("ZEB_DB_PASSWORD");
        const QByteArray savedFile = qgetenv("ZEB_DB_PASSWORD_FILE");
        qunsetenv("ZEB_DB_PASSWORD_FILE");
        qputenv("ZEB_DB_PASSWORD", "senha-errada");
        QString message;
        try {
            dtmDBGeral()->Open(ScreenFixture::firebirdUrl());
        } catch (const EDatabaseError &e) {
            message = e.Message();
        }
        qputenv("ZEB_DB_PASSWORD", saved);
        if (saved.isEmpty())
            qunsetenv("ZEB_DB_PASSWORD");
        qputenv("ZEB_DB_PASSWORD_FILE", savedFile);
        QVERIFY(!message.isEmpty());
        QVERIFY2(!message.contains(QStringLiteral("senha-errada")), qPrintable(message));
        checkScreenSurvives(QStringLiteral("banco de dados"));
    }
};

QTEST_MAIN(TestDbFailure)
#include "tst_dbfailure.moc"
