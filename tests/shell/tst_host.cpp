// zeb-host as a user starts it: it loads the module, opens the screen from --open and, without a
// display of its own, writes the picture of its window.
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestHost : public QObject
{
    Q_OBJECT

    static QString binary(const char *name)
    {
        return qEnvironmentVariable("ZEB_BINARY_DIR") + QStringLiteral("/bin/") + QLatin1String(name);
    }

private Q_SLOTS:
    void opensTheScreenAndWritesItsPicture()
    {
        QTemporaryDir dir;
        const QString url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("zeb.sqlite"));
        QProcess db;
        db.start(binary("zeb-db"), {QStringLiteral("init"), QStringLiteral("--database"), url,
                                    QStringLiteral("--demo")});
        QVERIFY(db.waitForFinished(30000));
        QCOMPARE(db.exitCode(), 0);

        const QString shot = dir.filePath(QStringLiteral("screen.png"));
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path()); // no settings of the machine's
        host.setProcessEnvironment(env);
        host.start(binary("zeb-host"),
                   {QStringLiteral("--database"), url, QStringLiteral("--branch"), QStringLiteral("0001"),
                    QStringLiteral("--branch-name"), QStringLiteral("Matriz São Paulo"),
                    QStringLiteral("--appserver-port"), QStringLiteral("1"), QStringLiteral("--module"),
                    qEnvironmentVariable("ZEB_MODULE_FILE"), QStringLiteral("--screenshot"), shot});
        QVERIFY(host.waitForFinished(30000));
        QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
        QVERIFY(QString::fromUtf8(host.readAllStandardOutput()).contains(QStringLiteral("imagem gravada")));
        const QImage image(shot);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() >= 510 && image.height() >= 305);
    }

    void refusesAMissingConfigFile()
    {
        QProcess host;
        host.start(binary("zeb-host"), {QStringLiteral("--config"), QStringLiteral("/nonexistent/zeb.ini")});
        QVERIFY(host.waitForFinished(30000));
        QCOMPARE(host.exitCode(), 2);
        QVERIFY(QString::fromUtf8(host.readAllStandardError()).contains(QStringLiteral("não encontrado")));
    }
};

QTEST_MAIN(TestHost)
#include "tst_host.moc"
