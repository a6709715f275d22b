// Data packets as they come in an answer, through the decoder and into the screen's two client
// data sets, every field of every row read as the grid reads it. A packet the decoder accepts
// must come back the same after being encoded again.
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/data/dataset.h"
#include "rotgeralbase/net/datapacket.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fault(const char *what, const QByteArray &json)
{
    std::fprintf(stderr, "fuzz_packet: %s\npacket: %s\n", what, json.left(400).constData());
    std::abort();
}

// The layouts of the calculations and invoices data sets, as docs/protocol.md lists them.
void declareCalculations(TClientDataSet &cds)
{
    cds.AddField<TStringField>(QStringLiteral("a"), QStringLiteral("NRAPURACFAT"), 10);
    cds.AddField<TStringField>(QStringLiteral("b"), QStringLiteral("CDFILIAL"), 4);
    cds.AddField<TDateTimeField>(QStringLiteral("c"), QStringLiteral("DTINIAPURAC"));
    cds.AddField<TDateTimeField>(QStringLiteral("d"), QStringLiteral("DTFIMAPURAC"));
    cds.AddField<TStringField>(QStringLiteral("e"), QStringLiteral("CDCLIENTE"), 21);
    cds.AddField<TStringField>(QStringLiteral("f"), QStringLiteral("CDFILIAPUR"), 4);
}

void declareInvoices(TClientDataSet &cds)
{
    cds.AddField<TStringField>(QStringLiteral("a"), QStringLiteral("CDFILIAL"), 4);
    cds.AddField<TStringField>(QStringLiteral("b"), QStringLiteral("NRLANCTONF"), 10);
    cds.AddField<TFloatField>(QStringLiteral("c"), QStringLiteral("VRNOTAFISC"))->setCurrency(true);
    cds.AddField<TDateTimeField>(QStringLiteral("d"), QStringLiteral("DTENTRSAID"));
    cds.AddField<TStringField>(QStringLiteral("e"), QStringLiteral("IDSTATUS"), 1);
    cds.AddField<TStringField>(QStringLiteral("f"), QStringLiteral("IDSTATUSNFE"), 1);
    cds.AddField<TStringField>(QStringLiteral("g"), QStringLiteral("NRAPURACFAT"), 10);
}

// Reads every field of every row the way the grid and the screen do.
qsizetype readAll(TClientDataSet &cds)
{
    qsizetype characters = 0;
    for (cds.First(); !cds.Eof(); cds.Next()) {
        for (const auto &field : cds.Fields()) {
            characters += field->DisplayText().size() + field->AsString().size();
            if (field->DataType() != TFieldType::ftString)
                characters += field->AsFloat() != 0;
            (void)field->FirstChar();
        }
    }
    return characters;
}

void load(TClientDataSet &cds, const DataTablePtr &table, const QByteArray &json)
{
    try {
        cds.SetData(table);
    } catch (const EPacketError &) {
        if (cds.Active() && cds.table() == table.get())
            fault("a refused packet was loaded all the same", json);
        return;
    }
    if (cds.RecordCount() != table->rowCount())
        fault("the data set does not hold every row of the packet", json);
    readAll(cds);
}

// A second reading of the rows by Qt's own JSON parser: every text and number the decoder
// kept must be the one the packet carried. Only for packets both parsers read alike (one
// "rows" member; Qt keeps the last of repeated keys).
void compareWithQt(const DataTable &table, const QByteArray &json)
{
    // Without fields a table holds no rows at all, whatever the packet lists.
    if (json.count("\"rows\"") != 1 || table.columnCount() == 0)
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonArray rows = document.object().value(QLatin1String("rows")).toArray();
    if (rows.size() != table.rowCount())
        fault("Qt reads another count of rows", json);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QJsonArray cells = rows.at(r).toArray();
        for (int c = 0; c < table.columnCount(); ++c) {
            const QJsonValue cell = cells.at(c);
            const DataColumn &column = table.column(c);
            if (cell.isNull() != column.isNull(r))
                fault("a null cell was lost or made up", json);
            if (cell.isString() && cell.toString() != column.string(r))
                fault("a text cell was altered", json);
            if (cell.isDouble() && cell.toDouble() != column.number(r))
                fault("a number cell was altered", json);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    DataTablePtr table;
    try {
        table = decodePacket(json);
    } catch (const EPacketError &) {
        return 0;
    }
    if (!table)
        fault("a packet decoded to nothing", json);
    QString why;
    if (!table->checkConsistent(&why))
        fault("the decoded columns hold different row counts", json);

    compareWithQt(*table, json);

    const QByteArray again = encodePacket(*table);
    DataTablePtr copy;
    try {
        copy = decodePacket(again);
    } catch (const EPacketError &) {
        fault("a packet encoded by the writer was refused", json);
    }
    if (encodePacket(*copy) != again)
        fault("the packet changed when encoded again", json);

    TClientDataSet calculations, invoices, free;
    declareCalculations(calculations);
    declareInvoices(invoices);
    load(calculations, table, json);
    load(invoices, table, json);
    load(free, table, json); // no declared field: one per column
    return 0;
}
