#include "rdmcancelapurac.h"

#include "workprogress.h"

#include "rotgeralbase/db/writetransaction.h"
#include "rotgeralbase/net/listsummary.h"
#include "rpcfailure.h"

#include <QDateTime>
#include <QThread>

namespace {

using Rpc::ArgKind;

struct ParamSpec
{
    const char *name;
    ArgKind kind;
    int maxLength; // texts only
};

const ParamSpec kCdFilial{"CdFilial", ArgKind::Text, 4};
const ParamSpec kCdCliente{"CdCliente", ArgKind::Text, 21};
const ParamSpec kCdCia{"CdCia", ArgKind::Text, 4};
const ParamSpec kIdNacCia{"IdNacCia", ArgKind::Text, 1};
const ParamSpec kNrApuracao{"NrApuracao", ArgKind::Text, 10};
const ParamSpec kDtIni{"DtIni", ArgKind::Date, 0};
const ParamSpec kDtFim{"DtFim", ArgKind::Date, 0};
const ParamSpec kNrApuracaoRef{"NrApuracao", ArgKind::TextRef, 10};
const ParamSpec kIdTodosRef{"IdTodos", ArgKind::TextRef, 1};
// The longest text InvoiceListSummary::isWellFormed takes: 18 + 1 + 19 + 1 + 64.
const ParamSpec kResumoNotas{"ResumoNotas", ArgKind::Text, 103};

const char *kindText(ArgKind kind)
{
    switch (kind) {
    case ArgKind::Text:
        return "um texto ({\"text\": ...})";
    case ArgKind::Date:
        return "uma data ({\"date\": ...})";
    case ArgKind::TextRef:
        return "um texto por referência ({\"byref\": ...})";
    }
    return "";
}

[[noreturn]] void refuse(const QString &message)
{
    throw RpcFailure(Rpc::InvalidParams, message);
}

// `lastOptional`: the last of `specs` may be left out.
void checkArgs(const char *method, const std::vector<Rpc::Arg> &args,
               std::initializer_list<ParamSpec> specs, bool lastOptional = false)
{
    if (lastOptional && args.size() + 1 != specs.size() && args.size() != specs.size())
        refuse(QStringLiteral("%1 espera %2 ou %3 parâmetros; foram enviados %4.")
                   .arg(QLatin1String(method))
                   .arg(specs.size() - 1)
                   .arg(specs.size())
                   .arg(args.size()));
    if (!lastOptional && args.size() != specs.size())
        refuse(QStringLiteral("%1 espera %2 parâmetros; foram enviados %3.")
                   .arg(QLatin1String(method))
                   .arg(specs.size())
                   .arg(args.size()));
    int position = 0;
    for (const ParamSpec &spec : specs) {
        if (std::size_t(position) == args.size())
            break;
        const Rpc::Arg &arg = args[std::size_t(position++)];
        if (arg.kind != spec.kind)
            refuse(QStringLiteral("Parâmetro %1 (%2) deve ser %3.")
                       .arg(position)
                       .arg(QLatin1String(spec.name), QString::fromUtf8(kindText(spec.kind))));
        if (spec.kind != ArgKind::Date && arg.text.size() > spec.maxLength)
            refuse(QStringLiteral("Parâmetro %1 (%2) com %3 caracteres; o máximo é %4.")
                       .arg(position)
                       .arg(QLatin1String(spec.name))
                       .arg(arg.text.size())
                       .arg(spec.maxLength));
        // No code holds one, and PostgreSQL takes no text that does: refused alike everywhere.
        if (spec.kind != ArgKind::Date && arg.text.contains(QChar(0)))
            refuse(QStringLiteral("Parâmetro %1 (%2) contém o caractere nulo (U+0000).")
                       .arg(position)
                       .arg(QLatin1String(spec.name)));
    }
}

QString dayText(QDate day)
{
    return day.toString(QStringLiteral("dd/MM/yyyy"));
}

// The period and the calculation pair of GetNotasApur and CancelaApurac, checked.
struct Selection
{
    QString branch;
    QString client;
    QDate first;
    QDate last;
    QString number;
    bool one = false; // "N": only the calculation `number`
};

Selection selectionOf(const Rpc::Arg &branch, const Rpc::Arg &client, const Rpc::Arg &start,
                      const Rpc::Arg &end, const Rpc::Arg &number, const Rpc::Arg &all)
{
    Selection s;
    s.branch = branch.text;
    s.client = client.text;
    s.first = DateTimeValue::toDate(start.date);
    s.last = DateTimeValue::toDate(end.date);
    if (s.first > s.last)
        refuse(QStringLiteral("A data inicial (%1) é posterior à data final (%2).")
                   .arg(dayText(s.first), dayText(s.last)));
    if (all.text == QLatin1String("T")) {
        if (!number.text.trimmed().isEmpty())
            refuse(QStringLiteral("Com IdTodos \"T\" (todas as apurações) o número da apuração "
                                  "deve ir vazio."));
    } else if (all.text == QLatin1String("N")) {
        if (number.text.trimmed().isEmpty())
            refuse(QStringLiteral("Com IdTodos \"N\" o número da apuração deve ser informado."));
        s.one = true;
        s.number = number.text;
    } else {
        refuse(QStringLiteral("IdTodos deve ser \"T\" (todas as apurações) ou \"N\" (só a "
                              "apuração informada)."));
    }
    return s;
}

// The invoices a selection names: those of the branch's and client's active calculations
// (the one numbered for "N") dated within the period, whole days included. GetNotasApur lists
// exactly these and CancelaApurac deletes exactly these, so both use this one condition.
class InvoiceSet
{
public:
    // Above this many calculations the list is asked of the database instead of written out.
    static constexpr int kMaxListed = 200;

