#pragma once

#include <QString>
#include <QStringView>
#include <QVector>

#include "podbuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

// Columnar rows of a data set: the form in which query results and data packets are held.
// Text columns keep fixed-width Latin-1 slots of the declared size while every value fits,
// and fall back to a list of strings otherwise; a text column whose rows all hold one same text
// (the branch of a list of one branch) keeps that text once; numbers and date-times are doubles with NaN
// for null. A million invoices thus cost a few tens of bytes each.

enum class FieldKind : std::uint8_t {
    String, // text of at most `size` characters
    DateTime, // TDateTime (days since 1899-12-30)
    Float, // double
};

QString fieldKindName(FieldKind kind); // "string", "datetime", "float"
bool fieldKindFromName(QStringView name, FieldKind *kind);

struct ColumnDef
{
    QString name;
    FieldKind kind = FieldKind::String;
    int size = 0; // characters, for String; 0 otherwise
};

class DataColumn
{
public:
    DataColumn(FieldKind kind, int size);

    FieldKind kind() const { return m_kind; }
    int size() const { return m_size; }
    qsizetype count() const { return m_count; }
    void reserve(qsizetype rows);
    void squeeze(); // gives back the room past the last row

    void appendNull();
    void appendString(QStringView value);
    void appendLatin1(const char *data, qsizetype length); // bytes known to be Latin-1
    void appendUtf8(const char *data, qsizetype length);
    void appendNumber(double value); // NaN is null

    bool isNull(qsizetype row) const;
    QString string(qsizetype row) const; // empty for null
    double number(qsizetype row) const; // NaN for null or a text column
    // QChar() for null or empty text. Inline for the narrow case: a scan of a million rows
    // reads it twice a row.
    QChar firstChar(qsizetype row) const
    {
        if (m_kind == FieldKind::String && !m_wide)
            return QChar(uchar(m_fixed[slot(row)]));
        return firstCharOther(row);
    }

    // The narrow text bytes, for readers of the first character of row r at bytes[r * stride];
    // null for a wide or non-text column. Good while no row is appended.
    const char *narrowBytes(std::size_t *stride) const
    {
        if (m_kind != FieldKind::String || m_wide || m_fixed.empty())
            return nullptr;
        *stride = m_uniform ? 0 : std::size_t(m_size);
        return m_fixed.data();
    }

    // Bytes held for the column, for memory accounting.
    qsizetype bytes() const;

private:
    std::size_t slot(qsizetype row) const
    {
        return m_uniform ? 0 : std::size_t(row) * std::size_t(m_size);
    }
    bool sameAsUniform(const char *data, qsizetype length) const;
    char *nextSlot();
    void spread();
    QChar firstCharOther(qsizetype row) const;
    void widen();
    void markNull(qsizetype row, bool isNull);

    FieldKind m_kind;
    int m_size;
    qsizetype m_count = 0;
    bool m_wide = false;
    // String, narrow: every row so far holds the one text in m_fixed, none is null.
    bool m_uniform = true;
    qsizetype m_reserved = 0; // rows announced by reserve, for when the rows differ
    PodBuffer<char> m_fixed; // String, narrow: m_size bytes a row, NUL padded
    std::vector<QString> m_strings; // String, wide
    PodBuffer<double> m_numbers; // DateTime, Float
    PodBuffer<std::uint8_t> m_nulls; // one bit a row, text columns only
};

class DataTable
{
public:
    DataTable() = default;

    void addColumn(const QString &name, FieldKind kind, int size = 0);
    int columnCount() const { return int(m_defs.size()); }
    const ColumnDef &def(int column) const { return m_defs[std::size_t(column)]; }
    int indexOf(QStringView name) const; // case-insensitive, -1 when absent

    DataColumn &column(int column) { return m_columns[std::size_t(column)]; }
    const DataColumn &column(int column) const { return m_columns[std::size_t(column)]; }

    // Rows: every column must hold the same count (checkConsistent).
    qsizetype rowCount() const { return m_columns.empty() ? 0 : m_columns.front().count(); }
    bool checkConsistent(QString *error = nullptr) const;
    void reserve(qsizetype rows);
    void squeeze(); // gives back the room past the last row, once all rows are in
    qsizetype bytes() const;

private:
    std::vector<ColumnDef> m_defs;
    std::vector<DataColumn> m_columns;
};

using DataTablePtr = std::shared_ptr<DataTable>;
