#pragma once

#include "hostsettings.h"
#include "moduleloader.h"

#include <QMainWindow>

class QMdiArea;
class HelpViewer;

// The host's main window: an MDI area where the modules' screens live, and a menu to open them.
class HostWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit HostWindow(const HostSettings &settings, QWidget *parent = nullptr);

    QMdiArea *mdiArea() const { return m_mdi; }
    HelpViewer *helpViewer() const { return m_help; }
    // Opens "Cancelamento da Apuração" through the module's IniProc; false with a message when the
    // module cannot be loaded.
    bool openCancelamento();
    // Opens the shared database connection; a failure is shown and the host goes on without it.
    bool openDatabase(const QString &url);

private:
    HostSettings m_settings;
    QMdiArea *m_mdi;
    HelpViewer *m_help;
    ModuleLoader m_module;
};