    InvoiceSet(ServerSql &sql, const Selection &s)
    {
        // The active calculations are a short list, read once: checking each invoice's
        // calculation in the database instead costs more than the rest of the work together.
        QString calculations
            = QStringLiteral("SELECT NRAPURACFAT FROM CTRLAPURFAT WHERE CDFILIAL = :CDFILIAL"
                             " AND CDCLIENTE = :CDCLIENTE AND IDSITUACAO = 'A'");
        SqlParams keys
            = {{QStringLiteral(":CDFILIAL"), s.branch}, {QStringLiteral(":CDCLIENTE"), s.client}};
        if (s.one) {
            calculations += QStringLiteral(" AND NRAPURACFAT = :NRAPURACFAT");
            keys.push_back({QStringLiteral(":NRAPURACFAT"), s.number});
        }
        m_params = {
            {QStringLiteral(":CDFILIAL"), s.branch},
            {QStringLiteral(":CDCLIENTE"), s.client},
        };
        for (auto &param : sql.periodParams(s.first, s.last))
            m_params.push_back(std::move(param));
        const QString key = QStringLiteral("NOTAAPURADA.CDFILIAL = :CDFILIAL"
                                           " AND NOTAAPURADA.CDCLIENTE = :CDCLIENTE AND ")
            + QLatin1String(sql.dialect().periodCondition);
        const std::vector<QVariant> active = sql.firstColumn(calculations, keys);
        m_empty = active.empty();
        const bool listed = int(active.size()) <= kMaxListed;
        if (listed && !m_empty && sql.dialect().kind() == DbKind::Firebird) {
            // Firebird weighs its indexes by their statistics, as fresh as when they were last
            // computed: on a database made empty and loaded since, an empty table's. With
            // those, two calculations or more in a list apart from the branch, client and period
            // had it walk all the client's invoices (in number order, or every one of those
            // calculations) to find a few: a short list beside a big calculation of another
            // month cost as much as the big one, and so did its cancellation. Each calculation
            // written with the whole key of its index, the rows are the same, and Firebird reads
            // each calculation's within the period from IX_NOTAAPURADA_APURAC whatever its
            // statistics say.
            for (std::size_t i = 0; i < active.size(); ++i) {
                const QString name = QStringLiteral(":APUR%1").arg(i);
                m_condition += (i ? QStringLiteral(" OR (") : QStringLiteral("((")) + key
                    + QStringLiteral(" AND NOTAAPURADA.NRAPURACFAT = ") + name + QLatin1Char(')');
                m_params.push_back({name, active[i].toString()});
            }
            m_condition += QLatin1Char(')');
            return;
        }
        m_condition = key + QStringLiteral(" AND NOTAAPURADA.NRAPURACFAT IN (");
        if (listed) {
            for (std::size_t i = 0; i < active.size(); ++i) {
                const QString name = QStringLiteral(":APUR%1").arg(i);
                m_condition += (i ? QStringLiteral(", ") : QString()) + name;
                m_params.push_back({name, active[i].toString()});
            }
            if (m_empty)
                m_condition += QStringLiteral("NULL");
        } else {
            m_condition
                += QString(calculations)
                       .replace(QLatin1String(":CDFILIAL"), QLatin1String(":CDFILIALAPUR"))
                       .replace(QLatin1String(":CDCLIENTE"), QLatin1String(":CDCLIENTEAPUR"))
                       .replace(QLatin1String(":NRAPURACFAT"), QLatin1String(":NRAPURACFATAPUR"));
            m_params.push_back({QStringLiteral(":CDFILIALAPUR"), s.branch});
            m_params.push_back({QStringLiteral(":CDCLIENTEAPUR"), s.client});
            if (s.one)
                m_params.push_back({QStringLiteral(":NRAPURACFATAPUR"), s.number});
        }
        m_condition += QLatin1Char(')');
    }

