/*
 * Runs screen handlers behind one exception boundary and turns Qt's focus changes into exit and
 * enter events. Qt's focusChanged signal only records a target, which runQueued later passes to
 * moveTo; SetFocus gets there directly when no sequence is running. The controller keeps one entry
 * per form with its active control, and moveTo updates it before calling handlers. Message boxes
 * run inside a ModalScope, so the events they deliver count as outermost.
 */
#include "eventmodel.h"

#include "rotgeral/core/application.h"
#include "rotgeralbase/base/exceptions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>

namespace {

// Zero means the next run is outermost and must catch. ModalScope zeroes it for a nested loop,
// while g_actions keeps its count.
thread_local int g_depth = 0;
thread_local int g_actions = 0; // outermost handlers on the stack, nested loops included
int g_blockers = 0;

const char kControlProperty[] = "_rotgeral_control";
const char kFormProperty[] = "_rotgeral_form";

struct DepthGuard
{
    DepthGuard() { ++g_depth; }
    ~DepthGuard() { --g_depth; }
};

} // namespace

namespace EventBoundary {

void run(const std::function<void()> &handler)
{
    if (!handler)
        return;
    if (g_depth > 0) {
        handler();
        return;
    }
    // The failure is only recorded inside the block and shown after the guards are gone, so the
    // message box does not count as part of the failed action.
    QString failure;
    bool failed = false;
    {
        DepthGuard guard;
        struct ActionGuard
        {
            ActionGuard() { ++g_actions; }
            ~ActionGuard() { --g_actions; }
        } action;
        try {
            handler();
        } catch (const EAbort &) {
            // already reported
        } catch (const Exception &e) {
            failed = true;
            failure = e.Message();
        } catch (const std::exception &e) {
            failed = true;
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failed = true;
            failure = QStringLiteral("Erro inesperado.");
        }
    }
    if (failed)
        showError(failure.isEmpty() ? QStringLiteral("Erro inesperado.") : failure);
}

void fire(const TNotifyEvent &event, QObject *sender)
{
    if (event)
        run([&] { event(sender); });
}

bool inHandler()
{
    return g_depth > 0;
}

bool actionUnderWay()
{
    return g_actions > 0;
}

void showError(const QString &text)
{
    ModalScope modal;
    QWidget *owner = dialogOwner();
    {
        QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text,
                        QMessageBox::Ok, owner);
        box.setObjectName(QStringLiteral("errorMessage"));
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        box.exec();
    }
    restoreActivation(owner);
}

} // namespace EventBoundary

QWidget *dialogOwner()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget *active = QApplication::activeWindow())
        return active;
    if (QWidget *main = TApplication::instance()->MainForm(); main && main->isVisible())
        return main->window();
    // Last resort: the first visible window, passing over tooltips and popups, which are too
    // short-lived to own a box.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && !w->isMinimized() && w->windowType() != Qt::ToolTip
            && w->windowType() != Qt::Popup)
            return w;
    }
    return nullptr;
}

void restoreActivation(QWidget *owner)
{
    if (owner && owner->isVisible() && !QApplication::activeModalWidget()
        && QApplication::activeWindow() != owner->window())
        owner->window()->activateWindow();
}

// Example: a handler at depth 1 opens a box and the depth becomes 0. A click inside the box then
// runs as outermost and its failure is shown there; the destructor puts back 1.
ModalScope::ModalScope() : m_savedDepth(g_depth)
{
    g_depth = 0;
}

ModalScope::~ModalScope()
{
    g_depth = m_savedDepth;
}

InputBlocker::InputBlocker()
{
    ++g_blockers;
    qApp->installEventFilter(this);
}

InputBlocker::~InputBlocker()
{
    qApp->removeEventFilter(this);
    --g_blockers;
}

bool InputBlocker::active()
{
    return g_blockers > 0;
}

bool InputBlocker::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    case QEvent::Close:
        // Returning true only stops delivery. A close event starts out accepted, so without
        // ignore() Qt would go on and close the window.
        event->ignore();
        return true;
    default:
        return false;
    }
}

TWinControl::TWinControl(QWidget *self) : m_self(self)
{
    // The pointer must go in as a TWinControl, the type fromWidget casts back to; for a mix-in,
    // the address of the whole object may differ.
    m_self->setProperty(kControlProperty, QVariant::fromValue(static_cast<void *>(this)));
    // The controller must be watching before any control can take the focus: the focus a form
    // gives its first control when it opens is a move like any other.
    FocusController::instance();
}

