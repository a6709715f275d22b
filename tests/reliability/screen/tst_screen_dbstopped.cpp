// The database server stopped under the screen: a Firebird server of this test's own is stopped
// while the screen is open, each action that reaches the database (the screen's own queries, or
// the application server's) shows one clear message and leaves the screen usable, and once the
// database server is back on its port the same action works on the same screen.
#include "appserver.h"
#include "lookupdriver.h"
#include "messagewatch.h"
#include "screendriver.h"
#include "screenfixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// prepare() and act() each switch on this value: the first brings the screen to just before the
// database is needed, the second makes the move.
enum class Action {
    BranchExit,
    CompanyExit,
    CompanyLookup,
    CalcLookup,
    NumberCheck,
    ListEntry,
    Cancel
};

// A Firebird server private to this test: started and stopped with scripts/firebird, started
// again by hand on the port and with the password it had, so that the clients find it where it
// was.
class PrivateFirebird
{
public:
    bool start(QString *why)
    {
        if (!QFileInfo::exists(serverBinary())) {
            *why = QStringLiteral("no Firebird server at ") + serverBinary();
            return false;
        }
        // Set once the binary is known to exist. stop() takes an empty m_dir as "nothing was
        // started", so after a failed script it still runs against this directory.
        m_dir = m_tmp.path();
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZEB_DB_TOOL"), ScreenFixture::binary(QStringLiteral("zeb-db")));
        script.setProcessEnvironment(env);
        // Error output is merged in so that the script's own complaint ends up in *why and in the
        // skip message.
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(scriptPath(), {QStringLiteral("start"), m_dir});
        // waitForFinished() also returns false when the script could not be launched, so a wrong
        // path is reported here too.
        if (!script.waitForFinished(120000) || script.exitCode() != 0) {
            *why = QStringLiteral("scripts/firebird start failed: ")
                + QString::fromUtf8(script.readAll());
            return false;
        }
        QFile envFile(m_dir + QStringLiteral("/env"));
        if (!envFile.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("no env file from scripts/firebird");
            return false;
        }
        for (const QByteArray &line : envFile.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            // Splits at the first '=': "A=b=c" gives the key "A" and the value "b=c". Lines with
            // no '=' (-1), among them the empty piece after the last newline, and lines with an
            // empty name (0) are passed over.
            if (eq > 0)
                m_env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        const QRegularExpression port(QStringLiteral("@127\\.0\\.0\\.1:(\\d+)/"));
        m_port = quint16(port.match(url()).captured(1).toUInt());
        if (m_port == 0) {
            *why = QStringLiteral("no port in ") + url();
            return false;
        }
        return true;
    }

    QString url() const { return m_env.value(QStringLiteral("ZEB_TEST_FIREBIRD_URL")); }
    QString passwordFile() const { return m_env.value(QStringLiteral("ZEB_DB_PASSWORD_FILE")); }

    void stop()
    {
        if (m_dir.isEmpty())
            return;
        QProcess script;
        script.setStandardOutputFile(QProcess::nullDevice());
        script.start(scriptPath(), {QStringLiteral("stop"), m_dir});
        // The script's result is not looked at. A caller that needs the server gone has to poll
        // listening(), as the test does. m_dir is kept, because startAgain() needs the same
        // directory.
        script.waitForFinished(30000);
    }

    // The server binary again, with the configuration the script wrote (its port included).
    bool startAgain()
    {
        QProcess server;
        server.setProgram(QStringLiteral("/usr/bin/setsid"));
        server.setArguments({serverBinary()});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables point the server at the directories under m_dir, so it comes back with
        // the same configuration and not with the one of a system-wide installation.
        env.insert(QStringLiteral("FIREBIRD"), m_dir + QStringLiteral("/root"));
        env.insert(QStringLiteral("FIREBIRD_LOCK"), m_dir + QStringLiteral("/lock"));
        env.insert(QStringLiteral("FIREBIRD_TMP"), m_dir + QStringLiteral("/tmp"));
        server.setProcessEnvironment(env);
        // Appended, so the output of earlier runs survives each restart.
        server.setStandardOutputFile(m_dir + QStringLiteral("/server.log"), QIODevice::Append);
        server.setStandardErrorFile(m_dir + QStringLiteral("/server.log"), QIODevice::Append);
        qint64 pid = 0;
        // A detached process does not end when the local QProcess goes out of scope, so the server
        // outlives this call.
        if (!server.startDetached(&pid))
            return false;
        // setsid execs the server in the same process: the pid is the server's, for `stop`.
        QFile pidFile(m_dir + QStringLiteral("/firebird.pid"));
        if (pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            pidFile.write(QByteArray::number(pid) + '\n');
        // A launched process is not yet a usable server: true is returned once the port accepts a
        // connection, false if 20 seconds pass without one.
        return QTest::qWaitFor([this] { return listening(); }, 20000);
    }

    bool listening() const
    {
        // A plain TCP connection to the loopback address, with no database login. It blocks for up
        // to 200 ms, which lets the waiting loops call it again and again.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        return probe.waitForConnected(200);
    }

private:
    static QString serverBinary()
    {
        const QString custom = qEnvironmentVariable("ZEB_FIREBIRD_SERVER");
        // An unset variable and an empty one both give the default path.
        return custom.isEmpty() ? QStringLiteral("/usr/sbin/firebird") : custom;
    }
    static QString scriptPath()
    {
        return qEnvironmentVariable("ZEB_SOURCE_DIR") + QStringLiteral("/scripts/firebird");
    }

    // Lives as long as this object, so the files survive a stop and a restart; the directory is
    // removed on destruction, after cleanupTestCase() has stopped the server.
    QTemporaryDir m_tmp{QStringLiteral("/tmp/zeb-fbstop-XXXXXX")};
    QString m_dir;
    QMap<QString, QString> m_env;
    quint16 m_port = 0;
};

} // namespace

class TestDatabaseStopped : public QObject
{
    Q_OBJECT

