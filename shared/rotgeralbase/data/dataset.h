#pragma once

#include "rotgeralbase/base/datatable.h"
#include "rotgeralbase/base/datetime.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

class TDataSet;

enum class TFieldType { ftString, ftDateTime, ftFloat };

// A field object: one column of a data set, read at the data set's active record.
class TField
{
public:
    TField(TDataSet *dataSet, const QString &name, const QString &fieldName, TFieldType type,
           int size);
    virtual ~TField();

    const QString &Name() const { return m_name; } // component name, e.g. qryCiaSGCIA
    const QString &FieldName() const { return m_fieldName; } // column name, e.g. SGCIA
    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    TDataSet *DataSet() const { return m_dataSet; }

    QString DisplayLabel() const; // the field name when not set
    void setDisplayLabel(const QString &label) { m_displayLabel = label; }
    int DisplayWidth() const; // characters; the platform's default when not set
    void setDisplayWidth(int width) { m_displayWidth = width; }
    bool Visible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    bool Required() const { return m_required; }
    void setRequired(bool required) { m_required = required; }
    const QString &Origin() const { return m_origin; }
    void setOrigin(const QString &origin) { m_origin = origin; }
    bool Currency() const { return m_currency; }
    void setCurrency(bool currency) { m_currency = currency; }

    // Values of the active record. A closed or empty data set reads as null: empty text, 0.
    bool IsNull() const;
    QString AsString() const;
    TDateTime AsDateTime() const;
    double AsFloat() const;
    QString DisplayText() const;
    QChar FirstChar() const; // first character of the text, QChar() when none (inline below)

    // The same at a given row, for views that must not move the cursor.
    QString AsStringAt(qsizetype row) const;
    QString DisplayTextAt(qsizetype row) const;
    bool IsNullAt(qsizetype row) const;
    QChar FirstCharAt(qsizetype row) const; // inline below: a scan of every row reads it

    // Bound by the data set when rows are loaded: the column of its table, or -1.
    int columnIndex() const { return m_column; }
    void bindColumn(int column) { m_column = column; }
    // The loaded column's narrow text, read straight by FirstChar; null when unbound.
    void bindNarrow(const char *bytes, std::size_t stride, qsizetype rows)
    {
        m_narrow = bytes;
        m_narrowStride = stride;
        m_narrowRows = bytes ? rows : 0;
    }

private:
    QChar firstCharAtSlow(qsizetype row) const;

    TDataSet *m_dataSet;
    QString m_name;
    QString m_fieldName;
    TFieldType m_type;
    int m_size;
    QString m_displayLabel;
    int m_displayWidth = -1;
    bool m_visible = true;
    bool m_required = false;
    bool m_currency = false;
    QString m_origin;
    int m_column = -1;
    const char *m_narrow = nullptr;
    std::size_t m_narrowStride = 0;
    qsizetype m_narrowRows = 0;
};

class TStringField : public TField
{
public:
    TStringField(TDataSet *dataSet, const QString &name, const QString &fieldName, int size)
        : TField(dataSet, name, fieldName, TFieldType::ftString, size)
    {}
};

class TDateTimeField : public TField
{
public:
    TDateTimeField(TDataSet *dataSet, const QString &name, const QString &fieldName)
        : TField(dataSet, name, fieldName, TFieldType::ftDateTime, 0)
    {}
};

class TFloatField : public TField
{
public:
    TFloatField(TDataSet *dataSet, const QString &name, const QString &fieldName)
        : TField(dataSet, name, fieldName, TFieldType::ftFloat, 0)
    {}
};

// Rows with a current-record cursor. Field objects are declared before rows are loaded; a data
// set with none declared takes one field per column of what it loads.
class TDataSet : public QObject
{
    Q_OBJECT
public:
    explicit TDataSet(QObject *owner = nullptr, const QString &name = QString());
    ~TDataSet() override;

    template<class Field, class... Args>
    Field *AddField(Args &&...args)
    {
        auto field = std::make_unique<Field>(this, std::forward<Args>(args)...);
        Field *raw = field.get();
        m_fields.push_back(std::move(field));
        forgetLookups();
        return raw;
    }
    // The declared fields, or the fields taken from the last table when none are declared.
    const std::vector<std::unique_ptr<TField>> &Fields() const
    {
        return m_fields.empty() ? m_defaultFields : m_fields;
    }
    // Case-insensitive; null when absent. A name asked for again is found without a search: a
    // scan asks for the same two fields on every row.
    TField *FindField(QStringView fieldName) const
    {
        for (const FieldLookup &lookup : m_lookups) {
            if (lookup.field && lookup.name.size() == fieldName.size()
                && sameUnits(reinterpret_cast<const char16_t *>(lookup.name.constData()),
                             fieldName.utf16(), fieldName.size()))
                return lookup.field;
        }
        return findFieldSlow(fieldName);
    }
    TField *FieldByName(QStringView fieldName) const // raises EDatabaseError when absent
    {
        if (TField *field = FindField(fieldName))
            return field;
        fieldNotFound(fieldName);
    }
    // The same for a literal name (u"IDSTATUS"): its length is known where it is written, so a
    // name asked for again costs a comparison of a few words.
    template<std::size_t N>
    TField *FindField(const char16_t (&fieldName)[N]) const
    {
        static_assert(N > 0);
        if (fieldName[N - 1] == u'\0') {
            for (const FieldLookup &lookup : m_lookups) {
                if (lookup.literalSize == qsizetype(N - 1)
                    && sameUnits(reinterpret_cast<const char16_t *>(lookup.name.constData()),
                                 fieldName, qsizetype(N - 1)))
                    return lookup.field;
            }
        }
        return FindField(QStringView(fieldName));
    }
    template<std::size_t N>
    TField *FieldByName(const char16_t (&fieldName)[N]) const
    {
        if (TField *field = FindField(fieldName))
            return field;
        fieldNotFound(QStringView(fieldName));
    }