    bool empty() const { return m_empty; } // no active calculation: no invoice
    const QString &condition() const { return m_condition; }
    const SqlParams &params() const { return m_params; }

private:
    QString m_condition;
    SqlParams m_params;
    bool m_empty = true;
};

const char kInvoiceColumns[] = "CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID, IDSTATUS,"
                               " IDSTATUSNFE, NRAPURACFAT, CDCLIENTE";

void writeText(JsonWriter &writer, const QString &text)
{
    writer.beginObject();
    writer.key("text");
    writer.string(text);
    writer.endObject();
}

} // namespace

const QString &RdmCancelApurac::moduleName()
{
    static const QString name = QStringLiteral("Zeb08800.rdmCancelApurac");
    return name;
}

bool RdmCancelApurac::hasMethod(const QString &name)
{
    return name == QLatin1String("VdCtrlApurFat") || name == QLatin1String("GetCtrlApurFat")
        || name == QLatin1String("GetNotasApur") || name == QLatin1String("CancelaApurac");
}

const std::vector<ColumnDef> &RdmCancelApurac::ctrlApurFatFields()
{
    static const std::vector<ColumnDef> fields = {
        {QStringLiteral("NRAPURACFAT"), FieldKind::String, 10},
        {QStringLiteral("CDFILIAL"), FieldKind::String, 4},
        {QStringLiteral("DTINIAPURAC"), FieldKind::DateTime, 0},
        {QStringLiteral("DTFIMAPURAC"), FieldKind::DateTime, 0},
        {QStringLiteral("CDCLIENTE"), FieldKind::String, 21},
        {QStringLiteral("CDFILIAPUR"), FieldKind::String, 4},
    };
    return fields;
}

const std::vector<ColumnDef> &RdmCancelApurac::notasApuradasFields()
{
    static const std::vector<ColumnDef> fields = {
        {QStringLiteral("CDFILIAL"), FieldKind::String, 4},
        {QStringLiteral("NRLANCTONF"), FieldKind::String, 10},
        {QStringLiteral("VRNOTAFISC"), FieldKind::Float, 0},
        {QStringLiteral("DTENTRSAID"), FieldKind::DateTime, 0},
        {QStringLiteral("IDSTATUS"), FieldKind::String, 1},
        {QStringLiteral("IDSTATUSNFE"), FieldKind::String, 1},
        {QStringLiteral("NRAPURACFAT"), FieldKind::String, 10},
    };
    return fields;
}

