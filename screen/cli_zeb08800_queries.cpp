// The branch and company lookups and the company query's parameter.
#include "cli_zeb08800.h"

void TfrmCancApurac::qryCiaBeforeOpen(TDataSet *)
{
    // An empty branch field gives empty text, not null.
    qryCia->ParamByName(QStringLiteral("P_CDFILIAL"))->SetAsVariant(QVariant(medCdFilial->Text()));
}

void TfrmCancApurac::btpFilialBeforePesq(QObject *, bool &)
{
    qryFilial->Close();
    qryFilial->ParamByName(QStringLiteral("P_CDFILIAL"))->Clear();
}

void TfrmCancApurac::btpFilialAfterPesq(QObject *)
{
    // The code first: its change event clears the name.
    medCdFilial->setText(qryFilial->FieldByName(u"CDFILIAL")->AsString());
    edtNmFilial->setText(qryFilial->FieldByName(u"NMFILIAL")->AsString());
}

void TfrmCancApurac::btpCompanhiaBeforePesq(QObject *, bool &)
{
    qryCia->Close();
    qryCia->ParamByName(QStringLiteral("P_CDFILIAL"))->SetAsVariant(QVariant(medCdFilial->Text()));
    qryCia->ParamByName(QStringLiteral("P_SGCIA"))->SetAsVariant(QVariant(QStringLiteral("")));
    qryCia->ParamByName(QStringLiteral("P_TODOS"))->SetAsVariant(QVariant(QStringLiteral("T")));
    qryCia->Open();
}

void TfrmCancApurac::btpCompanhiaAfterPesq(QObject *)
{
    medSgCia->setText(qryCia->FieldByName(u"SGCIA")->AsString());
    medNmCia->setText(qryCia->FieldByName(u"NMCIA")->AsString());
}
