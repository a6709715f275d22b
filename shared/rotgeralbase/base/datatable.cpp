/*
 * Keeps the rows of a data set column by column and reads them back as text or numbers. A text
 * column starts with one shared slot, gets a slot for each row when a different text or a null
 * arrives (spread), and turns into a list of strings when a text does not fit (widen); it does not
 * go back. The append methods make these moves and raise m_count last, because until then it is
 * the index of the row being added. DataTable keeps definitions and columns in step by index.
 */
#include "datatable.h"

#include <cmath>
#include <cstring>
#include <limits>

QString fieldKindName(FieldKind kind)
{
    switch (kind) {
    case FieldKind::String:
        return QStringLiteral("string");
    case FieldKind::DateTime:
        return QStringLiteral("datetime");
    case FieldKind::Float:
        return QStringLiteral("float");
    }
    return QString();
}

bool fieldKindFromName(QStringView name, FieldKind *kind)
{
    if (name == u"string")
        *kind = FieldKind::String;
    else if (name == u"datetime")
        *kind = FieldKind::DateTime;
    else if (name == u"float")
        *kind = FieldKind::Float;
    else
        return false;
    return true;
}

// A text slot has at least one byte, so a column declared with size 0 still has slots to read.
DataColumn::DataColumn(FieldKind kind, int size)
    : m_kind(kind), m_size(kind == FieldKind::String ? qMax(size, 1) : 0)
{}

// A uniform column takes no room yet: it notes the row count, which spread uses once the rows
// differ. A wide column ignores the call.
void DataColumn::reserve(qsizetype rows)
{
    if (m_kind != FieldKind::String) {
        m_numbers.reserve(std::size_t(rows));
    } else if (m_uniform) {
        m_reserved = qMax(m_reserved, rows);
    } else if (!m_wide) {
        m_fixed.reserve(std::size_t(rows) * std::size_t(m_size));
        m_nulls.reserve(std::size_t(rows + 7) / 8);
    }
}

// The buffers may move here, so a pointer got earlier from narrowBytes does not survive the call.
void DataColumn::squeeze()
{
    m_fixed.shrink_to_fit();
    m_numbers.shrink_to_fit();
    m_nulls.shrink_to_fit();
    m_strings.shrink_to_fit();
}

namespace {

// Texts of a few bytes: a plain loop beats a call into the C library.
bool hasNul(const char *data, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i) {
        if (data[i] == '\0')
            return true;
    }
    return false;
}

bool sameBytes(const char *a, const char *b, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

} // namespace

// Expects length <= m_size. Equal bytes are not enough: with "SP" stored in a slot of 5, the text
// "S" matches its one byte, but the next stored byte is 'P' and not padding, so the texts differ.
bool DataColumn::sameAsUniform(const char *data, qsizetype length) const
{
    return sameBytes(m_fixed.data(), data, length)
        && (length == m_size || m_fixed[std::size_t(length)] == '\0');
}

// extend hands out memory with no set content; zeroing it gives the padding that marks the end of
// a short text.
char *DataColumn::nextSlot()
{
    char *slot = m_fixed.extend(std::size_t(m_size));
    std::memset(slot, 0, std::size_t(m_size));
    return slot;
}

// Runs before the differing row is added, hence the room for m_count + 1. The shared text is
// copied from the old buffer into a new one, which then replaces it.
void DataColumn::spread()
{
    // The rows stop being all alike: give each its own slot from here on.
    m_uniform = false;
    if (m_count == 0) {
        m_fixed.clear();
        m_fixed.reserve(std::size_t(m_reserved) * std::size_t(m_size));
        return;
    }
    PodBuffer<char> fixed;
    fixed.reserve(std::size_t(qMax(m_reserved, m_count + 1)) * std::size_t(m_size));
    for (qsizetype r = 0; r < m_count; ++r)
        std::memcpy(fixed.extend(std::size_t(m_size)), m_fixed.data(), std::size_t(m_size));
    m_fixed = std::move(fixed);
}

// Sets a bit but does not clear one: row 10 goes to byte 1, bit 2. Added bytes start at zero,
// which reads as not null.
void DataColumn::markNull(qsizetype row, bool isNull)
{
    const std::size_t byte = std::size_t(row) / 8;
    if (m_nulls.size() <= byte)
        m_nulls.resize(byte + 1, 0);
    if (isNull)
        m_nulls[byte] |= std::uint8_t(1u << (row % 8));
}

// string() picks its source by m_wide and m_uniform, so both change after the loop. Null rows
// become empty strings; m_nulls is kept and still tells them apart.
void DataColumn::widen()
{
    m_strings.reserve(std::size_t(m_count));
    for (qsizetype r = 0; r < m_count; ++r)
        m_strings.push_back(string(r));
    m_fixed.clear();
    m_fixed.shrink_to_fit();
    m_wide = true;
    m_uniform = false;
}

// A null ends the uniform state even on the first row, since uniform rows are by rule not null.
void DataColumn::appendNull()
{
    if (m_kind != FieldKind::String) {
        m_numbers.push_back(std::numeric_limits<double>::quiet_NaN());
    } else {
        if (m_uniform && !m_wide)
            spread();
        if (m_wide)
            m_strings.emplace_back();
        else
            nextSlot();
        markNull(m_count, true);
    }
    ++m_count;
}

