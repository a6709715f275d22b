#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstring>

// Appends compact JSON text to a byte buffer without building a document first, so that a data
// packet of a million rows is written straight from its source. The caller keeps the nesting
// right; the writer only places the commas and escapes the texts.
class JsonWriter
{
public:
    explicit JsonWriter(QByteArray *out);
    ~JsonWriter();
    JsonWriter(const JsonWriter &) = delete;
    JsonWriter &operator=(const JsonWriter &) = delete;

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    void key(const char *name); // an ASCII member name, written as is

    void string(QStringView text);
    void stringUtf8(const char *data, qsizetype length); // invalid UTF-8 is replaced, not passed
    void number(double value); // shortest text that reads back the same; NaN and infinities: null
    void integer(qint64 value);
    void boolean(bool value);
    void null();
    void raw(const QByteArray &json); // a value already encoded (an id echoed back)
    // Elements of a list already encoded, comma-separated (rows moved from another writer).
    void rawElements(const char *json, qsizetype length);
    qsizetype size() const { return m_used; }
    const char *data() const { return m_data; }
    // Back to `size` bytes written, at the start of a list or object left open there.
    void truncate(qsizetype size)
    {
        m_used = size;
        m_needComma = false;
    }
    void reserveMore(qsizetype bytes) { reserve(bytes); }
    void newline(); // the end of a frame

    // Hands the text over: the buffer is cut to what was written and is the caller's again (the
    // writer writes nothing more and leaves it alone). The destructor finishes when no one did.
    void finish();

private:
    char *reserve(qsizetype bytes)
    {
        if (m_used + bytes > m_capacity)
            grow(bytes);
        return m_data + m_used;
    }
    void grow(qsizetype bytes);
    void commit(char *end) { m_used = end - m_data; }
    void separator()
    {
        if (m_needComma)
            *reserve(1) = ',', ++m_used;
    }
    void open(char bracket)
    {
        separator();
        *reserve(1) = bracket;
        ++m_used;
        m_needComma = false;
    }
    void close(char bracket)
    {
        *reserve(1) = bracket;
        ++m_used;
        m_needComma = true;
    }
    void writeAscii(const char *data, qsizetype length)
    {
        std::memcpy(reserve(length), data, std::size_t(length));
        m_used += length;
    }

    QByteArray *m_out;
    char *m_data = nullptr; // m_out's bytes, kept to spare a detach check on every write
    qsizetype m_capacity = 0; // bytes of m_out usable without growing
    qsizetype m_used = 0;
    bool m_needComma = false;
    bool m_finished = false;
};
