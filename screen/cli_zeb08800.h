#pragma once

#include "rotgeral/core/rotigeral.h"
#include "rotgeral/data/btnpesquisa.h"
#include "rotgeral/data/dbgrid.h"
#include "rotgeral/net/netconnection.h"
#include "rotgeral/widgets/bevel.h"
#include "rotgeral/widgets/buttonflat.h"
#include "rotgeral/widgets/dateeditplus.h"
#include "rotgeral/widgets/edit.h"
#include "rotgeral/widgets/label.h"
#include "rotgeral/widgets/maskedit.h"
#include "rotgeralbase/data/dataset.h"
#include "rotgeralbase/db/adoibquery.h"

namespace Ui {
class TFRMCANCAPURAC;
}

// "Cancelamento da Apuração": lists the invoices a billing calculation produced and asks the
// application server to cancel the calculation. Every reaction is one of the handlers below,
// bound to its control by name when the form resource is applied.
class TfrmCancApurac : public TfrmRotiGeral
{
    Q_OBJECT
public:
    explicit TfrmCancApurac(QWidget *parent = nullptr);
    ~TfrmCancApurac() override;

    // Controls of the data group box (the form resource).
    TBevel *Bevel1 = nullptr;
    TLabel *lblFilial = nullptr;
    TMaskEdit *medCdFilial = nullptr;
    TBtnPesquisa *btpFilial = nullptr;
    TEdit *edtNmFilial = nullptr;
    TLabel *lblCompanhia = nullptr;
    TMaskEdit *medSgCia = nullptr;
    TBtnPesquisa *btpCompanhia = nullptr;
    TMaskEdit *medNmCia = nullptr;
    TLabel *Label1 = nullptr;
    TMaskEdit *medNrApuracao = nullptr;
    TBtnPesquisa *btnCtrlApurFat = nullptr;
    TLabel *lblPeriodo = nullptr;
    TDateEditPlus *depDataIni = nullptr;
    TLabel *lblA = nullptr;
    TDateEditPlus *depDataFim = nullptr;
    TLabel *lblNotas = nullptr;
    TDBGrid *dbgNotas = nullptr;

    // Non-visual components.
    TADOIBQuery *qryFilial = nullptr;
    TADOIBQuery *qryCia = nullptr;
    TDataSource *dtsFilial = nullptr;
    TDataSource *dtsCia = nullptr;
    TDataSource *dtsCtrlApurFat = nullptr;
    TDataSource *dtsNotas = nullptr;
    TClientDataSet *cdsCtrlApurFat = nullptr;
    TClientDataSet *cdsNotasApuradas = nullptr;
    TNetConnection *netCancelApurac = nullptr;

    // Lifecycle.
    void FormCreate(QObject *Sender) override;
    void FormActivate(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;

    // Branch and company queries.
    void qryCiaBeforeOpen(TDataSet *DataSet);
    void btpFilialBeforePesq(QObject *Sender, bool &Allow);
    void btpFilialAfterPesq(QObject *Sender);
    void btpCompanhiaBeforePesq(QObject *Sender, bool &Allow);
    void btpCompanhiaAfterPesq(QObject *Sender);

    // Application server.
    void netCancelApuracBeforeConnect(QObject *Sender);
    void netCancelApuracProgress(qint64 done, qint64 total);
    void btnCtrlApurFatBeforePesq(QObject *Sender, bool &Allow);
    void btnCtrlApurFatAfterPesq(QObject *Sender);

    // Validators and field events.
    void Vd_Filial(bool boFinal);
    void Vd_SgCia(bool boFinal);
    void Vd_NrApuracao();
    void vd_Data(bool boFinal, TDateEditPlus *edit);
    void vd_DataMenor(TDateEditPlus *edit);
    void medCdFilialChange(QObject *Sender);
    void medCdFilialExit(QObject *Sender);
    void medSgCiaChange(QObject *Sender);
    void medSgCiaKeyPress(QObject *Sender, QChar &Key);
    void medSgCiaExit(QObject *Sender);
    void medNrApuracaoExit(QObject *Sender);
    void depDataIniExit(QObject *Sender);
    void depDataFimExit(QObject *Sender);

    // Invoice list.
    bool NotaBloqueada();
    void dbgNotasEnter(QObject *Sender);
    void dbgNotasExit(QObject *Sender);
    void dbgNotasKeyDown(QObject *Sender, quint16 &Key, TShiftState Shift);
    void dbgNotasDrawColumnCell(QObject *Sender, const QRect &Rect, int DataCol, TColumn *Column,
                                TGridDrawState State);

    // Cancellation.
    void sbtConfirmaClick(QObject *Sender);

protected:
    void ApplyResource() override;

private:
    // What the list was loaded for and what it holds: the branch, company, number and period as
    // the fields show them, the selected company's record, and the list's own rows. Confirmar
    // acts only while the screen still shows exactly this.
    struct ListedState
    {
        QString CdFilial;
        QString SgCia;
        QString NmCia;
        QString CdCliente;
        QString CdCia;
        QString IdNacCia;
        QString NrApuracao;
        QString DataIni;
        QString DataFim;
        const void *Notas = nullptr; // the rows of cdsNotasApuradas, by identity
        bool operator==(const ListedState &) const = default;
    };
    ListedState ShownState() const;
    // Records what a load was made for (`before`, taken just before the call) with the rows it
    // brought, and whether the screen still shows it; the caller enables Confirmar on that.
    bool KeepListed(ListedState before);
    bool ShowsListed() const;
    // Watches every value the command or the next list entry reads; a change disarms Confirmar
    // once the user's action is over (a lookup closed without a choice changes nothing).
    void WatchListed();
    static bool BetweenActions();
    void CheckListedSoon();
    void CheckListed();
    void DisarmIfChanged();

    void CreateComponents();
    void ApplyBaseChanges();
    void ApplyControlSettings();
    void BindEvents();
    // The pair (NrApuracao, IdTodos) sent with the invoice calls.
    void BuildPairNrApuracao(QString &NrApuracao, QString &IdTodos) const;

    Ui::TFRMCANCAPURAC *ui = nullptr;
    ListedState m_listed;
    bool m_checkQueued = false;
};

// The single instance and whether it may be reused; the module exports both by these names.
extern "C" {
extern TfrmCancApurac *frmCancApurac;
extern bool boIdCriado;
}

// Opens the screen, or brings the existing instance forward.
void CriaCancApurac();
