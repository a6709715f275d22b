#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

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

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(const char *name); // an ASCII member name, written as is

    void string(QStringView text);
    void stringUtf8(const char *data, qsizetype length); // invalid UTF-8 is replaced, not passed
    void number(double value); // shortest text that reads back the same; NaN and infinities: null
    void integer(qint64 value);
    void boolean(bool value);
    void null();
    void raw(const QByteArray &json); // a value already encoded (an id echoed back)
    void newline();                   // the end of a frame

    // Hands the text over; the buffer is cut to what was written. Called by the destructor too.
    void finish();

private:
    char *reserve(qsizetype bytes);
    void commit(char *end) { m_used = end - m_out->data(); }
    void separator();
    void writeAscii(const char *data, qsizetype length);

    QByteArray *m_out;
    qsizetype m_used = 0;
    bool m_needComma = false;
};
