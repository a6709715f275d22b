#include "rotigeral.h"

#include "rotgeral/core/application.h"
#include "rotgeral/core/messages.h"
#include "rotgeral/widgets/buttonflat.h"
#include "rotgeral/widgets/graphics.h"
#include "rotgeral/widgets/groupbox.h"
#include "rotgeral/widgets/label.h"
#include "rotgeral/widgets/panel.h"
#include "rotgeralbase/base/exceptions.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QShortcut>
#include <QTimer>

namespace {

// 24 x 24: a green check mark, the face of the confirm button.
QPixmap confirmGlyph()
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0, 128, 0), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(4, 13), QPointF(10, 19), QPointF(20, 5)}));
    return pixmap;
}

} // namespace

TfrmRotiGeral::TfrmRotiGeral(QWidget *parent) : QWidget(parent)
{
    markAsForm(this);
    setAttribute(Qt::WA_DeleteOnClose, false);

    grbDadosRel = new TGroupBox(this);
    grbDadosRel->setObjectName(QStringLiteral("grbDadosRel"));
    grbDadosRel->setGeometry(0, 0, 455, 305);

    panMenu = new TPanel(this);
    panMenu->setObjectName(QStringLiteral("panMenu"));
    panMenu->setGeometry(455, 0, 55, 305);

    lblCodTela = new TLabel(panMenu);
    lblCodTela->setObjectName(QStringLiteral("lblCodTela"));
    lblCodTela->setAutoSize(false);
    lblCodTela->setGeometry(2, 4, 50, 13);
    lblCodTela->setAlignment(Qt::AlignCenter);
    lblCodTela->setFont(designFont(false));

    panBotoes = new TPanel(panMenu);
    panBotoes->setObjectName(QStringLiteral("panBotoes"));
    panBotoes->setBevelOuter(TPanel::bvNone);
    panBotoes->setGeometry(1, 22, 53, 52);

    sbtConfirma = new TButtonFlat(panBotoes);
    sbtConfirma->setObjectName(QStringLiteral("sbtConfirma"));
    sbtConfirma->setCaption(QStringLiteral("Confirmar"));
    sbtConfirma->setAccessibleName(QStringLiteral("Confirmar"));
    sbtConfirma->setToolTip(QStringLiteral("Confirmar"));
    sbtConfirma->setGlyph(confirmGlyph());
    sbtConfirma->setLayout(TButtonFlat::blGlyphTop);
    sbtConfirma->setFont(designFont(false));
    sbtConfirma->setGeometry(1, 2, 51, 48);

    msgPadrao = new TMessages(this, QStringLiteral("msgPadrao"));

    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WidgetWithChildrenShortcut);
    connect(help, &QShortcut::activated, this, [this] {
        EventBoundary::run([this] { Application()->HelpContext(HelpFile, HelpContext); });
    });
}

TfrmRotiGeral::~TfrmRotiGeral()
{
    FocusController::instance()->forgetForm(this);
}

void TfrmRotiGeral::Create()
{
    ApplyResource();
    // A failure while the form is being created is shown once; the form is still created and
    // shown, with what its creation handler reached.
    QString failure;
    try {
        FormCreate(this);
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        failure = e.Message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    embed();
    // A form opens with the focus in its first control that can take it, as on the platform:
    // Qt gives the focus to the first one only when that one is enabled.
    QTimer::singleShot(0, this, [this] {
        if (FocusController::instance()->activeControl(this) || !isVisible())
            return;
        for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
            TWinControl *control = TWinControl::fromWidget(w);
            if (control && isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled()
                && w->isVisibleTo(this)) {
                control->SetFocus();
                return;
            }
        }
    });
    if (!failure.isEmpty())
        EventBoundary::showError(failure);
}

