// The data grid on a real X server: columns by field name, no editing, Tab inside the grid,
// the cursor both ways, owner drawing over the grid's own, key handling and suspended views.
#include "invoicefixture.h"
#include "windowwait.h"

#include "messagewatch.h"
#include "rotgeral/core/eventmodel.h"
#include "rotgeral/core/routines.h"
#include "rotgeral/data/dbgrid.h"
#include "rotgeralbase/data/datasetmodel.h"

#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Indexed by column number in layoutByFieldName() and drawColumnCell(), so the order must match
// the order in which init() adds the columns.
const QStringList kColumnFields = {QStringLiteral("NRLANCTONF"), QStringLiteral("DTENTRSAID"),
                                   QStringLiteral("VRNOTAFISC"), QStringLiteral("NRAPURACFAT")};

// A snapshot taken inside the draw handler. The canvas and the drawn row's field values can be
// read only while the grid paints, so they are copied here and compared after the paint has ended.
struct DrawCall
{
    int row; // the row the rectangle belongs to
    int dataCol;
    QString fieldName;
    QString number; // NRLANCTONF as the data set read it during the call
    QString cellText; // the column's field display text during the call
    // Holds -1 when the grid offered no canvas; the canvas flag is checked before this value is
    // compared.
    TColor brush;
    TGridDrawState state;
    bool canvas;
};

// Looks for an exact match in at least one pixel, so blended edge pixels of smoothed text do not
// count. Both edges are inclusive, as QRect::right() and bottom() are: a rectangle one pixel wide
// is scanned as one column. An empty area gives false.
bool hasColor(const QImage &image, const QRect &area, const QColor &color)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y) == color)
                return true;
        }
    }
    return false;
}

} // namespace

// Each test gets a new window with a grid, a line edit and a data set of 50 invoices, built by
// init() and destroyed by cleanup(), so options, handlers and cursor positions never carry over.
// Most tests drive one side, by keys and clicks on the grid or by cursor calls on the data set,
// and then compare both sides. Rows are zero-based throughout. Tests that need other data call
// SetData() again.
class TestDbGrid : public QObject
{
    Q_OBJECT

private:
    // The only object cleanup() deletes; the grid, the line edit, the data set and the source are
    // all created with it as their parent or owner.
    QWidget *form = nullptr;
    TDBGrid *grid = nullptr;
    // A second place for the focus, needed to test an unfocused grid and Tab leaving the grid.
    QLineEdit *other = nullptr;
    TClientDataSet *ds = nullptr;
    TDataSource *source = nullptr;

    // Keeps the event loop running while it waits, so work that was posted rather than done at
    // once has a chance to happen.
    void settle(int ms = 50) { QTest::qWait(ms); }

    // The focus change depends on the window system, so it is polled. The window has to be active
    // first, because hasFocus() stays false in an inactive one.
    void focusGrid()
    {
        grid->setFocus();
        QTRY_VERIFY(grid->hasFocus());
    }

    // Reads the Active group even for the unfocused cases: moving the focus to the line edit
    // leaves the window itself active.
    QColor highlight() const
    {
        return grid->palette().color(QPalette::Active, QPalette::Highlight);
    }
    QColor base() const { return grid->palette().color(QPalette::Active, QPalette::Base); }

    // Turns the symbolic row of a keys_data() entry into a number, limited to the existing rows.
    // With 50 records, start 10 and 15 visible rows, "start+page" is 25, while "start-page" is -5
    // and becomes 0. Plain digits go through toInt(), which gives 0 for the words until a branch
    // replaces it. At least one record must exist, or the upper bound would lie below the lower
    // one.
    int parseRow(const QString &expected, int start) const
    {
        const int page = grid->visibleRowCount();
        const int last = int(ds->RecordCount()) - 1;
        int row = expected.toInt();
        if (expected == u"start")
            row = start;
        else if (expected == u"start+1")
            row = start + 1;
        else if (expected == u"start-1")
            row = start - 1;
        else if (expected == u"start+page")
            row = start + page;
        else if (expected == u"start-page")
            row = start - page;
        else if (expected == u"last")
            row = last;
        return qBound(0, row, last);
    }

private Q_SLOTS:
    // Runs once before any widget exists. The expected texts, such as "01/01/2024" and "R$
    // 100,25", are in Brazilian format and must not depend on the machine's locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }

