/*
 * Shows a data set's records as table rows, with cells read by row number so that painting leaves
 * the cursor alone. A new source or data set leads to attach, which rewires the signals and ends
 * in reset; reset recounts the rows and then announces the current one. The row count is a stored
 * snapshot, replaced only between the begin and end of a model reset.
 */
#include "datasetmodel.h"

#include <limits>

DataSetModel::DataSetModel(QObject *parent) : QAbstractTableModel(parent) {}

void DataSetModel::setDataSource(TDataSource *source)
{
    if (m_source == source)
        return;
    // Without this the old source could still trigger attach after the switch.
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    if (source)
        connect(source, &TDataSource::dataSetChanged, this, &DataSetModel::attach);
    attach();
}

TDataSet *DataSetModel::dataSet() const
{
    return m_source ? m_source->DataSet() : nullptr;
}

void DataSetModel::attach()
{
    // The stored handles end just these two connections and leave the source's dataSetChanged
    // connected. On the first call they are empty, and disconnecting them does nothing.
    disconnect(m_contentConnection);
    disconnect(m_cursorConnection);
    m_dataSet = dataSet();
    if (m_dataSet) {
        m_contentConnection
            = connect(m_dataSet, &TDataSet::contentChanged, this, &DataSetModel::reset);
        m_cursorConnection
            = connect(m_dataSet, &TDataSet::cursorMoved, this, &DataSetModel::onCursorMoved);
    }
    reset();
}

void DataSetModel::setColumns(const QList<Column> &columns)
{
    beginResetModel();
    m_columns = columns;
    endResetModel();
}

void DataSetModel::setFieldNames(const QStringList &fieldNames)
{
    QList<Column> columns;
    columns.reserve(fieldNames.size());
    for (const QString &name : fieldNames)
        columns.append({name, QString()});
    setColumns(columns);
}

void DataSetModel::reset()
{
    beginResetModel();
    const qsizetype rows = m_dataSet ? m_dataSet->RecordCount() : 0;
    // Qt counts rows as int, so a longer data set is cut at 2147483647 rows instead of wrapping to
    // a negative count.
    m_rows = int(qMin<qsizetype>(rows, std::numeric_limits<int>::max()));
    endResetModel();
    // Sent once the reset has ended, because a Qt item view drops its current index on reset and
    // would lose a row announced earlier.
    onCursorMoved();
}

void DataSetModel::onCursorMoved()
{
    Q_EMIT currentRowChanged(m_dataSet ? int(m_dataSet->currentRow()) : -1);
}

TField *DataSetModel::field(int column) const
{
    if (!m_dataSet || column < 0 || column >= m_columns.size())
        return nullptr;
    return m_dataSet->FindField(m_columns[column].fieldName);
}

QString DataSetModel::title(int column) const
{
    if (column < 0 || column >= m_columns.size())
        return QString();
    if (!m_columns[column].title.isEmpty())
        return m_columns[column].title;
    if (TField *f = field(column))
        return f->DisplayLabel();
    // With no data set or no such field, the requested name still gives a readable header.
    return m_columns[column].fieldName;
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : m_rows;
}

int DataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        if (TField *f = field(index.column()))
            return f->DisplayTextAt(index.row());
        return QString();
    case Qt::TextAlignmentRole: {
        // Numbers stand to the right, as the platform's field alignment has them.
        const TField *f = field(index.column());
        const bool number = f && f->DataType() == TFieldType::ftFloat;
        return QVariant::fromValue(
            Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    default:
        return QVariant();
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return title(section);
    // Keeps row headers blank; the base class would number them.
    return QString();
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
