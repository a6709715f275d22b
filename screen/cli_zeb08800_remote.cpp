// The application server: where it is, and the calculation lookup.
#include "cli_zeb08800.h"

#include "rotgeral/core/application.h"
#include "rotgeral/core/hostcontext.h"
#include "rotgeral/core/routines.h"

#include <QLocale>

void TfrmCancApurac::netCancelApuracBeforeConnect(QObject *)
{
    netCancelApurac->setHost(WebURL());
    netCancelApurac->setPort(WebPort());
}

// Every call asks the server how far it has got: each answer to that is a sign of life, so a
// long cancellation is not taken for a dead server. Only the cancellation counts its invoices.
void TfrmCancApurac::netCancelApuracProgress(qint64 done, qint64 total)
{
    if (total <= 0)
        return;
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    ShowAviText(QStringLiteral("Cancelando %1 de %2 notas")
                    .arg(brazil.toString(done), brazil.toString(total)));
}

void TfrmCancApurac::btnCtrlApurFatBeforePesq(QObject *, bool &)
{
    try {
        ActiveShowAvi(Application()->MainForm(), 6);
        const OleVariant result = netCancelApurac->Call(
            QStringLiteral("GetCtrlApurFat"),
            {medCdFilial->Text(), qryCia->FieldByName(u"CDCLIENTE")->AsString()});
        cdsCtrlApurFat->SetData(CheckResultServ(result, true, 0));
        DeactiveShowAvi();
    } catch (...) {
        DeactiveShowAvi();
        throw;
    }
}

void TfrmCancApurac::btnCtrlApurFatAfterPesq(QObject *)
{
    medNrApuracao->setText(cdsCtrlApurFat->FieldByName(u"NRAPURACFAT")->AsString());
    // The button takes no focus, so the list may still hold the focus: its rows no longer belong
    // to the number shown, and a cancellation now would delete invoices the user never saw.
    sbtConfirma->setEnabled(false);
}
