// The cancellation command.
#include "cli_zeb08800.h"

#include "data/remote.h"
#include "rotgeral/core/application.h"
#include "rotgeral/core/dialogs.h"
#include "rotgeral/core/messages.h"
#include "rotgeral/core/routines.h"
#include "rotgeralbase/base/exceptions.h"

void TfrmCancApurac::sbtConfirmaClick(QObject *)
{
    if (!sbtConfirma->isEnabled())
        return;
    // Only the list on the screen may be cancelled, for what the fields show: anything changed
    // since it was loaded disarms the button, as leaving the list does.
    if (!ShowsListed()) {
        sbtConfirma->setEnabled(false);
        return;
    }

    Vd_SgCia(true);
    vd_DataMenor(depDataIni);
    vd_Data(false, depDataIni);
    vd_Data(false, depDataFim);
    vd_Data(true, depDataIni);
    vd_Data(true, depDataFim);

    // Every listed invoice is visited with the grid frozen; it catches up once at the end, on the
    // last row.
    bool bloqueada = false;
    cdsNotasApuradas->DisableControls();
    try {
        bloqueada = AlgumaNotaBloqueada(cdsNotasApuradas);
    } catch (...) {
        cdsNotasApuradas->EnableControls();
        throw;
    }
    cdsNotasApuradas->EnableControls();
    if (bloqueada)
        MensErro(msgPadrao->Msg(QStringLiteral("Bloq_Apur")), true);

    const QString question = Format(msgPadrao->Msg(QStringLiteral("Conf")),
                                    {DateToStr(depDataIni->Date()), DateToStr(depDataFim->Date())});
    if (MessageDlg(question, mtConfirmation, mbYes | mbNo, 0) != mrYes)
        return;
    Repaint();

    QString NrApuracao;
    QString IdTodos;
    try {
        ActiveShowAvi(Application()->MainForm(), 1);
        BuildPairNrApuracao(NrApuracao, IdTodos);
        OleVariant result;
        try {
            result = netCancelApurac->Call(
                QStringLiteral("CancelaApurac"),
                {medCdFilial->Text(), qryCia->FieldByName(u"CDCLIENTE")->AsString(),
                 qryCia->FieldByName(u"CDCIA")->AsString(),
                 qryCia->FieldByName(u"IDNACCIA")->AsString(), depDataIni->Date(),
                 depDataFim->Date(), &NrApuracao, &IdTodos, ResumoNotas(cdsNotasApuradas)});
        } catch (const ENetUnanswered &) {
            // The request left and no answer came: the server may have done the work. The list
            // on the screen can no longer be trusted, and the request is not sent again.
            DeactiveShowAvi();
            sbtConfirma->setEnabled(false);
            MensErro(QStringLiteral("O servidor de aplicação não respondeu ao cancelamento: ele "
                                    "pode ter sido feito. Liste as notas novamente antes de "
                                    "repetir o cancelamento."),
                     true);
        }
        if (result.metaType() != QMetaType::fromType<QString>())
            throw ENetError(
                QStringLiteral("O servidor de aplicação não respondeu ao cancelamento com "
                               "um texto."));
        const QString answer = result.toString();
        DeactiveShowAvi();
        if (answer != u"OK")
            MensErro(answer, true);

        ActiveShowAvi(Application()->MainForm(), 6);
        const ListedState requested = ShownState();
        const OleVariant list = netCancelApurac->Call(
            QStringLiteral("GetNotasApur"),
            {medCdFilial->Text(), qryCia->FieldByName(u"CDCLIENTE")->AsString(), depDataIni->Date(),
             depDataFim->Date(), &NrApuracao, &IdTodos});
        cdsNotasApuradas->SetData(CheckResultServ(list, true, 0));
        const bool shown = KeepListed(requested);
        sbtConfirma->setEnabled(cdsNotasApuradas->RecordCount() > 0 && shown);
        DeactiveShowAvi();
    } catch (...) {
        DeactiveShowAvi();
        throw;
    }
}
