/*
 * Declares the fields of the screen's two client data sets, configures the connection to the
 * application server, and reads the invoice set in two ways. AlgumaNotaBloqueada tells whether a
 * status forbids cancelling, and ResumoNotas condenses the rows into the text that goes with a
 * cancellation. Both find their fields by the column names given in SetupCdsNotasApuradas, so that
 * setup has to come first and a renamed column has to change in both places. Both read rows by
 * index rather than by moving the cursor.
 */
#include "remote.h"

#include "rotgeral/core/hostcontext.h"
#include "rotgeral/net/netconnection.h"
#include "rotgeralbase/data/dataset.h"
#include "rotgeralbase/net/listsummary.h"

#include <cmath>

void SetupNetCancelApurac(TNetConnection *netCancelApurac)
{
    netCancelApurac->setServerName(QStringLiteral("Zeb08800.rdmCancelApurac"));
    netCancelApurac->setHost(QStringLiteral("localhost"));
    // With exceptions off, a caller has to check for itself whether the connection came up.
    netCancelApurac->setThrowException(false);
    // The host's limit for one call (--appserver-timeout), not the component's own default.
    netCancelApurac->setTimeout(hostContext().webTimeoutMs);
}

void SetupCdsCtrlApurFat(TClientDataSet *cds)
{
    auto *nr = cds->AddField<TStringField>(QStringLiteral("cdsCtrlApurFatNRAPURACFAT"),
                                           QStringLiteral("NRAPURACFAT"), 10);
    nr->setDisplayLabel(QStringLiteral("Nº Apuração"));
    nr->setDisplayWidth(11);
    nr->setOrigin(QStringLiteral("CTRLAPURFAT.NRAPURACFAT"));

    auto *filial = cds->AddField<TStringField>(QStringLiteral("cdsCtrlApurFatCDFILIAL"),
                                               QStringLiteral("CDFILIAL"), 4);
    filial->setDisplayLabel(QStringLiteral("Filial"));
    filial->setDisplayWidth(5);
    filial->setOrigin(QStringLiteral("CTRLAPURFAT.CDFILIAL"));

    auto *ini = cds->AddField<TDateTimeField>(QStringLiteral("cdsCtrlApurFatDTINIAPURAC"),
                                              QStringLiteral("DTINIAPURAC"));
    ini->setDisplayLabel(QStringLiteral("Data Inicial"));
    ini->setDisplayWidth(17);
    ini->setOrigin(QStringLiteral("CTRLAPURFAT.DTINIAPURAC"));

    auto *fim = cds->AddField<TDateTimeField>(QStringLiteral("cdsCtrlApurFatDTFIMAPURAC"),
                                              QStringLiteral("DTFIMAPURAC"));
    fim->setDisplayLabel(QStringLiteral("Data Final"));
    fim->setDisplayWidth(17);
    fim->setOrigin(QStringLiteral("CTRLAPURFAT.DTFIMAPURAC"));

    // This field and CDFILIAPUR are hidden from the views but stay in the data set, so code can
    // still read them from the current record.
    auto *cliente = cds->AddField<TStringField>(QStringLiteral("cdsCtrlApurFatCDCLIENTE"),
                                                QStringLiteral("CDCLIENTE"), 21);
    cliente->setVisible(false);
    cliente->setOrigin(QLatin1String(kServerDatabaseName)
                       + QStringLiteral(".CTRLAPURFAT.CDCLIENTE"));

    auto *filiApur = cds->AddField<TStringField>(QStringLiteral("cdsCtrlApurFatCDFILIAPUR"),
                                                 QStringLiteral("CDFILIAPUR"), 4);
    filiApur->setVisible(false);
}

void SetupCdsNotasApuradas(TClientDataSet *cds)
{
    // The first name is the field object's own, the second is the column's; FieldByName calls
    // further down use the second.
    auto *filial = cds->AddField<TStringField>(QStringLiteral("cdsNotasApuradasCDFILIAL"),
                                               QStringLiteral("CDFILIAL"), 4);
    filial->setVisible(false);

    auto *lancto = cds->AddField<TStringField>(QStringLiteral("cdsNotasApuradasNRLANCTONF"),
                                               QStringLiteral("NRLANCTONF"), 10);
    lancto->setDisplayLabel(QStringLiteral("No. Lançamento"));

    auto *total = cds->AddField<TFloatField>(QStringLiteral("cdsNotasApuradasVRNOTAFISC"),
                                             QStringLiteral("VRNOTAFISC"));
    total->setDisplayLabel(QStringLiteral("Total da Nota"));
    total->setCurrency(true);

    auto *saida = cds->AddField<TDateTimeField>(QStringLiteral("cdsNotasApuradasDTENTRSAID"),
                                                QStringLiteral("DTENTRSAID"));
    saida->setDisplayLabel(QStringLiteral("Data Saída"));

    // One character each: AlgumaNotaBloqueada looks only at the first character of these two
    // codes, so a wider code would be judged by its first letter alone.
    cds->AddField<TStringField>(QStringLiteral("cdsNotasApuradasIDSTATUS"),
                                QStringLiteral("IDSTATUS"), 1);
    cds->AddField<TStringField>(QStringLiteral("cdsNotasApuradasIDSTATUSNFE"),
                                QStringLiteral("IDSTATUSNFE"), 1);

    auto *apuracao = cds->AddField<TStringField>(QStringLiteral("cdsNotasApuradasNRAPURACFAT"),
                                                 QStringLiteral("NRAPURACFAT"), 10);
    apuracao->setDisplayLabel(QStringLiteral("Nr. Apuração"));
}

bool AlgumaNotaBloqueada(TClientDataSet *cds)
{
    const TField *status = cds->FieldByName(u"IDSTATUS");
    const TField *nfe = cds->FieldByName(u"IDSTATUSNFE");
    const qsizetype rows = cds->RecordCount();
    bool bloqueada = false;
    // `row` indexes the data directly and the cursor stays put, so attached views are not dragged
    // through the list. The result only accumulates: a row with IDSTATUS 'P' and IDSTATUSNFE 'D'
    // gives false | true, and `bloqueada` stays true whatever follows. With no rows it stays
    // false.
    for (qsizetype row = 0; row < rows; ++row)
        bloqueada |= NotaBloqueadaStatus(status->FirstCharAt(row), nfe->FirstCharAt(row));
    cds->Last();
    // The views catch up once, also when the cursor stood on the last row already.
    cds->RefreshCursor();
    return bloqueada;
}

QString ResumoNotas(const TClientDataSet *cds)
{
    InvoiceListSummary summary;
    // A closed data set gives the text of an empty summary instead of an error, unlike
    // AlgumaNotaBloqueada.
    const DataTable *table = cds->Active() ? cds->table() : nullptr;
    if (!table)
        return summary.text();
    // The columns are resolved once, before the loop, so the lookups by name are not repeated for
    // each invoice.
    const DataColumn &filial = table->column(cds->FieldByName(u"CDFILIAL")->columnIndex());
    const DataColumn &lancto = table->column(cds->FieldByName(u"NRLANCTONF")->columnIndex());
    const DataColumn &valor = table->column(cds->FieldByName(u"VRNOTAFISC")->columnIndex());
    for (qsizetype row = 0; row < table->rowCount(); ++row) {
        // A NaN is passed on as "no value": added to a sum it would turn the whole total into NaN,
        // and as 0 it could not be told from an invoice worth zero.
        const double v = valor.number(row);
        summary.add(filial.string(row), lancto.string(row),
                    std::isnan(v) ? std::nullopt : std::optional<double>(v));
    }
    return summary.text();
}
