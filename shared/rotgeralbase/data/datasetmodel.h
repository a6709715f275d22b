#pragma once

#include "dataset.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QStringList>

// The rows of a data source's data set as a Qt model, one column per named field. Cells read the
// field's display text at their row without moving the cursor. The model follows the data set's
// signals, so while its controls are disabled the views see nothing until the one catch-up.
class DataSetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Column
    {
        QString fieldName;
        QString title; // empty: the field's display label
    };

    explicit DataSetModel(QObject *parent = nullptr);

    TDataSource *dataSource() const { return m_source; }
    void setDataSource(TDataSource *source);
    TDataSet *dataSet() const;

    const QList<Column> &columns() const { return m_columns; }
    void setColumns(const QList<Column> &columns);
    void setFieldNames(const QStringList &fieldNames);

    // The field a column shows, looked up by name each time (fields may be replaced on load).
    TField *field(int column) const;
    QString title(int column) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    // The data set's current row (-1 when none), after a cursor move or a reset.
    void currentRowChanged(int row);

private:
    void attach();
    void reset();
    void onCursorMoved();

    QPointer<TDataSource> m_source;
    QPointer<TDataSet> m_dataSet;
    QList<Column> m_columns;
    int m_rows = 0; // as last told to the views
    QMetaObject::Connection m_contentConnection;
    QMetaObject::Connection m_cursorConnection;
};
