#pragma once

#include "rotgeralbase/net/jsonwriter.h"
#include "rotgeralbase/net/rpcmessage.h"
#include "serversql.h"

#include <QString>
#include <vector>

// The remote data module Zeb08800.rdmCancelApurac: the calculations of a branch and client, their
// invoices, and the cancellation of a calculation. Every method checks all of its arguments
// before it touches the database; a refused call changes nothing.
class RdmCancelApurac
{
public:
    static const QString &moduleName(); // "Zeb08800.rdmCancelApurac"

    explicit RdmCancelApurac(ServerSql &sql) : m_sql(sql) {}

    static bool hasMethod(const QString &name);

    struct Call
    {
        const std::vector<Rpc::Arg> &args;
        QString peer; // who asked, for the audit
        std::vector<QString> byRef; // what is left in the by-reference arguments
        QString logNote; // a line for the log, without secrets
    };

    // Runs `method`, writing its value into `writer`. Raises RpcFailure for arguments it
    // refuses, ServerDbError when the database fails.
    void invoke(const QString &method, Call &call, JsonWriter &writer);

    // Field layouts of the two packets.
    static const std::vector<ColumnDef> &ctrlApurFatFields();
    static const std::vector<ColumnDef> &notasApuradasFields();

private:
    void VdCtrlApurFat(Call &call, JsonWriter &writer);
    void GetCtrlApurFat(Call &call, JsonWriter &writer);
    void GetNotasApur(Call &call, JsonWriter &writer);
    void CancelaApurac(Call &call, JsonWriter &writer);

    ServerSql &m_sql;
};
