/*
 * Writes tables as JSON packets, an object with a "fields" list and a "rows" list of value lists,
 * and reads them back with checks. On the way out PacketWriter writes the head once and then the
 * rows; given a stream, it moves rows that pass a size limit into separate parts, each a packet
 * with its own head. On the way in decodePacketInto fills a table from one packet, and repeated
 * calls on the same table append further parts. Bad input ends in EPacketError, and the rows and
 * cells appended before it stay in the table.
 */
#include "datapacket.h"

#include "packetdecoder_p.h"
#include "rotgeralbase/base/datetime.h"
#include "rotgeralbase/base/exceptions.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace {

constexpr int kMaxFieldSize = 65535;

[[noreturn]] void fail(const QString &detail)
{
    throw EPacketError(QStringLiteral("Pacote de dados inválido: %1.").arg(detail));
}

// UTF-16 units of a UTF-8 text: what a QString of it would count.
qsizetype utf16Length(std::string_view utf8)
{
    // Continuation bytes (10xxxxxx) add nothing, so each character counts at its lead byte. C3 A9
    // (é) gives 1; F0 9F 98 80 gives 2, one for the lead byte and one more because it is at least
    // F0.
    qsizetype units = 0;
    for (unsigned char c : utf8) {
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

namespace od = simdjson::ondemand;

// simdjson 3.0's on-demand reader returns a wrong double for a number of more than 19
// significant digits (-0.30777777777777777770 reads as -0.1233...); such a number, valid JSON
// that other writers may send, is read again by the standard library.
bool hasLongMantissa(std::string_view token)
{
    int digits = 0;
    for (const char c : token) {
        if (c == 'e' || c == 'E')
            break;
        // Leading zeros count too, which at worst sends a number through the second reading
        // needlessly. Exponent digits do not: 1.25e10 counts 3.
        digits += c >= '0' && c <= '9';
    }
    return digits > 19;
}

bool readNumber(std::string_view token, double *value)
{
    std::size_t end = 0;
    // The token can carry whitespace after the number, so it is cut at the first character no
    // number has. The test for 0 is needed because strchr also finds the terminating null of its
    // list.
    while (end < token.size() && token[end] != 0 && std::strchr("0123456789+-.eE", token[end]))
        ++end;
    const auto [last, error] = std::from_chars(token.data(), token.data() + end, *value);
    // All of the cut text must be consumed, so a number followed by stray characters fails, as
    // does one out of a double's range.
    return error == std::errc() && last == token.data() + end;
}

// A text without escapes, read where it lies in the received line instead of copied out by the
// parser: the texts of a million-row packet would take another 30 MB. The line's UTF-8 and its
// control characters were checked when it was indexed, so the bytes are the text.
bool plainString(od::value &cell, std::string_view *text)
{
    std::string_view token = cell.raw_json_token();
    while (!token.empty()
           && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n'
               || token.back() == '\r'))
        token.remove_suffix(1);
    // The length test keeps a lone quote from passing as both the opening and the closing one.
    if (token.size() < 2 || token.front() != '"' || token.back() != '"')
        return false;
    token = token.substr(1, token.size() - 2);
    for (const char c : token) { // a few bytes: no call into the C library
        // An escape has to be decoded, so the caller falls back on the parser's get_string.
        if (c == '\\')
            return false;
    }
    *text = token;
    return true;
}

[[noreturn]] void malformed()
{
    fail(QStringLiteral("texto JSON malformado"));
}

void readFields(od::array fields, DataTable &table)
{
    // A packet that comes in parts names its fields in each: every part must name the same.
    const int known = table.columnCount();
    int index = 0;
    for (auto item : fields) {
        od::object definition;
        if (item.get_object().get(definition))
            fail(QStringLiteral("definição de campo que não é um objeto"));
        QString name, type;
        bool hasName = false, hasType = false;
        // Stays -1 when the member is missing, which the range check below turns into an error for
        // text fields. The other kinds ignore their size.
        int64_t size = -1;
        for (auto member : definition) {
            std::string_view key;
            od::value value;
            if (member.unescaped_key().get(key) || member.value().get(value))
                malformed();
            std::string_view text;
            if (key == "name") {
                if (value.get_string().get(text))
                    fail(QStringLiteral("campo com nome que não é texto"));
                name = fromUtf8(text);
                hasName = true;
            } else if (key == "type") {
                if (value.get_string().get(text))
                    fail(QStringLiteral("campo com tipo que não é texto"));
                type = fromUtf8(text);
                hasType = true;
            } else if (key == "size") {
                if (value.get_int64().get(size))
                    fail(QStringLiteral("campo com tamanho que não é inteiro"));
            }
        }
        if (!hasName || name.isEmpty())
            fail(QStringLiteral("campo sem nome"));
        if (!hasType)
            fail(QStringLiteral("campo %1 sem tipo").arg(name));
        FieldKind kind;
        if (!fieldKindFromName(type, &kind))
            fail(QStringLiteral("campo %1 de tipo desconhecido \"%2\"").arg(name, type));
        if (kind == FieldKind::String && (size < 1 || size > kMaxFieldSize))
            fail(QStringLiteral("campo %1 sem tamanho válido").arg(name));
        if (known > 0) {
            if (index >= known || table.def(index).name != name || table.def(index).kind != kind
                || (kind == FieldKind::String && table.def(index).size != size))
                fail(QStringLiteral("campo %1 diferente do das partes anteriores").arg(name));
            ++index;
            continue;
        }
        if (table.indexOf(name) >= 0)
            fail(QStringLiteral("campo %1 repetido").arg(name));
        // The range check above, at most 65535, makes the narrowing to int lossless.
        table.addColumn(name, kind, kind == FieldKind::String ? int(size) : 0);
    }
    // Extra fields fail inside the loop; this catches a part that names fewer, such as 3 where the
    // table has 4.
    if (known > 0 && index != known)
        fail(QStringLiteral("campos diferentes dos das partes anteriores"));
}

[[noreturn]] void badCell(qsizetype row, const DataTable &table, int column, const QString &what)
{
    fail(QStringLiteral("linha %1, campo %2: %3").arg(row).arg(table.def(column).name, what));
}

void readRows(od::array rows, DataTable &table)
{
    const int columns = table.columnCount();
    std::vector<DataColumn *> column(std::size_t(columns), nullptr);
    // The pointers are looked up once per call and not once per cell; no column is added while
    // rows are read, so they stay valid.
    for (int c = 0; c < columns; ++c)
        column[std::size_t(c)] = &table.column(c);
    // A whole packet is sized at once; the parts after the first grow the columns as they come.
    qsizetype row = table.rowCount();
    std::size_t expected = 0;
    if (row == 0 && !rows.count_elements().get(expected))
        table.reserve(qsizetype(expected));

    for (auto line : rows) {
        // Counts from 1 and goes on across parts: with 100 rows already in the table, an error in
        // the next part's first row names row 101.
        ++row;
        od::array cells;
        if (line.get_array().get(cells))
            fail(QStringLiteral("linha %1 não é uma lista de valores").arg(row));
        int c = 0;
        for (auto item : cells) {
            od::value cell;
            od::json_type type;
            if (item.get(cell) || cell.type().get(type))
                malformed();
            // Must come before the column lookup, which does not check its index.
            if (c >= columns)
                fail(QStringLiteral("linha %1 com mais valores que campos").arg(row));
            DataColumn &target = *column[std::size_t(c)];
            switch (type) {
            case od::json_type::null: {
                bool isNull = false;
                if (cell.is_null().get(isNull) || !isNull)
                    malformed();
                target.appendNull();
                break;
            }
            case od::json_type::string: {
                if (target.kind() != FieldKind::String)
                    badCell(row, table, c, QStringLiteral("texto onde se espera número"));
                std::string_view text;
                if (!plainString(cell, &text) && cell.get_string().get(text))
                    malformed();
                // For ASCII the byte count equals the UTF-16 count, so the usual text needs no
                // second pass to measure it. The field's size limit is in UTF-16 units, not bytes.
                const bool ascii = isAscii(text);
                if ((ascii ? qsizetype(text.size()) : utf16Length(text)) > target.size())
                    badCell(row, table, c,
                            QStringLiteral("texto maior que %1 caracteres").arg(target.size()));
                if (ascii)
                    target.appendLatin1(text.data(), qsizetype(text.size()));
                else
                    target.appendUtf8(text.data(), qsizetype(text.size()));
                break;
            }
            case od::json_type::number: {
                if (target.kind() == FieldKind::String)
                    badCell(row, table, c, QStringLiteral("número onde se espera texto"));
                // The raw token is taken before get_double consumes the value, as it may be needed
                // for the second reading.
                const std::string_view token = cell.raw_json_token();
                double value = 0;
                if (cell.get_double().get(value))
                    malformed();
                // get_double has already checked the number's syntax; for a long one only its
                // result is replaced.
                if (hasLongMantissa(token) && !readNumber(token, &value))
                    malformed();
                if (target.kind() == FieldKind::DateTime && !DateTimeValue::isValid(value))
                    badCell(row, table, c, QStringLiteral("data fora do intervalo"));
                target.appendNumber(value);
                break;
            }
            default:
                badCell(row, table, c, QStringLiteral("valor de tipo inválido"));
            }
            ++c;
        }
        // Every row must fill every column. A short row would leave the columns with different
        // lengths and shift the later rows' values.
        if (c != columns)
            fail(QStringLiteral("linha %1 com %2 valores, esperados %3")
                     .arg(row)
                     .arg(c)
                     .arg(columns));
    }
}

} // namespace

