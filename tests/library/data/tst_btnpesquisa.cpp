// The lookup button and its list on a real X server, driven by mouse clicks and key presses.
#include "rotgeral/core/eventmodel.h"
#include "rotgeral/data/btnpesquisa.h"
#include "rotgeral/data/lookupdialog.h"
#include "rotgeralbase/base/datatable.h"
#include "rotgeralbase/base/datetime.h"
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/data/dataset.h"
#include "windowwait.h"

#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace {

// A line edit that is also a TWinControl, which brings SetFocus and the OnEnter and OnExit
// handlers used below. QLineEdit stands first among the bases, so the widget part is already built
// when TWinControl receives its pointer.
class Edit : public QLineEdit, public TWinControl
{
public:
    Edit(const QString &name, QWidget *parent) : QLineEdit(parent), TWinControl(this)
    {
        // The name is what the enter and exit handlers write to the log.
        setObjectName(name);
    }
};

// A data set that opens from a table of its own, as a query opens from its database.
class CalculationSet : public TClientDataSet
{
public:
    using TClientDataSet::TClientDataSet;
    // The rows that Open loads. It has to be set before a click on a closed data set.
    DataTablePtr origin;
    // Borrowed from the test object; null switches the logging off.
    QStringList *log = nullptr;
    void Open() override
    {
        // Logged so that a test can tell a click that opened the data set from one that used the
        // rows already loaded.
        if (log)
            *log << QStringLiteral("open");
        SetData(origin);
    }
};

// Takes 0 to 4 rows, the length of the two arrays. Row r has number r + 1 and covers month r + 1
// of 2024.
DataTablePtr calculations(int rows)
{
    static const char *const numbers[] = {"0000000001", "0000000002", "0000000003", "0000000004"};
    // One branch is in small letters so that the filter "SP" has to ignore case to find both row 0
    // and row 2.
    static const char *const branches[] = {"SP01", "RJ02", "sp03", "MG04"};
    auto table = std::make_shared<DataTable>();
    table->addColumn(QStringLiteral("NRAPURACFAT"), FieldKind::String, 10);
    table->addColumn(QStringLiteral("CDFILIAL"), FieldKind::String, 4);
    table->addColumn(QStringLiteral("DTINIAPURAC"), FieldKind::DateTime);
    table->addColumn(QStringLiteral("DTFIMAPURAC"), FieldKind::DateTime);
    table->addColumn(QStringLiteral("CDCLIENTE"), FieldKind::String, 21);
    for (int r = 0; r < rows; ++r) {
        table->column(0).appendLatin1(numbers[r], 10);
        table->column(1).appendLatin1(branches[r], 4);
        const QDate start(2024, r + 1, 1);
        table->column(2).appendNumber(DateTimeValue::fromDate(start));
        // The last day of the month is found by going one month on and one day back: row 1 runs
        // from 01/02/2024 to 29/02/2024.
        table->column(3).appendNumber(DateTimeValue::fromDate(start.addMonths(1).addDays(-1)));
        // The client contains "SP" in each row, but its field is hidden. A filter that also
        // searched hidden fields would keep all the rows, and the "SP" case of the pick test would
        // end on row 1.
        table->column(4).appendLatin1("SPCLIENT", 8);
    }
    return table;
}

// Plays a script on each modal window as it appears: the window's description (a message's
// text, a dialog's object name) goes to the log, then its steps run one after another.
class ModalScript : public QObject
{
public:
    using Step = std::function<void(QWidget *modal)>;
    // Has to be built before the click that opens the window: the timer then goes on firing in
    // whichever event loop serves the modal window. Scripts are used up in the order in which
    // windows appear.
    ModalScript(QStringList *log, QList<QList<Step>> scripts) : m_log(log), m_scripts(scripts)
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalScript::poll);
        m_timer.start(20);
    }

