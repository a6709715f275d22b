#pragma once

#include "base/datatable.h"
#include "jsonwriter.h"

#include <QByteArray>
#include <vector>

// A data packet as it travels: the field definitions, then the rows as arrays in field order.
//   {"fields":[{"name":"CDFILIAL","type":"string","size":4},{"name":"VRNOTAFISC","type":"float"}],
//    "rows":[["0001",150.25],["0001",null]]}
// A text cell is a JSON string of at most `size` characters, a float or date-time cell a JSON
// number (a date-time counts days since 30 December 1899), any cell may be null.

// Writes a packet cell by cell, so that rows go from their source to the wire with no copy in
// between. Cells must come in field order, with the field's type.
class PacketWriter
{
public:
    PacketWriter(JsonWriter &writer, const std::vector<ColumnDef> &fields);

    void beginRow();
    void endRow();
    void cellNull();
    void cellText(QStringView text);
    void cellUtf8(const char *data, qsizetype length);
    void cellNumber(double value); // NaN writes null

    void finish(); // closes the rows and the packet

private:
    JsonWriter &m_writer;
};

void writePacket(JsonWriter &writer, const DataTable &table);
QByteArray encodePacket(const DataTable &table);

// Reads a packet from its JSON text (no surrounding message). Raises EPacketError, with a
// Portuguese message, for a packet that is not well formed.
DataTablePtr decodePacket(const QByteArray &json);