TWinControl::~TWinControl()
{
    // An invalid value removes the property, so fromWidget no longer finds a control that is being
    // destroyed.
    m_self->setProperty(kControlProperty, QVariant());
}

void TWinControl::SetFocus()
{
    FocusController::instance()->requestFocus(this);
}

bool TWinControl::Focused() const
{
    return FocusController::instance()->activeControl(formOf(m_self)) == this;
}

bool TWinControl::CanFocus() const
{
    return m_self->isEnabled() && m_self->isVisible();
}

// Climbs from the given widget, which may be a child inside the control, and stops at the form or
// window so that a control outside it is not taken.
TWinControl *TWinControl::fromWidget(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kControlProperty);
        if (v.isValid())
            return static_cast<TWinControl *>(v.value<void *>());
        if (w->property(kFormProperty).toBool() || w->isWindow())
            return nullptr;
    }
    return nullptr;
}

void markAsForm(QWidget *form)
{
    form->setProperty(kFormProperty, true);
}

// An embedded form is not a window, so the mark from markAsForm is what ends the climb there.
QWidget *formOf(const QWidget *widget)
{
    for (QWidget *w = const_cast<QWidget *>(widget); w; w = w->parentWidget()) {
        if (w->property(kFormProperty).toBool() || w->isWindow())
            return w;
    }
    return nullptr;
}

FocusController *FocusController::instance()
{
    static FocusController *controller = new FocusController;
    return controller;
}

FocusController::FocusController() : QObject(qApp)
{
    connect(qApp, &QApplication::focusChanged, this, &FocusController::onFocusChanged);
}

// Drops entries of destroyed forms met on the way. The result points into m_forms, so adding or
// erasing an entry can invalidate it: do not keep it across a handler.
FocusController::FormState *FocusController::stateFor(const QWidget *form, bool create)
{
    for (auto it = m_forms.begin(); it != m_forms.end();) {
        if (!it->form) {
            it = m_forms.erase(it);
            continue;
        }
        if (it->form == form)
            return &*it;
        ++it;
    }
    if (!create || !form)
        return nullptr;
    m_forms.push_back({const_cast<QWidget *>(form), nullptr, nullptr, false});
    return &m_forms.back();
}

TWinControl *FocusController::activeControl(const QWidget *form) const
{
    for (const FormState &s : m_forms) {
        if (s.form == form)
            return s.activeWidget ? s.active : nullptr;
    }
    return nullptr;
}

void FocusController::forgetForm(const QWidget *form)
{
    for (auto it = m_forms.begin(); it != m_forms.end(); ++it) {
        if (it->form == form) {
            m_forms.erase(it);
            return;
        }
    }
}

void FocusController::holdForm(const QWidget *form, bool held)
{
    FormState *state = stateFor(form, true);
    if (!state || state->held == held)
        return;
    state->held = held;
    // A move still queued for this form may come from Qt hiding or showing its widgets, so it is
    // dropped.
    if (m_queuedTarget && formOf(m_queuedTarget) == form)
        m_queuedTarget = nullptr;
    if (!held && state->activeWidget && !m_running)
        placeQtFocus(state->active);
}

void FocusController::onFocusChanged(QWidget *, QWidget *now)
{
    // Changes made by placeQtFocus or during a sequence are skipped, because moveTo settles the
    // focus itself at the end.
    if (m_placing || m_running || !now)
        return;
    TWinControl *control = TWinControl::fromWidget(now);
    if (!control)
        return; // a dialog, another window or a widget outside the model: nothing runs
    FormState *state = stateFor(formOf(control->widget()), true);
    if (state->held)
        return;
    if (state->activeWidget && state->active == control) {
        m_queuedTarget = nullptr; // back to the same control: nothing runs
        return;
    }
    // Only the last target is kept: if the focus goes from active A to B and then C before the
    // queued call runs, A exits, C enters and B gets no event.
    m_queuedTarget = control->widget();
    if (!m_queued) {
        m_queued = true;
        QMetaObject::invokeMethod(this, &FocusController::runQueued, Qt::QueuedConnection);
    }
}