private:
    // Runs every 20 ms and does nothing until a new modal window is ready for input, then logs it
    // and queues its whole script at once.
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        // Keys depend on the focus, so the window must be visible and active before it is played
        // to. The comparison with m_current gives each window one script although the timer keeps
        // firing while it is open.
        if (!modal || modal == m_current || !modal->isVisible()
            || QApplication::activeWindow() != modal)
            return;
        m_current = modal;
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            *m_log << QStringLiteral("modal ") + box->text();
        else
            *m_log << QStringLiteral("modal ") + modal->objectName();
        // Windows beyond the last script get an empty one, which is answered with Enter below.
        const QList<Step> steps = m_scripts.isEmpty() ? QList<Step>{} : m_scripts.takeFirst();
        // A step may close and destroy the window, so the later steps hold a guarded pointer that
        // turns null then.
        QPointer<QWidget> target = modal;
        // Steps are spaced 30 ms apart, so three of them run at 30, 60 and 90 ms. Each gets its
        // own turn of the event loop, after the effects of the one before.
        int delay = 30;
        for (const Step &step : steps) {
            // Passing the window as context makes Qt drop the call when the window is destroyed
            // first.
            QTimer::singleShot(delay, modal, [target, step] {
                if (target)
                    step(target);
            });
            delay += 30;
        }
        // With no steps the window gets a single Enter, sent to its focus widget or, when it has
        // none, to the window itself.
        if (steps.isEmpty()) {
            QTimer::singleShot(delay, modal, [target] {
                if (target)
                    QTest::keyClick(target->focusWidget() ? target->focusWidget() : target.data(),
                                    Qt::Key_Return);
            });
        }
        // A window the script failed to close is closed here and logged, so a test fails
        // instead of hanging.
        QTimer::singleShot(delay + 3000, modal, [this, target] {
            // The usual case: the script has closed the window and there is nothing to do.
            if (!target || !target->isVisible())
                return;
            *m_log << QStringLiteral("left open");
            // A message box is a QDialog too, so this ends lists and messages alike.
            if (auto *dialog = qobject_cast<QDialog *>(target.data()))
                dialog->reject();
        });
    }

    // Borrowed from the test, which must keep it alive as long as the script.
    QStringList *m_log;
    QList<QList<Step>> m_scripts;
    QTimer m_timer;
    // The window last played to. It turns null when that window is destroyed, so a new window that
    // happens to get the same address still counts as new.
    QPointer<QWidget> m_current;
};

// The focus widget is looked up when the step runs, not when it is built, because the window does
// not exist yet while the scripts are written.
ModalScript::Step key(Qt::Key k)
{
    return [k](QWidget *modal) {
        QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, k);
    };
}

// Types into whatever has the focus, so the window must have a focus widget. In the lookup list
// that is the filter.
ModalScript::Step type(const QString &text)
{
    return [text](QWidget *modal) {
        QTest::keyClicks(modal->focusWidget(), text);
    };
}

// The row is a row of the list as shown at that moment, so a filter typed before shifts it.
ModalScript::Step doubleClickRow(int row)
{
    return [row](QWidget *modal) {
        auto *list = modal->findChild<QTableView *>(QStringLiteral("lookupList"));
        // visualRect answers in viewport coordinates, which is why the mouse events go to the
        // viewport and not to the view.
        const QRect cell = list->visualRect(list->model()->index(row, 0));
        // What a user's double click delivers: press, release, double click, release.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, cell.center());
    };
}

} // namespace

// addColumn and QFETCH accept declared meta types, and the macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<ModalScript::Step>)

class TestBtnPesquisa : public QObject
{
    Q_OBJECT

private:
    QWidget *form = nullptr;
    Edit *medNrApuracao = nullptr;
    Edit *next = nullptr;
    TBtnPesquisa *button = nullptr;
    CalculationSet *cds = nullptr;
    TDataSource *dts = nullptr;
    // One log for the handlers, the data set's Open, the edits and the modal script. Its order is
    // what most tests compare, so an event that is missing, extra or out of turn shows up.
    QStringList log;

private Q_SLOTS:
    // The list's date texts, and with them the "/03/" filter, are expected in Brazilian form.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }

