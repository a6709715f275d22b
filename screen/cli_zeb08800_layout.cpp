// The form resource applied: the controls of the group box and their static properties from the
// Designer file, then what that file cannot hold (the screen's changes to the base form's own
// controls, colours, fonts, the links between components, the list's columns), the message
// catalogue and the table that binds every handler to its control's event.
#include "cli_zeb08800.h"

#include "data/queries.h"
#include "data/remote.h"
#include "rotgeral/core/messages.h"
#include "rotgeral/widgets/buttonflat.h"
#include "rotgeral/widgets/graphics.h"
#include "rotgeral/widgets/groupbox.h"
#include "rotgeral/widgets/panel.h"
#include "ui_TFRMCANCAPURAC.h"

namespace {

const QStringList kCatalogue = {
    QStringLiteral(
        "Conf|Deseja cancelar a apuração e conseqüentemente apagar todas as Notas Fiscais "
        "apuradas entre %s e %s?"),
    QStringLiteral("Sigla_Inf|Companhia deve ser informada."),
    QStringLiteral("Sigla_Cad|Companhia não cadastrada."),
    QStringLiteral("Apurac_Cad|Apuração não cadastrada."),
    QStringLiteral("Data_inva|  não é uma data válida."),
    QStringLiteral("DataIni_deve|Data inicial deve ser informada."),
    QStringLiteral("DataFim_deve|Data final deve ser informada."),
    QStringLiteral("Ini_dvmenor_Fim|Data inicial deve ser menor ou igual ao  data final."),
    QStringLiteral("Filial_Inf|Filial deve ser informada."),
    QStringLiteral("Filial_Cad|Filial não cadastrada."),
    QStringLiteral("Bloq_Apur|Cancelamento da apuração bloqueado!Existe(m) nota(s ) emitida(s) ou "
                   "transmitida(s) eletronicamente no período apurado."),
    QStringLiteral("DataFin_Maior_atual|Data final deve ser menor ou igual à data atual."),
    QStringLiteral("DataIni_Maior_atual|Data inicial deve ser menor ou igual à data atual. "),
};

} // namespace

TfrmCancApurac::TfrmCancApurac(QWidget *parent) : TfrmRotiGeral(parent)
{
    setObjectName(QStringLiteral("frmCancApurac"));
}

TfrmCancApurac::~TfrmCancApurac()
{
    delete ui;
}

void TfrmCancApurac::ApplyResource()
{
    ui = new Ui::TFRMCANCAPURAC;
    ui->setupUi(grbDadosRel);
    Bevel1 = ui->Bevel1;
    lblFilial = ui->lblFilial;
    medCdFilial = ui->medCdFilial;
    btpFilial = ui->btpFilial;
    edtNmFilial = ui->edtNmFilial;
    lblCompanhia = ui->lblCompanhia;
    medSgCia = ui->medSgCia;
    btpCompanhia = ui->btpCompanhia;
    medNmCia = ui->medNmCia;
    Label1 = ui->Label1;
    medNrApuracao = ui->medNrApuracao;
    btnCtrlApurFat = ui->btnCtrlApurFat;
    lblPeriodo = ui->lblPeriodo;
    depDataIni = ui->depDataIni;
    lblA = ui->lblA;
    depDataFim = ui->depDataFim;
    lblNotas = ui->lblNotas;
    dbgNotas = ui->dbgNotas;

    CreateComponents();
    ApplyBaseChanges();
    ApplyControlSettings();
    BindEvents();
}

void TfrmCancApurac::CreateComponents()
{
    qryFilial = new TADOIBQuery(this, QStringLiteral("qryFilial"));
    SetupQryFilial(qryFilial);
    qryCia = new TADOIBQuery(this, QStringLiteral("qryCia"));
    SetupQryCia(qryCia);

    dtsFilial = new TDataSource(this, QStringLiteral("dtsFilial"));
    dtsFilial->setDataSet(qryFilial->Query());
    dtsCia = new TDataSource(this, QStringLiteral("dtsCia"));
    dtsCia->setDataSet(qryCia->Query());

    cdsCtrlApurFat = new TClientDataSet(this, QStringLiteral("cdsCtrlApurFat"));
    SetupCdsCtrlApurFat(cdsCtrlApurFat);
    cdsNotasApuradas = new TClientDataSet(this, QStringLiteral("cdsNotasApuradas"));
    SetupCdsNotasApuradas(cdsNotasApuradas);
    dtsCtrlApurFat = new TDataSource(this, QStringLiteral("dtsCtrlApurFat"));
    dtsCtrlApurFat->setDataSet(cdsCtrlApurFat);
    dtsNotas = new TDataSource(this, QStringLiteral("dtsNotas"));
    dtsNotas->setDataSet(cdsNotasApuradas);

    netCancelApurac = new TNetConnection(this, QStringLiteral("netCancelApurac"));
    SetupNetCancelApurac(netCancelApurac);
}

// The base form builds its own controls, outside the group box the resource describes, and the
// help topic and the designed place are not widget properties: the screen sets them here.
void TfrmCancApurac::ApplyBaseChanges()
{
    setWindowTitle(QStringLiteral("Cancelamento da Apuração"));
    setClientSize(510, 305);
    setDesignedPosition(247, 186);
    HelpFile = QStringLiteral("Zebhelp.hlp");
    HelpContext = 13208800;

    lblCodTela->setAutoSize(false);
    lblCodTela->resize(50, lblCodTela->height());
    lblCodTela->setCaption(QStringLiteral("ZEB08800"));
    // Its own font, which the list's cells take. Design fonts are set in code: their family is
    // picked among the installed ones and their size is in pixels, which a resource cannot say.
    grbDadosRel->setFont(designFont(false));
    panMenu->setGeometry(455, panMenu->y(), panMenu->width(), 305);
    sbtConfirma->setEnabled(false);
    msgPadrao->Messages = kCatalogue;
}