void RdmCancelApurac::invoke(const QString &method, Call &call, JsonWriter &writer)
{
    if (method == QLatin1String("VdCtrlApurFat"))
        VdCtrlApurFat(call, writer);
    else if (method == QLatin1String("GetCtrlApurFat"))
        GetCtrlApurFat(call, writer);
    else if (method == QLatin1String("GetNotasApur"))
        GetNotasApur(call, writer);
    else if (method == QLatin1String("CancelaApurac"))
        CancelaApurac(call, writer);
    else
        throw RpcFailure(
            Rpc::MethodNotFound,
            QStringLiteral("O módulo %1 não tem o método %2.").arg(moduleName(), method));
}

void RdmCancelApurac::VdCtrlApurFat(Call &call, JsonWriter &writer)
{
    checkArgs("VdCtrlApurFat", call.args, {kCdFilial, kCdCliente, kNrApuracao});
    writer.beginObject();
    writer.key("packet");
    m_sql.writePacket(writer, ctrlApurFatFields(),
                      QStringLiteral("SELECT NRAPURACFAT, CDFILIAL, %1, %2, CDCLIENTE, CDFILIAPUR"
                                     " FROM CTRLAPURFAT WHERE CDFILIAL = :CDFILIAL"
                                     " AND CDCLIENTE = :CDCLIENTE AND NRAPURACFAT = :NRAPURACFAT"
                                     " AND IDSITUACAO = 'A'")
                          .arg(m_sql.dateColumn("DTINIAPURAC"), m_sql.dateColumn("DTFIMAPURAC")),
                      {{QStringLiteral(":CDFILIAL"), call.args[0].text},
                       {QStringLiteral(":CDCLIENTE"), call.args[1].text},
                       {QStringLiteral(":NRAPURACFAT"), call.args[2].text}});
    writer.endObject();
}

void RdmCancelApurac::GetCtrlApurFat(Call &call, JsonWriter &writer)
{
    checkArgs("GetCtrlApurFat", call.args, {kCdFilial, kCdCliente});
    writer.beginObject();
    writer.key("packet");
    m_sql.writePacket(writer, ctrlApurFatFields(),
                      QStringLiteral("SELECT NRAPURACFAT, CDFILIAL, %1, %2, CDCLIENTE, CDFILIAPUR"
                                     " FROM CTRLAPURFAT WHERE CDFILIAL = :CDFILIAL"
                                     " AND CDCLIENTE = :CDCLIENTE AND IDSITUACAO = 'A'"
                                     " ORDER BY NRAPURACFAT")
                          .arg(m_sql.dateColumn("DTINIAPURAC"), m_sql.dateColumn("DTFIMAPURAC")),
                      {{QStringLiteral(":CDFILIAL"), call.args[0].text},
                       {QStringLiteral(":CDCLIENTE"), call.args[1].text}});
    writer.endObject();
}

namespace {

// SQLite, with no statistics to go by, walks the client's invoices in number order for every
// list, reading the period of each: a list of a few invoices then costs as much as the client's
// biggest calculation. The invoices in the period are counted first in the index that holds
// it (index entries only, and no more than make a long list), and a short list is read from
// that index and sorted, a long one in number order as before. The condition is the same
// either way: only the order of the work changes. Nothing is hinted on a database that lacks
// either index.
QString listIndexHint(ServerSql &sql, const InvoiceSet &invoices)
{
    static constexpr qint64 kLongList = 20000;
    if (sql.dialect().kind() != DbKind::SQLite
        || sql.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'"
                                     " AND name IN ('IX_NOTAAPURADA_PERIODO',"
                                     " 'IX_NOTAAPURADA_CLIENTE')"))
                .toLongLong()
            != 2)
        return QString();
    const qint64 rows
        = sql.scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM NOTAAPURADA INDEXED BY"
                                    " IX_NOTAAPURADA_PERIODO WHERE ")
                         + invoices.condition() + QStringLiteral(" LIMIT %1)").arg(kLongList),
                     invoices.params())
              .toLongLong();
    return rows < kLongList ? QStringLiteral(" INDEXED BY IX_NOTAAPURADA_PERIODO")
                            : QStringLiteral(" INDEXED BY IX_NOTAAPURADA_CLIENTE");
}

} // namespace

