// Opening, single-instance life and closing of the screen.
#include "cli_zeb08800.h"

#include "rotgeral/core/application.h"
#include "rotgeral/core/hostcontext.h"
#include "rotgeral/core/routines.h"

extern "C" {
TfrmCancApurac *frmCancApurac = nullptr;
bool boIdCriado = false;
}

void CriaCancApurac()
{
    Screen()->setCursor(crHourGlass);
    try {
        if (!boIdCriado) {
            Application()->CreateForm(frmCancApurac);
            boIdCriado = true;
        }
        frmCancApurac->setWindowState(wsNormal);
        frmCancApurac->Show();
    } catch (...) {
        // A failed open must not leave the hourglass behind.
        Screen()->setCursor(crDefault);
        throw;
    }
    Screen()->setCursor(crDefault);
}

void TfrmCancApurac::FormCreate(QObject *Sender)
{
    TfrmRotiGeral::FormCreate(Sender);

    try {
        ActiveShowAvi(Application()->MainForm(), 0);
        netCancelApurac->setConnected(true);
        DeactiveShowAvi();
    } catch (...) {
        DeactiveShowAvi();
        throw;
    }

    // The change event of the branch clears its name: the code goes first, the name second.
    medCdFilial->setText(FiliProc());
    edtNmFilial->setText(NomeFiliProc());

    const bool fixed = ModuFili();
    medCdFilial->setEnabled(!fixed);
    btpFilial->setEnabled(!fixed);
    lblFilial->setEnabled(!fixed);

    // Opened empty, so that the company's fields can be read before any company is chosen.
    qryCia->Open();
}

void TfrmCancApurac::FormActivate(QObject *)
{
    Repaint();
}

void TfrmCancApurac::FormClose(QObject *Sender, TCloseAction &Action)
{
    netCancelApurac->setConnected(false);
    boIdCriado = false;
    TfrmRotiGeral::FormClose(Sender, Action);
}
