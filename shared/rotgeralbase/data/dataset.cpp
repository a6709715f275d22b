/*
 * Gives field-by-field access to a table of rows through a cursor, and tells listeners when the
 * rows or the cursor change. LoadTable checks a packet, binds the fields to its columns and puts
 * the cursor on the first row; Close undoes this. Fields read the table through their data set, at
 * the active row or at a row passed in, and treat whatever cannot be read as null. The movement
 * methods set the begin and end flags first and then go through moveRow, whose signals
 * DisableControls can hold back.
 */
#include "dataset.h"

#include "rotgeralbase/base/exceptions.h"

#include <QLocale>

#include <cmath>

namespace {

FieldKind kindOf(TFieldType type)
{
    switch (type) {
    case TFieldType::ftString:
        return FieldKind::String;
    case TFieldType::ftDateTime:
        return FieldKind::DateTime;
    case TFieldType::ftFloat:
        return FieldKind::Float;
    }
    return FieldKind::String;
}

QString kindText(FieldKind kind)
{
    switch (kind) {
    case FieldKind::String:
        return QStringLiteral("texto");
    case FieldKind::DateTime:
        return QStringLiteral("data e hora");
    case FieldKind::Float:
        return QStringLiteral("número");
    }
    return QString();
}

// The option is set on a local copy of the default locale, so other texts keep their grouping.
// Under pt_BR, 1234.5 gives "1234,5".
QString plainNumber(double value)
{
    // Fifteen significant digits, as the platform's general float format, without grouping.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 15);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TField

TField::TField(TDataSet *dataSet, const QString &name, const QString &fieldName, TFieldType type,
               int size)
    : m_dataSet(dataSet), m_name(name), m_fieldName(fieldName), m_type(type), m_size(size)
{}

TField::~TField() = default;

QString TField::DisplayLabel() const
{
    return m_displayLabel.isEmpty() ? m_fieldName : m_displayLabel;
}

// A width of 0 or more is taken as set and wins; a negative one means the width follows from the
// type.
int TField::DisplayWidth() const
{
    if (m_displayWidth >= 0)
        return m_displayWidth;
    switch (m_type) {
    case TFieldType::ftString:
        return m_size;
    case TFieldType::ftDateTime:
        return 18;
    case TFieldType::ftFloat:
        return 10;
    }
    return m_size;
}

// The gate for the readers below: a missing or closed data set, an unbound field and a row out of
// range all count as null. Once this returns false, they use the table and column without further
// checks.
bool TField::IsNullAt(qsizetype row) const
{
    const DataTable *table = m_dataSet ? m_dataSet->table() : nullptr;
    if (!table || !m_dataSet->Active() || m_column < 0 || m_column >= table->columnCount())
        return true;
    if (row < 0 || row >= table->rowCount())
        return true;
    return table->column(m_column).isNull(row);
}

bool TField::IsNull() const
{
    return IsNullAt(m_dataSet ? m_dataSet->activeRow() : -1);
}

// Chooses by the kind of the column in the table and not by the field's declared type. Numbers
// come out ungrouped here, unlike in DisplayTextAt.
QString TField::AsStringAt(qsizetype row) const
{
    if (IsNullAt(row))
        return QString();
    const DataColumn &column = m_dataSet->table()->column(m_column);
    switch (column.kind()) {
    case FieldKind::String:
        return column.string(row);
    case FieldKind::DateTime:
        return DateTimeToStr(column.number(row));
    case FieldKind::Float:
        return plainNumber(column.number(row));
    }
    return QString();
}

QString TField::AsString() const
{
    return AsStringAt(m_dataSet ? m_dataSet->activeRow() : -1);
}

// Null and blank text give 0, which is also the value of 30 December 1899, so a caller that must
// tell them apart asks IsNull. A float column's number is returned as it is, read as days.
TDateTime TField::AsDateTime() const
{
    const qsizetype row = m_dataSet ? m_dataSet->activeRow() : -1;
    if (IsNullAt(row))
        return 0;
    const DataColumn &column = m_dataSet->table()->column(m_column);
    if (column.kind() != FieldKind::String)
        return column.number(row);
    const QString text = column.string(row).trimmed();
    if (text.isEmpty())
        return 0;
    const QLocale locale;
    // The pattern is the one DateTimeToStr writes for a value with a time. A date alone does not
    // match it and is tried next.
    const QDateTime withTime = locale.toDateTime(
        text, locale.dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm:ss"));
    if (withTime.isValid())
        return DateTimeValue::fromDateTime(withTime);
    const QDate date = locale.toDate(text, QLocale::ShortFormat);
    if (date.isValid())
        return DateTimeValue::fromDate(date);
    throw EDatabaseError(
        QStringLiteral("'%1' não é uma data válida (campo %2).").arg(text, m_fieldName));
}

// Null and blank text give 0; text that neither format accepts throws.
double TField::AsFloat() const
{
    const qsizetype row = m_dataSet ? m_dataSet->activeRow() : -1;
    if (IsNullAt(row))
        return 0;
    const DataColumn &column = m_dataSet->table()->column(m_column);
    if (column.kind() != FieldKind::String)
        return column.number(row);
    const QString text = column.string(row).trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    // The locale's reading comes first and decides ambiguous text: under pt_BR "1.500" is 1500, as
    // the point groups thousands. "1.5" is not valid grouping there, so it falls to the plain
    // format and gives 1.5.
    const double value = QLocale().toDouble(text, &ok);
    if (ok)
        return value;
    const double plain = text.toDouble(&ok);
    if (ok)
        return plain;
    throw EDatabaseError(
        QStringLiteral("'%1' não é um valor numérico válido (campo %2).").arg(text, m_fieldName));
}

QString TField::DisplayTextAt(qsizetype row) const
{
    if (IsNullAt(row))
        return QString();
    const DataColumn &column = m_dataSet->table()->column(m_column);
    switch (column.kind()) {
    case FieldKind::String:
        return column.string(row);
    case FieldKind::DateTime:
        return DateTimeToStr(column.number(row));
    case FieldKind::Float:
        if (m_currency)
            return QLocale().toCurrencyString(column.number(row));
        return QLocale().toString(column.number(row), 'g', 15);
    }
    return QString();
}

QString TField::DisplayText() const
{
    return DisplayTextAt(m_dataSet ? m_dataSet->activeRow() : -1);
}

// A text column gives its first character without building a string. Other kinds are formatted in
// full first, so -5 gives '-'. Null and empty text both give QChar().
QChar TField::firstCharAtSlow(qsizetype row) const
{
    if (IsNullAt(row))
        return QChar();
    const DataColumn &column = m_dataSet->table()->column(m_column);
    if (column.kind() == FieldKind::String)
        return column.firstChar(row);
    const QString text = AsStringAt(row);
    return text.isEmpty() ? QChar() : text.front();
}

// ---------------------------------------------------------------------------------------------
// TDataSet

TDataSet::TDataSet(QObject *owner, const QString &name) : QObject(owner)
{
    setObjectName(name);
}

TDataSet::~TDataSet() = default;

QString TDataSet::displayName() const
{
    return objectName().isEmpty() ? QStringLiteral("o conjunto de dados") : objectName();
}

// Searches the fields in order, ignoring case, and stores a hit in the next cache entry,
// overwriting the entries in turn. The key is the spelling asked for, so two spellings of one
// field take two entries. A miss is not stored.
TField *TDataSet::findFieldSlow(QStringView fieldName) const
{
    for (const auto &field : Fields()) {
        if (QStringView(field->FieldName()).compare(fieldName, Qt::CaseInsensitive) == 0) {
            FieldLookup &lookup = m_lookups[m_nextLookup];
            m_nextLookup = (m_nextLookup + 1) % m_lookups.size();
            lookup.name = fieldName.toString();
            lookup.field = field.get();
            lookup.literalSize = lookup.name.contains(QChar(u'\0')) ? -1 : lookup.name.size();
            return field.get();
        }
    }
    return nullptr;
}

void TDataSet::fieldNotFound(QStringView fieldName) const
{
    throw EDatabaseError(
        QStringLiteral("Campo %1 não encontrado em %2.").arg(fieldName.toString(), displayName()));
}

// The entries hold plain pointers to fields, so this must run before those fields are destroyed.
void TDataSet::forgetLookups()
{
    for (FieldLookup &lookup : m_lookups)
        lookup = FieldLookup();
    m_nextLookup = 0;
}

void TDataSet::Open()
{
    throw EDatabaseError(QStringLiteral("Não é possível abrir %1: não há de onde obter os dados.")
                             .arg(displayName()));
}

void TDataSet::unbindNarrow()
{
    // Every field object, also those not in use now: none may keep reading a table let go.
    for (const auto &field : m_fields)
        field->bindNarrow(nullptr, 0, 0);
    for (const auto &field : m_defaultFields)
        field->bindNarrow(nullptr, 0, 0);
}

// The fields let go of the table's bytes before the table is released. The signal goes out last,
// when the state is already that of a closed data set; closing one that was not open sends none.
void TDataSet::Close()
{
    const bool wasOpen = m_active || m_table;
    unbindNarrow();
    m_table.reset();
    m_active = false;
    m_row = -1;
    m_eof = true;
    m_bof = true;
    if (wasOpen)
        notifyContent();
}

// The table is shared with the caller and not copied. No rows may be appended to it while loaded,
// as the fields keep pointers into its text bytes and the row count they were given.
void TDataSet::LoadTable(DataTablePtr table)
{
    // Every check comes before the first change, so a refused packet leaves the data set whole.
    if (!table)
        throw EPacketError(
            QStringLiteral("Nenhum pacote de dados recebido para %1.").arg(displayName()));
    QString error;
    if (!table->checkConsistent(&error)) {
        throw EPacketError(
            QStringLiteral("Pacote de dados inválido para %1: %2.").arg(displayName(), error));
    }
    // columns[i] is the packet's position for m_fields[i]. The packet may order its columns
    // differently and carry more than the fields ask for; a missing field or another kind is
    // refused.
    std::vector<int> columns;
    columns.reserve(m_fields.size());
    for (const auto &field : m_fields) {
        const int column = table->indexOf(field->FieldName());
        if (column < 0) {
            throw EPacketError(
                QStringLiteral("O pacote de dados recebido para %1 não contém o campo %2.")
                    .arg(displayName(), field->FieldName()));
        }
        const FieldKind expected = kindOf(field->DataType());
        const FieldKind actual = table->def(column).kind;
        if (actual != expected) {
            throw EPacketError(
                QStringLiteral("O campo %1 do pacote de dados recebido para %2 é do tipo %3; "
                               "esperado %4.")
                    .arg(field->FieldName(), displayName(), kindText(actual), kindText(expected)));
        }
        columns.push_back(column);
    }

    if (m_fields.empty()) {
        // Field objects taken from the table; kept when the new table has the same columns, so
        // pointers the screen holds stay good across reloads of the same layout.
        bool same = int(m_defaultFields.size()) == table->columnCount();
        // Names must match in case too, and order counts. Size is not compared, so a kept text
        // field stays with the size it was made with.
        for (int c = 0; same && c < table->columnCount(); ++c) {
            const TField &f = *m_defaultFields[std::size_t(c)];
            same
                = f.FieldName() == table->def(c).name && kindOf(f.DataType()) == table->def(c).kind;
        }
        if (!same) {
            // The cached lookups point to the field objects destroyed on the next step.
            forgetLookups();
            m_defaultFields.clear();
            for (int c = 0; c < table->columnCount(); ++c) {
                const ColumnDef &def = table->def(c);
                const QString name = objectName() + def.name;
                std::unique_ptr<TField> field;
                switch (def.kind) {
                case FieldKind::String:
                    field = std::make_unique<TStringField>(this, name, def.name, def.size);
                    break;
                case FieldKind::DateTime:
                    field = std::make_unique<TDateTimeField>(this, name, def.name);
                    break;
                case FieldKind::Float:
                    field = std::make_unique<TFloatField>(this, name, def.name);
                    break;
                }
                // The field for column c lands at index c, which the binding loop below relies on.
                m_defaultFields.push_back(std::move(field));
            }
        }
        for (int c = 0; c < table->columnCount(); ++c)
            m_defaultFields[std::size_t(c)]->bindColumn(c);
    } else {
        for (std::size_t i = 0; i < m_fields.size(); ++i)
            m_fields[i]->bindColumn(columns[i]);
    }

    // Must come before the assignment, which may free the old table while fields still point into
    // its bytes.
    unbindNarrow();
    m_table = std::move(table);
    for (const auto &field : Fields()) {
        std::size_t stride = 0;
        // Returns null for wide and non-text columns. A stride of 0 makes all rows read the one
        // shared text.
        const char *bytes = m_table->column(field->columnIndex()).narrowBytes(&stride);
        field->bindNarrow(bytes, stride, m_table->rowCount());
    }
    // An empty table has no current row and is at its beginning and end at once. Listeners are
    // told when all of this is set.
    m_active = true;
    m_row = m_table->rowCount() > 0 ? 0 : -1;
    m_bof = true;
    m_eof = m_row < 0;
    notifyContent();
}

qsizetype TDataSet::RecordCount() const
{
    return (m_active && m_table) ? m_table->rowCount() : 0;
}

void TDataSet::checkActive() const
{
    if (!m_active) {
        throw EDatabaseError(
            QStringLiteral("Operação não permitida: %1 está fechado.").arg(displayName()));
    }
}

// With the same table still loaded, just the cursor moves and the content signal is spared. A
// saved row out of range is ignored. The flags are restored last because LoadTable sets its own.
void TDataSet::RestoreState(const State &state)
{
    if (!state.active || !state.table) {
        Close();
        return;
    }
    if (state.table != m_table || !m_active)
        LoadTable(state.table);
    if (state.row >= 0 && state.row < RecordCount())
        moveRow(state.row);
    m_eof = state.eof;
    m_bof = state.bof;
}

// Does not check the row; callers pass one in range, or -1 for an empty set. Staying on the same
// row sends no signal.
void TDataSet::moveRow(qsizetype row)
{
    if (row == m_row)
        return;
    m_row = row;
    notifyCursor();
}

void TDataSet::First()
{
    checkActive();
    m_bof = true;
    m_eof = IsEmpty();
    moveRow(IsEmpty() ? -1 : 0);
}

// For an empty set RecordCount() - 1 is -1, the mark for no row.
void TDataSet::Last()
{
    checkActive();
    m_eof = true;
    m_bof = IsEmpty();
    moveRow(RecordCount() - 1);
}

// Stepping past the last row keeps the cursor there and sets the end flag. With 3 rows, calls from
// row 0 lead to 1, then 2, and the third call stays on 2 with m_eof true, so a loop until the end
// sees the last row too.
void TDataSet::nextSlow()
{
    checkActive();
    if (IsEmpty()) {
        m_bof = m_eof = true;
        return;
    }
    m_bof = false;
    if (m_row + 1 >= RecordCount()) {
        m_eof = true;
        return;
    }
    m_eof = false;
    moveRow(m_row + 1);
}

// Mirrors nextSlow: on the first row the cursor stays and m_bof is set.
void TDataSet::Prior()
{
    checkActive();
    if (IsEmpty()) {
        m_bof = m_eof = true;
        return;
    }
    m_eof = false;
    if (m_row <= 0) {
        m_bof = true;
        return;
    }
    m_bof = false;
    moveRow(m_row - 1);
}

// Clears both flags even on the first or last row; they are set by trying to step beyond. The
// message counts rows from 1.
void TDataSet::MoveTo(qsizetype row)
{
    checkActive();
    if (row < 0 || row >= RecordCount()) {
        throw EDatabaseError(QStringLiteral("Registro %1 fora de %2 (%3 registros).")
                                 .arg(row + 1)
                                 .arg(displayName())
                                 .arg(RecordCount()));
    }
    m_bof = false;
    m_eof = false;
    moveRow(row);
}

// Calls nest, so each one needs its own EnableControls before signals flow again.
void TDataSet::DisableControls()
{
    ++m_disabled;
}

// A call too many is ignored, and just the one that brings the count to 0 sends the signal held
// back.
void TDataSet::EnableControls()
{
    if (m_disabled == 0)
        return;
    if (--m_disabled > 0)
        return;
    // The pending flags are copied and cleared before the signal, so a listener that disables and
    // enables again starts afresh and does not repeat it.
    const bool content = m_pendingContent;
    const bool cursor = m_pendingCursor;
    m_pendingContent = false;
    m_pendingCursor = false;
    // One catch-up: a content change makes the views re-read everything, the cursor included.
    if (content)
        Q_EMIT contentChanged();
    else if (cursor)
        Q_EMIT cursorMoved();
}

void TDataSet::notifyContent()
{
    if (m_disabled > 0) {
        m_pendingContent = true;
        return;
    }
    Q_EMIT contentChanged();
}

void TDataSet::notifyCursor()
{
    if (m_disabled > 0) {
        m_pendingCursor = true;
        return;
    }
    Q_EMIT cursorMoved();
}

// ---------------------------------------------------------------------------------------------

DrawRowScope::DrawRowScope(TDataSet *dataSet, qsizetype row)
    : m_dataSet(dataSet), m_saved(dataSet ? dataSet->m_drawRow : -1)
{
    // The row in place before was saved by the initialiser, so nested scopes unwind in order. The
    // cursor itself stays put and no signal is sent.
    if (m_dataSet)
        m_dataSet->m_drawRow = row;
}

DrawRowScope::~DrawRowScope()
{
    if (m_dataSet)
        m_dataSet->m_drawRow = m_saved;
}

// ---------------------------------------------------------------------------------------------

TDataSource::TDataSource(QObject *owner, const QString &name) : QObject(owner)
{
    setObjectName(name);
}

// Setting the same data set again returns early, so its destroyed signal is not connected twice.
// The old one is disconnected first, or its later end would be announced as a change here.
void TDataSource::setDataSet(TDataSet *dataSet)
{
    if (m_dataSet == dataSet)
        return;
    if (m_dataSet)
        disconnect(m_dataSet, &QObject::destroyed, this, nullptr);
    m_dataSet = dataSet;
    // A data set destroyed under its views is a change of data set for them.
    if (dataSet)
        connect(dataSet, &QObject::destroyed, this, [this] { Q_EMIT dataSetChanged(); });
    Q_EMIT dataSetChanged();
}
