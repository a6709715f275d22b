// zeb-road walking the demonstration road in the host's window, as the run command does without
// a display: a demo database, a real zeb-appserver, the module loaded from disk; afterwards the
// pictures are there and the server's tables show the one cancellation.
#include "appserver.h"
#include "redpixels.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Drives the programs as separate processes and judges them from outside, by exit code, console
// text, picture files and database rows. In the first test one SQLite file links the steps: zeb-db
// fills it, the application server works on it while zeb-road walks the screens, and the test
// counts its rows at the end. The second test runs zeb-road alone with arguments it must refuse.
// Every data row gets its own temporary directory, so rows share nothing but the environment
// variables that locate the programs and the module.
class TestHostRoad : public QObject
{
    Q_OBJECT

    static QString binary(const char *name)
    {
        return qEnvironmentVariable("ZEB_BINARY_DIR") + QStringLiteral("/bin/")
            + QLatin1String(name);
    }

    // Gives -1 when the query fails or returns no row, so a missing table cannot pass for the zero
    // some checks expect.
    static qint64 count(QSqlDatabase &db, const QString &sql)
    {
        QSqlQuery query(db);
        return query.exec(sql) && query.next() ? query.value(0).toLongLong() : -1;
    }

    // Pure red pixels in a picture of the host window: only blocked invoices are drawn so.
    static int redPixels(const QImage &image)
    {
        return screendriver::redPixels(image, image.rect());
    }

private Q_SLOTS:
    // Also with neither program told a port: they meet on the one default they share.
    void walksTheRoadAndLeavesOneCancellation_data()
    {
        QTest::addColumn<bool>("defaultPorts");
        QTest::newRow("a free port") << false;
        QTest::newRow("the default port") << true;
    }

    void walksTheRoadAndLeavesOneCancellation()
    {
        QFETCH(bool, defaultPorts);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("demo.sqlite"));
        const QString url = QStringLiteral("sqlite:") + file;
        QProcess db;
        db.start(
            binary("zeb-db"),
            {QStringLiteral("init"), QStringLiteral("--database"), url, QStringLiteral("--demo")});
        // False also when the program could not be started, so the exit code is read only after a
        // real run.
        QVERIFY(db.waitForFinished(30000));
        QCOMPARE(db.exitCode(), 0);

        AppServer server;
        if (defaultPorts)
            server.setPort(AppServer::kDefaultPort);
        const bool started = server.start(url);
        const int port = started ? server.port() : 0;
        // Only a port already in use skips the row. A server that fails for another reason keeps
        // port at 0 and fails the check below.
        if (defaultPorts && !started && !server.running()) {
            const QByteArray said = server.output();
            if (said.contains("Não foi possível escutar"))
                QSKIP(qPrintable(QStringLiteral("the default port is taken: ")
                                 + QString::fromUtf8(said)));
        }
        QVERIFY(port > 0);

        const QString pictures = dir.filePath(QStringLiteral("docs"));
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path()); // no settings of the machine's
        host.setProcessEnvironment(env);
        QStringList hostArguments{QStringLiteral("--database"), url, QStringLiteral("--module"),
                                  qEnvironmentVariable("ZEB_MODULE_FILE"), pictures};
        // In the default row the option is left out, so the walk succeeds only if zeb-road finds
        // the server by its own default.
        if (!defaultPorts)
            hostArguments << QStringLiteral("--appserver-port") << QString::number(port);
        host.start(binary("zeb-road"), hostArguments);
        QVERIFY(host.waitForFinished(120000));
        const QString said = QString::fromUtf8(host.readAllStandardOutput());
        QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
        // The server is stopped before the file is opened here, so the counts come after its last
        // write.
        server.stop();

        const QImage list(pictures + QStringLiteral("/road-1-list.png"));
        const QImage question(pictures + QStringLiteral("/road-2-question.png"));
        const QImage emptied(pictures + QStringLiteral("/road-3-emptied.png"));
        // An image is null when its file is missing or unreadable; the program's own output is
        // then shown as the reason.
        QVERIFY2(!list.isNull() && !question.isNull() && !emptied.isNull(), qPrintable(said));
        QCOMPARE(said.count(QStringLiteral("imagem gravada em")), 3);
        // The blocked invoices are red in the first picture; the emptied list has none.
        QVERIFY2(redPixels(list) > 20, qPrintable(QString::number(redPixels(list))));
        QCOMPARE(redPixels(emptied), 0);
        // Comparing pixels shows that the question really was on screen, and that the second
        // picture repeats neither neighbour.
        QVERIFY(question != list && question != emptied);

        QSqlDatabase check
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        check.setDatabaseName(file);
        QVERIFY(check.open());
        // A table name cannot be a bound value, so it is put into the text. The customer code is
        // compared as text and needs all its leading zeros.
        const auto invoices = [&check](const char *table, const char *calculation) {
            return count(check,
                         QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CDCLIENTE = "
                                        "'000000000000000010001' AND NRAPURACFAT = '%2'")
                             .arg(QLatin1String(table), QLatin1String(calculation)));
        };
        // Calculation 0000000001 has moved: none of its invoices remain in NOTAAPURADA, three are
        // in NOTAAPURCANC, and CANCAPURAC holds one row. The seven of 0000000002 show that the
        // customer's other calculation was left alone.
        QCOMPARE(invoices("NOTAAPURADA", "0000000001"), 0);
        QCOMPARE(invoices("NOTAAPURCANC", "0000000001"), 3);
        QCOMPARE(count(check, QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC")), 1);
        QCOMPARE(invoices("NOTAAPURADA", "0000000002"), 7);
        check.close();
        // The handle must be let go before the connection is removed, or Qt warns that it is still
        // in use.
        check = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }

    // Without exactly one folder, or with an option of the host's own start, the road does not
    // set out: it says why, ends with the usage error and leaves no folder and no picture.
    void refusesARoadItCannotWalk_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        const QString noFolder = QStringLiteral("Informe uma pasta para as imagens.");
        QTest::newRow("no folder") << QStringList() << noFolder;
        QTest::newRow("two folders")
            << QStringList{QStringLiteral("a"), QStringLiteral("b")} << noFolder;
        // The option rows also name docs, and expect the option's name in the error instead of the
        // message about the folder.
        QTest::newRow("the host's --screenshot")
            << QStringList{QStringLiteral("--screenshot"), QStringLiteral("shot.png"),
                           QStringLiteral("docs")}
            << QStringLiteral("screenshot");
        QTest::newRow("the host's --open")
            << QStringList{QStringLiteral("--open"), QStringLiteral("docs")}
            << QStringLiteral("open");
        QTest::newRow("--walk-road")
            << QStringList{QStringLiteral("--walk-road"), QStringLiteral("docs")}
            << QStringLiteral("walk-road");
    }

    void refusesARoadItCannotWalk()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        QTemporaryDir dir;
        // A folder below the settings directory, so anything written there stays out of the final
        // listing. As the working directory it would catch relative names such as docs or
        // shot.png.
        const QString work = dir.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        QProcess road;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        road.setProcessEnvironment(env);
        road.setWorkingDirectory(work);
        road.start(binary("zeb-road"), arguments);
        QVERIFY(road.waitForFinished(30000));
        const QString error = QString::fromUtf8(road.readAllStandardError());
        // Checked first because an exit code means nothing after a crash.
        QCOMPARE(road.exitStatus(), QProcess::NormalExit);
        QVERIFY2(road.exitCode() == 2, qPrintable(error));
        QVERIFY2(error.contains(said), qPrintable(error));
        QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestHostRoad)
#include "tst_hostroad.moc"
