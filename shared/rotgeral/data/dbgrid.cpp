/*
 * Keeps a table view and a data set on the same record and paints the data cells itself. Moves of
 * the data set arrive from the model and go to followCursor; moves made in the view arrive in
 * currentChanged and go to MoveTo, and m_syncing stops one from setting off the other. Column
 * edits end in columnsChanged, which hands names and titles to the model and widths to the header,
 * with m_applyingWidths marking those resizes as not the user's. Keys pass through OnKeyDown
 * before handleKey, and painted cells through the delegate to drawCell and then OnDrawColumnCell.
 */
#include "dbgrid.h"

#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/data/datasetmodel.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>

namespace {

// Hands every cell to the grid, which draws it as the platform's grid does.
class GridDelegate : public QStyledItemDelegate
{
public:
    // The grid is also the parent, so it owns the delegate; setItemDelegate takes no ownership.
    explicit GridDelegate(TDBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        m_grid->drawCell(painter, option, index);
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // Never asked per row: rows have one fixed height.
        return QSize(64, m_grid->rowHeight());
    }

private:
    TDBGrid *m_grid;
};

constexpr int kIndicatorWidth = 11;
// Pixels kept free on each side of a cell's text; defaultColumnWidth counts them twice.
constexpr int kTextMargin = 2;

} // namespace

// ---------------------------------------------------------------------------------------------
// Columns

QString TColumnTitle::Caption() const
{
    if (!m_caption.isEmpty())
        return m_caption;
    if (TField *field = m_column->Field())
        return field->DisplayLabel();
    return m_column->FieldName();
}

void TColumnTitle::setCaption(const QString &caption)
{
    m_caption = caption;
    m_column->changed();
}

void TColumn::setFieldName(const QString &fieldName)
{
    m_fieldName = fieldName;
    changed();
}

int TColumn::Width() const
{
    // Any negative width means "not set", and the default is then worked out on each call, so it
    // follows later font and field changes. A width of 0 counts as set.
    return m_width >= 0 ? m_width : m_grid->defaultColumnWidth(this);
}

void TColumn::setWidth(int width)
{
    m_width = width;
    changed();
}

TField *TColumn::Field() const
{
    // Looked up by name on each call and never cached, so it stays right when the source or its
    // data set is replaced.
    const TDataSource *source = m_grid->DataSource();
    TDataSet *dataSet = source ? source->DataSet() : nullptr;
    return dataSet ? dataSet->FindField(m_fieldName) : nullptr;
}

int TColumn::Index() const
{
    const auto &items = m_grid->m_columns.m_items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].get() == this)
            return int(i);
    }
    return -1;
}

void TColumn::changed()
{
    m_grid->columnsChanged();
}

TColumn *TDBGridColumns::Add()
{
    // TColumn's constructor is private and open to this class as a friend; std::make_unique could
    // not call it.
    m_items.push_back(std::unique_ptr<TColumn>(new TColumn(m_grid)));
    m_grid->columnsChanged();
    return m_items.back().get();
}

TColumn *TDBGridColumns::Add(const QString &fieldName, int width, const QString &caption)
{
    auto column = std::unique_ptr<TColumn>(new TColumn(m_grid));
    // The members are written directly because each setter would refresh the grid, and the column
    // is not in the list yet. One columnsChanged after the push covers all three.
    column->m_fieldName = fieldName;
    column->m_width = width;
    column->m_title.m_caption = caption;
    m_items.push_back(std::move(column));
    m_grid->columnsChanged();
    return m_items.back().get();
}

TColumn *TDBGridColumns::Items(int index) const
{
    // An index out of range gives null instead of failing; onSectionResized relies on this.
    if (index < 0 || index >= Count())
        return nullptr;
    return m_items[std::size_t(index)].get();
}

void TDBGridColumns::Clear()
{
    // The columns are destroyed here, so pointers obtained earlier from Add or Items must not be
    // used afterwards.
    m_items.clear();
    m_grid->columnsChanged();
}

// ---------------------------------------------------------------------------------------------
// Grid

