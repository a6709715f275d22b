#pragma once

// What the validator tests stand on: the screen opened through the module's entry on a real
// database (a SQLite file, or the Firebird server named by ZEB_TEST_FIREBIRD_URL) with a real
// application server on that database; the support's message watcher and scripted server are
// used for the messages and the failures.
#include "messagewatch.h"
#include "rotgeral/core/routines.h"
#include "screenfixture.h"
#include "scriptedserver.h"

#include <QAbstractScrollArea>
#include <QSqlError>
#include <QSqlQuery>

#include <map>
#include <memory>

// The control that holds Qt's keyboard focus, as the event model names it.
inline QWidget *qtFocusControl()
{
    TWinControl *control = TWinControl::fromWidget(QApplication::focusWidget());
    return control ? control->widget() : nullptr;
}

inline QWidget *activeOf(const TfrmCancApurac *form)
{
    TWinControl *control = form->ActiveControl();
    return control ? control->widget() : nullptr;
}

// The screen on one database kind at a time. Each kind gets its database with the
// demonstration rows (and the indicator values the future-date rule is tested with) and its
// own application server, made the first time the kind is asked for and kept for the run.
class ScreenRig
{
public:
    static QStringList engines() { return ScreenFixture::engines(); }

    // Makes `engine` the database of the screen opened next. The host window lives on the
    // first fixture; the other kinds only hold their database and server.
    bool useEngine(const QString &engine, QString *why)
    {
        std::unique_ptr<ScreenFixture> &fixture = m_fixtures[engine];
        const bool fresh = !fixture;
        if (fresh) {
            fixture = std::make_unique<ScreenFixture>();
            fixture->prepareDatabase(ScreenFixture::engineNamed(engine));
        }
        if (!m_host) {
            m_host = fixture.get();
            m_host->openHost(context(0));
            warmUpWindowManager();
        }
        closeScreen();
        if (dtmDBGeral()->Connected())
            dtmDBGeral()->Close();
        dtmDBGeral()->Open(fixture->url());
        m_engine = engine;
        if (fresh && !adjustIndicators(why))
            return false;
        if (m_ports[engine] == 0)
            m_ports[engine] = fixture->startServer();
        if (m_ports[engine] <= 0) {
            *why = QStringLiteral("zeb-appserver did not start on ") + fixture->url();
            return false;
        }
        return true;
    }

    // Opens the screen as the host does, talking to `port` (0: the engine's server).
    TfrmCancApurac *open(int port = 0)
    {
        closeScreen();
        if (!ensureHostActive())
            return nullptr;
        setHostContext(context(port ? port : m_ports[m_engine]));
        return m_host->open();
    }

    void closeScreen()
    {
        if (m_host)
            m_host->closeScreen();
    }

    // Stops the engine's server; the next useEngine starts a new one.
    void stopServer()
    {
        m_fixtures[m_engine]->stopServer();
        m_ports[m_engine] = 0;
    }

    const QString &engine() const { return m_engine; }

private:
    bool ensureHostActive()
    {
        QMainWindow *window = m_host->window();
        if (QApplication::activeWindow() == window)
            return true;
        window->activateWindow();
        return QTest::qWaitForWindowActive(window, kWindowWaitMs);
    }

    // Under load, Xvfb with openbox now and then leaves no window active after the first
    // message box of a process closes (a bare QMainWindow with a QMessageBox shows it too).
    // One box shown and answered before the tests, and the host window made active again if
    // needed, keeps that out of the screen's results.
    void warmUpWindowManager()
    {
        MessageWatch answer;
        QMessageBox box(QMessageBox::Information, QStringLiteral("host"), QStringLiteral("ok"),
                        QMessageBox::Ok, m_host->window());
        box.exec();
        (void)QTest::qWaitFor([this] { return QApplication::activeWindow() == m_host->window(); },
                              2000);
        ensureHostActive();
    }

    static HostContext context(int port) { return ScreenFixture::demoContext(port, 10000); }

    // BRFIB has no indicator at branch 0001 (the database allows only "S", "N" or none).
    static bool adjustIndicators(QString *why)
    {
        QSqlQuery query(dtmDBGeral()->Database());
        if (query.exec(QStringLiteral("UPDATE CIAFILI SET IDPERCANAPUFUT = NULL"
                                      " WHERE CDFILIAL = '0001' AND CDCIA = '0003'")))
            return true;
        *why = query.lastError().text();
        return false;
    }

    std::map<QString, std::unique_ptr<ScreenFixture>> m_fixtures;
    std::map<QString, int> m_ports;
    ScreenFixture *m_host = nullptr;
    QString m_engine;
};

// The rows of the database kinds, for initTestCase_data; Firebird is skipped when no server
// is named for the run.
inline void addEngineRows()
{
    QTest::addColumn<QString>("engine");
    for (const QString &engine : ScreenRig::engines())
        QTest::newRow(qPrintable(engine)) << engine;
}

inline bool skipEngine(const QString &engine)
{
    return !ScreenFixture::skipReasonFor(engine).isEmpty();
}

// True once the exit/enter sequence has put the form's active control and Qt's focus on
// `control`. Qt moves its focus at once; the sequence runs right after, so both are waited for.
inline bool settledOn(TWinControl *control, int timeoutMs = 5000)
{
    QWidget *form = formOf(control->widget());
    return QTest::qWaitFor(
        [control, form] {
            TWinControl *active = FocusController::instance()->activeControl(form);
            return active == control && qtFocusControl() == control->widget();
        },
        timeoutMs);
}

// Where the focus is, for a failure message: the form's active control and Qt's focus.
inline QByteArray focusText(const TfrmCancApurac *form)
{
    auto name = [](QWidget *w) {
        return w ? w->objectName() : QStringLiteral("(none)");
    };
    QWidget *window = QApplication::activeWindow();
    return QStringLiteral("active %1, Qt focus %2, active window %3")
        .arg(name(activeOf(form)), name(qtFocusControl()),
             window ? window->metaObject()->className() : QStringLiteral("(none)"))
        .toUtf8();
}

// Puts the focus on `control` through the event model (exit of the active control, enter of
// this one), after any move already under way has run.
inline bool focusOn(TWinControl *control)
{
    QCoreApplication::processEvents();
    control->SetFocus();
    return settledOn(control);
}

// Keys as the user types them, on whatever holds the focus.
inline void typeKeys(const QString &text)
{
    QTest::keyClicks(QApplication::focusWidget(), text);
}

inline void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

// A click where the user would click to get into the control: the text of an edit, the text
// part of a date edit, the middle of a list.
inline void clickOn(QWidget *control)
{
    QWidget *target = control;
    if (auto *date = qobject_cast<TDateEditPlus *>(control))
        target = date->editor();
    else if (auto *grid = qobject_cast<QAbstractScrollArea *>(control))
        target = grid->viewport();
    const QPoint where = qobject_cast<QAbstractScrollArea *>(control)
        ? target->rect().center()
        : QPoint(6, target->height() / 2);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, where);
}

// A day from today, as the date edits show it.
inline QString dayFromToday(int days)
{
    return QDate::currentDate().addDays(days).toString(QStringLiteral("dd/MM/yyyy"));
}