void RdmCancelApurac::GetNotasApur(Call &call, JsonWriter &writer)
{
    const std::vector<Rpc::Arg> &a = call.args;
    checkArgs("GetNotasApur", a,
              {kCdFilial, kCdCliente, kDtIni, kDtFim, kNrApuracaoRef, kIdTodosRef});
    const Selection selection = selectionOf(a[0], a[1], a[2], a[3], a[4], a[5]);
    const InvoiceSet invoices(m_sql, selection);
    writer.beginObject();
    writer.key("packet");
    if (invoices.empty()) {
        PacketWriter(writer, notasApuradasFields()).finish();
    } else {
        m_sql.writePacket(writer, notasApuradasFields(),
                          QStringLiteral("SELECT CDFILIAL, NRLANCTONF, VRNOTAFISC, %1, IDSTATUS,"
                                         " IDSTATUSNFE, NRAPURACFAT FROM NOTAAPURADA")
                                  .arg(m_sql.dateColumn("DTENTRSAID"))
                              + listIndexHint(m_sql, invoices) + QStringLiteral(" WHERE ")
                              + invoices.condition()
                              + QStringLiteral(" ORDER BY NOTAAPURADA.NRLANCTONF"),
                          invoices.params());
    }
    writer.endObject();
    call.byRef = {a[4].text, a[5].text};
}