TDBGrid::TDBGrid(QWidget *parent)
    : QTableView(parent), TWinControl(this), m_columns(this), m_model(new DataSetModel(this)),
      m_options(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs)
{
    // This also creates the selection model that followCursor works on, so it comes before the
    // signals are connected and the options applied.
    setModel(m_model);
    setItemDelegate(new GridDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTabKeyNavigation(false);
    setShowGrid(false); // lines are drawn per cell, so column and row lines can differ
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setSortingEnabled(false);
    setDragEnabled(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFocusPolicy(Qt::StrongFocus);

    QHeaderView *titles = horizontalHeader();
    titles->setHighlightSections(false); // the title row keeps its regular font
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titles->setStretchLastSection(false);
    titles->setSectionsMovable(false);
    titles->setSectionsClickable(false);

    QHeaderView *indicator = verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setMinimumSectionSize(1);
    indicator->setHighlightSections(false);
    indicator->setSectionsClickable(false);
    indicator->setFixedWidth(kIndicatorWidth);

    connect(m_model, &DataSetModel::currentRowChanged, this, &TDBGrid::followCursor);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TDBGrid::onModelReset);
    connect(titles, &QHeaderView::sectionResized, this, &TDBGrid::onSectionResized);

    updateRowHeight();
    applyOptions();
}

TDBGrid::~TDBGrid() = default;

TDataSource *TDBGrid::DataSource() const
{
    return m_model->dataSource();
}

void TDBGrid::setDataSource(TDataSource *source)
{
    // Fields are found through the source, so default widths can differ with the new one and are
    // applied again.
    m_model->setDataSource(source);
    columnsChanged();
}

void TDBGrid::setOptions(TDBGridOptions options)
{
    m_options = options;
    applyOptions();
}

QFont TDBGrid::TitleFont() const
{
    return horizontalHeader()->font();
}

void TDBGrid::setTitleFont(const QFont &font)
{
    horizontalHeader()->setFont(font);
}

int TDBGrid::SelectedIndex() const
{
    return currentIndex().isValid() ? currentIndex().column() : -1;
}

void TDBGrid::applyOptions()
{
    horizontalHeader()->setVisible(m_options.testFlag(dgTitles));
    verticalHeader()->setVisible(m_options.testFlag(dgIndicator));
    horizontalHeader()->setSectionResizeMode(
        m_options.testFlag(dgColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
    setSelectionBehavior(m_options.testFlag(dgRowSelect) ? QAbstractItemView::SelectRows
                                                         : QAbstractItemView::SelectItems);
    // Selecting the current row again makes a change of dgRowSelect visible at once, as the old
    // selection still covers a cell or a row by the previous setting.
    const QModelIndex current = currentIndex();
    if (current.isValid())
        followCursor(current.row());
    viewport()->update();
}

void TDBGrid::updateRowHeight()
{
    // Three pixels are added to the font's height: a font 13 high gives rows of 16.
    m_rowHeight = QFontMetrics(font()).height() + 3;
    verticalHeader()->setDefaultSectionSize(m_rowHeight);
}

void TDBGrid::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        updateRowHeight();
        // Widths that were not set are measured in the grid's font, so they have to be applied
        // again.
        columnsChanged();
    }
    QTableView::changeEvent(event);
}

void TDBGrid::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    viewport()->update(); // the selection colour depends on the focus
}

void TDBGrid::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

int TDBGrid::defaultColumnWidth(const TColumn *column) const
{
    const TField *field = column->Field();
    if (!field)
        return 64;
    const QFontMetrics metrics(font());
    // The wider of data and title wins. A display width of 10 at 6 pixels a character gives 60 + 4
    // + 2 = 66; a title 80 pixels wide gives 86, so the column gets 86.
    const int text = field->DisplayWidth() * metrics.averageCharWidth() + 2 * kTextMargin + 2;
    const int title = QFontMetrics(TitleFont()).horizontalAdvance(field->DisplayLabel()) + 6;
    return qMax(text, title);
}

