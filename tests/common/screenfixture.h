#pragma once

// What every screen test stands on: a host main window with its MDI area, the host context, a
// real database (a fresh SQLite file with the demonstration rows, or the Firebird server named by
// ZEB_TEST_FIREBIRD_URL) and, when asked, a real application server process on loopback.
#include "core/application.h"
#include "core/hostcontext.h"
#include "core/routines.h"
#include "db/dtmdbgeral.h"
#include "db/schema.h"
#include "screen/cli_zeb08800.h"
#include "widgets/groupbox.h"
#include "widgets/panel.h"
#include "package/pkg_zeb08800.h"
#include "windowwait.h"

#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QMdiArea>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

class ScreenFixture
{
public:
    enum class Engine { SQLite, Firebird };

    static void pinLocale()
    {
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        static QTranslator translator;
        if (translator.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(&translator);
    }

    static QString firebirdUrl() { return qEnvironmentVariable("ZEB_TEST_FIREBIRD_URL"); }

    // The host's context for the demonstration branch, with the application server on loopback.
    static HostContext demoContext(int port, int timeoutMs = HostContext().webTimeoutMs)
    {
        HostContext c;
        c.filiProc = QStringLiteral("0001");
        c.nomeFiliProc = QStringLiteral("Matriz São Paulo");
        c.webUrl = QStringLiteral("127.0.0.1");
        c.webPort = port;
        c.webTimeoutMs = timeoutMs;
        return c;
    }

    static QString binary(const QString &name)
    {
        return qEnvironmentVariable("ZEB_BINARY_DIR") + QStringLiteral("/bin/") + name;
    }

    // A database with the demonstration rows: a new SQLite file, or the test Firebird database.
    QString prepareDatabase(Engine engine = Engine::SQLite)
    {
        if (engine == Engine::Firebird) {
            // A database of this test's own beside the shared one, so that tests running at the
            // same time never see each other's changes.
            const QString shared = firebirdUrl();
            const qsizetype slash = shared.lastIndexOf(QLatin1Char('/'));
            const QString file = shared.mid(slash + 1);
            const QString own = QStringLiteral("%1-%2.fdb")
                                    .arg(QCoreApplication::applicationName())
                                    .arg(QCoreApplication::applicationPid());
            m_url = shared.left(slash + 1) + own;
            DbUrl parsed;
            QString error;
            if (DbUrl::parse(shared, &parsed, &error))
                m_firebirdFile = parsed.path.left(parsed.path.size() - file.size()) + own;
            QFile::remove(m_firebirdFile);
        } else {
            m_url = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("zeb.sqlite"));
        }
        zebdb::initDatabase(m_url, true);
        return m_url;
    }
    const QString &url() const { return m_url; }

    void openHost(const HostContext &context)
    {
        setHostContext(context);
        m_window = std::make_unique<QMainWindow>();
        m_window->setWindowTitle(QStringLiteral("host"));
        m_area = new QMdiArea(m_window.get());
        m_window->setCentralWidget(m_area);
        m_window->resize(1000, 680);
        Application()->setMainForm(m_window.get());
        Application()->setMdiArea(m_area);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get(), kWindowWaitMs));
        if (!m_url.isEmpty() && !dtmDBGeral()->Connected())
            dtmDBGeral()->Open(m_url);
    }

    // Starts zeb-appserver on a free loopback port and returns that port.
    int startServer()
    {
        m_server = std::make_unique<QProcess>();
        m_server->setProgram(binary(QStringLiteral("zeb-appserver")));
        m_server->setArguments({QStringLiteral("--database"), m_url, QStringLiteral("--port"),
                                QStringLiteral("0")});
        m_server->setProcessChannelMode(QProcess::SeparateChannels);
        m_server->start();
        if (!m_server->waitForStarted(10000))
            return 0;
        const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:(\\d+)"));
        QByteArray out;
        for (int i = 0; i < 200; ++i) {
            m_server->waitForReadyRead(50);
            out += m_server->readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(out));
            if (match.hasMatch())
                return match.captured(1).toInt();
        }
        return 0;
    }
    void stopServer()
    {
        if (!m_server)
            return;
        m_server->terminate();
        if (!m_server->waitForFinished(5000))
            m_server->kill();
        m_server.reset();
    }

    // Opens the screen through the module's entry, as the host does.
    TfrmCancApurac *open()
    {
        IniProc();
        for (int i = 0; i < 250 && !(frmCancApurac && frmCancApurac->isVisible()); ++i)
            QTest::qWait(20);
        return frmCancApurac;
    }

    void closeScreen()
    {
        if (!frmCancApurac || !boIdCriado)
            return;
        QPointer<TfrmCancApurac> form = frmCancApurac;
        form->subWindow()->close();
        QTRY_VERIFY(form.isNull());
    }

    void closeHost()
    {
        closeScreen();
        m_window.reset();
        stopServer();
    }

    ~ScreenFixture()
    {
        closeHost();
        if (dtmDBGeral()->Connected())
            dtmDBGeral()->Close();
        if (!m_firebirdFile.isEmpty())
            QFile::remove(m_firebirdFile);
    }

    QMainWindow *window() const { return m_window.get(); }
    QMdiArea *area() const { return m_area; }

private:
    QTemporaryDir m_dir;
    QString m_url;
    QString m_firebirdFile;
    std::unique_ptr<QMainWindow> m_window;
    QMdiArea *m_area = nullptr;
    std::unique_ptr<QProcess> m_server;
};
