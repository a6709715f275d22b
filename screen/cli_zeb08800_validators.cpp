// The validators of branch, company, calculation number and period, and the fields' events.
#include "cli_zeb08800.h"

#include "rotgeral/core/application.h"
#include "rotgeral/core/messages.h"
#include "rotgeral/core/routines.h"

namespace {

// Lets a final check tell whether the user is still in the field being checked or has already left
// it.
bool isActive(const TfrmRotiGeral *form, const TWinControl *control)
{
    return form->ActiveControl() == control;
}

// A date copied from a data set: a missing value (no record, or null) leaves the field empty
// rather than showing the platform's zero date.
void setDateFrom(TDateEditPlus *edit, const TField *field)
{
    if (field->IsNull())
        edit->Clear();
    else
        edit->setDate(field->AsDateTime());
}

} // namespace

// On the field's exit boFinal is false and an empty branch passes; on entry to the list it is true
// and an empty branch is an error. Any failure returns the focus to the code and goes on to the
// caller, which stops the list from loading.
void TfrmCancApurac::Vd_Filial(bool boFinal)
{
    try {
        if (EmptyString(medCdFilial->Text())) {
            if (boFinal)
                MensErro(msgPadrao->Msg(QStringLiteral("Filial_Inf")), true);
            return;
        }
        // If the adjusted code differs from the text typed, the change event clears the name,
        // company and calculation number, so the name can only be written after the query below.
        medCdFilial->setText(Ajusta(medCdFilial->Text(), 4));
        qryFilial->Close();
        qryFilial->ParamByName(QStringLiteral("P_CDFILIAL"))
            ->SetAsVariant(QVariant(medCdFilial->Text()));
        qryFilial->Open();
        if (qryFilial->IsEmpty())
            MensErro(msgPadrao->Msg(QStringLiteral("Filial_Cad")), true);
        edtNmFilial->setText(qryFilial->FieldByName(u"NMFILIAL")->AsString());
    } catch (...) {
        medCdFilial->SetFocus();
        throw;
    }
}

void TfrmCancApurac::Vd_SgCia(bool boFinal)
{
    try {
        if (EmptyString(medSgCia->Text())) {
            if (boFinal)
                MensErro(msgPadrao->Msg(QStringLiteral("Sigla_Inf")), true);
            return;
        }
        // On entry to the list the company was already settled by the field's exit or by the
        // lookup. Running the query again would move qryCia off the row chosen there, whose
        // CDCLIENTE goes to the server.
        if (boFinal && !isActive(this, medSgCia))
            return;
        qryCia->Close();
        // The acronym goes as typed.
        qryCia->ParamByName(QStringLiteral("P_SGCIA"))->SetAsVariant(QVariant(medSgCia->Text()));
        // "N" goes with a typed acronym; the lookup sends "T" with an empty one. The branch
        // parameter is filled in by qryCiaBeforeOpen.
        qryCia->ParamByName(QStringLiteral("P_TODOS"))->SetAsVariant(QVariant(QStringLiteral("N")));
        qryCia->Open();
        if (qryCia->IsEmpty())
            MensErro(msgPadrao->Msg(QStringLiteral("Sigla_Cad")), true);
        medNmCia->setText(qryCia->FieldByName(u"NMCIA")->AsString());
    } catch (...) {
        medSgCia->SetFocus();
        throw;
    }
}

// Asks the server for the number under the current branch and company, then replaces both dates
// with that calculation's period. dbgNotasEnter runs it last, so the list is requested with these
// dates rather than the ones typed.
void TfrmCancApurac::Vd_NrApuracao()
{
    if (EmptyString(medNrApuracao->Text()))
        return; // the number is optional
    try {
        medNrApuracao->setText(Ajusta(medNrApuracao->Text(), 10));
        ActiveShowAvi(Application()->MainForm(), 1);
        const OleVariant result = netCancelApurac->Call(
            QStringLiteral("VdCtrlApurFat"),
            {medCdFilial->Text(), qryCia->FieldByName(u"CDCLIENTE")->AsString(),
             medNrApuracao->Text()});
        cdsCtrlApurFat->SetData(CheckResultServ(result, true, 0));
        DeactiveShowAvi();
        if (cdsCtrlApurFat->IsEmpty())
            MensErro(msgPadrao->Msg(QStringLiteral("Apurac_Cad")), true);
        setDateFrom(depDataIni, cdsCtrlApurFat->FieldByName(u"DTINIAPURAC"));
        setDateFrom(depDataFim, cdsCtrlApurFat->FieldByName(u"DTFIMAPURAC"));
    } catch (...) {
        medNrApuracao->SetFocus();
        DeactiveShowAvi();
        throw;
    }
}

