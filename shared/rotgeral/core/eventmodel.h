#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// The event model the screens are written for: every reaction is a handler run to completion
// on the user-interface thread, inside one boundary that no exception crosses, with exit and
// enter events run in the platform's order after Qt has finished its own focus change.

using TNotifyEvent = std::function<void(QObject *Sender)>;

namespace EventBoundary {

// Runs one event. At the outermost level (called from Qt's event loop) it catches everything:
// EAbort silently, any other failure shown once as an error. Nested inside another handler it
// lets failures go on to the enclosing handler, as a direct call would.
void run(const std::function<void()> &handler);

// Fires a notify event through the boundary; does nothing when the event is unset.
void fire(const TNotifyEvent &event, QObject *sender);

// True while some handler is running at this level of the event loop.
bool inHandler();

// True while any user action is under way, also from inside the modal loops it opened (a
// lookup's list, a message, a question): the screen's state may be on its way somewhere.
bool actionUnderWay();

// Shows a failure as an error message (the look of MensErro).
void showError(const QString &text);

} // namespace EventBoundary

// The window a message or question belongs to: the modal window on top, else the active window,
// else the application's main window. A box with no owner would leave no window active once it
// closes, and the user would have to click back into the screen.
QWidget *dialogOwner();
// After a modal box owned by `owner` closes, gives the activation back to that window.
void restoreActivation(QWidget *owner);

// Put around every nested event loop (modal dialogs, a blocking server call): events delivered
// by that loop start their own outermost boundary, so no exception ever travels through it.
class ModalScope
{
public:
    ModalScope();
    ~ModalScope();
    ModalScope(const ModalScope &) = delete;
    ModalScope &operator=(const ModalScope &) = delete;

private:
    int m_savedDepth;
};

// While alive, no key, mouse, wheel, drop or close event reaches any window of the application
// (the busy state of a server call). Paint and timer events still run.
class InputBlocker : public QObject
{
public:
    InputBlocker();
    ~InputBlocker() override;
    static bool active();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Mix-in for every control that takes part in the exit/enter sequence.
class TWinControl
{
public:
    explicit TWinControl(QWidget *self);
    virtual ~TWinControl();

    QWidget *widget() const { return m_self; }

    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

    // Moves the focus here. Inside an exit or enter handler it redirects the move under way (the
    // control is the active one and holds Qt's focus at once, so a message that follows is shown
    // with the focus already there; the exit and enter events follow when the handler ends);
    // elsewhere it runs the sequence at once (exit of the active control, then enter here).
    void SetFocus();
    // True when this control is its form's active control.
    bool Focused() const;
    bool CanFocus() const;

    // Hooks for controls that need to react before the screen's handlers run.
    virtual void DoEnter() { EventBoundary::fire(OnEnter, m_self); }
    virtual void DoExit() { EventBoundary::fire(OnExit, m_self); }

    static TWinControl *fromWidget(QWidget *widget); // the control owning a widget, or null

private:
    QWidget *m_self;
};

// Marks a widget as a form: the exit/enter sequence and the active control are kept per form.
void markAsForm(QWidget *form);
QWidget *formOf(const QWidget *widget);

class FocusController : public QObject
{
    Q_OBJECT
public:
    static FocusController *instance();

    // The form's active control: the control holding the focus or receiving it.
    TWinControl *activeControl(const QWidget *form) const;
    void requestFocus(TWinControl *control);
    bool sequenceRunning() const { return m_running > 0; }

    // Forgets a form (on destruction).
    void forgetForm(const QWidget *form);

    // While a form is held (its window minimised), focus changes inside it run nothing: Qt
    // moves the focus off the widgets it hides and back when it shows them, and neither is a
    // move of the user's. Releasing it puts Qt's focus back on the form's active control.
    void holdForm(const QWidget *form, bool held);

private:
    FocusController();
    void onFocusChanged(QWidget *old, QWidget *now);
    void moveTo(QWidget *form, TWinControl *to);
    void placeQtFocus(TWinControl *control);
    void runQueued();

    struct FormState
    {
        QPointer<QWidget> form;
        TWinControl *active = nullptr;
        QPointer<QWidget> activeWidget; // guards `active` against deletion
        bool held = false;
    };
    FormState *stateFor(const QWidget *form, bool create);

    std::vector<FormState> m_forms;
    int m_running = 0;
    int m_placing = 0;
    TWinControl *m_pending = nullptr;
    QPointer<QWidget> m_pendingWidget;
    bool m_queued = false;
    QPointer<QWidget> m_queuedTarget;
};
