#pragma once

// The screen's side of the application server: the connection's settings and the layouts of the
// two data sets its methods fill.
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

// The name of the server's database that prefixes the Origin of cdsCtrlApurFatCDCLIENTE.
inline constexpr const char *kServerDatabaseName = "ZEBSERVER";
