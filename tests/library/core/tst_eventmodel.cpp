// The event model the screens rely on, driven with real key and mouse events on a real X server.
#include "messagewatch.h"
#include "rotgeral/core/dialogs.h"
#include "rotgeral/core/eventmodel.h"
#include "rotgeral/core/routines.h"
#include "rotgeralbase/base/exceptions.h"
#include "windowwait.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// A line edit that is also a control of the event model. QLineEdit is the first base, so the
// widget part is already built when TWinControl receives its pointer.
class Edit : public QLineEdit, public TWinControl
{
public:
    explicit Edit(const QString &name, QWidget *parent) : QLineEdit(parent), TWinControl(this)
    {
        // The name is what the log entries and activeName() report.
        setObjectName(name);
    }
};

} // namespace

// Each test moves the focus among four edits and compares the whole log with the expected
// sequence, so a stray, missing or misplaced event fails it. init() builds a new form each time,
// and a test may replace the logging handlers with its own.
class TestEventModel : public QObject
{
    Q_OBJECT

private:
    QWidget *form = nullptr;
    // Children of the form, deleted along with it in cleanup().
    Edit *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    QToolButton *button = nullptr;
    QStringList log;

    QString activeName() const
    {
        TWinControl *active = FocusController::instance()->activeControl(form);
        return active ? active->widget()->objectName() : QStringLiteral("none");
    }

    // The exit entry also records which control is active at that moment, which shows that the
    // receiver is already active while the old control's exit runs.
    void logEvents(Edit *e)
    {
        e->OnEnter = [this, e](QObject *) {
            log << QStringLiteral("enter ") + e->objectName();
        };
        e->OnExit = [this, e](QObject *) {
            log << QStringLiteral("exit %1 active=%2").arg(e->objectName(), activeName());
        };
    }

    // For events that must not happen there is nothing to wait for, so a fixed time passes before
    // the log is checked.
    void settle(int ms = 150) { QTest::qWait(ms); }

private Q_SLOTS:
    void init()
    {
        form = new QWidget;
        // Done before the edits exist, so they are created inside a widget already known as a
        // form.
        markAsForm(form);
        form->setWindowTitle(QStringLiteral("eventmodel"));
        auto *layout = new QVBoxLayout(form);
        a = new Edit(QStringLiteral("A"), form);
        b = new Edit(QStringLiteral("B"), form);
        c = new Edit(QStringLiteral("C"), form);
        d = new Edit(QStringLiteral("D"), form);
        button = new QToolButton(form);
        // Clicking the button must not take the focus away from an edit.
        button->setFocusPolicy(Qt::NoFocus);
        for (QWidget *w :
             {static_cast<QWidget *>(a), static_cast<QWidget *>(b), static_cast<QWidget *>(c),
              static_cast<QWidget *>(d), static_cast<QWidget *>(button)})
            layout->addWidget(w);
        for (Edit *e : {a, b, c, d})
            logEvents(e);
        form->show();
        form->activateWindow();
        // Only an active window gets keyboard focus, so nothing below works before this.
        QVERIFY(QTest::qWaitForWindowActive(form, kWindowWaitMs));
        a->SetFocus();
        QTRY_VERIFY(a->hasFocus());
        settle();
        // Focusing A has logged an entry of its own; each test starts from an empty log with A
        // active.
        log.clear();
    }

    void cleanup()
    {
        delete form;
        form = nullptr;
        log.clear();
    }

    void exitRunsBeforeEnterWithReceiverActive()
    {
        QTest::keyClick(a, Qt::Key_Tab);
        // Tab makes B active first, then runs the exit of A and last the entry of B.
        QTRY_COMPARE(log, (QStringList{"exit A active=B", "enter B"}));
        QVERIFY(b->hasFocus());
        QCOMPARE(activeName(), QStringLiteral("B"));
    }