    PrivateFirebird firebird;
    ScreenFixture fixture;
    AppServer real;
    TfrmCancApurac *form = nullptr;
    // True once initTestCase() has reached its end; until then cleanup() does not try to bring a
    // server back.
    bool ready = false;

    // Reads the port at the moment of the call, so the application server must be started first.
    // The 15000 is the limit of one call in milliseconds.
    HostContext context() const { return ScreenFixture::demoContext(real.port(), 15000); }

    // The screen where `action` meets the database next.
    void prepare(Action action)
    {
        // Getting to the starting point must raise no message. This watch ends with the method,
        // and the test counts the action's messages with a new one.
        MessageWatch boxes(form);
        switch (action) {
        case Action::BranchExit:
            screendriver::focus(form, form->medCdFilial);
            break;
        case Action::CompanyExit:
            screendriver::focus(form, form->medSgCia);
            // Typed but not left: leaving the field is what act() does, with the server stopped by
            // then.
            QTest::keyClicks(form->medSgCia, QStringLiteral("TELSP"));
            break;
        case Action::CompanyLookup:
            break;
        case Action::CalcLookup:
            screendriver::selectCompany(form, QStringLiteral("TELSP"));
            break;
        case Action::NumberCheck:
            screendriver::selectCompany(form, QStringLiteral("TELSP"));
            screendriver::typeNumber(form, QStringLiteral("1"));
            break;
        case Action::ListEntry:
        case Action::Cancel:
            screendriver::selectCompany(form, QStringLiteral("TELSP"));
            screendriver::typeNumber(form, QStringLiteral("1"));
            // Leaving the number while the database still answers loads three rows, the ones a
            // later failure must leave in place.
            QTest::keyClick(form->medNrApuracao, Qt::Key_Tab);
            screendriver::waitForList(form, 3);
            if (action == Action::ListEntry)
                screendriver::leaveGrid(form);
            break;
        }
        QVERIFY(screendriver::idle());
        QVERIFY2(boxes.count() == 0, qPrintable(boxes.all()));
    }

