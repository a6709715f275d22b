// The list of calculated invoices: loading on entry, the blocked rule, drawing and keys.
#include "cli_zeb08800.h"

#include "data/remote.h"
#include "rotgeral/core/application.h"
#include "rotgeral/core/routines.h"

void TfrmCancApurac::BuildPairNrApuracao(QString &NrApuracao, QString &IdTodos) const
{
    if (EmptyString(medNrApuracao->Text())) {
        NrApuracao = QStringLiteral("");
        IdTodos = QStringLiteral("T");
    } else {
        NrApuracao = medNrApuracao->Text();
        IdTodos = QStringLiteral("N");
    }
}

bool TfrmCancApurac::NotaBloqueada()
{
    return NotaBloqueadaStatus(cdsNotasApuradas->FieldByName(u"IDSTATUS")->FirstChar(),
                               cdsNotasApuradas->FieldByName(u"IDSTATUSNFE")->FirstChar());
}

void TfrmCancApurac::dbgNotasEnter(QObject *)
{
    vd_Data(false, depDataIni);
    vd_Data(false, depDataFim);
    vd_DataMenor(depDataIni);
    Vd_Filial(true);
    Vd_SgCia(true);
    Vd_NrApuracao();

    QString NrApuracao;
    QString IdTodos;
    BuildPairNrApuracao(NrApuracao, IdTodos);
    const ListedState requested = ShownState();
    try {
        ActiveShowAvi(Application()->MainForm(), 6);
        const OleVariant result = netCancelApurac->Call(
            QStringLiteral("GetNotasApur"),
            {medCdFilial->Text(), qryCia->FieldByName(u"CDCLIENTE")->AsString(), depDataIni->Date(),
             depDataFim->Date(), &NrApuracao, &IdTodos});
        cdsNotasApuradas->SetData(CheckResultServ(result, true, 0));
        DeactiveShowAvi();
    } catch (...) {
        DeactiveShowAvi();
        throw;
    }
    // The list stands for what the call was made with; should the screen show anything else by
    // now, Confirmar stays off until the list is entered again.
    const bool shown = KeepListed(requested);
    sbtConfirma->setEnabled(cdsNotasApuradas->RecordCount() > 0 && shown);
}

void TfrmCancApurac::dbgNotasExit(QObject *)
{
    sbtConfirma->setEnabled(false);
}

void TfrmCancApurac::dbgNotasDrawColumnCell(QObject *Sender, const QRect &Rect, int,
                                            TColumn *Column, TGridDrawState)
{
    if (cdsNotasApuradas->IsEmpty())
        return;
    TCanvas *canvas = static_cast<TDBGrid *>(Sender)->Canvas();
    if (NotaBloqueada())
        canvas->Font.Color = 255;
    canvas->FillRect(Rect);
    canvas->TextRect(Rect, Rect.left() + 2, Rect.top() + 2, Column->Field()->DisplayText());
}

void TfrmCancApurac::dbgNotasKeyDown(QObject *, quint16 &Key, TShiftState Shift)
{
    // The list only shows rows: no Ctrl shortcut (first/last row, delete row) acts in it.
    if (Shift & ssCtrl)
        Key = 0;
}