PacketWriter::PacketWriter(JsonWriter &writer, const std::vector<ColumnDef> &fields,
                           PacketStream *stream)
    : m_writer(writer), m_out(&writer), m_stream(stream)
{
    // Each part repeats the head, so the definitions are kept only when there may be parts.
    if (m_stream)
        m_fields = fields;
    writeHead(m_writer, fields);
    // Marks where the row data begins, so that partDue measures the rows without the head.
    m_rowsStart = m_writer.size();
}

void PacketWriter::writeHead(JsonWriter &writer, const std::vector<ColumnDef> &fields)
{
    writer.beginObject();
    writer.key("fields");
    writer.beginArray();
    for (const ColumnDef &field : fields) {
        writer.beginObject();
        writer.key("name");
        writer.string(field.name);
        writer.key("type");
        writer.string(fieldKindName(field.kind));
        if (field.kind == FieldKind::String) {
            writer.key("size");
            writer.integer(field.size);
        }
        writer.endObject();
    }
    writer.endArray();
    writer.key("rows");
    writer.beginArray();
}

// Needs a stream, since startPart and sendPart use it unchecked. The limit is tested on what is
// already written, so a part may exceed kPartBytes by the row that crossed it.
void PacketWriter::partDue()
{
    if (m_out->size() - m_rowsStart < kPartBytes)
        return;
    if (!m_parting) {
        // The rows so far become the first part; the packet in the answer keeps none.
        const qsizetype rowsStart = m_rowsStart;
        m_parting = true;
        startPart();
        // The finished rows are copied as JSON text, not encoded again, and must be copied before
        // truncate drops them.
        m_part->rawElements(m_writer.data() + rowsStart, m_writer.size() - rowsStart);
        m_writer.truncate(rowsStart);
    }
    sendPart();
}

