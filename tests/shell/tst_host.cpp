// zeb-host as a user starts it: it loads the module, opens the screen from --open and, without a
// display of its own, writes the picture of its window; and its window, driven by real events.
#include "hostwindow.h"
#include "windowwait.h"

#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

// Runs the built programs as child processes, checking exit code, output and written picture, and
// also builds a HostWindow in the test's own process to send it mouse and key events. The process
// tests find the programs through ZEB_BINARY_DIR, and the picture test also takes the module's
// path from ZEB_MODULE_FILE. No state is shared between tests: each makes its own processes or
// window, and the picture test first fills a demo database that the host then opens by the same
// URL.
class TestHost : public QObject
{
    Q_OBJECT

    static QString binary(const char *name)
    {
        return qEnvironmentVariable("ZEB_BINARY_DIR") + QStringLiteral("/bin/")
            + QLatin1String(name);
    }

    // What the status bar shows: its message and its visible labels.
    static QStringList shown(QStatusBar *bar)
    {
        QStringList texts;
        if (!bar->currentMessage().isEmpty())
            texts << bar->currentMessage();
        // QStatusBar hides its ordinary widgets while a temporary message shows and keeps the
        // permanent ones, so only labels that are visible at this moment count.
        for (const QLabel *label : bar->findChildren<QLabel *>())
            if (label->isVisible())
                texts << label->text();
        return texts;
    }

private Q_SLOTS:
    void opensTheScreenAndWritesItsPicture()
    {
        QTemporaryDir dir;
        const QString url = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("zeb.sqlite"));
        QProcess db;
        db.start(
            binary("zeb-db"),
            {QStringLiteral("init"), QStringLiteral("--database"), url, QStringLiteral("--demo")});
        // The database must be complete before the host opens it. A program that could not start
        // fails here too, since the wait then returns false.
        QVERIFY(db.waitForFinished(30000));
        QCOMPARE(db.exitCode(), 0);

        const QString shot = dir.filePath(QStringLiteral("screen.png"));
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path()); // no settings of the machine's
        host.setProcessEnvironment(env);
        host.start(binary("zeb-host"),
                   {QStringLiteral("--database"), url, QStringLiteral("--branch"),
                    QStringLiteral("0001"), QStringLiteral("--branch-name"),
                    QStringLiteral("Matriz São Paulo"), QStringLiteral("--appserver-port"),
                    QStringLiteral("1"), QStringLiteral("--module"),
                    qEnvironmentVariable("ZEB_MODULE_FILE"), QStringLiteral("--screenshot"), shot});
        QVERIFY(host.waitForFinished(30000));
        QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
        QVERIFY(QString::fromUtf8(host.readAllStandardOutput())
                    .contains(QStringLiteral("imagem gravada")));
        const QImage image(shot);
        QVERIFY(!image.isNull());
        // A lower bound only: a picture of 510 by 305 or more passes, one of 509 by 305 does not.
        QVERIFY(image.width() >= 510 && image.height() >= 305);
    }

    // A menu entry's status tip takes the status bar's message while the menu is open; the branch
    // must stay in sight then and after the menu is closed.
    void statusBarKeepsTheBranchAfterAMenu_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::addColumn<QString>("entry");
        QTest::newRow("mouse") << false << QStringLiteral("actionCancelamentoApuracao");
        QTest::newRow("Alt+F, Down") << true << QStringLiteral("actionSair");
    }

    void statusBarKeepsTheBranchAfterAMenu()
    {
        QFETCH(bool, byKeyboard);
        QFETCH(QString, entry);
        HostSettings settings;
        settings.branch = QStringLiteral("0001");
        settings.branchName = QStringLiteral("Matriz São Paulo");
        HostWindow window(settings);
        window.show();
        window.activateWindow();
        // The shortcut of the keyboard row is sent to the window, which must be active for it to
        // work.
        QVERIFY(QTest::qWaitForWindowActive(&window, kWindowWaitMs));
        const QString branch = QStringLiteral("Filial 0001 - Matriz São Paulo");
        QStatusBar *bar = window.statusBar();
        // The starting point: without the branch in sight before the menu opens, the later checks
        // would say nothing about the menu.
        QVERIFY2(shown(bar).contains(branch), qPrintable(shown(bar).join(u'|')));

        QMenuBar *menus = window.menuBar();
        QMenu *billing = menus->actions().constFirst()->menu();
        QVERIFY(billing);
        auto *action = window.findChild<QAction *>(entry);
        QVERIFY(action);
        QVERIFY(!action->statusTip().isEmpty());
        if (byKeyboard) {
            QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
            QTRY_VERIFY(billing->isVisible());
            QTest::keyClick(billing, Qt::Key_Down);
        } else {
            QTest::mouseClick(menus, Qt::LeftButton, {},
                              menus->actionGeometry(billing->menuAction()).center());
            QTRY_VERIFY(billing->isVisible());
            // The popup has to be on screen before the pointer is moved over it, or the move could
            // be lost.
            QVERIFY(QTest::qWaitForWindowExposed(billing, kWindowWaitMs));
            QTest::mouseMove(billing, billing->actionGeometry(action).center());
        }
        // Both are polled, because highlighting the entry and showing its tip follow from events.
        // The highlighted entry comes first, so a wrong choice is told apart from a missing tip.
        QTRY_COMPARE(billing->activeAction(), action);
        QTRY_COMPARE(bar->currentMessage(), action->statusTip());
        QVERIFY2(shown(bar).contains(branch), qPrintable(shown(bar).join(u'|')));

        QTest::keyClick(billing, Qt::Key_Escape);
        QTRY_VERIFY(!billing->isVisible());
        QCOMPARE(bar->currentMessage(), QString()); // the tip went with the menu
        QVERIFY2(shown(bar).contains(branch), qPrintable(shown(bar).join(u'|')));
    }

    void refusesAMissingConfigFile()
    {
        QProcess host;
        host.start(binary("zeb-host"),
                   {QStringLiteral("--config"), QStringLiteral("/nonexistent/zeb.ini")});
        QVERIFY(host.waitForFinished(30000));
        // The refusal is told by exit code 2, with its text on standard error and not on standard
        // output.
        QCOMPARE(host.exitCode(), 2);
        QVERIFY(QString::fromUtf8(host.readAllStandardError())
                    .contains(QStringLiteral("não encontrado")));
    }
};

QTEST_MAIN(TestHost)
#include "tst_host.moc"