    bool Active() const { return m_active; }
    // Opens the data set from its origin (a query runs its text). A data set with no origin of
    // its own raises EDatabaseError.
    virtual void Open();
    void Close();
    // Replaces the content with `table` and opens at the first row. Every declared field must be
    // present in the table with its type (EPacketError otherwise, the data set left as it was).
    void LoadTable(DataTablePtr table);
    const DataTable *table() const { return m_table.get(); }

    // What the data set holds and where its cursor stands, to be put back as it was: a lookup
    // closed without a choice leaves its rows and its current record untouched.
    struct State
    {
        bool active = false;
        DataTablePtr table;
        qsizetype row = -1;
        bool eof = true;
        bool bof = true;
    };
    State SaveState() const { return {m_active, m_table, m_row, m_eof, m_bof}; }
    void RestoreState(const State &state);

    bool IsEmpty() const { return RecordCount() == 0; }
    qsizetype RecordCount() const;
    void First();
    void Next()
    {
        // One row further on an open list, the step of every scan, without leaving the caller.
        if (m_active && m_table && m_row >= 0 && m_row + 1 < m_table->rowCount()) {
            m_bof = false;
            m_eof = false;
            ++m_row;
            if (m_disabled > 0)
                m_pendingCursor = true;
            else
                Q_EMIT cursorMoved();
            return;
        }
        nextSlow();
    }
    void Prior();
    void Last();
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    qsizetype RecNo() const { return m_row + 1; } // 1-based, 0 when empty
    qsizetype currentRow() const { return m_row; } // 0-based, -1 when empty
    void MoveTo(qsizetype row);
    // The views take the current record again (at once, or when their updates resume), also
    // when the cursor did not move: a scan that ends where it began still leaves one catch-up.
    void RefreshCursor() { notifyCursor(); }

    // Suspend and resume what the views see; views catch up once on the last EnableControls.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disabled > 0; }

    // The row fields read: the current row, or the row a view is drawing (see DrawRowScope).
    qsizetype activeRow() const { return m_drawRow >= 0 ? m_drawRow : m_row; }

    // Runs before every open (queries); the data set about to open is passed.
    std::function<void(TDataSet *DataSet)> BeforeOpen;

Q_SIGNALS:
    void contentChanged(); // opened, closed or replaced
    void cursorMoved(); // the current record changed

private:
    friend class DrawRowScope;
    // A name asked for, exactly as asked, and the field the search gave for it.
    struct FieldLookup
    {
        // The name's length when a literal of the same units names it too (no NUL in it), else
        // -1; -1 also for an unused entry.
        qsizetype literalSize = -1;
        TField *field = nullptr;
        QString name;
    };
    // Exact comparison, eight bytes at a time; it folds into a few instructions for the literal
    // names the screens pass.
    static bool sameUnits(const char16_t *a, const char16_t *b, qsizetype n)
    {
        qsizetype i = 0;
        for (; i + 4 <= n; i += 4) {
            quint64 x, y;
            std::memcpy(&x, a + i, sizeof x);
            std::memcpy(&y, b + i, sizeof y);
            if (x != y)
                return false;
        }
        for (; i < n; ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }
    TField *findFieldSlow(QStringView fieldName) const;
    [[noreturn]] void fieldNotFound(QStringView fieldName) const;
    void forgetLookups();
    void unbindNarrow();
    void nextSlow();
    void checkActive() const;
    void moveRow(qsizetype row);
    QString displayName() const;
    void notifyContent();
    void notifyCursor();

    std::vector<std::unique_ptr<TField>> m_fields;
    std::vector<std::unique_ptr<TField>> m_defaultFields;
    DataTablePtr m_table;
    bool m_active = false;
    qsizetype m_row = -1;
    qsizetype m_drawRow = -1;
    bool m_eof = true;
    bool m_bof = true;
    int m_disabled = 0;
    bool m_pendingContent = false;
    bool m_pendingCursor = false;
    mutable std::array<FieldLookup, 4> m_lookups;
    mutable std::size_t m_nextLookup = 0;
};

inline QChar TField::FirstCharAt(qsizetype row) const
{
    // A narrow text column of the open table: a bound check and one byte. A null text is
    // zeroed, so it reads as QChar().
    if (m_narrow && row >= 0 && row < m_narrowRows)
        return QChar(uchar(m_narrow[std::size_t(row) * m_narrowStride]));
    return firstCharAtSlow(row);
}

inline QChar TField::FirstChar() const
{
    return FirstCharAt(m_dataSet ? m_dataSet->activeRow() : -1);
}

// While alive, the data set's fields read `row` (a view drawing that row).
class DrawRowScope
{
public:
    DrawRowScope(TDataSet *dataSet, qsizetype row);
    ~DrawRowScope();

private:
    TDataSet *m_dataSet;
    qsizetype m_saved;
};

// A data set filled only by loading data packets (SetData).
class TClientDataSet : public TDataSet
{
    Q_OBJECT
public:
    using TDataSet::TDataSet;
    void SetData(DataTablePtr packet) { LoadTable(std::move(packet)); }
};

// Links a data set to the views that show it.
class TDataSource : public QObject
{
    Q_OBJECT
public:
    explicit TDataSource(QObject *owner = nullptr, const QString &name = QString());
    TDataSet *DataSet() const { return m_dataSet; }
    void setDataSet(TDataSet *dataSet);

Q_SIGNALS:
    void dataSetChanged();

private:
    QPointer<TDataSet> m_dataSet;
};