    void mouseClickMovesLikeTab()
    {
        QTest::mouseClick(c, Qt::LeftButton);
        QTRY_COMPARE(log, (QStringList{"exit A active=C", "enter C"}));
        QVERIFY(c->hasFocus());
    }

    // A failed check in an exit handler shows its message, puts the focus back, and the control
    // that was about to receive the focus is never entered.
    void failedExitKeepsFocusAndSkipsEnter()
    {
        MessageWatch answers;
        a->OnExit = [this](QObject *) {
            log << QStringLiteral("exit A");
            try {
                // With true as its second argument it does not return after the message but
                // throws, so "after report" never reaches the log.
                MensErro(QStringLiteral("Filial não cadastrada."), true);
            } catch (...) {
                // The focus goes back before the exception travels on, which cancels the move to
                // B.
                a->SetFocus();
                throw;
            }
            log << QStringLiteral("after report");
        };
        QTest::keyClick(a, Qt::Key_Tab);
        QTRY_COMPARE(answers.count(), 1);
        QCOMPARE(answers.texts().first(), QStringLiteral("Filial não cadastrada."));
        QTRY_VERIFY(a->hasFocus());
        // Gives a late entry or a second message time to show up before both are ruled out.
        settle(300);
        QCOMPARE(log, QStringList{"exit A"});
        QCOMPARE(activeName(), QStringLiteral("A"));
        QCOMPARE(answers.count(), 1);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void exitRedirectEntersThirdControl()
    {
        a->OnExit = [this](QObject *) {
            log << QStringLiteral("exit A active=") + activeName();
            // Moves on while the change from A to B is still under way: B is dropped without an
            // entry and D is entered instead.
            d->SetFocus();
        };
        QTest::keyClick(a, Qt::Key_Tab);
        QTRY_COMPARE(log, (QStringList{"exit A active=B", "enter D"}));
        QTRY_VERIFY(d->hasFocus());
        QCOMPARE(activeName(), QStringLiteral("D"));
    }

    void moveInsideEnterIsANewMove()
    {
        // Here B has already been entered, so moving on is a complete change with an exit from B,
        // unlike a redirect made during an exit.
        b->OnEnter = [this](QObject *) {
            log << QStringLiteral("enter B");
            c->SetFocus();
        };
        QTest::keyClick(a, Qt::Key_Tab);
        QTRY_COMPARE(log,
                     (QStringList{"exit A active=B", "enter B", "exit B active=C", "enter C"}));
        QTRY_VERIFY(c->hasFocus());
    }

    void leavingTheWindowAndComingBackRunsNothing()
    {
        // Another window takes the focus and gives it back. Within the form A stays the active
        // control throughout, so no handler may run.
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        auto *edit = new QLineEdit(&other);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other, kWindowWaitMs));
        edit->setFocus();
        settle();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form, kWindowWaitMs));
        QTRY_VERIFY(a->hasFocus());
        settle();
        QCOMPARE(log, QStringList{});
        QCOMPARE(activeName(), QStringLiteral("A"));
    }

    // A question asked from an exit handler: closing it runs no exit or enter of its own.
    void questionFromExitHandlerCausesNoStrayEvents()
    {
        // Escape answers the question, and with Yes and No on offer it counts as No.
        MessageWatch answers({Qt::Key_Escape});
        TModalResult answer = mrNone;
        a->OnExit = [&](QObject *) {
            log << QStringLiteral("exit A");
            answer = MessageDlg(QStringLiteral("Continuar?"), mtConfirmation, mbYes | mbNo, 0);
        };
        QTest::keyClick(a, Qt::Key_Tab);
        QTRY_COMPARE(log, (QStringList{"exit A", "enter B"}));
        settle(300);
        // Compared again after the pause, since the closing dialog gives the focus back and could
        // cause events late.
        QCOMPARE(log, (QStringList{"exit A", "enter B"}));
        QCOMPARE(answer, mrNo);
        QTRY_VERIFY(b->hasFocus());
    }

    void questionDefaultsToYes()
    {
        MessageWatch answers({Qt::Key_Return});
        TModalResult answer = mrNone;
        button->setProperty("run", true);
        connect(button, &QToolButton::clicked, this, [&] {
            // clicked is a plain Qt signal, so the slot enters the event boundary itself.
            EventBoundary::run([&] {
                answer = MessageDlg(QStringLiteral("Confirma?"), mtConfirmation, mbYes | mbNo, 0);
            });
        });
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(answer, mrYes);
        QCOMPARE(answers.texts(), QStringList{"Confirma?"});
    }

    void noFocusButtonLeavesActiveControl()
    {
        QString seen;
        // Reads the active control during the click, when a button that took the focus would
        // already have changed it.
        connect(button, &QToolButton::clicked, this, [&] { seen = activeName(); });
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(seen, QStringLiteral("A"));
        settle();
        QCOMPARE(log, QStringList{});
        QVERIFY(a->hasFocus());
    }

    void boundaryShowsFailuresOnceAndAbortSilently_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("shown");
        // An abort stays silent and the other failures give one message each, even though every
        // one passes through two boundaries.
        QTest::newRow("abort") << 0 << QStringList{};
        QTest::newRow("library failure") << 1 << QStringList{"Banco de dados indisponível."};
        QTest::newRow("std failure") << 2 << QStringList{"falhou"};
        QTest::newRow("report then abort") << 3 << QStringList{"Companhia não cadastrada."};
    }

    void boundaryShowsFailuresOnceAndAbortSilently()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, shown);
        MessageWatch answers;
        bool cleanupRan = false;
        bool afterRan = false;
        EventBoundary::run([&] {
            // A nested event: its failure goes on to the enclosing handler's clean-up.
            try {
                // The inner boundary must pass the failure on: cleanupRan proves that the
                // enclosing handler saw it, and afterRan that the rest of that handler was
                // skipped.
                EventBoundary::run([&] {
                    switch (kind) {
                    case 0:
                        throw EAbort();
                    case 1:
                        throw EDatabaseError(QStringLiteral("Banco de dados indisponível."));
                    case 2:
                        throw std::runtime_error("falhou");
                    default:
                        // The message is shown by this call itself, and what it throws must not
                        // produce a second one at either boundary.
                        MensErro(QStringLiteral("Companhia não cadastrada."), true);
                    }
                });
            } catch (...) {
                cleanupRan = true;
                throw;
            }
            afterRan = true;
        });
        settle(200);
        QVERIFY(cleanupRan);
        QVERIFY(!afterRan);
        QCOMPARE(answers.texts(), shown);
        // The exceptions must also leave no trace in the boundary's own state once the outermost
        // event is over.
        QVERIFY(!EventBoundary::inHandler());
    }

    void inputBlockerSwallowsKeysClicksAndClose()
    {
        bool clicked = false;
        connect(button, &QToolButton::clicked, this, [&] { clicked = true; });
        {
            // Blocks input for as long as it lives, so the end of this scope is what lets input
            // through again.
            InputBlocker blocker;
            QVERIFY(InputBlocker::active());
            QTest::keyClicks(a, QStringLiteral("xyz"));
            QTest::mouseClick(button, Qt::LeftButton);
            // close() returns false when the window refuses, and the form has to stay visible.
            QVERIFY(!form->close());
            QVERIFY(form->isVisible());
        }
        QVERIFY(!InputBlocker::active());
        // Checked after the block has ended: the input was discarded, not held back and delivered
        // later.
        QCOMPARE(a->text(), QString());
        QVERIFY(!clicked);
        QTest::keyClicks(a, QStringLiteral("ok"));
        QCOMPARE(a->text(), QStringLiteral("ok"));
    }
};

QTEST_MAIN(TestEventModel)
#include "tst_eventmodel.moc"