// Brings the model and the header in line with the column list. The model is given new columns
// only when a name or title differs, so a change of width alone leaves it untouched.
void TDBGrid::columnsChanged()
{
    QList<DataSetModel::Column> columns;
    for (const auto &column : m_columns.m_items)
        columns.append({column->m_fieldName, column->m_title.m_caption});
    // Read before setColumns, which can cost the view its current index; the row is selected again
    // below. It is -1 when there was none.
    const int row = currentIndex().row();
    const bool sameShape = columns.size() == m_model->columns().size();
    // Starting from the size check keeps the loop from indexing past the end of a shorter model
    // list.
    bool same = sameShape;
    for (qsizetype i = 0; same && i < columns.size(); ++i) {
        same = columns[i].fieldName == m_model->columns()[i].fieldName
            && columns[i].title == m_model->columns()[i].title;
    }
    if (!same)
        m_model->setColumns(columns);
    // resizeSection emits sectionResized at once. Without this mark onSectionResized would store
    // each computed default as a set width, and the column would stop following its font and
    // field.
    ++m_applyingWidths;
    for (int i = 0; i < m_columns.Count(); ++i)
        horizontalHeader()->resizeSection(i, m_columns.Items(i)->Width());
    --m_applyingWidths;
    if (!same && row >= 0)
        followCursor(row);
    horizontalHeader()->viewport()->update();
}

void TDBGrid::onSectionResized(int section, int, int newSize)
{
    // The user dragged a title border: the column keeps the new width.
    if (m_applyingWidths)
        return;
    // Written directly, since setWidth would run columnsChanged and resize all the sections again
    // in the middle of the drag.
    if (TColumn *column = m_columns.Items(section))
        column->m_width = newSize;
}

void TDBGrid::onModelReset()
{
    // New rows may draw without trouble, so a later drawing failure may be reported again.
    m_drawFailureShown = false;
    ++m_applyingWidths;
    for (int i = 0; i < m_columns.Count(); ++i)
        horizontalHeader()->resizeSection(i, m_columns.Items(i)->Width());
    --m_applyingWidths;
}

// Moves the view to the data set's row. While m_syncing is raised the call does nothing, because
// the move then began in currentChanged and the view is already there.
void TDBGrid::followCursor(int row)
{
    if (m_syncing)
        return;
    ++m_syncing;
    QItemSelectionModel *selection = selectionModel();
    // With no such row, or no columns to select in, both the selection and the current index are
    // dropped.
    if (row < 0 || row >= m_model->rowCount() || m_model->columnCount() == 0) {
        selection->clear();
    } else {
        // The current column is kept where possible: no current index (-1) becomes 0, and column 5
        // of a grid now 3 wide becomes 2.
        const int column = qBound(0, qMax(currentIndex().column(), 0), m_model->columnCount() - 1);
        const QModelIndex index = m_model->index(row, column);
        QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
        if (m_options.testFlag(dgRowSelect))
            flags |= QItemSelectionModel::Rows;
        selection->setCurrentIndex(index, flags);
        scrollTo(index);
    }
    --m_syncing;
    viewport()->update();
}

void TDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (m_syncing || !current.isValid())
        return;
    // Reached when the user or goTo moved the current cell. A move along the same row stops at the
    // row comparison, so changing column does not move the data set.
    TDataSet *dataSet = m_model->dataSet();
    if (!dataSet || !dataSet->Active() || current.row() == dataSet->currentRow())
        return;
    // MoveTo makes the model announce the new row; the raised counter keeps followCursor from
    // answering it.
    ++m_syncing;
    EventBoundary::run([&] { dataSet->MoveTo(current.row()); });
    --m_syncing;
}

int TDBGrid::visibleRowCount() const
{
    // The inner qMax prevents a division by zero, and the outer one lets Page Up and Page Down
    // move even in a view lower than one row. A height of 200 with rows of 16 gives 12.
    return qMax(1, viewport()->height() / qMax(1, m_rowHeight));
}

// Clamps the target, so callers may pass a row or column past either end. m_syncing is
// deliberately not raised: currentChanged has to see this move and carry it to the data set.
void TDBGrid::goTo(int row, int column)
{
    const int rows = m_model->rowCount();
    const int columns = m_model->columnCount();
    if (rows == 0 || columns == 0)
        return;
    const QModelIndex index
        = m_model->index(qBound(0, row, rows - 1), qBound(0, column, columns - 1));
    QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
    if (m_options.testFlag(dgRowSelect))
        flags |= QItemSelectionModel::Rows;
    selectionModel()->setCurrentIndex(index, flags);
    scrollTo(index);
}

