/*
 * Converts a DataTable to the JSON of a data packet and back. Writing goes forward only:
 * PacketWriter opens the packet in its constructor, takes rows and cells from its caller and needs
 * finish() to close it; writePacket drives it from a table. Reading parses the whole text first,
 * then readFields creates the columns and readRows fills them, checking each cell against its
 * column. Refusals go through fail(), so a packet is taken whole or not at all.
 */
#include "datapacket.h"

#include "base/datetime.h"
#include "base/exceptions.h"
#include "packetdecoder_p.h"

#include <limits>

namespace {

// The upper limit also keeps the int64 read from the JSON within an int when readFields narrows
// it.
constexpr int kMaxFieldSize = 65535;

// Never returns, so the code after a failed check can rely on its value having been read. `detail`
// completes the sentence and carries no full stop.
[[noreturn]] void fail(const QString &detail)
{
    throw EPacketError(QStringLiteral("Pacote de dados inválido: %1.").arg(detail));
}

// UTF-16 units of a UTF-8 text: what a QString of it would count.
qsizetype utf16Length(std::string_view utf8)
{
    qsizetype units = 0;
    for (unsigned char c : utf8) {
        // Each UTF-8 character has one byte that is not a continuation byte (10xxxxxx). "é" (C3
        // A9) counts 1; a four-byte character counts 1 here and 1 more below.
        if ((c & 0xC0) != 0x80)
            ++units;
        if (c >= 0xF0)
            ++units; // outside the basic plane: a surrogate pair
    }
    return units;
}

bool isAscii(std::string_view text)
{
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Adds one column per definition, in list order, which is the order readRows expects the cells in.
// The simdjson getters return an error code, so a true condition means the member is absent or of
// another type.
void readFields(simdjson::dom::array fields, DataTable &table)
{
    for (simdjson::dom::element field : fields) {
        simdjson::dom::object definition;
        if (field.get_object().get(definition))
            fail(QStringLiteral("definição de campo que não é um objeto"));
        std::string_view name, type;
        if (definition["name"].get_string().get(name) || name.empty())
            fail(QStringLiteral("campo sem nome"));
        const QString fieldName = fromUtf8(name);
        if (definition["type"].get_string().get(type))
            fail(QStringLiteral("campo %1 sem tipo").arg(fieldName));
        FieldKind kind;
        if (!fieldKindFromName(fromUtf8(type), &kind))
            fail(QStringLiteral("campo %1 de tipo desconhecido \"%2\"").arg(fieldName, fromUtf8(type)));
        // Other kinds keep 0, and a "size" sent with them is ignored.
        int size = 0;
        if (kind == FieldKind::String) {
            int64_t declared = 0;
            if (definition["size"].get_int64().get(declared) || declared < 1
                || declared > kMaxFieldSize)
                fail(QStringLiteral("campo %1 sem tamanho válido").arg(fieldName));
            size = int(declared);
        }
        // Looked up before the column is added, so that a match is an earlier field and not this
        // one.
        if (table.indexOf(fieldName) >= 0)
            fail(QStringLiteral("campo %1 repetido").arg(fieldName));
        table.addColumn(fieldName, kind, size);
    }
}

// Needs the columns in place. Cells are appended to their columns as they are read, so the columns
// keep equal lengths only if each row has exactly one cell per field. A bad row throws after some
// of its cells went in; the partly filled table is then dropped as decodePacketElement unwinds.
void readRows(simdjson::dom::array rows, DataTable &table)
{
    const int columns = table.columnCount();
    std::vector<DataColumn *> column(std::size_t(columns), nullptr);
    for (int c = 0; c < columns; ++c)
        column[std::size_t(c)] = &table.column(c);
    table.reserve(qsizetype(rows.size()));

    qsizetype row = 0;
    for (simdjson::dom::element line : rows) {
        ++row;
        simdjson::dom::array cells;
        if (line.get_array().get(cells))
            fail(QStringLiteral("linha %1 não é uma lista de valores").arg(row));
        int c = 0;
        for (simdjson::dom::element cell : cells) {
            // Checked before `column` is indexed; a row that is too short is caught after the
            // loop.
            if (c >= columns)
                fail(QStringLiteral("linha %1 com mais valores que campos").arg(row));
            DataColumn &target = *column[std::size_t(c)];
            switch (cell.type()) {
            case simdjson::dom::element_type::NULL_VALUE:
                target.appendNull();
                break;
            case simdjson::dom::element_type::STRING: {
                // No conversion is tried: "12" in quotes is refused for a number field.
                if (target.kind() != FieldKind::String)
                    fail(QStringLiteral("linha %1, campo %2: texto onde se espera número")
                             .arg(row)
                             .arg(table.def(c).name));
                const std::string_view text = cell.get_string().value_unsafe();
                // In ASCII one byte is one character, so the byte count is the length, and the
                // bytes are the same in Latin-1.
                if (isAscii(text)) {
                    if (qsizetype(text.size()) > target.size())
                        fail(QStringLiteral("linha %1, campo %2: texto maior que %3 caracteres")
                                 .arg(row)
                                 .arg(table.def(c).name)
                                 .arg(target.size()));
                    target.appendLatin1(text.data(), qsizetype(text.size()));
                } else {
                    // The limit counts UTF-16 units, not bytes: "São" takes 4 bytes but 3 units,
                    // so it fits a field of size 3.
                    if (utf16Length(text) > target.size())
                        fail(QStringLiteral("linha %1, campo %2: texto maior que %3 caracteres")
                                 .arg(row)
                                 .arg(table.def(c).name)
                                 .arg(target.size()));
                    target.appendUtf8(text.data(), qsizetype(text.size()));
                }
                break;
            }
            case simdjson::dom::element_type::DOUBLE:
            case simdjson::dom::element_type::INT64:
            case simdjson::dom::element_type::UINT64: {
                if (target.kind() == FieldKind::String)
                    fail(QStringLiteral("linha %1, campo %2: número onde se espera texto")
                             .arg(row)
                             .arg(table.def(c).name));
                // The getter converts integers too, so 150 and 150.0 both arrive as a double; the
                // case labels rule out its failing.
                const double value = cell.get_double().value_unsafe();
                if (target.kind() == FieldKind::DateTime && !DateTimeValue::isValid(value))
                    fail(QStringLiteral("linha %1, campo %2: data fora do intervalo")
                             .arg(row)
                             .arg(table.def(c).name));
                target.appendNumber(value);
                break;
            }
            // Booleans, nested lists and objects end here.
            default:
                fail(QStringLiteral("linha %1, campo %2: valor de tipo inválido")
                         .arg(row)
                         .arg(table.def(c).name));
            }
            ++c;
        }
        // With 3 fields, a row of 2 cells leaves c at 2 and is refused.
        if (c != columns)
            fail(QStringLiteral("linha %1 com %2 valores, esperados %3").arg(row).arg(c).arg(columns));
    }
}

} // namespace

// Leaves the packet object and its "rows" list open for the rows to come. The size goes out only
// for strings, where readFields demands it.
PacketWriter::PacketWriter(JsonWriter &writer, const std::vector<ColumnDef> &fields)
    : m_writer(writer)
{
    m_writer.beginObject();
    m_writer.key("fields");
    m_writer.beginArray();
    for (const ColumnDef &field : fields) {
        m_writer.beginObject();
        m_writer.key("name");
        m_writer.string(field.name);
        m_writer.key("type");
        m_writer.string(fieldKindName(field.kind));
        if (field.kind == FieldKind::String) {
            m_writer.key("size");
            m_writer.integer(field.size);
        }
        m_writer.endObject();
    }
    m_writer.endArray();
    m_writer.key("rows");
    m_writer.beginArray();
}

// Nothing here counts the cells up to endRow; readRows refuses a row that has more or fewer than
// the fields.
void PacketWriter::beginRow()
{
    m_writer.beginArray();
}

void PacketWriter::endRow()
{
    m_writer.endArray();
}

void PacketWriter::cellNull()
{
    m_writer.null();
}

void PacketWriter::cellText(QStringView text)
{
    m_writer.string(text);
}

void PacketWriter::cellUtf8(const char *data, qsizetype length)
{
    m_writer.stringUtf8(data, length);
}

void PacketWriter::cellNumber(double value)
{
    m_writer.number(value);
}

// Must be called once, after the last endRow: no destructor does it, and without it the JSON stays
// unclosed.
void PacketWriter::finish()
{
    m_writer.endArray();
    m_writer.endObject();
}

void writePacket(JsonWriter &writer, const DataTable &table)
{
    std::vector<ColumnDef> fields;
    for (int c = 0; c < table.columnCount(); ++c)
        fields.push_back(table.def(c));
    PacketWriter packet(writer, fields);
    for (qsizetype row = 0; row < table.rowCount(); ++row) {
        packet.beginRow();
        for (int c = 0; c < table.columnCount(); ++c) {
            const DataColumn &column = table.column(c);
            if (column.isNull(row))
                packet.cellNull();
            else if (column.kind() == FieldKind::String)
                packet.cellText(column.string(row));
            else
                packet.cellNumber(column.number(row));
        }
        packet.endRow();
    }
    packet.finish();
}

QByteArray encodePacket(const DataTable &table)
{
    QByteArray out;
    {
        // The inner scope ends the writer, which cuts the buffer to the text written, before `out`
        // is returned.
        JsonWriter writer(&out);
        writePacket(writer, table);
    }
    return out;
}

// Members are looked up by name, so "rows" may precede "fields" in the text, and other members are
// ignored. The fields must still be read first, since readRows checks against their columns.
DataTablePtr decodePacketElement(simdjson::dom::element packet)
{
    simdjson::dom::object object;
    if (packet.get_object().get(object))
        fail(QStringLiteral("não é um objeto"));
    simdjson::dom::array fields, rows;
    if (object["fields"].get_array().get(fields))
        fail(QStringLiteral("sem a lista de campos"));
    if (object["rows"].get_array().get(rows))
        fail(QStringLiteral("sem a lista de linhas"));
    auto table = std::make_shared<DataTable>();
    readFields(fields, *table);
    readRows(rows, *table);
    return table;
}

DataTablePtr decodePacket(const QByteArray &json)
{
    // The parser owns the memory that `root` points into, so it has to live until the table is
    // built.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(json.constData(), std::size_t(json.size())).get(root))
        fail(QStringLiteral("texto JSON malformado"));
    return decodePacketElement(root);
}