// A slot can be filled to its last byte with no NUL after it: with size 3, "ABC" fits and "ABCD"
// turns the column wide. A NUL inside the text does so too, as string() would stop at it. Empty
// text is a zeroed slot and is not null.
void DataColumn::appendLatin1(const char *data, qsizetype length)
{
    if (m_kind != FieldKind::String) {
        appendString(QString::fromLatin1(data, length));
        return;
    }
    if (!m_wide && length <= m_size && !hasNul(data, length)) {
        if (m_uniform) {
            if (m_count == 0) {
                m_fixed.clear();
                m_fixed.resize(std::size_t(m_size), '\0');
                std::memcpy(m_fixed.data(), data, std::size_t(length));
                ++m_count;
                return;
            }
            if (sameAsUniform(data, length)) {
                ++m_count;
                return;
            }
            spread();
        }
        // A row past the null bits kept is not null: only nulls need marking.
        std::memcpy(nextSlot(), data, std::size_t(length));
        ++m_count;
        return;
    }
    if (!m_wide)
        widen();
    m_strings.push_back(QString::fromLatin1(data, length));
    ++m_count;
}

// ASCII has the same bytes in UTF-8 and Latin-1, so it skips decoding. Other text is decoded first
// because slots count characters: "é" is two bytes here but one in a slot.
void DataColumn::appendUtf8(const char *data, qsizetype length)
{
    bool ascii = true;
    for (qsizetype i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        appendLatin1(data, length);
    else
        appendString(QString::fromUtf8(data, length));
}

// In a column of numbers, text that does not parse as a number, empty text included, becomes null.
void DataColumn::appendString(QStringView value)
{
    if (m_kind != FieldKind::String) {
        bool ok = false;
        const double v = value.toString().toDouble(&ok);
        appendNumber(ok ? v : std::numeric_limits<double>::quiet_NaN());
        return;
    }
    bool latin1 = value.size() <= m_size;
    for (QChar c : value) {
        if (c.unicode() > 0xff || c.unicode() == 0) {
            latin1 = false;
            break;
        }
    }
    if (latin1 && !m_wide) {
        const QByteArray bytes = value.toLatin1();
        appendLatin1(bytes.constData(), bytes.size());
        return;
    }
    if (!m_wide)
        widen();
    m_strings.push_back(value.toString());
    markNull(m_count, false);
    ++m_count;
}

// For a text column, seventeen digits let the text turn back into the same double: 0.1 is kept as
// 0.10000000000000001.
void DataColumn::appendNumber(double value)
{
    if (m_kind == FieldKind::String) {
        if (std::isnan(value))
            appendNull();
        else
            appendString(QString::number(value, 'g', 17));
        return;
    }
    m_numbers.push_back(value);
    ++m_count;
}

bool DataColumn::isNull(qsizetype row) const
{
    if (m_kind != FieldKind::String)
        return std::isnan(m_numbers[std::size_t(row)]);
    const std::size_t byte = std::size_t(row) / 8;
    return byte < m_nulls.size() && (m_nulls[byte] >> (row % 8)) & 1u;
}

QString DataColumn::string(qsizetype row) const
{
    if (m_kind != FieldKind::String) {
        const double v = m_numbers[std::size_t(row)];
        return std::isnan(v) ? QString() : QString::number(v, 'g', 17);
    }
    if (m_wide)
        return m_strings[std::size_t(row)];
    const char *text = m_fixed.data() + slot(row);
    const void *end = std::memchr(text, '\0', std::size_t(m_size));
    const qsizetype length = end ? static_cast<const char *>(end) - text : m_size;
    return QString::fromLatin1(text, length);
}

double DataColumn::number(qsizetype row) const
{
    if (m_kind == FieldKind::String)
        return std::numeric_limits<double>::quiet_NaN();
    return m_numbers[std::size_t(row)];
}

QChar DataColumn::firstCharOther(qsizetype row) const
{
    if (m_kind != FieldKind::String)
        return QChar();
    const QString &s = m_strings[std::size_t(row)];
    return s.isEmpty() ? QChar() : s.front();
}

qsizetype DataColumn::bytes() const
{
    qsizetype total = qsizetype(m_fixed.capacity() + m_numbers.capacity() * sizeof(double)
                                + m_nulls.capacity());
    for (const QString &s : m_strings)
        total += qsizetype(sizeof(QString)) + s.capacity() * 2;
    return total;
}

// The definition keeps the size as declared, while the column itself may raise it to 1.
void DataTable::addColumn(const QString &name, FieldKind kind, int size)
{
    m_defs.push_back({name, kind, kind == FieldKind::String ? size : 0});
    m_columns.emplace_back(kind, size);
}

int DataTable::indexOf(QStringView name) const
{
    for (std::size_t i = 0; i < m_defs.size(); ++i) {
        if (QStringView(m_defs[i].name).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// Compares each column with the first and reports the first that differs; a table with no column
// or just one passes.
bool DataTable::checkConsistent(QString *error) const
{
    for (std::size_t i = 1; i < m_columns.size(); ++i) {
        if (m_columns[i].count() != m_columns.front().count()) {
            if (error)
                *error = QStringLiteral("coluna %1 com %2 linhas, esperadas %3")
                             .arg(m_defs[i].name)
                             .arg(m_columns[i].count())
                             .arg(m_columns.front().count());
            return false;
        }
    }
    return true;
}

void DataTable::reserve(qsizetype rows)
{
    for (DataColumn &c : m_columns)
        c.reserve(rows);
}

void DataTable::squeeze()
{
    for (DataColumn &c : m_columns)
        c.squeeze();
}

qsizetype DataTable::bytes() const
{
    qsizetype total = 0;
    for (const DataColumn &c : m_columns)
        total += c.bytes();
    return total;
}
