/*
 * Builds the main window around an MDI area, publishes both through the shared Application object,
 * and runs the screen module on demand. The menu action and direct callers meet in
 * openCancelamento, which loads the library on first use and then calls its exported IniProc.
 * openDatabase is independent of the module: it turns a failed connection into a message box and a
 * false result, so the window stays usable.
 */
#include "hostwindow.h"

#include "helpviewer.h"
#include "rotgeral/core/application.h"
#include "rotgeral/core/eventmodel.h"
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/db/dtmdbgeral.h"

#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

HostWindow::HostWindow(const HostSettings &settings, QWidget *parent)
    : QMainWindow(parent), m_settings(settings), m_mdi(new QMdiArea(this)),
      m_help(new HelpViewer(this)), m_module(QStringLiteral("Zeb08800"))
{
    setObjectName(QStringLiteral("hostWindow"));
    setWindowTitle(QStringLiteral("Zeb - Faturamento"));
    m_mdi->setObjectName(QStringLiteral("mdiArea"));
    setCentralWidget(m_mdi);
    resize(1024, 700);

    QMenu *billing = menuBar()->addMenu(QStringLiteral("&Faturamento"));
    QAction *cancel = billing->addAction(QStringLiteral("Cancelamento da Apuração"));
    cancel->setObjectName(QStringLiteral("actionCancelamentoApuracao"));
    cancel->setStatusTip(QStringLiteral("Abre o cancelamento de uma apuração"));
    cancel->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    connect(cancel, &QAction::triggered, this, [this] { openCancelamento(); });
    billing->addSeparator();
    QAction *quit = billing->addAction(QStringLiteral("Sair"));
    quit->setObjectName(QStringLiteral("actionSair"));
    quit->setStatusTip(QStringLiteral("Fecha o sistema"));
    connect(quit, &QAction::triggered, this, &QWidget::close);
    QMenu *windows = menuBar()->addMenu(QStringLiteral("&Janelas"));
    windows->addAction(QStringLiteral("Cascata"), m_mdi, &QMdiArea::cascadeSubWindows)
        ->setStatusTip(QStringLiteral("Organiza as janelas em cascata"));
    windows->addAction(QStringLiteral("Lado a lado"), m_mdi, &QMdiArea::tileSubWindows)
        ->setStatusTip(QStringLiteral("Organiza as janelas lado a lado"));

    // A permanent widget: a temporary message gives way to a menu entry's status tip for good,
    // and an ordinary widget is hidden while the tip shows.
    auto *branch
        = new QLabel(QStringLiteral("Filial %1 - %2").arg(settings.branch, settings.branchName));
    branch->setObjectName(QStringLiteral("branchLabel"));
    statusBar()->addPermanentWidget(branch);

    // The screens get no pointer to this window: they ask Application() for it, as the cancel
    // command does with MainForm(). These values must therefore be in place before a module is
    // loaded.
    Application()->setMainForm(this);
    Application()->setMdiArea(m_mdi);
    // The handler keeps a plain pointer to this window, so it may be called only while the window
    // exists.
    Application()->helpHandler = [this](const QString &file, int context) {
        m_help->showTopic(file, context);
    };
}

bool HostWindow::openCancelamento()
{
    // After a successful load later calls skip this block, so the module is initialised through
    // here once. A failed load leaves nothing behind, and the next click tries again.
    if (!m_module.isLoaded()) {
        QString error;
        if (!m_module.load(m_settings.modulePath, &error)) {
            ModalScope modal;
            QMessageBox::critical(this, windowTitle(), error);
            return false;
        }
    }
    // A library can load and still lack the symbol, in which case the pointer is null and must not
    // be called.
    auto iniProc = m_module.entry("IniProc");
    if (!iniProc) {
        ModalScope modal;
        QMessageBox::critical(this, windowTitle(),
                              QStringLiteral("O módulo Zeb08800 não exporta IniProc."));
        return false;
    }
    // Whatever the module lets through reaches the user once, never Qt's event loop.
    EventBoundary::run([&] { iniProc(); });
    // True means IniProc was called, not that the screen opened: an exception stopped at the
    // boundary also ends here.
    return true;
}

bool HostWindow::openDatabase(const QString &url)
{
    // The text is copied out of the handler so that the message box, which runs its own event
    // loop, opens after the exception has been dealt with.
    QString failure;
    try {
        dtmDBGeral()->Open(url);
        return true;
    } catch (const Exception &e) {
        failure = e.Message();
    }
    ModalScope modal;
    QMessageBox::critical(this, windowTitle(), failure);
    return false;
}