    // Runs before each test and each data row, so handlers, rows and focus from one case do not
    // reach the next. It ends with the form active, the focus in the first edit, the data set
    // closed and the log empty.
    void init()
    {
        log.clear();
        form = new QWidget;
        markAsForm(form);
        form->setWindowTitle(QStringLiteral("lookup"));
        auto *layout = new QVBoxLayout(form);
        medNrApuracao = new Edit(QStringLiteral("medNrApuracao"), form);
        button = new TBtnPesquisa(form);
        button->setObjectName(QStringLiteral("btnCtrlApurFat"));
        next = new Edit(QStringLiteral("depDataIni"), form);
        layout->addWidget(medNrApuracao);
        layout->addWidget(button);
        layout->addWidget(next);

        cds = new CalculationSet(form, QStringLiteral("cdsCtrlApurFat"));
        cds->log = &log;
        auto *number = cds->AddField<TStringField>(QStringLiteral("cdsCtrlApurFatNRAPURACFAT"),
                                                   QStringLiteral("NRAPURACFAT"), 10);
        number->setDisplayLabel(QStringLiteral("Nº Apuração"));
        // Wider than the ten characters of the column, so the list can be seen to use the display
        // width and not the size.
        number->setDisplayWidth(11);
        auto *branch = cds->AddField<TStringField>(QStringLiteral("cdsCtrlApurFatCDFILIAL"),
                                                   QStringLiteral("CDFILIAL"), 4);
        branch->setDisplayLabel(QStringLiteral("Filial"));
        branch->setDisplayWidth(5);
        auto *start = cds->AddField<TDateTimeField>(QStringLiteral("cdsCtrlApurFatDTINIAPURAC"),
                                                    QStringLiteral("DTINIAPURAC"));
        start->setDisplayLabel(QStringLiteral("Data Inicial"));
        start->setDisplayWidth(17);
        auto *end = cds->AddField<TDateTimeField>(QStringLiteral("cdsCtrlApurFatDTFIMAPURAC"),
                                                  QStringLiteral("DTFIMAPURAC"));
        end->setDisplayLabel(QStringLiteral("Data Final"));
        end->setDisplayWidth(17);
        cds->AddField<TStringField>(QStringLiteral("cdsCtrlApurFatCDCLIENTE"),
                                    QStringLiteral("CDCLIENTE"), 21)
            ->setVisible(false);
        // This sets what Open would load; the data set itself stays closed until a test loads it
        // or a click opens it.
        cds->origin = calculations(4);
        dts = new TDataSource(form, QStringLiteral("dtsCtrlApurFat"));
        dts->setDataSet(cds);

        button->setAssociate(medNrApuracao);
        button->setTitle(QStringLiteral("Apuração"));
        button->setDataSource(dts);
        button->setEmptyError(
            QStringLiteral("Não há apuração cadastrada para o cliente informado."));
        button->setHint(QStringLiteral("Pesquisar"));
        // The second argument is left as it comes, which lets the click go on; clickSequence
        // replaces this handler to refuse.
        button->OnBeforePesq = [this](QObject *sender, bool &) {
            // A failed comparison returns from this lambda and not from the test, but it also
            // skips the log line below.
            QCOMPARE(sender, button);
            log << QStringLiteral("before");
        };
        // Reads the current record at the time of the call, so the log also proves that the data
        // set had moved to the chosen row before the handler ran.
        button->OnAfterPesq = [this](QObject *) {
            log << QStringLiteral("after ") + cds->FieldByName(u"NRAPURACFAT")->AsString();
        };
        // Both edits log their focus changes, so an unwanted trip of the focus through the button
        // or the next edit would leave a trace.
        for (Edit *e : {medNrApuracao, next}) {
            e->OnEnter = [this, e](QObject *) {
                log << QStringLiteral("enter ") + e->objectName();
            };
            e->OnExit = [this, e](QObject *) {
                log << QStringLiteral("exit ") + e->objectName();
            };
        }

        form->show();
        form->activateWindow();
        // The window must be active first, since a widget in an inactive window does not report
        // having the focus.
        QVERIFY(QTest::qWaitForWindowActive(form, kWindowWaitMs));
        medNrApuracao->SetFocus();
        QTRY_VERIFY(medNrApuracao->hasFocus());
        // Gives late focus events time to arrive, so that their "enter" lines are removed with the
        // rest and not mixed into the test's own log.
        QTest::qWait(100);
        log.clear();
    }

    // Runs after failed tests as well. The widgets are children of the form and go with it.
    void cleanup()
    {
        delete form;
        form = nullptr;
    }

