/*
 * Shows one small animated window while the caller is busy, with a text chosen by kind or set
 * directly. The free functions share a single instance through g_busy: ActiveShowAvi creates or
 * reuses it, starts it and returns once it has been painted or the wait runs out. Activations are
 * not counted, so one DeactiveShowAvi deletes the window however often it was activated. A timer
 * turns the spokes, so they move only while events are processed.
 */
#include "showavi.h"

#include "rotgeral/core/eventmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <cmath>

namespace {

constexpr int kSpokes = 12;
constexpr int kStepMs = 60;
// The limit on waiting for a paint; after it the caller goes on even if nothing was painted.
constexpr int kPaintWaitMs = 1000;

// The window belongs to its anchor and dies with it; QPointer then reads null, so the functions
// below do not touch a deleted window.
QPointer<BusyAnimation> g_busy;

// Lets the window system map and paint the window before the caller blocks. Input stays
// queued; whatever else is delivered meanwhile runs in its own event boundary.
void waitUntilPainted(BusyAnimation *busy)
{
    ModalScope modal;
    QPointer<BusyAnimation> guard(busy);
    // Only a paint counted after this point ends the wait, which matters when a reused window has
    // been painted before.
    const int before = busy->paintCount();
    QElapsedTimer clock;
    clock.start();
    while (guard && clock.elapsed() < kPaintWaitMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!guard)
            return;
        QWindow *window = busy->windowHandle();
        if (window && window->isExposed()) {
            busy->repaint();
            if (busy->paintCount() > before)
                return;
        }
        QThread::msleep(2);
    }
}

} // namespace

BusyAnimation::BusyAnimation(QWidget *anchor)
    : QWidget(anchor, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("busyAnimation"));
    setAccessibleName(QStringLiteral("busyAnimation"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(240, 64);
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        ++m_frame;
        update();
    });
    setKind(0);
}

QString BusyAnimation::textFor(TShowAvi kind)
{
    switch (kind) {
    case 0:
        return QStringLiteral("Conectando ao servidor...");
    case 1:
        return QStringLiteral("Processando...");
    case 6:
        return QStringLiteral("Carregando...");
    default:
        return QStringLiteral("Aguarde...");
    }
}

void BusyAnimation::setKind(TShowAvi kind)
{
    m_kind = kind;
    m_text = textFor(kind);
    setAccessibleDescription(m_text);
    update();
}

void BusyAnimation::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleDescription(m_text);
    // The text starts at 60: one 200 wide gives 276, one 150 wide gives the minimum of 240.
    const int wanted = qMax(240, 60 + fontMetrics().horizontalAdvance(m_text) + 16);
    if (wanted != width()) {
        // Taken before the resize, which keeps the top left corner in place and not the centre.
        const QPoint centre = geometry().center();
        setFixedSize(wanted, height());
        move(centre - QPoint(wanted / 2, height() / 2));
    }
    update();
}

void BusyAnimation::start()
{
    const QWidget *anchor = parentWidget();
    QRect area;
    if (anchor)
        area = anchor->window()->frameGeometry();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    if (!m_timer.isActive())
        m_timer.start();
}

void BusyAnimation::stop()
{
    m_timer.stop();
    hide();
}

void BusyAnimation::paintEvent(QPaintEvent *)
{
    ++m_paints;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Window));
    p.setPen(pal.color(QPalette::Dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));

    // The spinner: spokes fading behind the one the current frame lights.
    const QPointF centre(32, height() / 2.0);
    const QColor ink = pal.color(QPalette::Highlight);
    for (int i = 0; i < kSpokes; ++i) {
        // The added multiple of 12 keeps the remainder from going negative. At frame 3, spoke 3
        // has age 0 and is opaque, spoke 2 has age 1, and spoke 4 has age 11 and an opacity of
        // 0.2.
        const int age = (m_frame - i + kSpokes * 1000) % kSpokes;
        QColor c = ink;
        c.setAlphaF(1.0 - 0.8 * age / double(kSpokes - 1));
        const double angle = 2 * M_PI * i / kSpokes;
        const QPointF dir(std::sin(angle), -std::cos(angle));
        p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(centre + dir * 8, centre + dir * 16);
    }

    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(rect().adjusted(60, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

void ActiveShowAvi(QWidget *mainForm, TShowAvi kind)
{
    QWidget *anchor = mainForm ? mainForm->window() : QApplication::activeWindow();
    // If the animation itself is the active window, its parent is used, so the test below finds
    // the same anchor and keeps the window.
    if (anchor && anchor->objectName() == QLatin1String("busyAnimation"))
        anchor = anchor->parentWidget();
    if (g_busy && g_busy->parentWidget() != anchor)
        delete g_busy.data();
    if (!g_busy)
        g_busy = new BusyAnimation(anchor);
    g_busy->setKind(kind);
    g_busy->start();
    waitUntilPainted(g_busy);
}

void DeactiveShowAvi()
{
    if (!g_busy)
        return;
    g_busy->stop();
    // Deleting also nulls g_busy, so the next activation builds a new window.
    delete g_busy.data();
}

void ShowAviText(const QString &text)
{
    if (g_busy)
        g_busy->setText(text);
}

bool ShowAviVisible()
{
    return g_busy && g_busy->isVisible();
}

// -1 while none is shown.
TShowAvi ShowAviKind()
{
    return ShowAviVisible() ? g_busy->kind() : -1;
}