    // The user's move; `works` says whether the database is expected to answer.
    void act(Action action, bool works)
    {
        // Runs twice per row on one screen, first failing, then working. The failed pass must
        // therefore end where the move can be made again: after a failed branch exit the focus is
        // back in medCdFilial, so the second Tab leaves it anew. A failed QVERIFY returns from
        // this method alone.
        switch (action) {
        case Action::BranchExit:
            QTest::keyClick(form->medCdFilial, Qt::Key_Tab);
            QVERIFY(screendriver::idle());
            if (works) {
                QVERIFY(screendriver::settledOn(form, form->medSgCia));
                QCOMPARE(form->edtNmFilial->Text(), QStringLiteral("Matriz São Paulo"));
            } else {
                QVERIFY(screendriver::settledOn(form, form->medCdFilial));
            }
            break;
        case Action::CompanyExit:
            QTest::keyClick(form->medSgCia, Qt::Key_Tab);
            QVERIFY(screendriver::idle());
            if (works) {
                QVERIFY(screendriver::settledOn(form, form->medNrApuracao));
                QCOMPARE(form->depDataIni->Text(), QStringLiteral("31/05/2024"));
            } else {
                QVERIFY(screendriver::settledOn(form, form->medSgCia));
                QVERIFY(EmptyString(form->medNmCia->Text()));
            }
            break;
        case Action::CompanyLookup: {
            // Escape closes the list without a choice, so the working pass changes nothing on the
            // screen either.
            const LookupSeen seen = runLookup(form->btpCompanhia, {Qt::Key_Escape});
            QVERIFY(screendriver::idle());
            QCOMPARE(seen.shown, works);
            if (works)
                QVERIFY(!seen.rows.isEmpty());
            break;
        }
        case Action::CalcLookup: {
            const LookupSeen seen = runLookup(form->btnCtrlApurFat, {Qt::Key_Escape});
            QVERIFY(screendriver::idle());
            QCOMPARE(seen.shown, works);
            if (works)
                QCOMPARE(seen.rows.size(), 5);
            break;
        }
        case Action::NumberCheck:
            QTest::keyClick(form->medNrApuracao, Qt::Key_Tab);
            QVERIFY(screendriver::idle());
            if (works) {
                screendriver::waitForList(form, 3);
            } else {
                QVERIFY(screendriver::settledOn(form, form->medNrApuracao));
                // The period is still the one that came with the company, since the number was not
                // accepted.
                QCOMPARE(form->depDataIni->Text(), QStringLiteral("31/05/2024"));
            }
            break;
        case Action::ListEntry:
            screendriver::clickGrid(form);
            QVERIFY(screendriver::idle());
            if (works) {
                screendriver::waitForList(form, 3);
                QVERIFY(form->sbtConfirma->isEnabled());
                screendriver::leaveGrid(form);
            } else {
                // The branch check reaches the database first and takes the focus back.
                QVERIFY(!form->sbtConfirma->isEnabled());
                QCOMPARE(form->cdsNotasApuradas->RecordCount(), 3);
            }
            break;
        case Action::Cancel:
            QTest::mouseClick(form->sbtConfirma, Qt::LeftButton);
            QVERIFY(screendriver::idle());
            QVERIFY(screendriver::settledOn(form, form->dbgNotas));
            // Refused by the server (nothing deleted) or done and reloaded empty.
            QCOMPARE(form->cdsNotasApuradas->RecordCount(), works ? 0 : 3);
            // After a refusal the button stays enabled with 3 rows, so the same click can be
            // repeated; after success there are 0 rows and it is disabled.
            QCOMPARE(form->sbtConfirma->isEnabled(), !works);
            break;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        ScreenFixture::pinLocale();
        QString why;
        if (!firebird.start(&why))
            QSKIP(qPrintable(QStringLiteral("Firebird is not available for this test: ") + why));
        // Set before the database is prepared and the application server started, because a child
        // process inherits the environment as it is at its launch.
        qputenv("ZEB_TEST_FIREBIRD_URL", firebird.url().toUtf8());
        qputenv("ZEB_DB_PASSWORD_FILE", firebird.passwordFile().toUtf8());
        // A password from the caller's environment would belong to some other server; the password
        // file is the one given here.
        qunsetenv("ZEB_DB_PASSWORD");
        fixture.prepareDatabase(ScreenFixture::Engine::Firebird);
        QVERIFY2(real.startOn(fixture.url()) > 0, qPrintable(real.log()));
        fixture.openHost(context());
        QVERIFY(dtmDBGeral()->Connected());
        ready = true;
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qWarning("%s", qPrintable(real.log()));
        fixture.closeScreen();
        // A row that fails between the stop and the restart leaves the server down. Bringing it
        // back here keeps that failure from spreading to the next rows.
        if (ready && !firebird.listening())
            QVERIFY(firebird.startAgain());
    }

    void cleanupTestCase()
    {
        // Clients go first and the database server last, so none of them loses its database while
        // closing. This also runs after a skipped start, hence the Connected() test.
        fixture.closeHost();
        if (dtmDBGeral()->Connected())
            dtmDBGeral()->Close();
        real.stop();
        firebird.stop();
    }

    void eachActionFailsOnceAndWorksAgain_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("asked"); // questions before the failure
        QTest::newRow("leaving the branch") << Action::BranchExit << 0;
        QTest::newRow("leaving the company") << Action::CompanyExit << 0;
        QTest::newRow("company lookup") << Action::CompanyLookup << 0;
        QTest::newRow("calculation lookup") << Action::CalcLookup << 0;
        QTest::newRow("calculation number") << Action::NumberCheck << 0;
        QTest::newRow("entering the list") << Action::ListEntry << 0;
        // The cancellation asks for confirmation first: 2 boxes in the failing pass (question,
        // error) and 1 in the working pass. The other rows expect 1 and 0.
        QTest::newRow("cancellation") << Action::Cancel << 1;
    }