void FocusController::runQueued()
{
    m_queued = false;
    QWidget *target = m_queuedTarget;
    m_queuedTarget = nullptr;
    if (!target)
        return;
    TWinControl *control = TWinControl::fromWidget(target);
    if (!control)
        return;
    FormState *state = stateFor(formOf(target), true);
    if (state->held || !target->isVisible())
        return; // the focus went there because the window is being hidden
    if (state->activeWidget && state->active == control)
        return;
    moveTo(state->form, control);
}

void FocusController::requestFocus(TWinControl *control)
{
    if (!control || !control->CanFocus())
        return;
    // With a sequence under way, moveTo picks this request up through takePending once the current
    // handler returns. A later request replaces an earlier one.
    if (m_running) {
        m_pending = control;
        m_pendingWidget = control->widget();
        if (FormState *state = stateFor(formOf(control->widget()), true)) {
            state->active = control;
            state->activeWidget = control->widget();
        }
        placeQtFocus(control);
        return;
    }
    FormState *state = stateFor(formOf(control->widget()), true);
    if (state->activeWidget && state->active == control) {
        placeQtFocus(control);
        return;
    }
    moveTo(state->form, control);
}

// With A active and B requested, B becomes active, A exits and B enters. If A's exit asks for A,
// the move ends with A active; if it asks for C, C is entered in place of B. If C's enter then
// asks for D, the loop goes round: C exits and D enters.
void FocusController::moveTo(QWidget *form, TWinControl *to)
{
    QPointer<QWidget> formGuard(form);
    // Looked up afresh on each use, since a handler may add or erase forms and so move the
    // entries.
    auto state = [&]() {
        return stateFor(formGuard, true);
    };
    auto setActive = [&](TWinControl *c) {
        FormState *s = state();
        if (!s)
            return;
        s->active = c;
        s->activeWidget = c ? c->widget() : nullptr;
    };
    auto takePending = [&]() -> TWinControl * {
        TWinControl *p = m_pendingWidget ? m_pending : nullptr;
        m_pending = nullptr;
        m_pendingWidget = nullptr;
        return p;
    };

    FormState *s = state();
    TWinControl *from = (s && s->activeWidget) ? s->active : nullptr;
    QPointer<QWidget> fromWidget = from ? from->widget() : nullptr;
    TWinControl *target = to;
    QPointer<QWidget> targetWidget = to->widget();

    ++m_running;
    m_pending = nullptr;
    m_pendingWidget = nullptr;
    try {
        // A bounded number of hops guards against handlers that send the focus back and forth.
        for (int hop = 0; hop < 32 && targetWidget; ++hop) {
            if (from == target && fromWidget)
                break;
            setActive(target);
            if (from && fromWidget)
                from->DoExit();
            if (TWinControl *p = takePending()) {
                if (p == from) {
                    setActive(from);
                    target = from;
                    targetWidget = fromWidget;
                    break; // the exit kept the focus: the receiver is never entered
                }
                target = p;
                targetWidget = p->widget();
                setActive(target);
            }
            if (!targetWidget)
                break;
            target->DoEnter();
            TWinControl *p = takePending();
            if (p && p != target) {
                from = target;
                fromWidget = targetWidget;
                target = p;
                targetWidget = p->widget();
                continue; // a move made inside an enter handler is a new move
            }
            break;
        }
    } catch (...) {
        // A redirect requested before the failure is still honoured; otherwise the target already
        // set stays active. A handler's failure arrives here when the move began inside another
        // handler, because fire then does not catch it.
        if (TWinControl *p = takePending())
            setActive(p);
        --m_running;
        m_queuedTarget = nullptr;
        if (FormState *fs = state(); fs && fs->activeWidget)
            placeQtFocus(fs->active);
        throw;
    }
    --m_running;
    // A target queued before the sequence is out of date by now; a runQueued call still waiting
    // finds null and returns.
    m_queuedTarget = nullptr;
    if (FormState *fs = state(); fs && fs->activeWidget)
        placeQtFocus(fs->active);
}

void FocusController::placeQtFocus(TWinControl *control)
{
    if (!control)
        return;
    // Qt emits focusChanged from within setFocus, so the raised counter keeps onFocusChanged from
    // queuing a second move.
    ++m_placing;
    QWidget *w = control->widget();
    if (w->isEnabled() && w->isVisible())
        w->setFocus(Qt::OtherFocusReason);
    --m_placing;
}