    void init()
    {
        form = new QWidget;
        markAsForm(form);
        form->setWindowTitle(QStringLiteral("dbgrid"));
        form->resize(520, 420);
        auto *layout = new QVBoxLayout(form);
        grid = new TDBGrid(form);
        grid->setObjectName(QStringLiteral("dbgNotas"));
        other = new QLineEdit(form);
        layout->addWidget(grid, 1);
        layout->addWidget(other);

        ds = new TClientDataSet(form, QStringLiteral("cdsNotasApuradas"));
        fixture::declareInvoiceFields(ds);
        source = new TDataSource(form, QStringLiteral("dtsNotas"));
        source->setDataSet(ds);

        // dgIndicator is left out, which is why layoutByFieldName() first finds the vertical
        // header hidden. dgRowSelect makes the whole row count as selected, and dgTabs keeps Tab
        // inside the grid until a test removes it.
        grid->setOptions(dgTitles | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgRowSelect
                         | dgAlwaysShowSelection);
        grid->setDataSource(source);
        grid->Columns()->Add(QStringLiteral("NRLANCTONF"), 97);
        grid->Columns()->Add(QStringLiteral("DTENTRSAID"), 84);
        grid->Columns()->Add(QStringLiteral("VRNOTAFISC"), 134);
        grid->Columns()->Add(QStringLiteral("NRAPURACFAT"), 100);
        // Loaded after the columns exist, giving rows 0 to 49. That leaves room on both sides of
        // the start rows the tests use.
        ds->SetData(fixture::invoiceTable(50));

        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form, kWindowWaitMs));
        focusGrid();
    }

    // Qt Test runs this after a failed test too. Handlers that captured a test's local variables
    // by reference go away here with the grid that holds them.
    void cleanup()
    {
        delete form;
        form = nullptr;
    }

    void layoutByFieldName()
    {
        QCOMPARE(grid->model()->columnCount(), 4);
        QCOMPARE(grid->Columns()->Count(), 4);
        const QList<int> widths = {97, 84, 134, 100};
        const QStringList titles
            = {QStringLiteral("No. Lançamento"), QStringLiteral("Data Saída"),
               QStringLiteral("Total da Nota"), QStringLiteral("Nr. Apuração")};
        for (int c = 0; c < 4; ++c) {
            TColumn *column = grid->Columns()->Items(c);
            QCOMPARE(column->Field()->FieldName(), kColumnFields[c]);
            QCOMPARE(grid->columnWidth(c), widths[c]);
            QCOMPARE(grid->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
            QCOMPARE(column->Title()->Caption(), titles[c]);
        }
        // Column 2 shows the date although the date is the data set's fourth field.
        QCOMPARE(grid->model()->index(0, 1).data().toString(), QStringLiteral("01/01/2024"));
        // The amount has a no-break space after the currency sign; an ordinary space would make
        // the comparison fail.
        QCOMPARE(grid->model()->index(0, 2).data().toString(), QStringLiteral("R$\u00A0100,25"));
        QVERIFY(!grid->verticalHeader()->isVisible());
        QVERIFY(grid->horizontalHeader()->isVisible());
        QCOMPARE(grid->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);

        // The caption and width are changed through the column objects and read back through the
        // model and the view, which shows that the change reaches what is displayed.
        grid->Columns()->Items(3)->Title()->setCaption(QStringLiteral("Apuração"));
        QCOMPARE(grid->model()->headerData(3, Qt::Horizontal).toString(),
                 QStringLiteral("Apuração"));
        grid->Columns()->Items(0)->setWidth(120);
        QCOMPARE(grid->columnWidth(0), 120);

        grid->setOptions(grid->Options() | dgIndicator);
        QVERIFY(grid->verticalHeader()->isVisible());
        // The cast to TDBGridOptions makes the complement apply to the flag set, so the other
        // options stay as they were.
        grid->setOptions(grid->Options() & ~TDBGridOptions(dgTitles | dgIndicator));
        QVERIFY(!grid->horizontalHeader()->isVisible());
        QVERIFY(!grid->verticalHeader()->isVisible());
    }

    // The title row takes its own font; the cells keep the grid's.
    void titleFont()
    {
        QFont cells = grid->font();
        cells.setPointSize(11);
        grid->setFont(cells);
        QFont titles = cells;
        titles.setPointSize(9);
        titles.setBold(false);
        // Set after the grid's font and in a different size, so the checks below would notice if
        // one font overwrote the other.
        grid->setTitleFont(titles);
        QCOMPARE(grid->TitleFont().pointSize(), 9);
        QVERIFY(!grid->TitleFont().bold());
        QCOMPARE(grid->font().pointSize(), 11);
        // The row height follows the cell font alone: a font 18 pixels high gives rows of 21. The
        // title font plays no part in it.
        QCOMPARE(grid->rowHeight(), QFontMetrics(cells).height() + 3);
        QCOMPARE(grid->verticalHeader()->defaultSectionSize(), grid->rowHeight());
    }

    void noInPlaceEditing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("typing") << "typing";
        QTest::newRow("F2") << "F2";
        QTest::newRow("Enter") << "Enter";
        QTest::newRow("double click") << "double click";
    }

    void noInPlaceEditing()
    {
        QFETCH(QString, how);
        // Row 2 is neither the first nor the last, so an unwanted move in either direction would
        // show in the row check at the end.
        ds->MoveTo(2);
        const QRect cell = grid->visualRect(grid->model()->index(2, 0));
        if (how == u"typing")
            QTest::keyClicks(grid, QStringLiteral("99"));
        else if (how == u"F2")
            QTest::keyClick(grid, Qt::Key_F2);
        else if (how == u"Enter")
            QTest::keyClick(grid, Qt::Key_Return);
        else {
            // What a user's double click delivers: press, release, double click, release.
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, cell.center());
        }
        // An editor might open only from a later event, so the loop runs for a moment before the
        // viewport is searched.
        settle();
        // Item views create their editors as children of the viewport, so an empty search means
        // that no text editor was opened.
        QVERIFY(grid->viewport()->findChildren<QLineEdit *>().isEmpty());
        QVERIFY(grid->hasFocus());
        QCOMPARE(ds->currentRow(), 2);
        QCOMPARE(ds->FieldByName(u"NRLANCTONF")->AsString(), fixture::invoiceNumber(2));
    }

    void tabMovesBetweenCells()
    {
        ds->MoveTo(4);
        QCOMPARE(grid->SelectedIndex(), 0);
        // Three presses go from cell 0 through 1 and 2 to 3, without changing the record.
        for (int c = 1; c < 4; ++c) {
            QTest::keyClick(grid, Qt::Key_Tab);
            QCOMPARE(grid->SelectedIndex(), c);
            QVERIFY(grid->hasFocus());
        }
        QTest::keyClick(grid, Qt::Key_Tab); // past the last column: the next row's first
        QCOMPARE(grid->SelectedIndex(), 0);
        QCOMPARE(ds->currentRow(), 5);
        // The wrap works backwards as well: from the first cell of row 5 to the last cell of row
        // 4.
        QTest::keyClick(grid, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(grid->SelectedIndex(), 3);
        QCOMPARE(ds->currentRow(), 4);
        QVERIFY(grid->hasFocus());

        // Without dgTabs, Tab leaves the grid as it leaves any control.
        grid->setOptions(grid->Options() & ~TDBGridOptions(dgTabs));
        QTest::keyClick(grid, Qt::Key_Tab);
        QTRY_VERIFY(other->hasFocus());
        QCOMPARE(ds->currentRow(), 4);
    }

    void cursorBothWays()
    {
        // No waiting is needed in this test: the grid follows the data set, and the data set the
        // grid, before the call or the simulated input returns.
        ds->MoveTo(20);
        QCOMPARE(grid->currentIndex().row(), 20);
        QVERIFY(grid->selectionModel()->isRowSelected(20, QModelIndex()));
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(ds->currentRow(), 21);
        ds->First();
        QCOMPARE(grid->currentIndex().row(), 0);
        // The click lands in column 2 to show that a cell in a later column selects the record
        // too.
        const QRect cell = grid->visualRect(grid->model()->index(3, 2));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(ds->currentRow(), 3);
        QCOMPARE(ds->FieldByName(u"NRLANCTONF")->AsString(), fixture::invoiceNumber(3));
        // A reload puts the grid on the new first row.
        ds->SetData(fixture::invoiceTable(5));
        QCOMPARE(grid->model()->rowCount(), 5);
        QCOMPARE(grid->currentIndex().row(), 0);
        // Closing removes the rows, and the grid must drop its current index rather than keep one
        // that points to a row that is gone.
        ds->Close();
        QCOMPARE(grid->model()->rowCount(), 0);
        QVERIFY(!grid->currentIndex().isValid());
    }

    // The highlight is expected when the grid has the focus or when dgAlwaysShowSelection is set;
    // only the last case has neither.
    void drawColumnCell_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("alwaysShowSelection");
        QTest::addColumn<bool>("highlighted");
        QTest::newRow("focused") << true << false << true;
        QTest::newRow("unfocused, always shown") << false << true << true;
        QTest::newRow("unfocused, not shown") << false << false << false;
    }

    // Each data cell is offered once per paint, with the row being drawn readable through the
    // fields and the brush the grid chose for the cell.
    void drawColumnCell()
    {
        QFETCH(bool, focused);
        QFETCH(bool, alwaysShowSelection);
        QFETCH(bool, highlighted);
        // init() turns dgAlwaysShowSelection on, so it is removed first and put back only for the
        // case that asks for it.
        TDBGridOptions options = grid->Options() & ~TDBGridOptions(dgAlwaysShowSelection);
        if (alwaysShowSelection)
            options |= dgAlwaysShowSelection;
        grid->setOptions(options);
        if (!focused) {
            other->setFocus();
            QTRY_VERIFY(other->hasFocus());
        }
        ds->MoveTo(3);
        TField *number = ds->FieldByName(u"NRLANCTONF");
        QList<DrawCall> calls;
        // number->AsString() is read without moving the cursor. It has to give the value of the
        // row being drawn, although the data set's current record is row 3 before and after the
        // paint.
        grid->OnDrawColumnCell = [&](QObject *sender, const QRect &rect, int dataCol,
                                     TColumn *column, TGridDrawState state) {
            QCOMPARE(sender, grid);
            TCanvas *canvas = grid->Canvas();
            calls.append({grid->rowAt(rect.center().y()), dataCol, column->FieldName(),
                          number->AsString(), column->Field()->DisplayText(),
                          canvas ? canvas->Brush.Color : -1, state, canvas != nullptr});
        };
        // repaint() paints at once, and the event loop does not run between setting the handler
        // and this call. The list therefore holds a single paint, which the check for cells drawn
        // twice relies on.
        grid->viewport()->repaint();
        QVERIFY(grid->Canvas() == nullptr);
        QCOMPARE(ds->currentRow(), 3);

        const int firstRow = grid->rowAt(0);
        const int lastRow = grid->rowAt(grid->viewport()->height() - 1);
        // Also makes sure that row 3 and several ordinary rows are in view. rowAt() gives -1 where
        // there is no row, which would fail this check.
        QVERIFY(firstRow == 0 && lastRow > 5);
        QSet<QPair<int, int>> cells;
        for (const DrawCall &call : calls) {
            QVERIFY(call.canvas);
            QVERIFY2(!cells.contains({call.row, call.dataCol}), "cell drawn twice");
            cells.insert({call.row, call.dataCol});
            QCOMPARE(call.fieldName, kColumnFields[call.dataCol]);
            QCOMPARE(call.number, fixture::invoiceNumber(call.row));
            QCOMPARE(call.cellText, grid->model()->index(call.row, call.dataCol).data().toString());
            // Brush and state must agree. In the case "unfocused, not shown", row 3 gets the base
            // colour and no gdSelected, just like its neighbours.
            const bool selectedRow = call.row == 3;
            const QColor expected = selectedRow && highlighted ? highlight() : base();
            QCOMPARE(toQColor(call.brush), expected);
            QCOMPARE(call.state.testFlag(gdSelected), selectedRow && highlighted);
        }
        // The last row is left out because it may be only partly visible; every row above it must
        // have been offered in all four columns.
        for (int r = firstRow; r < lastRow; ++r) {
            for (int c = 0; c < 4; ++c)
                QVERIFY2(cells.contains({r, c}), qPrintable(QStringLiteral("%1,%2").arg(r).arg(c)));
        }
    }

    // What the handler draws lands on top of the grid's own drawing: a red text on the
    // selected row, clipped to its cell, as the blocked invoices are drawn.
    void handlerDrawsOverTheGrid()
    {
        ds->MoveTo(1);
        grid->OnDrawColumnCell
            = [&](QObject *, const QRect &rect, int, TColumn *column, TGridDrawState) {
                  // Selects the row by its field value, not by the cursor, which works because the
                  // fields read the row being drawn.
                  if (ds->FieldByName(u"NRLANCTONF")->AsString() != fixture::invoiceNumber(1))
                      return;
                  TCanvas *canvas = grid->Canvas();
                  canvas->Font.Color = 255;
                  // The handler sets no brush colour, so this fills with the one the grid chose,
                  // here the selection colour. It must come before the text, or it would cover it.
                  canvas->FillRect(rect);
                  // The added letters make the text wider than the cell, so that missing clipping
                  // would leave red in the next column.
                  canvas->TextRect(rect, rect.left() + 2, rect.top() + 2,
                                   column->Field()->DisplayText() + QStringLiteral("WWWWWWWW"));
              };
        grid->viewport()->repaint();
        // grab() renders the viewport again and so calls the handler once more. RGB32 has no
        // transparency, which keeps the exact colour comparisons simple.
        const QImage image
            = grid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect row1 = grid->visualRect(grid->model()->index(1, 0))
                               .united(grid->visualRect(grid->model()->index(1, 3)));
        const QRect row0 = grid->visualRect(grid->model()->index(0, 0))
                               .united(grid->visualRect(grid->model()->index(0, 3)));
        QVERIFY2(hasColor(image, row1, QColor(255, 0, 0)), "no red text on the drawn row");
        QVERIFY2(!hasColor(image, row0, QColor(255, 0, 0)), "red outside the drawn row");
        // The selection colour the handler filled with is still the row's background.
        QCOMPARE(image.pixelColor(row1.left() + 1, row1.bottom() - 1), highlight());
        // Long text stays in its cell: the next cell's left edge is not red.
        const QRect second = grid->visualRect(grid->model()->index(1, 1));
        QVERIFY(!hasColor(image, QRect(second.left(), second.top(), 1, second.height()),
                          QColor(255, 0, 0)));
    }

    void canvasOnImage()
    {
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the image is read.
            QPainter painter(&image);
            TCanvas canvas(&painter);
            canvas.Brush.Color = 0xFF0000; // blue in the platform's byte order
            canvas.FillRect(QRect(0, 0, 10, 20));
            canvas.Brush.Color = 0xFFFFFF;
            canvas.Font.Color = 255;
            // The rectangle covers x 20 to 29 and the text is wider than that, so any red from x
            // 30 on would mean that it was not clipped.
            canvas.TextRect(QRect(20, 0, 10, 20), 20, 2, QStringLiteral("WWWWWW"));
        }
        QCOMPARE(image.pixelColor(5, 10), QColor(0, 0, 255));
        QVERIFY(hasColor(image, QRect(20, 0, 10, 20), QColor(255, 0, 0)));
        QVERIFY(!hasColor(image, QRect(30, 0, 10, 20), QColor(255, 0, 0)));
    }

    // Each entry names a key, its modifiers, whether a handler discards Ctrl combinations, the row
    // expected afterwards as parseRow() reads it, and whether a delete request is expected.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("discardCtrl");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("deleteRequested");
        const int ctrl = int(Qt::ControlModifier);

        QTest::newRow("Ctrl+End reaches the last row")
            << int(Qt::Key_End) << ctrl << false << "last" << false;
        QTest::newRow("Ctrl+Home reaches the first row")
            << int(Qt::Key_Home) << ctrl << false << "0" << false;
        QTest::newRow("Ctrl+Delete asks to delete")
            << int(Qt::Key_Delete) << ctrl << false << "start" << true;
        QTest::newRow("Down") << int(Qt::Key_Down) << 0 << false << "start+1" << false;
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << false << "start-1" << false;
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << 0 << false << "start+page" << false;
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << 0 << false << "start-page" << false;
        // Home and End without Ctrl move between records here because dgRowSelect is on, so there
        // is no single cell to move along the row.
        QTest::newRow("End, whole rows") << int(Qt::Key_End) << 0 << false << "last" << false;
        QTest::newRow("Home, whole rows") << int(Qt::Key_Home) << 0 << false << "0" << false;
        QTest::newRow("discarded Ctrl+End") << int(Qt::Key_End) << ctrl << true << "start" << false;
        QTest::newRow("discarded Ctrl+Home")
            << int(Qt::Key_Home) << ctrl << true << "start" << false;
        QTest::newRow("discarded Ctrl+Delete")
            << int(Qt::Key_Delete) << ctrl << true << "start" << false;
        QTest::newRow("discarded Ctrl+Down")
            << int(Qt::Key_Down) << ctrl << true << "start" << false;
        // The entries from here on keep the discarding handler installed but do not press Ctrl,
        // which shows that the handler stops only the keys it sets to zero.
        QTest::newRow("Down still moves") << int(Qt::Key_Down) << 0 << true << "start+1" << false;
        QTest::newRow("Shift+Down still moves")
            << int(Qt::Key_Down) << int(Qt::ShiftModifier) << true << "start+1" << false;
        QTest::newRow("Page Down still moves")
            << int(Qt::Key_PageDown) << 0 << true << "start+page" << false;
        QTest::newRow("Up still moves") << int(Qt::Key_Up) << 0 << true << "start-1" << false;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, discardCtrl);
        QFETCH(QString, expected);
        QFETCH(bool, deleteRequested);
        const int start = 10;
        ds->MoveTo(start);
        if (discardCtrl) {
            grid->OnKeyDown = [](QObject *, quint16 &Key, TShiftState Shift) {
                // Key is passed by reference; setting it to 0 tells the grid to ignore the press.
                if (Shift.testFlag(ssCtrl))
                    Key = 0;
            };
        }
        QSignalSpy deletes(grid, &TDBGrid::deleteRequested);
        QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // The page size is read after the key has been handled, from the same grid that did the
        // paging.
        QCOMPARE(ds->currentRow(), parseRow(expected, start));
        QCOMPARE(grid->currentIndex().row(), int(ds->currentRow()));
        // The grid only signals the wish to delete. The cursor stays on its row, and the decision
        // is left to whoever is connected.
        QCOMPARE(deletes.count(), deleteRequested ? 1 : 0);
        QVERIFY(grid->hasFocus());
    }

    void keyDownGetsPlatformCodes()
    {
        QList<QPair<quint16, TShiftState>> seen;
        grid->OnKeyDown = [&](QObject *sender, quint16 &Key, TShiftState Shift) {
            QCOMPARE(sender, grid);
            seen.append({Key, Shift});
        };
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(grid, Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(grid, Qt::Key_Delete);
        QTest::keyClick(grid, Qt::Key_F5);
        QTest::keyClick(grid, Qt::Key_A, Qt::AltModifier);
        // Holding a modifier is a key of its own, as on the platform.
        QCOMPARE(seen.first().first, VK_CONTROL);
        // QTest sends the press of a modifier as an event of its own, so Ctrl+End arrives as
        // VK_CONTROL and then VK_END. Dropping the modifiers leaves one entry for each of the five
        // keys clicked.
        seen.removeIf([](const auto &k) {
            return k.first == VK_CONTROL || k.first == VK_SHIFT || k.first == VK_MENU;
        });
        // Must come before the indexed checks: a wrong count ends the test here instead of reading
        // past the end of the list.
        QCOMPARE(seen.size(), 5);
        QCOMPARE(seen[0].first, VK_END);
        QCOMPARE(seen[0].second, TShiftState(ssCtrl));
        QCOMPARE(seen[1].first, VK_TAB);
        QCOMPARE(seen[1].second, TShiftState(ssShift));
        QCOMPARE(seen[2].first, VK_DELETE);
        QCOMPARE(seen[2].second, TShiftState());
        QCOMPARE(seen[3].first, quint16(0x74));
        QCOMPARE(seen[4].first, quint16('A'));
        QCOMPARE(seen[4].second, TShiftState(ssAlt));
    }

    // A handler that ends the action with a message: the message shows once and the grid
    // does not act on the key.
    void failingKeyHandlerStopsTheKey()
    {
        // Created before the key is pressed, so that it is already watching when the message
        // appears.
        MessageWatch answers;
        ds->MoveTo(5);
        grid->OnKeyDown = [](QObject *, quint16 &, TShiftState) {
            MensErro(QStringLiteral("Tecla recusada."), true);
        };
        QTest::keyClick(grid, Qt::Key_Down);
        QTRY_COMPARE(answers.count(), 1);
        QCOMPARE(answers.texts().first(), QStringLiteral("Tecla recusada."));
        // Down would have moved the cursor to row 6 if the grid had still handled the key.
        QCOMPARE(ds->currentRow(), 5);
    }

    // The platform's scan with the controls disabled: the grid neither follows nor resets
    // during the scan, catches up once afterwards and shows the last row selected.
    void scanWithControlsDisabled()
    {
        ds->SetData(fixture::invoiceTable(10000));
        QCOMPARE(grid->currentIndex().row(), 0);
        // The spies are created after SetData(), so the reset and the move caused by loading are
        // not counted.
        QSignalSpy resets(grid->model(), &QAbstractItemModel::modelReset);
        QSignalSpy gridMoves(grid->selectionModel(), &QItemSelectionModel::currentRowChanged);
        QSignalSpy catchUps(grid->dataModel(), &DataSetModel::currentRowChanged);
        int painted = 0;
        grid->OnDrawColumnCell = [&](QObject *, const QRect &, int, TColumn *, TGridDrawState) {
            ++painted;
        };
        TField *number = ds->FieldByName(u"NRLANCTONF");
        ds->DisableControls();
        int visited = 0;
        for (ds->First(); !ds->Eof(); ds->Next()) {
            // The counter advances only when the record is the one expected at that position, so
            // reaching 10000 shows that no record was skipped, repeated or read out of order.
            if (number->AsString() == fixture::invoiceNumber(visited))
                ++visited;
        }
        QCOMPARE(visited, 10000);
        // These checks must run before EnableControls(), which is the point where the grid may
        // catch up.
        QCOMPARE(gridMoves.count(), 0);
        QCOMPARE(catchUps.count(), 0);
        QCOMPARE(grid->currentIndex().row(), 0);
        QCOMPARE(painted, 0);
        ds->EnableControls();
        QCOMPARE(catchUps.count(), 1);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(gridMoves.count(), 1);
        // Next() on the last record sets Eof but leaves the cursor there, so the grid ends on row
        // 9999 and not on row 0, where it stood during the scan.
        QCOMPARE(grid->currentIndex().row(), 9999);
        QVERIFY(grid->selectionModel()->isRowSelected(9999, QModelIndex()));
        // Being current is not enough: the row must also have been scrolled into view.
        QVERIFY(grid->viewport()->rect().intersects(grid->visualRect(grid->currentIndex())));
    }

    // A million rows: the cursor keys and the drawing work at the far end of the list.
    void millionRows()
    {
        constexpr qsizetype kRows = 1000000;
        ds->SetData(fixture::invoiceTable(kRows));
        QCOMPARE(grid->model()->rowCount(), int(kRows));
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(ds->currentRow(), kRows - 1);
        QStringList drawnNumbers;
        grid->OnDrawColumnCell
            = [&](QObject *, const QRect &, int dataCol, TColumn *, TGridDrawState state) {
                  // With whole rows selected, each cell of the row carries gdSelected; taking only
                  // column 0 gives one entry per selected row in a paint.
                  if (dataCol == 0 && state.testFlag(gdSelected))
                      drawnNumbers << ds->FieldByName(u"NRLANCTONF")->AsString();
              };
        grid->viewport()->repaint();
        // Comparing the whole list also fails if no row, or more than one, was drawn as selected.
        QCOMPARE(drawnNumbers, QStringList{fixture::invoiceNumber(kRows - 1)});
        QTest::keyClick(grid, Qt::Key_PageUp);
        // With 15 visible rows, Page Up goes from row 999999 to row 999984.
        QCOMPARE(ds->currentRow(), kRows - 1 - grid->visibleRowCount());
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(ds->currentRow(), 0);
    }
};

// Creates the application object and runs the slots. The class with Q_OBJECT is defined in this
// source file, so its moc output has to be included after it.
QTEST_MAIN(TestDbGrid)
#include "tst_dbgrid.moc"
