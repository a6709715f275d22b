/*
 * Shows the visible fields of a data set as a filtered table and returns the data-set row the user
 * settles on. Rows pass from the data source through the model and the filter proxy to the table,
 * so the view works in proxy rows, which are mapped back before they leave the dialog. Typing
 * narrows the proxy and reselects its first row, while the focus stays in the filter box and the
 * row-moving keys are forwarded to the table. The constructor does all the setup; placeBelow, if
 * used, comes before pick, which blocks until the dialog closes.
 */
#include "lookupdialog.h"

#include "rotgeral/core/eventmodel.h"
#include "rotgeralbase/data/datasetmodel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

namespace {
constexpr int kVisibleRows = 15;
}

TLookupDialog::TLookupDialog(TDataSet *dataSet, const QString &title, QWidget *parent)
    : QDialog(parent), m_source(new TDataSource(this)), m_model(new DataSetModel(this)),
      m_proxy(new QSortFilterProxyModel(this)), m_filter(new QLineEdit(this)),
      m_list(new QTableView(this))
{
    setObjectName(QStringLiteral("lookupDialog"));
    setAccessibleName(title);
    setWindowTitle(title);
    setModal(true);

    // Both lists grow together and skip the same hidden fields, so widths[c] belongs to table
    // column c.
    QList<DataSetModel::Column> columns;
    QList<int> widths;
    const QFontMetrics metrics(m_list->font());
    for (const auto &field : dataSet->Fields()) {
        if (!field->Visible())
            continue;
        columns.append({field->FieldName(), field->DisplayLabel()});
        // The wider of data and heading wins: at 7 pixels a character, a display width of 10 gives
        // 78, and a label 90 pixels wide raises the column to 102.
        const int text = field->DisplayWidth() * metrics.averageCharWidth() + 8;
        const int label = metrics.horizontalAdvance(field->DisplayLabel()) + 12;
        widths.append(qMax(text, label));
    }
    m_source->setDataSet(dataSet);
    m_model->setColumns(columns);
    m_model->setDataSource(m_source);

    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setFilterKeyColumn(-1); // a match in any shown column

    m_filter->setObjectName(QStringLiteral("lookupFilter"));
    m_filter->setAccessibleName(QStringLiteral("Filtro"));
    m_filter->setPlaceholderText(QStringLiteral("Digite para filtrar"));
    m_filter->setClearButtonEnabled(true);
    m_filter->installEventFilter(this);

    m_list->setObjectName(QStringLiteral("lookupList"));
    m_list->setAccessibleName(title);
    m_list->setModel(m_proxy);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setTabKeyNavigation(false);
    m_list->setWordWrap(false);
    m_list->setSortingEnabled(false);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The same row height enters the minimum height computed below; change both together.
    m_list->verticalHeader()->setDefaultSectionSize(metrics.height() + 4);
    m_list->horizontalHeader()->setHighlightSections(false);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->horizontalHeader()->setStretchLastSection(true);
    int total = 0;
    for (int c = 0; c < widths.size(); ++c) {
        m_list->setColumnWidth(c, widths[c]);
        total += widths[c];
    }

    auto *filterLabel = new QLabel(QStringLiteral("&Filtrar:"), this);
    filterLabel->setBuddy(m_filter);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(filterLabel);
    layout->addWidget(m_filter);
    layout->addWidget(m_list, 1);

    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The text is matched literally, so characters such as "." or "*" have no pattern meaning.
        m_proxy->setFilterFixedString(text);
        selectFirst();
    });
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            choose();
    });

    const int frame = 2 * m_list->frameWidth() + m_list->verticalScrollBar()->sizeHint().width();
    // Room is made for 3 to 15 rows: an empty set gets 3, 7 records get 7, and 200 get 15 and
    // scroll.
    const int rows = int(qMin<qsizetype>(dataSet->RecordCount(), kVisibleRows));
    const int height = m_list->horizontalHeader()->sizeHint().height()
        + qMax(rows, 3) * (metrics.height() + 4) + 2 * m_list->frameWidth();
    m_list->setMinimumSize(qMin(total + frame, 900), height);

    selectFirst();
    m_filter->setFocus();
}

TLookupDialog::~TLookupDialog() = default;

void TLookupDialog::selectFirst()
{
    if (m_proxy->rowCount() == 0) {
        // Clears the current index as well as the selection, which is how choose() knows there is
        // nothing to pick.
        m_list->selectionModel()->clear();
        return;
    }
    const QModelIndex first = m_proxy->index(0, 0);
    m_list->selectionModel()->setCurrentIndex(
        first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_list->scrollTo(first);
}

void TLookupDialog::choose()
{
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return; // nothing shown under the filter: the list stays open
    // With a filter that leaves source rows 4 and 7, picking the second shown row turns proxy row
    // 1 into 7.
    m_picked = m_proxy->mapToSource(current).row();
    accept();
}

int TLookupDialog::pick()
{
    // Forgets an earlier choice, so pickedRow() also gives -1 after a cancelled run.
    m_picked = -1;
    ModalScope modal;
    if (exec() != QDialog::Accepted)
        return -1;
    return m_picked;
}

void TLookupDialog::placeBelow(const QWidget *anchor)
{
    if (!anchor)
        return;
    // The size must be settled first, as the placement below depends on width() and height().
    adjustSize();
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    if (const QScreen *screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // The inner qMax keeps the upper bound from falling below the left edge when the dialog is
        // wider than the screen.
        at.setX(qBound(area.left(), at.x(), qMax(area.left(), area.right() - width())));
        // Without room below, the dialog goes above the anchor, but no higher than the top of the
        // available area.
        if (at.y() + height() > area.bottom())
            at.setY(qMax(area.top(), anchor->mapToGlobal(QPoint(0, 0)).y() - height()));
    }
    move(at);
}

void TLookupDialog::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        choose();
        event->accept();
        return;
    default:
        // Esc reaches QDialog here, which rejects the dialog, so pick() returns -1.
        QDialog::keyPressEvent(event);
    }
}

bool TLookupDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The filter box keeps the focus; the keys that move through rows go to the list.
    if (watched == m_filter && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            QCoreApplication::sendEvent(m_list, event);
            // Stops the key here, so the filter box doesn't handle it too.
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}