// A key the grid handles returns true even when the cell cannot move, such as Up on the first row,
// so it does not go on to the form.
bool TDBGrid::handleKey(quint16 key, TShiftState shift)
{
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : 0;
    const int column = current.isValid() ? current.column() : 0;
    const int lastRow = m_model->rowCount() - 1;
    const int lastColumn = m_model->columnCount() - 1;
    const bool ctrl = shift.testFlag(ssCtrl);
    // rowAt gives -1 where no row lies. When the rows end above the bottom edge of the view,
    // Ctrl+Down and Ctrl+Page Down therefore go to the last row.
    const int top = rowAt(0) >= 0 ? rowAt(0) : 0;
    const int bottomAt = rowAt(viewport()->height() - 1);
    const int bottom = bottomAt >= 0 ? bottomAt : lastRow;

    switch (key) {
    case VK_UP:
        goTo(ctrl ? top : row - 1, column);
        return true;
    case VK_DOWN:
        goTo(ctrl ? bottom : row + 1, column);
        return true;
    case VK_PRIOR:
        // With 12 visible rows, row 20 goes to 8, and row 5 goes to -7, which goTo turns into 0.
        goTo(ctrl ? top : row - visibleRowCount(), column);
        return true;
    case VK_NEXT:
        goTo(ctrl ? bottom : row + visibleRowCount(), column);
        return true;
    case VK_HOME:
        // With whole rows selected there are no columns to go through: Home is the first row.
        if (ctrl || m_options.testFlag(dgRowSelect))
            goTo(0, column);
        else
            goTo(row, 0);
        return true;
    case VK_END:
        if (ctrl || m_options.testFlag(dgRowSelect))
            goTo(lastRow, column);
        else
            goTo(row, lastColumn);
        return true;
    case VK_LEFT:
        goTo(row, ctrl ? 0 : column - 1);
        return true;
    case VK_RIGHT:
        goTo(row, ctrl ? lastColumn : column + 1);
        return true;
    case VK_DELETE:
        if (!ctrl)
            return false;
        // Only the signal is sent; deleting the record is left to whoever is connected.
        Q_EMIT deleteRequested();
        return true;
    // Tab runs through the cells in reading order: from the last column to the first of the next
    // row, and backwards with Shift. At the very first or last cell it still returns true, so the
    // focus stays in the grid.
    case VK_TAB:
        if (!m_options.testFlag(dgTabs) || shift.testFlag(ssAlt) || ctrl)
            return false;
        if (shift.testFlag(ssShift)) {
            if (column > 0)
                goTo(row, column - 1);
            else if (row > 0)
                goTo(row - 1, lastColumn);
        } else {
            if (column < lastColumn)
                goTo(row, column + 1);
            else if (row < lastRow)
                goTo(row + 1, 0);
        }
        return true;
    default:
        return false;
    }
}

