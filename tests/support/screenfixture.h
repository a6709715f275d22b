#pragma once

// What every screen test stands on: a host main window with its MDI area, the host context, a
// real database (a fresh SQLite file with the demonstration rows, or a database on the Firebird
// or PostgreSQL server the run names, all made by TestDatabases) and, when asked, a real
// application server process on loopback.
#include "appserver.h"
#include "db/schema.h"
#include "enginefixture.h"
#include "package/pkg_zeb08800.h"
#include "rotgeral/core/application.h"
#include "rotgeral/core/hostcontext.h"
#include "rotgeral/core/routines.h"
#include "rotgeral/widgets/groupbox.h"
#include "rotgeral/widgets/panel.h"
#include "rotgeralbase/db/dtmdbgeral.h"
#include "screen/cli_zeb08800.h"
#include "windowwait.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QMdiArea>
#include <QTest>
#include <QTranslator>

#include <memory>

class ScreenFixture
{
public:
    enum class Engine { SQLite, Firebird, PostgreSQL };

    // The engines a screen test runs on, by their rows' names ("sqlite", "firebird",
    // "postgresql"), and why one has no server in this run (empty when it has).
    static QStringList engines()
    {
        return {QStringLiteral("sqlite"), QStringLiteral("firebird"), QStringLiteral("postgresql")};
    }
    static Engine engineNamed(QStringView name)
    {
        return name == u"firebird"  ? Engine::Firebird
            : name == u"postgresql" ? Engine::PostgreSQL
                                    : Engine::SQLite;
    }
    static DbKind kindOf(Engine engine)
    {
        return engine == Engine::Firebird  ? DbKind::Firebird
            : engine == Engine::PostgreSQL ? DbKind::PostgreSQL
                                           : DbKind::SQLite;
    }
    static QString skipReasonFor(QStringView name) { return skipReason(kindOf(engineNamed(name))); }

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

    // A database with the demonstration rows: a new SQLite file, or a Firebird or PostgreSQL
    // database of this test's own on the server the run names, so that tests running at the
    // same time never see each other's changes.
    QString prepareDatabase(Engine engine = Engine::SQLite)
    {
        m_url = m_databases.freshUrl(kindOf(engine), QCoreApplication::applicationName());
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

    // Starts zeb-appserver on the database, on a free loopback port, and returns that port (0
    // when it did not start; server().log() says why).
    int startServer() { return m_server.startOn(m_url); }
    void stopServer() { m_server.stop(); }
    AppServer &server() { return m_server; }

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
    }

    QMainWindow *window() const { return m_window.get(); }
    QMdiArea *area() const { return m_area; }

private:
    TestDatabases m_databases; // goes last: the server and the connection are gone by then
    QString m_url;
    std::unique_ptr<QMainWindow> m_window;
    QMdiArea *m_area = nullptr;
    AppServer m_server;
};
