#pragma once

class TADOIBQuery;
class TdtmDBGeral;

// The screen's two reference queries, configured as the form declares them: texts for each
// database, parameters, field objects and settings. `module` is the shared database module
// whose connection they use (the host's dtmDBGeral() when null).

// qryFilial: the branches, all of them for a null P_CDFILIAL, else the one with that code; in
// order of code. Shown through dtsFilial.
void SetupQryFilial(TADOIBQuery *qryFilial, TdtmDBGeral *module = nullptr);

// qryCia: the companies linked to branch P_CDFILIAL that have a last closing date, all of them
// when P_TODOS is "T", else the one with acronym P_SGCIA; in order of acronym. Shown through
// dtsCia. Its current record is the selected company.
void SetupQryCia(TADOIBQuery *qryCia, TdtmDBGeral *module = nullptr);
