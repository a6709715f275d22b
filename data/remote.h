#pragma once

// The screen's side of the application server: the connection's settings and the layouts of the
// two data sets its methods fill, and the rule that keeps a calculation from being cancelled.
#include <QChar>
#include <QString>

class TClientDataSet;
class TNetConnection;

// "Zeb08800.rdmCancelApurac" on the local machine; a failed connect raises nothing. Host and port
// are set again before every connect by the screen's BeforeConnect handler.
void SetupNetCancelApurac(TNetConnection *netCancelApurac);

// The calculations: NRAPURACFAT, CDFILIAL, DTINIAPURAC, DTFIMAPURAC, CDCLIENTE, CDFILIAPUR.
void SetupCdsCtrlApurFat(TClientDataSet *cdsCtrlApurFat);

// The calculated invoices: CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID, IDSTATUS, IDSTATUSNFE,
// NRAPURACFAT.
void SetupCdsNotasApuradas(TClientDataSet *cdsNotasApuradas);

// An invoice already issued ('A', 'E') or transmitted electronically ('A', 'D', 'T') blocks the
// cancellation of its calculation; an empty status blocks nothing. Without branches: the statuses
// of a long list come in no order a predictor could follow.
inline bool NotaBloqueadaStatus(QChar IdStatus, QChar IdStatusNfe)
{
    return (IdStatus == u'A') | (IdStatus == u'E') | (IdStatusNfe == u'A') | (IdStatusNfe == u'D')
        | (IdStatusNfe == u'T');
}

// Whether any invoice of cdsNotasApuradas is blocked. Every row is read, and the cursor is left on
// the last one with Eof set, where a walk from First to Eof leaves it; the views see one move,
// at once or when their updates resume. Raises EDatabaseError on a closed data set.
bool AlgumaNotaBloqueada(TClientDataSet *cdsNotasApuradas);

// The summary of every invoice cdsNotasApuradas holds (InvoiceListSummary's text), sent with a
// cancellation so that the server deletes nothing unless it would delete exactly these.
QString ResumoNotas(const TClientDataSet *cdsNotasApuradas);

// The name of the server's database that prefixes the Origin of cdsCtrlApurFatCDCLIENTE.
inline constexpr const char *kServerDatabaseName = "ZEBSERVER";