// What the resource cannot hold: design fonts (see above), colours (system colours follow the
// running palette), the components each control works with, and the list's columns.
void TfrmCancApurac::ApplyControlSettings()
{
    for (TLabel *label : {lblFilial, lblCompanhia, Label1, lblPeriodo, lblA, lblNotas}) {
        label->setFont(designFont(true));
        SetFontColor(label, clWindowText);
    }

    const QList<QWidget *> edits
        = {medCdFilial, edtNmFilial, medSgCia, medNmCia, medNrApuracao, depDataIni, depDataFim};
    for (QWidget *edit : edits) {
        edit->setFont(designFont(false));
        SetFontColor(edit, clWindowText);
    }
    SetColor(medCdFilial, clInfoBk);
    SetColor(medSgCia, clInfoBk);
    SetColor(medNrApuracao, clWindow);
    SetColor(depDataIni, clInfoBk);
    SetColor(depDataFim, clInfoBk);
    SetColor(dbgNotas, clInfoBk);
    SetColor(edtNmFilial, clBtnFace);
    SetColor(medNmCia, clBtnFace);

    struct Lookup
    {
        TBtnPesquisa *button;
        QWidget *associate;
        TDataSource *source;
    };
    const Lookup lookups[] = {
        {btpFilial, medCdFilial, dtsFilial},
        {btpCompanhia, medSgCia, dtsCia},
        {btnCtrlApurFat, medNrApuracao, dtsCtrlApurFat},
    };
    for (const Lookup &l : lookups) {
        l.button->setAssociate(l.associate);
        l.button->setDataSource(l.source);
    }

    dbgNotas->setDataSource(dtsNotas);
    dbgNotas->setTitleFont(designFont(false));
    dbgNotas->setFont(grbDadosRel->font());
    // The grid's columns are a collection of the grid, not a property a resource can describe.
    dbgNotas->Columns()->Clear();
    dbgNotas->Columns()->Add(QStringLiteral("NRLANCTONF"), 97);
    dbgNotas->Columns()->Add(QStringLiteral("DTENTRSAID"), 84);
    dbgNotas->Columns()->Add(QStringLiteral("VRNOTAFISC"), 134);
    dbgNotas->Columns()->Add(QStringLiteral("NRAPURACFAT"), 100);
}

// Which handler each event goes to. No other event of the screen's controls is handled.
void TfrmCancApurac::BindEvents()
{
    using namespace std::placeholders;
    auto notify = [this](void (TfrmCancApurac::*handler)(QObject *)) {
        return [this, handler](QObject *sender) {
            (this->*handler)(sender);
        };
    };
    auto pesq = [this](void (TfrmCancApurac::*handler)(QObject *, bool &)) {
        return [this, handler](QObject *sender, bool &allow) {
            (this->*handler)(sender, allow);
        };
    };

    medCdFilial->OnChange = notify(&TfrmCancApurac::medCdFilialChange);
    medCdFilial->OnExit = notify(&TfrmCancApurac::medCdFilialExit);
    btpFilial->OnBeforePesq = pesq(&TfrmCancApurac::btpFilialBeforePesq);
    btpFilial->OnAfterPesq = notify(&TfrmCancApurac::btpFilialAfterPesq);
    medSgCia->OnChange = notify(&TfrmCancApurac::medSgCiaChange);
    medSgCia->OnExit = notify(&TfrmCancApurac::medSgCiaExit);
    medSgCia->OnKeyPress = [this](QObject *sender, QChar &key) {
        medSgCiaKeyPress(sender, key);
    };
    btpCompanhia->OnBeforePesq = pesq(&TfrmCancApurac::btpCompanhiaBeforePesq);
    btpCompanhia->OnAfterPesq = notify(&TfrmCancApurac::btpCompanhiaAfterPesq);
    medNrApuracao->OnExit = notify(&TfrmCancApurac::medNrApuracaoExit);
    btnCtrlApurFat->OnBeforePesq = pesq(&TfrmCancApurac::btnCtrlApurFatBeforePesq);
    btnCtrlApurFat->OnAfterPesq = notify(&TfrmCancApurac::btnCtrlApurFatAfterPesq);
    depDataIni->OnExit = notify(&TfrmCancApurac::depDataIniExit);
    depDataFim->OnExit = notify(&TfrmCancApurac::depDataFimExit);
    dbgNotas->OnEnter = notify(&TfrmCancApurac::dbgNotasEnter);
    dbgNotas->OnExit = notify(&TfrmCancApurac::dbgNotasExit);
    dbgNotas->OnKeyDown = [this](QObject *sender, quint16 &key, TShiftState shift) {
        dbgNotasKeyDown(sender, key, shift);
    };
    dbgNotas->OnDrawColumnCell = [this](QObject *sender, const QRect &rect, int dataCol,
                                        TColumn *column, TGridDrawState state) {
        dbgNotasDrawColumnCell(sender, rect, dataCol, column, state);
    };
    sbtConfirma->OnClick = notify(&TfrmCancApurac::sbtConfirmaClick);
    qryCia->BeforeOpen = [this](TDataSet *dataSet) {
        qryCiaBeforeOpen(dataSet);
    };
    netCancelApurac->BeforeConnect = notify(&TfrmCancApurac::netCancelApuracBeforeConnect);
    netCancelApurac->setProgressHandler(
        [this](qint64 done, qint64 total) { netCancelApuracProgress(done, total); });
    WatchListed();
}