// The date of an empty or invalid field is 0 (30/12/1899): it is never after today, and never
// after a given end date.
void TfrmCancApurac::vd_Data(bool boFinal, TDateEditPlus *edit)
{
    // Here boFinal false is the stricter mode, unlike in Vd_Filial: either date missing is an
    // error. With true, only a missing start date is.
    if (EmptyString(edit->Text())) {
        if (boFinal) {
            if (edit == depDataIni) {
                depDataIni->SetFocus();
                MensErro(msgPadrao->Msg(QStringLiteral("DataIni_Deve")), true);
            }
        } else {
            // A missing end date is reported only once the start is filled in; with both empty,
            // the start is asked for first.
            if (edit == depDataFim && !EmptyString(depDataIni->Text())) {
                depDataFim->SetFocus();
                MensErro(msgPadrao->Msg(QStringLiteral("DataFim_Deve")), true);
            }
            depDataIni->SetFocus();
            MensErro(msgPadrao->Msg(QStringLiteral("DataIni_Deve")), true);
        }
    } else if (!boFinal || isActive(this, edit)) {
        if (!edit->IsDateValid())
            MensErro(QStringLiteral("'") + edit->EditText() + QStringLiteral("'")
                         + msgPadrao->Msg(QStringLiteral("Data_inva")),
                     true);
    }

    // Only "N" bars future dates, and today itself passes: on 10/05, 10/05 is accepted and 11/05
    // refused.
    if (qryCia->FieldByName(u"IDPERCANAPUFUT")->AsString() == u"N") {
        if (Date() < edit->Date()) {
            edit->SetFocus();
            MensErro(msgPadrao->Msg(edit == depDataIni ? QStringLiteral("DataIni_Maior_atual")
                                                       : QStringLiteral("DataFin_Maior_atual")),
                     true);
        }
    }
}

void TfrmCancApurac::vd_DataMenor(TDateEditPlus *edit)
{
    try {
        if (edit != depDataIni)
            return;
        if (EmptyString(depDataFim->Text()))
            return;
        const TDateTime start = edit->Date();
        const TDateTime end = depDataFim->Date();
        // Equal dates make a valid one-day period.
        if (!(end < start))
            return;
        // An invalid end date counts as 0 and so looks earlier than the start; it is not reported
        // as a period out of order.
        if (depDataFim->IsDateValid())
            MensErro(msgPadrao->Msg(QStringLiteral("Ini_dvmenor_Fim")), true);
    } catch (...) {
        depDataIni->SetFocus();
        throw;
    }
}

void TfrmCancApurac::medCdFilialChange(QObject *)
{
    edtNmFilial->setText(QString());
    // Through medSgCiaChange this also closes the invoice list, which belonged to the previous
    // branch.
    medSgCia->setText(QString()); // runs medSgCiaChange too
    medNrApuracao->setText(QString());
    cdsCtrlApurFat->Close();
}

void TfrmCancApurac::medCdFilialExit(QObject *)
{
    Vd_Filial(false);
}

void TfrmCancApurac::medSgCiaChange(QObject *)
{
    medNmCia->setText(QString());
    // With the list closed, ShowsListed no longer holds and Confirmar is disarmed.
    cdsNotasApuradas->Close();
}

void TfrmCancApurac::medSgCiaKeyPress(QObject *, QChar &Key)
{
    // Only unaccented letters are raised: 'c' (99) becomes 99 - 97 + 65 = 67, 'C'.
    if (Key >= QLatin1Char('a') && Key <= QLatin1Char('z'))
        Key = QChar(Key.unicode() - 'a' + 'A');
}

void TfrmCancApurac::medSgCiaExit(QObject *)
{
    Vd_SgCia(false);
    // Both ends get the same date, replacing whatever was typed. A failed check above throws first
    // and leaves the dates alone.
    setDateFrom(depDataIni, qryCia->FieldByName(u"DTULTFECH"));
    setDateFrom(depDataFim, qryCia->FieldByName(u"DTULTFECH"));
}

void TfrmCancApurac::medNrApuracaoExit(QObject *)
{
    Vd_NrApuracao();
    // The period came with the number, so the date fields are skipped; entering the list loads it.
    if (!EmptyString(medNrApuracao->Text()))
        dbgNotas->SetFocus();
}

void TfrmCancApurac::depDataIniExit(QObject *)
{
    // The order of the two dates is checked on entry to the list, not here, so one can be changed
    // before the other.
    depDataIni->CheckValidDate();
}

void TfrmCancApurac::depDataFimExit(QObject *)
{
    depDataFim->CheckValidDate();
}