namespace {

int fieldSize(const std::vector<ColumnDef> &fields, const char *name)
{
    for (const ColumnDef &field : fields) {
        if (field.name == QLatin1String(name))
            return field.size;
    }
    return 0;
}

// One try at a cancellation, in its own transaction; the text to answer. `listed`: the summary
// of the list the screen showed, or null.
QString cancelIn(ServerSql &sql, RdmCancelApurac::Call &call, const Selection &selection,
                 const QString *listed)
{
    const std::vector<Rpc::Arg> &a = call.args;
    // Another process's writer (a second server, zeb-db restore) is waited for as long as the
    // request may still wait; this server's own writers come one at a time.
    WriteTransaction transaction(sql.database(), sql.dialect().kind(), sql.writeDeadline());
    const InvoiceSet invoices(sql, selection);
    const QString &condition = invoices.condition();
    const SqlParams &params = invoices.params();
    // Checked again here, inside the transaction that deletes: what the screen saw may be old.
    // With the list's summary, its rows are read once for both.
    const QString blockedFlag = QStringLiteral("CASE WHEN ")
        + QLatin1String(sql.dialect().blockedRule) + QStringLiteral(" THEN 1 ELSE 0 END");
    qint64 count = 0, blocked = 0;
    double total = 0;
    QStringList calculations; // those the invoices belong to
    std::optional<InvoiceListSummary> summary;
    // The rows are read as the list reads them: a long list from the index that holds every
    // column it reads, in number order, which is also the order the summary and the archive's
    // key want.
    const QString hint = listIndexHint(sql, invoices);
    if (listed) {
        // Keys as the list sent them: a stored key longer than its field is cut there, so
        // two rows may read alike; both are listed, counted and deleted all the same.
        summary.emplace();
        ServerSql::ListTotals totals;
        sql.summarize(*summary,
                      QStringLiteral("SELECT CDFILIAL, NRLANCTONF, VRNOTAFISC, ") + blockedFlag
                          + QStringLiteral(", NRAPURACFAT FROM NOTAAPURADA") + hint
                          + QStringLiteral(" WHERE ") + condition,
                      params, fieldSize(RdmCancelApurac::notasApuradasFields(), "CDFILIAL"),
                      fieldSize(RdmCancelApurac::notasApuradasFields(), "NRLANCTONF"), &totals);
        count = totals.count;
        total = totals.total;
        blocked = totals.blocked;
        calculations = std::move(totals.calculations);
    } else {
        for (const std::vector<QVariant> &totals :
             sql.rows(QStringLiteral("SELECT NRAPURACFAT, COUNT(*), SUM(VRNOTAFISC), SUM(")
                          + blockedFlag + QStringLiteral(") FROM NOTAAPURADA WHERE ") + condition
                          + QStringLiteral(" GROUP BY NRAPURACFAT"),
                      params)) {
            calculations.append(totals[0].toString());
            count += totals[1].toLongLong();
            total += totals[2].toDouble();
            blocked += totals[3].toLongLong();
        }
    }
    if (count == 0) {
        call.logNote = QStringLiteral("nada a cancelar");
        return QStringLiteral("Não há notas fiscais apuradas a cancelar para a filial, "
                              "o cliente e o período informados.");
    }
    if (blocked > 0) {
        call.logNote = QStringLiteral("recusado: %1 nota(s) bloqueada(s)").arg(blocked);
        return QStringLiteral("Cancelamento recusado: há nota(s) fiscal(is) emitida(s) "
                              "ou transmitida(s) eletronicamente no período.");
    }
    // The list is compared last, so that every other answer is the one a call without it
    // gets. Its rows are those the statements below delete: SQLite holds the write lock since
    // BEGIN IMMEDIATE; on Firebird the transaction reads one snapshot, and a row another writer
    // changed since makes the delete fail with a conflict, whose next try reads the change.
    if (summary) {
        if (summary->text() != *listed) {
            call.logNote = QStringLiteral("recusado: as notas diferem da listagem");
            return QStringLiteral("As notas fiscais mudaram desde a listagem; nada foi "
                                  "cancelado. Liste as notas novamente antes de cancelar.");
        }
    }

    const qint64 audit = sql.scalar(sql.dialect().nextAuditNumber()).toLongLong();
    if (audit <= 0)
        throw ServerDbError(QStringLiteral("número de cancelamento inválido"));
    sql.exec(QStringLiteral("INSERT INTO CANCAPURAC (NRCANCAPUR, DTCANCAPUR, NMORIGEM, CDFILIAL,"
                            " CDCLIENTE, CDCIA, IDNACCIA, DTINIAPURAC, DTFIMAPURAC, NRAPURACFAT,"
                            " IDTODOS, QTNOTAS, VRTOTALNOTAS) VALUES (:NRCANCAPUR, :DTCANCAPUR,"
                            " :NMORIGEM, :CDFILIAL, :CDCLIENTE, :CDCIA, :IDNACCIA, :DTINI,"
                            " :DTFIM, :NRAPURACFAT, :IDTODOS, :QTNOTAS, :VRTOTALNOTAS)"),
             {{QStringLiteral(":NRCANCAPUR"), audit},
              {QStringLiteral(":DTCANCAPUR"),
               sql.dateParam(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch()))},
              {QStringLiteral(":NMORIGEM"), call.peer.left(80)},
              {QStringLiteral(":CDFILIAL"), selection.branch},
              {QStringLiteral(":CDCLIENTE"), selection.client},
              {QStringLiteral(":CDCIA"), a[2].text},
              {QStringLiteral(":IDNACCIA"), a[3].text},
              {QStringLiteral(":DTINI"), sql.dateParam(selection.first)},
              {QStringLiteral(":DTFIM"), sql.dateParam(selection.last)},
              {QStringLiteral(":NRAPURACFAT"), a[6].text},
              {QStringLiteral(":IDTODOS"), a[7].text},
              {QStringLiteral(":QTNOTAS"), count},
              {QStringLiteral(":VRTOTALNOTAS"), total}});

