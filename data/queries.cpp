/*
 * Prepares the branch query and the company query for use on several database engines, without
 * opening them. Each set-up function first calls applySettings(), which ties the query to the
 * module's connections and closes it, then assigns one SQL text per dialect and finally declares
 * the fields. The texts and field tables are constants of this file, and the columns in a table
 * have to match those its query selects. Repeating a set-up writes the settings and texts again
 * but leaves existing fields alone.
 */
#include "queries.h"

#include "rotgeralbase/db/adoibquery.h"
#include "rotgeralbase/db/dtmdbgeral.h"

namespace {

// ---- qryFilial ------------------------------------------------------------------------------

const QStringList kFilialSQL = {
    QStringLiteral(""),
};

// With a null P_CDFILIAL the condition becomes CDFILIAL = CDFILIAL and every branch is listed;
// with '0001' only that branch is. The other two dialects follow the same rule.
const QStringList kFilialSQL_ORACLE = {
    QStringLiteral("SELECT CDFILIAL, NMFILIAL"),
    QStringLiteral("FROM FILIAL"),
    QStringLiteral("WHERE CDFILIAL = NVL(:P_CDFILIAL, CDFILIAL)"),
    QStringLiteral("ORDER BY CDFILIAL"),
    QStringLiteral(" "),
    QStringLiteral(" "),
};

const QStringList kFilialSQL_MSSQL = {
    QStringLiteral("SELECT CDFILIAL, NMFILIAL"),
    QStringLiteral("FROM FILIAL"),
    QStringLiteral("WHERE CDFILIAL = ISNULL(:P_CDFILIAL, CDFILIAL)"),
    QStringLiteral("ORDER BY CDFILIAL"),
};

// PARAM is called as a selectable procedure that hands the parameter back as a column, and NVLSTR
// is not an InterBase built-in, so the database must provide both. There is no join condition:
// PARAM must return exactly one row, or branches would be repeated or lost.
const QStringList kFilialSQL_IB = {
    QStringLiteral("SELECT CDFILIAL, NMFILIAL"),
    QStringLiteral("FROM FILIAL, PARAM(:P_CDFILIAL) P_CDFILIAL"),
    QStringLiteral("WHERE CDFILIAL = NVLSTR(P_CDFILIAL.PARAM, CDFILIAL)"),
    QStringLiteral("ORDER BY CDFILIAL"),
};

// ---- qryCia ---------------------------------------------------------------------------------

const QStringList kCiaSQL = {
    QStringLiteral("SELECT CO.CDCIA, CO.SGCIA, CO.NMCIA, C.DTULTFECH, CO.IDNACCIA, CO.CDCLIENTE,"),
    QStringLiteral("               C.IDPERCANAPUFUT, C.IDCALCPROXFAT"),
    QStringLiteral("FROM COMPANHIA CO, CIAFILI C"),
    QStringLiteral("WHERE (C.CDFILIAL = :P_CDFILIAL) AND"),
    QStringLiteral("      (C.CDCIA    = CO.CDCIA)    AND"),
    QStringLiteral("      (C.DTULTFECH IS NOT NULL)  AND"),
    QStringLiteral("      ((CO.SGCIA = :P_SGCIA) OR (:P_TODOS = 'T'))"),
    QStringLiteral("ORDER BY CO.SGCIA"),
    QStringLiteral(" "),
};

// Oracle and InterBase: the generic text without its last, blank line. No SQL Server text: the
// generic one is sent there.
const QStringList kCiaSQL_ORACLE = kCiaSQL.mid(0, 8);
// mid() counts list entries: 8 of the 9 are kept, up to ORDER BY. With one more line in the
// generic text, 8 would cut off ORDER BY. These copies must stay below kCiaSQL, since constants of
// one file are initialised in the order they are defined.
const QStringList kCiaSQL_IB = kCiaSQL.mid(0, 8);

// ---- field objects --------------------------------------------------------------------------

enum class FieldClass { String, DateTime };

struct FieldDef
{
    const char *name; // component name
    const char *column;
    FieldClass fieldClass;
    int size; // text size; 0 for a date-time
    const char *label; // null: the column name
    int width; // -1: the platform's default
    bool visible;
    bool required;
};

const FieldDef kFilialFields[] = {
    {"qryFilialCDFILIAL", "CDFILIAL", FieldClass::String, 4, "Código", 10, true, true},
    {"qryFilialNMFILIAL", "NMFILIAL", FieldClass::String, 30, "Nome", -1, true, false},
};

// Only the short name and the name are visible; the other columns are there for code to read.
// CDCIA is required although it is hidden.
const FieldDef kCiaFields[] = {
    {"qryCiaCDCIA", "CDCIA", FieldClass::String, 4, nullptr, -1, false, true},
    {"qryCiaSGCIA", "SGCIA", FieldClass::String, 5, "Sigla", 7, true, false},
    {"qryCiaNMCIA", "NMCIA", FieldClass::String, 50, "Nome", -1, true, false},
    {"qryCiaDTULTFECH", "DTULTFECH", FieldClass::DateTime, 0, nullptr, -1, false, false},
    {"qryCiaIDNACCIA", "IDNACCIA", FieldClass::String, 1, nullptr, -1, false, false},
    {"qryCiaCDCLIENTE", "CDCLIENTE", FieldClass::String, 21, nullptr, -1, false, false},
    {"qryCiaIDPERCANAPUFUT", "IDPERCANAPUFUT", FieldClass::String, 1, nullptr, -1, false, false},
    {"qryCiaIDCALCPROXFAT", "IDCALCPROXFAT", FieldClass::String, 1, nullptr, -1, false, false},
};

// N is deduced from the array, so a row added to a table is declared without any count to update.
template<std::size_t N>
void declareFields(TADOIBQuery *q, const FieldDef (&defs)[N])
{
    TDataSet *dataSet = q->Query();
    if (!dataSet->Fields().empty())
        return; // declared already: a second set-up must not double them
    for (const FieldDef &d : defs) {
        const QString name = QString::fromUtf8(d.name);
        const QString column = QString::fromUtf8(d.column);
        TField *field = nullptr;
        if (d.fieldClass == FieldClass::DateTime)
            field = dataSet->AddField<TADOIBDateTimeField>(name, column);
        else
            field = dataSet->AddField<TADOIBStringField>(name, column, d.size);
        if (d.label)
            field->setDisplayLabel(QString::fromUtf8(d.label));
        // A negative width leaves the field's own default, as for NMFILIAL; CDFILIAL gets 10
        // although its text size is 4.
        if (d.width >= 0)
            field->setDisplayWidth(d.width);
        field->setVisible(d.visible);
        field->setRequired(d.required);
    }
}

// The settings both queries carry.
void applySettings(TADOIBQuery *q, TdtmDBGeral *module, const QString &dataSource)
{
    // Without a module the shared one is used. The query keeps pointers to the module's members,
    // so the module has to outlive it.
    if (!module)
        module = dtmDBGeral();
    q->ADOConnection = &module->adcGeral;
    q->DataBase = &module->dtbGeral;
    q->Transaction = &module->ibtGeral;
    q->ADOLockType = ltReadOnly;
    q->ADOCursorLocation = clUseClient;
    // ADO supports only static cursors on the client side, so with clUseClient it opens a static
    // one despite this request.
    q->ADOCursorType = ctKeyset;
    q->ADOCacheSize = 1;
    // Zero means no limit in ADO.
    q->ADOMaxRecords = 0;
    q->ADOMarshalOptions = moMarshalAll;
    q->ADOExecuteOptions = {};
    q->ParamCheck = true;
    q->AutoCalcFields = true;
    q->ADOEnableBCD = false;
    q->ADOPrepared = false;
    q->ADOFiltered = false;
    q->CachedUpdates = false;
    q->ObjectView = false;
    q->DataSource = dataSource;
    // Leaves the query closed, so that the caller's texts and fields are not set on an open one.
    q->Close();
}

} // namespace

void SetupQryFilial(TADOIBQuery *qryFilial, TdtmDBGeral *module)
{
    applySettings(qryFilial, module, QStringLiteral("dtsFilial"));
    qryFilial->SQL = kFilialSQL;
    qryFilial->SQL_ORACLE = kFilialSQL_ORACLE;
    qryFilial->SQL_MSSQL = kFilialSQL_MSSQL;
    qryFilial->SQL_IB = kFilialSQL_IB;
    declareFields(qryFilial, kFilialFields);
}

// Besides P_CDFILIAL the caller has to supply P_SGCIA and P_TODOS: 'T' in P_TODOS lists all the
// branch's companies, another value only the one whose SGCIA matches. Companies with a null
// DTULTFECH are left out either way.
void SetupQryCia(TADOIBQuery *qryCia, TdtmDBGeral *module)
{
    applySettings(qryCia, module, QStringLiteral("dtsCia"));
    qryCia->SQL = kCiaSQL;
    qryCia->SQL_ORACLE = kCiaSQL_ORACLE;
    qryCia->SQL_MSSQL = {};
    qryCia->SQL_IB = kCiaSQL_IB;
    declareFields(qryCia, kCiaFields);
}