bool TDBGrid::event(QEvent *event)
{
    // With dgTabs, Tab and Shift+Tab are the grid's keys, not a move to another control.
    if (event->type() == QEvent::KeyPress && m_options.testFlag(dgTabs)) {
        // The base class would use Tab for moving the focus or the cell before keyPressEvent saw
        // it, so it is taken here. With Ctrl or Alt it keeps its usual meaning.
        auto *key = static_cast<QKeyEvent *>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QTableView::event(event);
}

void TDBGrid::keyPressEvent(QKeyEvent *event)
{
    quint16 key = virtualKeyOf(event);
    TShiftState shift = shiftStateOf(event->modifiers(), QGuiApplication::mouseButtons());
    // Qt reports Shift+Tab as a key of its own; the flag makes handleKey go backwards even if the
    // modifiers lack Shift.
    if (event->key() == Qt::Key_Backtab)
        shift |= ssShift;
    if (OnKeyDown && key != 0) {
        // Stays false when the handler is left by an exception, which keeps the grid from acting
        // on a key whose handler did not finish.
        bool completed = false;
        EventBoundary::run([&] {
            OnKeyDown(this, key, shift);
            completed = true;
        });
        if (!completed || key == 0) {
            event->accept(); // the handler failed or discarded the key
            return;
        }
    }
    if (key != 0 && handleKey(key, shift)) {
        event->accept();
        return;
    }
    // Not a key of the grid's: typing neither edits nor searches; the form may want it.
    event->ignore();
}

void TDBGrid::drawCell(QPainter *painter, const QStyleOptionViewItem &option,
                       const QModelIndex &index)
{
    QRect cell = option.rect;
    const QPalette &palette = option.palette;
    painter->save();
    // The lines are drawn first and cut off the cell, so neither the text nor the handler's
    // rectangle covers them. A cell at x 0 and 64 wide gets its line at x 63 and keeps 0 to 62.
    const QColor lines = palette.color(QPalette::Mid);
    if (m_options.testFlag(dgColLines)) {
        painter->fillRect(QRect(cell.right(), cell.top(), 1, cell.height()), lines);
        cell.setRight(cell.right() - 1);
    }
    if (m_options.testFlag(dgRowLines)) {
        painter->fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), lines);
        cell.setBottom(cell.bottom() - 1);
    }

    // The state comes from the grid's current index and not from the option, so the highlight goes
    // with the current cell or row.
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus();
    const bool onCurrentRow = current.isValid() && current.row() == index.row();
    const bool onCurrentCell = onCurrentRow && current.column() == index.column();
    const bool selected = m_options.testFlag(dgRowSelect) ? onCurrentRow : onCurrentCell;
    const bool highlight = selected && (focused || m_options.testFlag(dgAlwaysShowSelection));

    TGridDrawState state;
    if (highlight)
        state |= gdSelected;
    // Under dgRowSelect the whole row has gdSelected, but only the current cell has gdFocused.
    if (focused && onCurrentCell)
        state |= gdFocused;

    // The inactive group is not used, so the colours stay the same when the window loses
    // activation.
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QColor background = highlight ? palette.color(group, QPalette::Highlight)
                                        : palette.color(group, QPalette::Base);
    const QColor foreground = highlight ? palette.color(group, QPalette::HighlightedText)
                                        : palette.color(group, QPalette::Text);

    // The grid's own drawing of the cell.
    painter->fillRect(cell, background);
    const QRect textArea = cell.adjusted(kTextMargin, 0, -kTextMargin, 0);
    const auto alignment = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
    painter->setClipRect(cell, Qt::IntersectClip);
    painter->setFont(font());
    painter->setPen(foreground);
    painter->drawText(textArea, int(alignment | Qt::TextSingleLine),
                      index.data(Qt::DisplayRole).toString());
    painter->restore();

    if (!OnDrawColumnCell)
        return;
    // A second save, after the grid's own state is restored, confines what the handler changes in
    // the painter to this cell.
    painter->save();
    TCanvas canvas(painter);
    // The handler starts with the colours just used, so a plain TextRect keeps the highlight of a
    // selected cell.
    canvas.Font.font = font();
    canvas.Font.Color = fromQColor(foreground);
    canvas.Brush.Color = fromQColor(background);
    m_canvas = &canvas;
    QString failure;
    try {
        // The scope lasts only for the handler's call and ends on an exception too, so the data
        // set does not go on reading the drawn row.
        DrawRowScope scope(m_model->dataSet(), index.row());
        OnDrawColumnCell(this, cell, index.column(), m_columns.Items(index.column()), state);
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        failure = e.Message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("Erro inesperado ao desenhar a grade.");
    }
    // Reached after a failure too, as all exceptions are caught above; the canvas is a local and
    // the pointer must not outlive it.
    m_canvas = nullptr;
    painter->restore();
    // No dialog can open inside a paint: report once, after it, until the rows change.
    if (!failure.isEmpty() && !m_drawFailureShown) {
        // Set before the message is shown, so other failing cells of the same paint do not queue
        // more. With the grid as context, the call is dropped if the grid is destroyed first.
        m_drawFailureShown = true;
        QTimer::singleShot(0, this, [failure] { EventBoundary::showError(failure); });
    }
}