void PacketWriter::startPart()
{
    m_partLine = QByteArray();
    m_part.emplace(&m_partLine);
    // A quarter more than the limit leaves room for the head and the row that crosses it, mostly
    // sparing a reallocation.
    m_part->reserveMore(kPartBytes + kPartBytes / 4);
    m_stream->openPart(*m_part);
    writeHead(*m_part, m_fields);
    m_rowsStart = m_part->size();
    m_out = &*m_part;
}

void PacketWriter::sendPart()
{
    m_part->endArray();
    m_part->endObject();
    m_stream->closePart(*m_part);
    m_part.reset(); // finishes the line
    // The part's writer is gone after the reset, so m_out must not go on pointing at it.
    m_out = &m_writer;
    m_stream->send(std::move(m_partLine));
    m_partLine = QByteArray();
}

void PacketWriter::finish()
{
    // The last rows rarely reach the limit on their own, so an open part is sent here. After
    // parting, the answer's own packet closes with its fields and an empty "rows" list.
    if (m_part)
        sendPart();
    m_out = &m_writer;
    m_writer.endArray();
    m_writer.endObject();
}

void writePacket(JsonWriter &writer, const DataTable &table, PacketStream *stream)
{
    std::vector<ColumnDef> fields;
    for (int c = 0; c < table.columnCount(); ++c)
        fields.push_back(table.def(c));
    PacketWriter packet(writer, fields, stream);
    for (qsizetype row = 0; row < table.rowCount(); ++row) {
        packet.beginRow();
        for (int c = 0; c < table.columnCount(); ++c) {
            const DataColumn &column = table.column(c);
            // Asked before the kind, since a cell of either sort may be null and then has no value
            // to read.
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
        // The block ends the writer's life before the buffer is returned, as its destructor
        // finishes the output.
        JsonWriter writer(&out);
        writePacket(writer, table);
    }
    return out;
}

DataTablePtr decodePacketValue(simdjson::ondemand::value packet)
{
    auto table = std::make_shared<DataTable>();
    decodePacketInto(packet, *table);
    return table;
}

// Both lists are required, each once and in either order; members with other names are skipped. A
// table that already has columns must be matched by the packet's fields, and its rows are added
// to.
void decodePacketInto(simdjson::ondemand::value packet, DataTable &table)
{
    od::object object;
    if (packet.get_object().get(object))
        fail(QStringLiteral("não é um objeto"));
    const auto listOf = [](od::value value, const QString &missing) {
        od::json_type type;
        if (value.type().get(type))
            malformed();
        od::array list;
        if (type != od::json_type::array || value.get_array().get(list))
            fail(missing);
        return list;
    };
    // One pass over the members in their order: the parser's search that wraps around to the
    // start assumes the skipped part was valid, which a malformed packet breaks. Rows listed
    // before the fields are kept as text and read once the fields are known.
    bool hasFields = false, hasRows = false;
    std::string rowsFirst;
    for (auto member : object) {
        std::string_view key;
        od::value value;
        if (member.unescaped_key().get(key) || member.value().get(value))
            malformed();
        if (key == "fields") {
            if (hasFields)
                fail(QStringLiteral("lista de campos repetida"));
            hasFields = true;
            readFields(listOf(value, QStringLiteral("sem a lista de campos")), table);
        } else if (key == "rows") {
            if (hasRows)
                fail(QStringLiteral("lista de linhas repetida"));
            hasRows = true;
            od::array rows = listOf(value, QStringLiteral("sem a lista de linhas"));
            if (hasFields) {
                readRows(rows, table);
            } else {
                std::string_view raw;
                if (rows.raw_json().get(raw))
                    malformed();
                // Copied out because the text is parsed again by a second parser after this pass
                // is over.
                rowsFirst.assign(raw);
            }
        }
    }
    if (!hasFields)
        fail(QStringLiteral("sem a lista de campos"));
    if (!hasRows)
        fail(QStringLiteral("sem a lista de linhas"));
    // The text of a list is at least "[]", so an empty string means the rows were already read in
    // place.
    if (!rowsFirst.empty()) {
        od::parser parser;
        const simdjson::padded_string padded(rowsFirst);
        od::document document;
        od::array rows;
        if (parser.iterate(padded).get(document) || document.get_array().get(rows))
            malformed();
        readRows(rows, table);
    }
}

DataTablePtr decodePacket(const QByteArray &json)
{
    od::parser parser;
    // simdjson reads in blocks past the end of the text, so it is copied into a buffer with
    // padding. Parser, buffer and document must outlive the decoding, which reads through them.
    const simdjson::padded_string padded(json.constData(), std::size_t(json.size()));
    od::document document;
    od::value root;
    if (parser.iterate(padded).get(document) || document.get_value().get(root))
        malformed();
    return decodePacketValue(root);
}
