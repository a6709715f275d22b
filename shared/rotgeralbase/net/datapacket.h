#pragma once

#include "jsonwriter.h"
#include "rotgeralbase/base/datatable.h"

#include <QByteArray>
#include <optional>
#include <vector>

// A data packet as it travels: the field definitions, then the rows as arrays in field order.
//   {"fields":[{"name":"CDFILIAL","type":"string","size":4},{"name":"VRNOTAFISC","type":"float"}],
//    "rows":[["0001",150.25],["0001",null]]}
// A text cell is a JSON string of at most `size` characters, a float or date-time cell a JSON
// number (a date-time counts days since 30 December 1899), any cell may be null.

// Where the rows of a long packet go ahead of the answer that ends it, a part at a time, each
// part a line of its own that holds a packet with the same fields (docs/protocol.md, Parts):
// the client decodes the rows while the rest are read from the database.
class PacketStream
{
public:
    virtual ~PacketStream() = default;
    // Frame the packet of a part into its line (closePart ends the line).
    virtual void openPart(JsonWriter &writer) = 0;
    virtual void closePart(JsonWriter &writer) = 0;
    // A whole line, newline included.
    virtual void send(QByteArray line) = 0;
};

// Writes a packet cell by cell, so that rows go from their source to the wire with no copy in
// between. Cells must come in field order, with the field's type.
// With a stream, once the rows written reach kPartBytes they leave as a part, and so on; the
// packet written to `writer` then keeps only the fields, and its rows are the parts'. A short
// packet is written as it would be without a stream.
class PacketWriter
{
public:
    static constexpr qsizetype kPartBytes = 256 * 1024;

    PacketWriter(JsonWriter &writer, const std::vector<ColumnDef> &fields,
                 PacketStream *stream = nullptr);

    void beginRow()
    {
        if (m_parting && !m_part)
            startPart();
        m_out->beginArray();
    }
    void endRow()
    {
        m_out->endArray();
        if (m_stream)
            partDue();
    }
    void cellNull() { m_out->null(); }
    void cellText(QStringView text) { m_out->string(text); }
    void cellUtf8(const char *data, qsizetype length) { m_out->stringUtf8(data, length); }
    void cellNumber(double value) { m_out->number(value); } // NaN writes null

    void finish(); // closes the rows and the packet

private:
    static void writeHead(JsonWriter &writer, const std::vector<ColumnDef> &fields);
    void partDue();
    void startPart();
    void sendPart();

    JsonWriter &m_writer;
    JsonWriter *m_out; // where the rows go: `writer`, or the part under way
    PacketStream *m_stream;
    std::vector<ColumnDef> m_fields;
    qsizetype m_rowsStart = 0; // in the writer under way, where its rows begin
    bool m_parting = false; // rows go in parts
    QByteArray m_partLine;
    std::optional<JsonWriter> m_part;
};

void writePacket(JsonWriter &writer, const DataTable &table, PacketStream *stream = nullptr);
QByteArray encodePacket(const DataTable &table);

// Reads a packet from its JSON text (no surrounding message). Raises EPacketError, with a
// Portuguese message, for a packet that is not well formed.
DataTablePtr decodePacket(const QByteArray &json);
