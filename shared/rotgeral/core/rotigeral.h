#pragma once

#include "rotgeral/core/eventmodel.h"

#include <QPointer>
#include <QWidget>

#include <QMdiSubWindow>
class TLabel;
class TGroupBox;
class TPanel;
class TButtonFlat;
class TMessages;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };

// The base form of the screens: a child window of the host's MDI area with the screen-code label,
// the data group box, the side panel with the confirm button, and the message catalogue. Its
// creation and closing go to FormCreate and FormClose, which a screen overrides.
class TfrmRotiGeral : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmRotiGeral(QWidget *parent = nullptr);
    ~TfrmRotiGeral() override;

    // Called by TApplication::CreateForm: applies the form resource, runs FormCreate and shows the
    // form as a child window of the host, as a form visible from its creation.
    void Create();

    virtual void FormCreate(QObject *Sender);
    virtual void FormClose(QObject *Sender, TCloseAction &Action);
    virtual void FormActivate(QObject *Sender);

    void Show();
    TWindowState WindowState() const;
    void setWindowState(TWindowState state);
    using QWidget::setWindowState;
    // Repaints the form and its controls at once.
    void Repaint();
    TWinControl *ActiveControl() const;
    QMdiSubWindow *subWindow() const { return m_subWindow; }

    // The client area and the designed place inside the host's main window.
    void setClientSize(int width, int height);
    void setDesignedPosition(int left, int top) { m_designedPosition = QPoint(left, top); }

    QString HelpFile;
    int HelpContext = 0;

    TLabel *lblCodTela;
    TGroupBox *grbDadosRel;
    TPanel *panMenu;
    TPanel *panBotoes;
    TButtonFlat *sbtConfirma;
    TMessages *msgPadrao;

protected:
    // The screen applies its form resource here, before FormCreate runs.
    virtual void ApplyResource() {}
    void closeEvent(QCloseEvent *event) override;

private:
    void embed();

    QPointer<QMdiSubWindow> m_subWindow;
    QPoint m_designedPosition{-1, -1};
    bool m_closing = false;
};
