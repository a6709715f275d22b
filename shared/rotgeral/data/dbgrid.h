#pragma once

#include "rotgeral/core/eventmodel.h"
#include "rotgeral/data/canvas.h"
#include "rotgeral/data/keys.h"
#include "rotgeralbase/data/dataset.h"

#include <QFlags>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <memory>
#include <vector>

class DataSetModel;
class TDBGrid;
class TColumn;

enum TGridOption : unsigned {
    dgEditing = 0x001, // accepted for layouts; this grid never edits in place
    dgTitles = 0x002,
    dgIndicator = 0x004,
    dgColumnResize = 0x008,
    dgColLines = 0x010,
    dgRowLines = 0x020,
    dgTabs = 0x040,
    dgRowSelect = 0x080,
    dgAlwaysShowSelection = 0x100,
};
Q_DECLARE_FLAGS(TDBGridOptions, TGridOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBGridOptions)

enum TGridDrawStateFlag : unsigned {
    gdSelected = 0x1,
    gdFocused = 0x2,
    gdFixed = 0x4,
};
Q_DECLARE_FLAGS(TGridDrawState, TGridDrawStateFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TGridDrawState)

using TDrawColumnCellEvent = std::function<void(QObject *Sender, const QRect &Rect, int DataCol,
                                                TColumn *Column, TGridDrawState State)>;

class TColumnTitle
{
public:
    // The title text: the one set, else the field's display label, else the field name.
    QString Caption() const;
    void setCaption(const QString &caption);

private:
    friend class TColumn;
    friend class TDBGridColumns;
    friend class TDBGrid;
    explicit TColumnTitle(TColumn *column) : m_column(column) {}
    TColumn *m_column;
    QString m_caption;
};

// One column of a grid: which field it shows (by name), its width in pixels and its title.
class TColumn
{
public:
    const QString &FieldName() const { return m_fieldName; }
    void setFieldName(const QString &fieldName);
    // Pixels; when not set, from the field's display width.
    int Width() const;
    void setWidth(int width);
    TColumnTitle *Title() { return &m_title; }
    const TColumnTitle *Title() const { return &m_title; }
    // The field of the grid's data set with this column's field name; null when there is none.
    TField *Field() const;
    int Index() const;
    TDBGrid *Grid() const { return m_grid; }

private:
    friend class TColumnTitle;
    friend class TDBGridColumns;
    friend class TDBGrid;
    explicit TColumn(TDBGrid *grid) : m_grid(grid), m_title(this) {}
    void changed();

    TDBGrid *m_grid;
    QString m_fieldName;
    int m_width = -1;
    TColumnTitle m_title;
};

class TDBGridColumns
{
public:
    TColumn *Add();
    TColumn *Add(const QString &fieldName, int width, const QString &caption = QString());
    int Count() const { return int(m_items.size()); }
    TColumn *Items(int index) const;
    TColumn *operator[](int index) const { return Items(index); }
    void Clear();

private:
    friend class TDBGrid;
    friend class TColumn;
    explicit TDBGridColumns(TDBGrid *grid) : m_grid(grid) {}
    TDBGrid *m_grid;
    std::vector<std::unique_ptr<TColumn>> m_items;
};

// A read-only grid over a data source. Its current row is the data set's current record, both
// ways. Each data cell is drawn by the grid and then offered to OnDrawColumnCell, with Canvas()
// set up as the grid left it and the data set reading the row being drawn. Keys go to OnKeyDown
// (through the event boundary) before the grid acts on them; a key set to 0 is ignored.
class TDBGrid : public QTableView, public TWinControl
{
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent = nullptr);
    ~TDBGrid() override;

    TDataSource *DataSource() const;
    void setDataSource(TDataSource *source);
    TDBGridColumns *Columns() { return &m_columns; }
    const TDBGridColumns *Columns() const { return &m_columns; }
    TDBGridOptions Options() const { return m_options; }
    void setOptions(TDBGridOptions options);
    QFont TitleFont() const;
    void setTitleFont(const QFont &font);

    // The drawing surface of the cell being drawn; null outside OnDrawColumnCell.
    TCanvas *Canvas() const { return m_canvas; }
    // The current column (0-based), -1 when none.
    int SelectedIndex() const;

    TDrawColumnCellEvent OnDrawColumnCell;
    TKeyEvent OnKeyDown;

    DataSetModel *dataModel() const { return m_model; }
    int rowHeight() const { return m_rowHeight; }
    // Rows that fit in the view at once (Page Up/Down move by this).
    int visibleRowCount() const;

    // Runs the grid's own action for a key, as after OnKeyDown; false when it has none.
    bool handleKey(quint16 key, TShiftState shift);

    // Draws one data cell (the item delegate's work).
    void drawCell(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index);

Q_SIGNALS:
    // Ctrl+Delete: the platform's request to delete the current record.
    void deleteRequested();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    friend class TColumn;
    friend class TDBGridColumns;
    void columnsChanged();
    void applyOptions();
    void updateRowHeight();
    void followCursor(int row);
    void goTo(int row, int column);
    void onSectionResized(int section, int oldSize, int newSize);
    void onModelReset();
    int defaultColumnWidth(const TColumn *column) const;

    TDBGridColumns m_columns;
    DataSetModel *m_model;
    TDBGridOptions m_options;
    TCanvas *m_canvas = nullptr;
    int m_rowHeight = 0;
    int m_syncing = 0;
    int m_applyingWidths = 0;
    bool m_drawFailureShown = false;
};