    SqlParams archiveParams = params;
    archiveParams.push_back({QStringLiteral(":NRCANCAPUR"), audit});
    // The two statements that take the time, each invoice counted as they go: the client
    // that asked sees how far the work has got.
    if (WorkProgress *progress = sql.progress())
        progress->begin(count);
    const qint64 archived = sql.execCounted(
        QStringLiteral("INSERT INTO NOTAAPURCANC (NRCANCAPUR, %1) SELECT CAST(:NRCANCAPUR AS "
                       "INTEGER), %1 FROM NOTAAPURADA%2 WHERE ")
            .arg(QLatin1String(kInvoiceColumns), hint),
        condition, archiveParams);
    const qint64 deleted
        = sql.execCounted(QStringLiteral("DELETE FROM NOTAAPURADA WHERE "), condition, params);
    if (archived != count || deleted != count)
        throw ServerDbError(QStringLiteral("as notas mudaram durante o cancelamento (%1 contadas, "
                                           "%2 arquivadas, %3 apagadas)")
                                .arg(count)
                                .arg(archived)
                                .arg(deleted));

    // A calculation that lost its last invoice is cancelled; one that still holds invoices
    // outside the period stays active.
    for (const QString &calculation : std::as_const(calculations)) {
        sql.exec(QStringLiteral("UPDATE CTRLAPURFAT SET IDSITUACAO = 'C' WHERE"
                                " CTRLAPURFAT.CDFILIAL = :CDFILIAL AND CTRLAPURFAT.CDCLIENTE ="
                                " :CDCLIENTE AND CTRLAPURFAT.NRAPURACFAT = :NRAPURACFAT"
                                " AND CTRLAPURFAT.IDSITUACAO = 'A' AND NOT EXISTS (SELECT 1 FROM"
                                " NOTAAPURADA N WHERE N.CDFILIAL = CTRLAPURFAT.CDFILIAL"
                                " AND N.CDCLIENTE = CTRLAPURFAT.CDCLIENTE"
                                " AND N.NRAPURACFAT = CTRLAPURFAT.NRAPURACFAT)"),
                 {{QStringLiteral(":CDFILIAL"), selection.branch},
                  {QStringLiteral(":CDCLIENTE"), selection.client},
                  {QStringLiteral(":NRAPURACFAT"), calculation}});
    }
    transaction.commit();
    call.logNote = QStringLiteral("cancelamento %1: %2 nota(s) apagada(s)").arg(audit).arg(count);
    return QStringLiteral("OK");
}

// The same, a failure of its transaction raised as the server's own: busy when another writer
// held the database past the request's deadline.
QString cancelOnce(ServerSql &sql, RdmCancelApurac::Call &call, const Selection &selection,
                   const QString *listed)
{
    try {
        return cancelIn(sql, call, selection, listed);
    } catch (const EWriteTransactionError &error) {
        throw ServerDbError(error.Detail(), error.Busy());
    }
}

} // namespace

void RdmCancelApurac::CancelaApurac(Call &call, JsonWriter &writer)
{
    const std::vector<Rpc::Arg> &a = call.args;
    checkArgs("CancelaApurac", a,
              {kCdFilial, kCdCliente, kCdCia, kIdNacCia, kDtIni, kDtFim, kNrApuracaoRef,
               kIdTodosRef, kResumoNotas},
              true);
    const Selection selection = selectionOf(a[0], a[1], a[4], a[5], a[6], a[7]);
    const QString *listed = a.size() > 8 ? &a[8].text : nullptr;
    if (listed && !InvoiceListSummary::isWellFormed(*listed))
        refuse(QStringLiteral("Parâmetro 9 (ResumoNotas) deve ser o resumo das notas listadas:"
                              " \"QUANTIDADE;CENTAVOS;SHA-256\", o SHA-256 em hexadecimal"
                              " minúsculo."));
    call.byRef = {a[6].text, a[7].text};

    // Two clients cancelling the same invoices at once: Firebird refuses the later one's
    // changes with an update conflict instead of making it wait. Undone, it is tried again and
    // then finds what the first one left (nothing, usually): the same answer SQLite gives.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        try {
            writeText(writer, cancelOnce(m_sql, call, selection, listed));
            return;
        } catch (const ServerDbError &error) {
            if (!error.conflict() || attempt == kAttempts)
                throw;
        }
        QThread::msleep(10 * attempt);
    }
}