void TfrmRotiGeral::embed()
{
    QMdiArea *area = Application()->mdiArea();
    if (!area) {
        show();
        return;
    }
    // A single-line border that cannot be resized or maximised.
    m_subWindow
        = area->addSubWindow(this,
                             Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                                 | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    m_subWindow->setObjectName(objectName() + QStringLiteral("Window"));
    m_subWindow->setWindowTitle(windowTitle());
    m_subWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    m_subWindow->setOption(QMdiSubWindow::RubberBandResize, false);
    m_subWindow->adjustSize();
    m_subWindow->setFixedSize(m_subWindow->size());
    if (m_designedPosition.x() >= 0)
        m_subWindow->move(m_designedPosition);
    connect(area, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow *window) {
        if (window && window == m_subWindow && !m_closing)
            EventBoundary::run([this] { FormActivate(this); });
    });
    // Minimising hides the controls, and Qt hands the focus from one to the next as it hides
    // them; restoring hands it back. Neither is the user leaving a field, so no exit or enter
    // runs (a check would report over a minimised window, a list entry would be skipped).
    connect(m_subWindow, &QMdiSubWindow::windowStateChanged, this,
            [this](Qt::WindowStates before, Qt::WindowStates now) {
                if (now & Qt::WindowMinimized) {
                    FocusController::instance()->holdForm(this, true);
                } else if (before & Qt::WindowMinimized) {
                    // After Qt has given the focus back to the window it shows again.
                    QTimer::singleShot(
                        0, this, [this] { FocusController::instance()->holdForm(this, false); });
                }
            });
    m_subWindow->show();
}

void TfrmRotiGeral::setClientSize(int width, int height)
{
    setFixedSize(width, height);
}

void TfrmRotiGeral::FormCreate(QObject *)
{
    sbtConfirma->setFocusPolicy(Qt::NoFocus);
}

void TfrmRotiGeral::FormClose(QObject *, TCloseAction &Action)
{
    // A closed screen is released.
    Action = caFree;
}

void TfrmRotiGeral::FormActivate(QObject *) {}

void TfrmRotiGeral::closeEvent(QCloseEvent *event)
{
    TCloseAction action = caHide;
    bool failed = true;
    EventBoundary::run([&] {
        FormClose(this, action);
        failed = false;
    });
    if (failed)
        action = caNone;
    switch (action) {
    case caNone:
        event->ignore();
        return;
    case caMinimize:
        event->ignore();
        setWindowState(wsMinimized);
        return;
    case caHide:
        event->accept();
        return;
    case caFree:
        event->accept();
        m_closing = true;
        if (m_subWindow)
            m_subWindow->deleteLater(); // deletes the form with it
        else
            deleteLater();
        return;
    }
}

void TfrmRotiGeral::Show()
{
    if (m_subWindow) {
        m_subWindow->show();
        m_subWindow->raise();
        if (QMdiArea *area = m_subWindow->mdiArea())
            area->setActiveSubWindow(m_subWindow);
    } else {
        show();
        raise();
        activateWindow();
    }
}

TWindowState TfrmRotiGeral::WindowState() const
{
    const QWidget *w = m_subWindow ? static_cast<const QWidget *>(m_subWindow.data()) : this;
    if (w->isMinimized())
        return wsMinimized;
    if (w->isMaximized())
        return wsMaximized;
    return wsNormal;
}

void TfrmRotiGeral::setWindowState(TWindowState state)
{
    QWidget *w = m_subWindow ? static_cast<QWidget *>(m_subWindow.data()) : this;
    switch (state) {
    case wsNormal:
        if (w->isMinimized() || w->isMaximized())
            w->showNormal();
        break;
    case wsMinimized:
        w->showMinimized();
        break;
    case wsMaximized:
        w->showMaximized();
        break;
    }
}

void TfrmRotiGeral::Repaint()
{
    repaint();
    for (QWidget *child : findChildren<QWidget *>())
        if (child->isVisible())
            child->repaint();
}

TWinControl *TfrmRotiGeral::ActiveControl() const
{
    return FocusController::instance()->activeControl(this);
}
