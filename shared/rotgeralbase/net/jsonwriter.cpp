/*
 * Turns values into compact JSON text written straight into a caller's QByteArray. A text or
 * number first writes the comma it needs, reserves room for its worst case, fills the bytes
 * through a raw pointer and then commits the new end, so the bounds are checked once per value and
 * not per byte. The buffer is kept larger than the text while writing is under way, and finish or
 * the destructor cuts it to size; until then the buffer's size says nothing about the text.
 */
#include "jsonwriter.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Bytes that cannot travel raw inside a JSON string.
inline bool needsEscape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

char *writeEscape(char *p, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    *p++ = '\\';
    switch (c) {
    case '"':
        *p++ = '"';
        break;
    case '\\':
        *p++ = '\\';
        break;
    case '\n':
        *p++ = 'n';
        break;
    case '\r':
        *p++ = 'r';
        break;
    case '\t':
        *p++ = 't';
        break;
    case '\b':
        *p++ = 'b';
        break;
    case '\f':
        *p++ = 'f';
        break;
    default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = hex[c >> 4];
        *p++ = hex[c & 0xf];
        break;
    }
    return p;
}

} // namespace

JsonWriter::JsonWriter(QByteArray *out) : m_out(out), m_used(out->size())
{
    // The capacity starts as the text already there, so new text follows it and the first write
    // grows the buffer.
    m_data = m_out->data();
    m_capacity = m_out->size();
}

JsonWriter::~JsonWriter()
{
    if (!m_finished)
        finish();
}

void JsonWriter::finish()
{
    if (m_out->size() != m_used)
        m_out->resize(m_used);
    m_finished = true;
}

void JsonWriter::grow(qsizetype bytes)
{
    const qsizetype needed = m_used + bytes;
    // Doubling keeps repeated growth cheap: with 4090 bytes used of 4096, 10 more give 8192, while
    // 10000 more give 14090. The resize may move the bytes, so m_data is taken again.
    m_out->resize(qMax(qMax<qsizetype>(m_capacity * 2, 4096), needed));
    m_data = m_out->data();
    m_capacity = m_out->size();
}

void JsonWriter::key(const char *name)
{
    separator();
    const qsizetype length = qsizetype(std::strlen(name));
    char *p = reserve(length + 3);
    *p++ = '"';
    std::memcpy(p, name, std::size_t(length));
    p += length;
    *p++ = '"';
    *p++ = ':';
    commit(p);
    // The value that follows the colon must not start with a comma.
    m_needComma = false;
}

void JsonWriter::string(QStringView text)
{
    separator();
    // Worst case: every UTF-16 unit becomes a six-byte escape or three UTF-8 bytes.
    char *p = reserve(text.size() * 6 + 2);
    *p++ = '"';
    const char16_t *s = text.utf16();
    const char16_t *end = s + text.size();
    while (s < end) {
        char32_t c = *s++;
        if (c < 0x80) {
            if (needsEscape(static_cast<unsigned char>(c)))
                p = writeEscape(p, static_cast<unsigned char>(c));
            else
                *p++ = char(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && s < end && *s >= 0xDC00 && *s <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, four bytes from two
            // units.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(*s++) - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone surrogate is no character
        }
        if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *p++ = char(0xE0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        } else {
            *p++ = char(0xF0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3F));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        }
    }
    *p++ = '"';
    commit(p);
    m_needComma = true;
}

void JsonWriter::stringUtf8(const char *data, qsizetype length)
{
    const qsizetype before = m_used;
    const bool neededComma = m_needComma;
    separator();
    char *p = reserve(length * 6 + 2);
    *p++ = '"';
    bool validated = false;
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80 && !validated) {
            // The bytes before the first one above 0x7F are ASCII, so checking from there covers
            // the whole text, and a pure ASCII text skips the check.
            if (!simdjson::validate_utf8(data + i, std::size_t(length - i))) {
                // Not UTF-8: start over from the decoded text, which replaces what is invalid.
                m_used = before;
                // The comma already written is undone too, since string places its own.
                m_needComma = neededComma;
                string(QString::fromUtf8(data, length));
                return;
            }
            validated = true;
        }
        if (needsEscape(c))
            p = writeEscape(p, c);
        else
            *p++ = char(c);
    }
    *p++ = '"';
    commit(p);
    m_needComma = true;
}

void JsonWriter::number(double value)
{
    if (!std::isfinite(value)) {
        null();
        return;
    }
    separator();
    char *p = reserve(32);
    // Whole numbers (dates without time, round amounts) take the cheaper integer path.
    const bool small = std::fabs(value) < 1e15;
    const auto whole = small ? static_cast<qint64>(value) : 0;
    // Negative zero takes the floating-point path to keep its sign, and so does 150.25, which
    // differs from its whole part 150.
    const auto result = small && double(whole) == value && !(value == 0 && std::signbit(value))
        ? std::to_chars(p, p + 32, whole)
        : std::to_chars(p, p + 32, value);
    commit(result.ptr);
    m_needComma = true;
}

void JsonWriter::integer(qint64 value)
{
    separator();
    char *p = reserve(24);
    const auto result = std::to_chars(p, p + 24, value);
    commit(result.ptr);
    m_needComma = true;
}

void JsonWriter::boolean(bool value)
{
    separator();
    if (value)
        writeAscii("true", 4);
    else
        writeAscii("false", 5);
    m_needComma = true;
}

void JsonWriter::null()
{
    separator();
    writeAscii("null", 4);
    m_needComma = true;
}

void JsonWriter::raw(const QByteArray &json)
{
    separator();
    writeAscii(json.constData(), json.size());
    m_needComma = true;
}

void JsonWriter::rawElements(const char *json, qsizetype length)
{
    // Returning before the comma keeps an empty list from leaving one with nothing after it.
    if (length <= 0)
        return;
    separator();
    writeAscii(json, length);
    m_needComma = true;
}

void JsonWriter::newline()
{
    writeAscii("\n", 1);
    m_needComma = false;
}