    // The rows cross the state of the data set with the number of rows and the handler's answer.
    // The expected list is the complete log, so "open" must be absent when the data set was open
    // already.
    void clickSequence_data()
    {
        QTest::addColumn<bool>("startOpen");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QStringList>("expected");
        const QString empty
            = QStringLiteral("modal Não há apuração cadastrada para o cliente informado.");
        QTest::newRow("closed: opened, then listed")
            << false << 4 << true << QStringList{"before", "open", "modal lookupDialog"};
        QTest::newRow("open: listed as it is")
            << true << 4 << true << QStringList{"before", "modal lookupDialog"};
        QTest::newRow("closed and empty: the empty error")
            << false << 0 << true << QStringList{"before", "open", empty};
        QTest::newRow("open and empty: the empty error")
            << true << 0 << true << QStringList{"before", empty};
        // The list stops at "before": the handler is asked first, and a refusal leaves the data
        // set unopened and shows no window.
        QTest::newRow("refused before the list") << false << 4 << false << QStringList{"before"};
    }

    void clickSequence()
    {
        QFETCH(bool, startOpen);
        QFETCH(int, rows);
        QFETCH(bool, allow);
        QFETCH(QStringList, expected);
        cds->origin = calculations(rows);
        // Loading directly bypasses Open and so leaves no "open" in the log.
        if (startOpen)
            cds->SetData(calculations(rows));
        // The handler from init is kept and called inside the new one, so the sender check and the
        // "before" line remain.
        const auto before = button->OnBeforePesq;
        button->OnBeforePesq = [&](QObject *sender, bool &Allow) {
            before(sender, Allow);
            Allow = allow;
        };
        // The first window, list or message, is closed with Esc. The second script closes a window
        // that should not appear, whose log line then makes the comparison below fail.
        ModalScript script(&log, {{key(Qt::Key_Escape)}, {key(Qt::Key_Return)}});
        QTest::mouseClick(button, Qt::LeftButton);
        // A fixed wait, because the refused case has no window whose closing could be awaited; a
        // stray one gets time to appear.
        QTest::qWait(100);
        QCOMPARE(log, expected);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // pickedRow is a row of the data set, not of the filtered list, so these cases also check the
    // way back from one to the other.
    void pick_data()
    {
        QTest::addColumn<QList<ModalScript::Step>>("steps");
        QTest::addColumn<int>("pickedRow"); // -1: closed without a choice
        QTest::addColumn<bool>("openAfterEnter");

        QTest::newRow("Enter picks the preselected first row")
            << QList<ModalScript::Step>{key(Qt::Key_Return)} << 0 << false;
        // Two Downs from the preselected row 0 reach row 2, although the keys go to the filter,
        // which holds the focus.
        QTest::newRow("Down, Enter")
            << QList<ModalScript::Step>{key(Qt::Key_Down), key(Qt::Key_Down), key(Qt::Key_Return)}
            << 2 << false;
        QTest::newRow("double click") << QList<ModalScript::Step>{doubleClickRow(1)} << 1 << false;
        QTest::newRow("Esc: no choice")
            << QList<ModalScript::Step>{key(Qt::Key_Escape)} << -1 << false;
        // "SP" keeps "SP01" in row 0 and "sp03" in row 2, so a single Down goes from row 0 to row
        // 2.
        QTest::newRow("filter ignores letter case")
            << QList<ModalScript::Step>{type(QStringLiteral("SP")), key(Qt::Key_Down),
                                        key(Qt::Key_Return)}
            << 2 << false;
        // Just row 2 runs from 01/03/2024 to 31/03/2024, so it is the sole match and Enter takes
        // it without a Down.
        QTest::newRow("filter on a date")
            << QList<ModalScript::Step>{type(QStringLiteral("/03/")), key(Qt::Key_Return)} << 2
            << false;
        // No cell contains "zz". Enter has no row to take, and the Esc that follows is what ends
        // the list.
        QTest::newRow("Enter with nothing shown keeps the list open")
            << QList<ModalScript::Step>{type(QStringLiteral("zz")), key(Qt::Key_Return),
                                        key(Qt::Key_Escape)}
            << -1 << true;
    }

    void pick()
    {
        QFETCH(QList<ModalScript::Step>, steps);
        QFETCH(int, pickedRow);
        QFETCH(bool, openAfterEnter);
        cds->SetData(calculations(4));
        // The last row is made current so that the two outcomes differ: a list starting on the
        // current record would not pick row 0, and a cancelled one must leave row 3.
        cds->MoveTo(3);
        bool stillOpen = false;
        if (openAfterEnter) {
            // Look at the list between the Enter and the Esc.
            steps.insert(steps.size() - 1, [&](QWidget *modal) { stillOpen = modal->isVisible(); });
        }
        ModalScript script(&log, {steps});
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QStringList expected{"before", "modal lookupDialog"};
        // Row r carries number r + 1, so picking row 2 must log "after 0000000003". Without a
        // choice the after handler stays silent.
        if (pickedRow >= 0) {
            expected << QStringLiteral("after %1").arg(pickedRow + 1, 10, 10, QLatin1Char('0'));
            QCOMPARE(cds->currentRow(), pickedRow);
        } else {
            QCOMPARE(cds->currentRow(), 3); // untouched
        }
        QCOMPARE(log, expected);
        // In the other cases nothing sets stillOpen, so both sides are false.
        QCOMPARE(stillOpen, openAfterEnter);
    }

    // The before handler reloads the rows the list offers, as the screens do. A click that ends
    // without a choice gives the data set back its former rows and current record, closed
    // again if it was closed; a choice keeps the new rows.
    void noChoiceLeavesTheDataSetAsItWas_data()
    {
        QTest::addColumn<bool>("startOpen");
        QTest::addColumn<int>("offered"); // rows the before handler loads; -1: it fails
        QTest::addColumn<QList<ModalScript::Step>>("steps");
        QTest::addColumn<bool>("restored");
        const QList<ModalScript::Step> esc{key(Qt::Key_Escape)};
        const QList<ModalScript::Step> downEsc{key(Qt::Key_Down), key(Qt::Key_Down),
                                               key(Qt::Key_Escape)};
        const QList<ModalScript::Step> pick{key(Qt::Key_Down), key(Qt::Key_Return)};
        QTest::newRow("Esc") << true << 4 << esc << true;
        // Moving through the list must not leave the data set on another record when the choice is
        // then given up.
        QTest::newRow("Down, Down, Esc") << true << 4 << downEsc << true;
        QTest::newRow("closed before: closed again") << false << 4 << esc << true;
        // The message, empty-list or failure, is answered with Enter.
        const QList<ModalScript::Step> enter{key(Qt::Key_Return)};
        QTest::newRow("nothing to offer") << true << 0 << enter << true;
        QTest::newRow("the reload fails") << true << -1 << enter << true;
        // One Down from row 0, so the new current row is 1.
        QTest::newRow("a choice keeps the new rows") << true << 4 << pick << false;
    }

    void noChoiceLeavesTheDataSetAsItWas()
    {
        QFETCH(bool, startOpen);
        QFETCH(int, offered);
        QFETCH(QList<ModalScript::Step>, steps);
        QFETCH(bool, restored);
        if (startOpen) {
            // Three rows against the four offered, with the last one current: keeping the wrong
            // table or cursor cannot pass by chance.
            cds->SetData(calculations(3));
            cds->MoveTo(2);
        }
        // The table's address, taken before the click. The test asks for the very same table back,
        // not for an equal copy.
        const DataTable *former = cds->table();
        // Replaces the logging handler of init; this test compares the data set's state and not
        // the log.
        button->OnBeforePesq = [&](QObject *, bool &) {
            // Thrown before any rows are loaded, as when a query fails.
            if (offered < 0)
                throw EDatabaseError(QStringLiteral("Falha ao abrir a lista."));
            cds->SetData(calculations(offered));
        };
        ModalScript script(&log, {steps});
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        // After a choice the handler's table stays, with the chosen row current.
        if (!restored) {
            QVERIFY(cds->table() != former);
            QCOMPARE(cds->currentRow(), 1);
            return;
        }
        QCOMPARE(cds->Active(), startOpen);
        QCOMPARE(cds->table(), former);
        // A closed data set has no current row and reports -1.
        QCOMPARE(cds->currentRow(), startOpen ? 2 : -1);
        if (startOpen)
            QCOMPARE(cds->FieldByName(u"NRAPURACFAT")->AsString(), QStringLiteral("0000000003"));
    }

    // The list shows the visible fields under their labels and display widths.
    void listShowsVisibleFields()
    {
        cds->SetData(calculations(4));
        // Filled in while the list is open and compared after it has closed. A failed comparison
        // inside the step would leave the lambda alone and let the test go on.
        QString title;
        QStringList headers;
        QList<int> widths;
        int current = -1;
        QString dateText;
        QString focused;
        ModalScript script(&log,
                           {{[&](QWidget *modal) {
                                 title = modal->windowTitle();
                                 auto *list
                                     = modal->findChild<QTableView *>(QStringLiteral("lookupList"));
                                 for (int c = 0; c < list->model()->columnCount(); ++c) {
                                     headers
                                         << list->model()->headerData(c, Qt::Horizontal).toString();
                                     widths << list->columnWidth(c);
                                 }
                                 current = list->currentIndex().row();
                                 // Column 2 is the start date; row 0 starts on 01/01/2024.
                                 dateText = list->model()->index(0, 2).data().toString();
                                 focused = QApplication::focusWidget()->objectName();
                             },
                             key(Qt::Key_Escape)}});
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(title, QStringLiteral("Apuração"));
        // Four headers for five declared fields: the hidden client has no column.
        QCOMPARE(headers, (QStringList{"Nº Apuração", "Filial", "Data Inicial", "Data Final"}));
        // Display widths count characters, so each is turned into pixels with the average
        // character width of the application's font: the "Filial" column needs at least five of
        // them.
        const int charWidth = QFontMetrics(QApplication::font()).averageCharWidth();
        const QList<int> displayWidths = {11, 5, 17, 17};
        for (int c = 0; c < 3; ++c) // the last column stretches to the list's edge
            QVERIFY2(widths[c] >= displayWidths[c] * charWidth, qPrintable(QString::number(c)));
        // 17 characters against 5. This rules out columns that are all equally wide and pass the
        // minimum merely for that reason.
        QVERIFY(widths[2] > widths[1]);
        QCOMPARE(current, 0);
        QCOMPARE(dateText, QStringLiteral("01/01/2024"));
        QCOMPARE(focused, QStringLiteral("lookupFilter"));
    }

    // The button never takes the focus: the edit stays the active control, no exit or enter
    // runs, and Qt's focus comes back to it after the list.
    void focusStaysOnTheEdit()
    {
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        cds->SetData(calculations(4));
        ModalScript script(&log, {{key(Qt::Key_Down), key(Qt::Key_Return)}});
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        QTRY_VERIFY(medNrApuracao->hasFocus());
        // Leaves time for late focus events, whose enter or exit lines would break the comparison
        // below.
        QTest::qWait(200);
        QCOMPARE(log, (QStringList{"before", "modal lookupDialog", "after 0000000002"}));
        QVERIFY(!button->hasFocus());
        // The cast picks the TWinControl base of the edit, the type that the controller hands out.
        QCOMPARE(FocusController::instance()->activeControl(form),
                 static_cast<TWinControl *>(medNrApuracao));
    }

    // Checks the folder picture in both forms, then how the hint supplies the tool tip and the
    // accessible name.
    void imageAndNames()
    {
        const QImage normal = TBtnPesquisa::folderImage(true).toImage();
        const QImage grey = TBtnPesquisa::folderImage(false).toImage();
        QCOMPARE(normal.size(), QSize(16, 16));
        QCOMPARE(grey.size(), QSize(16, 16));
        int coloured = 0;
        int drawn = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QColor n = normal.pixelColor(x, y);
                const QColor g = grey.pixelColor(x, y);
                // In a grey pixel red equals blue, so a visible pixel where they differ counts as
                // coloured.
                if (n.alpha() > 0 && n.red() != n.blue())
                    ++coloured;
                // Fully transparent pixels are skipped, since their colour values do not show.
                if (g.alpha() > 0) {
                    ++drawn;
                    QVERIFY2(g.red() == g.green() && g.green() == g.blue(),
                             "colour in the grey twin");
                }
            }
        }
        // Of 256 pixels more than 50 must be coloured, and as many drawn in the grey twin. Without
        // these counts a blank picture would pass the loop above.
        QVERIFY(coloured > 50);
        QVERIFY(drawn > 50);
        QVERIFY(!button->icon().pixmap(16, 16, QIcon::Disabled).toImage().isNull());

        QCOMPARE(button->toolTip(), QStringLiteral("Pesquisar"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Pesquisar"));
        // A name set by hand wins: the hint changed next must not overwrite it.
        button->setAccessibleName(QStringLiteral("Pesquisar apuração"));
        button->setHint(QStringLiteral("Outra dica"));
        QCOMPARE(button->accessibleName(), QStringLiteral("Pesquisar apuração"));
    }
};

QTEST_MAIN(TestBtnPesquisa)
#include "tst_btnpesquisa.moc"