    void eachActionFailsOnceAndWorksAgain()
    {
        QFETCH(Action, action);
        QFETCH(int, asked);
        {
            // No form exists yet, so the watch gets a null one.
            MessageWatch boxes(nullptr);
            form = fixture.open();
            QVERIFY(form);
            QVERIFY(screendriver::idle());
            QVERIFY2(boxes.count() == 0, qPrintable(boxes.all()));
        }
        prepare(action);
        if (QTest::currentTestFailed())
            return;

        firebird.stop();
        // Without this wait the old server might still answer, and the action would succeed where
        // a failure is expected.
        QTRY_VERIFY_WITH_TIMEOUT(!firebird.listening(), 15000);
        {
            MessageWatch boxes(form);
            act(action, false);
            // Leaves time for a second, late message to appear, so that it is counted too.
            QTest::qWait(300);
            QVERIFY2(boxes.count() == asked + 1, qPrintable(boxes.all()));
            // The error comes after any question, so it is the last box; the count checked above
            // ensures there is one.
            const MessageWatch::Seen &error = boxes.seen().last();
            QVERIFY2(error.text.contains(QStringLiteral("banco de dados"), Qt::CaseInsensitive),
                     qPrintable(error.text));
            QVERIFY(!error.busy);
            QVERIFY(!ShowAviVisible());
            QVERIFY(form->isVisible());
        }
        // A check that failed inside act() returned from act() alone, so the row has to be ended
        // here.
        if (QTest::currentTestFailed())
            return;

        QVERIFY(firebird.startAgain());
        {
            MessageWatch boxes(form);
            // The screen is neither reopened nor prepared again: the move has to work from the
            // state the failure left.
            act(action, true);
            QVERIFY2(boxes.count() == asked, qPrintable(boxes.all()));
        }
    }
};

QTEST_MAIN(TestDatabaseStopped)
#include "tst_screen_dbstopped.moc"
