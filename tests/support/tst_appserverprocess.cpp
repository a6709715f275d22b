// The application-server process every test starts: it goes with the test that started it, also
// when that test is killed outright; it comes back on the port it had; a start that fails says
// what the server said.
#include "appserver.h"
#include "enginefixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// True while `pid` is a live process (not gone, not a zombie waiting to be reaped).
bool alive(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0)
        return errno != ESRCH;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("State:"))
            return !line.contains('Z');
    }
    return true;
}

// A child run of this program: starts a server on the database named by ZEB_ORPHAN_DATABASE,
// prints its pid and waits to be killed.
int orphanMaker()
{
    AppServer server;
    QString error;
    if (!server.start(qEnvironmentVariable("ZEB_ORPHAN_DATABASE"), {},
                      QProcessEnvironment::systemEnvironment(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::printf("server %lld\n", static_cast<long long>(server.pid()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}

} // namespace

class TestAppServerProcess : public QObject
{
    Q_OBJECT

    TestDatabases m_databases;
    QString m_url;

private Q_SLOTS:
    void initTestCase()
    {
        m_url = m_databases.freshServerDatabase(DbKind::SQLite, QStringLiteral("appserverprocess"),
                                                false);
    }

    // The test process killed with SIGKILL (no destructor runs): its server ends as well.
    void diesWithAKilledTest()
    {
        QProcess test;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZEB_ORPHAN_DATABASE"), m_url);
        test.setProcessEnvironment(environment);
        test.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(test.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += test.readAllStandardOutput()).contains('\n'), 30000);
        QVERIFY2(said.startsWith("server "), said.constData());
        const qint64 pid = said.mid(7).trimmed().toLongLong();
        QVERIFY(pid > 0);
        QVERIFY(alive(pid));
        ::kill(pid_t(test.processId()), SIGKILL);
        QVERIFY(test.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
    }

    // Killed, then started again: on the same port, answering there.
    void restartsOnItsPort()
    {
        AppServer server;
        QString error;
        QVERIFY2(server.start(m_url, {}, QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));
        const quint16 port = server.port();
        QVERIFY(port > 0);
        QCOMPARE(server.listenAddress(), QStringLiteral("127.0.0.1:%1").arg(port));
        server.kill();
        QVERIFY(!server.running());
        QCOMPARE(server.restart(), port);
        RawClient client;
        QVERIFY(client.connectTo(port));
        const QJsonObject answer = parseAnswer(client.exchange(
            requestFor(QStringLiteral("GetCtrlApurFat"),
                       {textArg(QStringLiteral("0001")), textArg(QStringLiteral("C1"))})));
        QVERIFY2(answer.contains(QLatin1String("result")),
                 QJsonDocument(answer).toJson().constData());
        QCOMPARE(server.terminate(), 0);
        // What both runs wrote is kept: each said where it listens.
        QCOMPARE(server.log().count(QStringLiteral("127.0.0.1:%1\n").arg(port)), 2);
    }

    // A server that refuses to start: the failure carries its last words.
    void failedStartSaysWhy()
    {
        AppServer server;
        QString error;
        QVERIFY(!server.start(QStringLiteral("firebird://SYSDBA:secret@127.0.0.1:1/tmp/x.fdb"), {},
                              QProcessEnvironment::systemEnvironment(), &error));
        QVERIFY2(error.contains(QLatin1String("ZEB_DB_PASSWORD")), qPrintable(error));
        QVERIFY(!server.running());
        QVERIFY2(server.lastLines(2).contains(QLatin1String("ZEB_DB_PASSWORD")),
                 qPrintable(server.log()));
        QVERIFY2(!server.log().contains(QLatin1String("secret")), qPrintable(server.log()));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("ZEB_ORPHAN_DATABASE")) {
        QCoreApplication app(argc, argv);
        return orphanMaker();
    }
    QCoreApplication app(argc, argv);
    TestAppServerProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appserverprocess.moc"
