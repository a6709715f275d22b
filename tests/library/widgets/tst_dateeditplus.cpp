// The date edit of the period fields: typing through its mask, what it reads as a date, its
// entry check, its look, its calendar and its place in the exit/enter sequence, on a real X
// server with real keys and clicks.
#include "messagewatch.h"
#include "rotgeral/core/routines.h"
#include "rotgeral/widgets/calendarpopup.h"
#include "rotgeral/widgets/dateeditplus.h"
#include "rotgeral/widgets/edit.h"
#include "rotgeralbase/base/exceptions.h"
#include "windowwait.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLocale>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Drives a date edit between two plain edits with real key presses and clicks. Before each test a
// new form is shown, the first edit gets the focus and the event log is emptied; afterwards the
// form is destroyed. Enter and exit handlers write to that shared log, which lets a test check the
// exact order of focus events as well as the date. Dates are compared as numbers of days whose
// fraction is the time, and 0.0 stands for no date.
TDateTime dateOf(int y, int m, int d)
{
    return DateTimeValue::fromDate(QDate(y, m, d));
}

// Sunday comes first, the order the control expects: 17/03/2024, a Sunday, shows entry 0 and
// Friday 15/03/2024 entry 5.
const QStringList kNomeSemana{"Domingo", "Segunda", "Terça", "Quarta", "Quinta", "Sexta", "Sábado"};

} // namespace

class TestDateEditPlus : public QObject
{
    Q_OBJECT

private:
    // Owns the three controls below through Qt's parent link, so their plain pointers are valid
    // only from init to cleanup.
    std::unique_ptr<QWidget> form;
    TEdit *before = nullptr; // the field before the date, as the company field is
    TDateEditPlus *date = nullptr;
    TEdit *after = nullptr;
    QStringList log;

    // The name is captured by value because the handlers outlive this call. A test that assigns
    // OnExit or OnEnter again replaces the logging for that event.
    void logEvents(TWinControl *control, const QString &name)
    {
        control->OnEnter = [this, name](QObject *) {
            log << QStringLiteral("enter ") + name;
        };
        control->OnExit = [this, name](QObject *) {
            log << QStringLiteral("exit ") + name;
        };
    }

    // Takes digits alone, since the mask supplies the slashes. Moving the focus here also logs
    // "exit before" and "enter date", which callers either expect or clear.
    void typeDigits(const QString &digits)
    {
        date->SetFocus();
        QTest::keyClicks(date->editor(), digits);
    }

private Q_SLOTS:
    // Runs once, ahead of the first init, so that every control is created under this locale; the
    // calendar test relies on it for pt_BR.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }

    void init()
    {
        form = std::make_unique<QWidget>();
        markAsForm(form.get());
        auto *layout = new QVBoxLayout(form.get());
        before = new TEdit(form.get());
        date = new TDateEditPlus(form.get());
        date->setNomeSemana(kNomeSemana);
        date->setValidDateColor(clBlue);
        after = new TEdit(form.get());
        layout->addWidget(before);
        layout->addWidget(date);
        layout->addWidget(after);
        logEvents(before, QStringLiteral("before"));
        logEvents(date, QStringLiteral("date"));
        logEvents(after, QStringLiteral("after"));
        form->show();
        form->activateWindow();
        // A window that is not yet active cannot give its child the keyboard focus, so the order
        // is show, activate, wait, then focus.
        QVERIFY(QTest::qWaitForWindowActive(form.get(), kWindowWaitMs));
        before->SetFocus();
        QTRY_VERIFY(before->hasFocus());
        // Setting up the focus has logged "enter before"; each test starts from an empty log.
        log.clear();
    }

    void cleanup()
    {
        form.reset();
        log.clear();
    }

    void typingDigitsFillsTheMask()
    {
        // Text and EditText differ on a blank field: the first is empty, the second still shows
        // the mask.
        QCOMPARE(date->Text(), QString());
        QVERIFY(EmptyString(date->Text()));
        QCOMPARE(date->EditText(), QStringLiteral("__/__/____"));
        QCOMPARE(date->Date(), 0.0);

        typeDigits(QStringLiteral("12"));
        QCOMPARE(date->EditText(), QStringLiteral("12/__/____"));
        // A partial entry is neither empty nor valid, and its Date is 0.0 just like a blank
        // field's. Code that must tell the two apart has to look at the text.
        QVERIFY(!EmptyString(date->Text()));
        QVERIFY(!date->IsDateValid());
        QCOMPARE(date->Date(), 0.0);

        // The "a" is dropped and the typed slash adds nothing beyond the mask's own, so 0, 3 and
        // 2024 land in month and year.
        QTest::keyClicks(date->editor(), QStringLiteral("0a3/2024")); // letters refused
        QCOMPARE(date->EditText(), QStringLiteral("12/03/2024"));
        QCOMPARE(date->Text(), QStringLiteral("12/03/2024"));
        QVERIFY(date->IsDateValid());
        QCOMPARE(date->Date(), dateOf(2024, 3, 12));
    }

    void isDateValid_data()
    {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QDate>("expected");
        QTest::newRow("31/02/2024") << "31022024" << false << QDate();
        QTest::newRow("29/02/2024 leap") << "29022024" << true << QDate(2024, 2, 29);
        QTest::newRow("29/02/2023") << "29022023" << false << QDate();
        QTest::newRow("31/12/1999") << "31121999" << true << QDate(1999, 12, 31);
        QTest::newRow("day 00") << "00012024" << false << QDate();
        QTest::newRow("month 13") << "01132024" << false << QDate();
        QTest::newRow("year 0000") << "01010000" << false << QDate();
        QTest::newRow("day only") << "12" << false << QDate();
        QTest::newRow("no year") << "1203" << false << QDate();
        // Two or four year digits are accepted, three are not.
        QTest::newRow("three-digit year") << "1203202" << false << QDate();
        // The century is chosen from the two digits: 24 becomes 2024 and 99 becomes 1999. These
        // rows do not fix where the change between them lies.
        QTest::newRow("two-digit year 24") << "010224" << true << QDate(2024, 2, 1);
        QTest::newRow("two-digit year 99") << "311299" << true << QDate(1999, 12, 31);
    }

    void isDateValid()
    {
        QFETCH(QString, digits);
        QFETCH(bool, valid);
        QFETCH(QDate, expected);
        typeDigits(digits);
        QCOMPARE(date->IsDateValid(), valid);
        // An entry that is not valid reads as 0.0 and raises nothing; only CheckValidDate throws.
        QCOMPARE(date->Date(), valid ? DateTimeValue::fromDate(expected) : 0.0);
    }

    void checkValidDate_data()
    {
        QTest::addColumn<QString>("digits");
        QTest::addColumn<QString>("message"); // empty: passes
        QTest::addColumn<QString>("afterwards");
        QTest::newRow("empty passes") << ""
                                      << ""
                                      << "__/__/____";
        QTest::newRow("valid passes") << "29022024"
                                      << ""
                                      << "29/02/2024";
        // The check also rewrites the field: 010224 is left as 01/02/2024. Text that fails the
        // check stays as typed, for the user to correct.
        QTest::newRow("two-digit year written in full") << "010224"
                                                        << ""
                                                        << "01/02/2024";
        QTest::newRow("impossible date") << "31022024"
                                         << "'31/02/2024' não é uma data válida."
                                         << "31/02/2024";
        QTest::newRow("partial date") << "12"
                                      << "'12/__/____' não é uma data válida."
                                      << "12/__/____";
    }

    void checkValidDate()
    {
        QFETCH(QString, digits);
        QFETCH(QString, message);
        QFETCH(QString, afterwards);
        typeDigits(digits);
        // Stays empty when nothing is thrown, which matches the empty message of the rows that
        // pass.
        QString raised;
        try {
            date->CheckValidDate();
        } catch (const Exception &e) {
            raised = e.Message();
        }
        QCOMPARE(raised, message);
        QCOMPARE(date->EditText(), afterwards);
    }

    // The screen's exit handler runs the check: a bad date is shown, the field keeps the focus
    // and the next field is never entered.
    void checkOnExitKeepsTheFocus()
    {
        // Replaces the logging handler from init, so it writes the log entry itself before the
        // check can throw.
        date->OnExit = [this](QObject *) {
            log << QStringLiteral("exit date");
            date->CheckValidDate();
        };
        typeDigits(QStringLiteral("31022024"));
        QTRY_COMPARE(log, (QStringList{"exit before", "enter date"}));
        log.clear();
        // Has to exist before the Tab that raises the message, because its count and texts are
        // read next.
        MessageWatch answers;
        QTest::keyClick(date->editor(), Qt::Key_Tab);
        QTRY_COMPARE(answers.count(), 1);
        QCOMPARE(answers.texts().first(), QStringLiteral("'31/02/2024' não é uma data válida."));
        QTRY_VERIFY(date->editor()->hasFocus());
        // Gives a late "enter after" or a second "exit date" time to arrive before the log is
        // compared.
        QTest::qWait(100);
        QCOMPARE(log, QStringList{"exit date"});
        QVERIFY(date->Focused());

        // The bad text came back selected, so retyping replaces it; then the same Tab moves on.
        QTest::keyClicks(date->editor(), QStringLiteral("28022024"));
        log.clear();
        QTest::keyClick(date->editor(), Qt::Key_Tab);
        QTRY_COMPARE(log, (QStringList{"exit date", "enter after"}));
        // The count is still 1, so the second Tab raised no new message.
        QCOMPARE(answers.count(), 1);
    }

    void setDateShowsTheDate_data()
    {
        QTest::addColumn<bool>("saveTime");
        QTest::addColumn<double>("set");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("read");
        const double day = dateOf(2024, 3, 15);
        QTest::newRow("date") << false << day << "15/03/2024" << day;
        // A fraction of 0.75 is 18:00. Without saveTime it is cut off; with it, Date returns the
        // fraction although the field shows only the day.
        QTest::newRow("time dropped") << false << day + 0.75 << "15/03/2024" << day;
        QTest::newRow("time kept") << true << day + 0.75 << "15/03/2024" << day + 0.75;
        // TDateTime counts from 30/12/1899, so this day is -1. Negative values are real dates and
        // only 0.0 empties the field.
        QTest::newRow("before 1899")
            << false << dateOf(1899, 12, 29) << "29/12/1899" << dateOf(1899, 12, 29);
        QTest::newRow("zero empties") << false << 0.0 << "__/__/____" << 0.0;
    }

    void setDateShowsTheDate()
    {
        QFETCH(bool, saveTime);
        QFETCH(double, set);
        QFETCH(QString, shown);
        QFETCH(double, read);
        // Starts from a different date so that every row, even the one that empties the field, is
        // a real change.
        typeDigits(QStringLiteral("01012000"));
        date->setSaveTime(saveTime);
        int changes = 0;
        // Attached after the typing, so only setDate is counted.
        date->OnChange = [&](QObject *sender) {
            QCOMPARE(sender, date);
            ++changes;
        };
        date->setDate(set);
        QCOMPARE(date->EditText(), shown);
        QCOMPARE(date->Date(), read);
        QCOMPARE(changes, 1);
        // Setting the same value again must not fire OnChange, even when its time part was dropped
        // the first time.
        date->setDate(set);
        QCOMPARE(changes, 1);
    }

    // A valid date shows in the valid-date colour with its weekday as the tooltip.
    void validDateLook()
    {
        // Taken while the field is blank, to compare with once the date is broken again.
        const QColor normal = date->editor()->palette().color(QPalette::Text);
        date->setDate(dateOf(2024, 3, 15));
        QCOMPARE(date->editor()->palette().color(QPalette::Text), QColor(Qt::blue));
        QCOMPARE(date->toolTip(), QStringLiteral("Sexta"));
        date->setDate(dateOf(2024, 3, 17));
        QCOMPARE(date->toolTip(), QStringLiteral("Domingo"));

        date->SetFocus();
        // End and Backspace remove the final 4. The year is then incomplete, so both the colour
        // and the tooltip have to go back.
        QTest::keyClick(date->editor(), Qt::Key_End);
        QTest::keyClick(date->editor(), Qt::Key_Backspace);
        QCOMPARE(date->EditText(), QStringLiteral("17/03/202_"));
        QCOMPARE(date->editor()->palette().color(QPalette::Text), normal);
        QCOMPARE(date->toolTip(), QString());
    }

    // The calendar opens from the button (which takes no focus itself), shows our weekday
    // names and pt_BR months, and picks a date by keyboard.
    void calendarPicksByKeyboard()
    {
        // Set before the counter is attached, so that changes counts only the pick from the
        // calendar.
        date->setDate(dateOf(2024, 3, 15));
        int changes = 0;
        date->OnChange = [&](QObject *) {
            ++changes;
        };
        log.clear();

        QTest::mouseClick(date->button(), Qt::LeftButton);
        QTRY_VERIFY(date->calendar());
        QCalendarWidget *calendar = date->calendar();
        QTRY_VERIFY(calendar->isVisible());
        // Clicking the button moves the focus into the composite as a whole, so the log shows one
        // exit and one enter although the button takes no focus.
        QCOMPARE(log, (QStringList{"exit before", "enter date"}));
        QCOMPARE(calendar->selectedDate(), QDate(2024, 3, 15));
        QCOMPARE(calendar->locale().name(), QStringLiteral("pt_BR"));
        QCOMPARE(calendar->firstDayOfWeek(), Qt::Sunday);
        auto *view = calendar->findChild<QTableView *>();
        QVERIFY(view);
        auto *header = dynamic_cast<WeekdayHeaderDelegate *>(view->itemDelegate());
        QVERIFY2(header, "the calendar's header is not drawn with our names");
        // Row 0 of the view holds the weekday names, cut to three letters, with Sunday in column 0
        // and Saturday in column 6.
        QCOMPARE(header->headerText(view->model()->index(0, 0)), QStringLiteral("Dom"));
        QCOMPARE(header->headerText(view->model()->index(0, 6)), QStringLiteral("Sáb"));
        // An ordinary day cell yields no header text, which leaves its drawing to the calendar.
        QCOMPARE(header->headerText(view->model()->index(3, 2)), QString());

        // Keys must go to whichever widget inside the calendar has the focus; the check confirms
        // that opening it moved the focus there.
        QWidget *keys = QApplication::focusWidget();
        QVERIFY(keys && calendar->isAncestorOf(keys));
        // Right goes from the 15th to the 16th, Down adds a week to reach the 23rd, and Return
        // picks it. Moving about counts as no change, so OnChange fires once.
        QTest::keyClick(keys, Qt::Key_Right);
        QTest::keyClick(keys, Qt::Key_Down);
        QTest::keyClick(keys, Qt::Key_Return);
        QTRY_VERIFY(!date->calendar());
        QCOMPARE(date->EditText(), QStringLiteral("23/03/2024"));
        QCOMPARE(changes, 1);
        QTRY_VERIFY(date->editor()->hasFocus());
        QTest::qWait(100);
        // Unchanged from before: the trip into the calendar and back is no exit from the date
        // control.
        QCOMPARE(log, (QStringList{"exit before", "enter date"}));
    }

    void calendarEscapeChangesNothing()
    {
        date->setDate(dateOf(2024, 3, 15));
        date->SetFocus();
        // Alt+Down opens the calendar from the keyboard.
        QTest::keyClick(date->editor(), Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(date->calendar() && date->calendar()->isVisible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        // Right had moved the selection to the 16th; Escape closes the calendar and the field
        // keeps the 15th.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!date->calendar());
        QCOMPARE(date->EditText(), QStringLiteral("15/03/2024"));
        QTRY_VERIFY(date->editor()->hasFocus());
    }

    // When the field being left keeps the focus, the calendar does not open.
    void calendarWaitsForAFailedExit()
    {
        // Stands in for a failed entry check by taking the focus back during the exit.
        before->OnExit = [this](QObject *) {
            before->SetFocus();
        };
        QTest::mouseClick(date->button(), Qt::LeftButton);
        // The calendar must not open even late, so the test waits before looking.
        QTest::qWait(150);
        QVERIFY(!date->calendar());
        QVERIFY(before->hasFocus());
    }

    // The composite is one control: Tab goes through it once, and its inner edit is never a
    // control of its own.
    void tabVisitsTheCompositeOnce()
    {
        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(date->editor()->hasFocus());
        QTRY_COMPARE(log, (QStringList{"exit before", "enter date"}));
        // From the inner edit, Tab goes straight to the next field and skips the calendar button.
        QTest::keyClick(date->editor(), Qt::Key_Tab);
        QTRY_VERIFY(after->hasFocus());
        QTRY_COMPARE(log, (QStringList{"exit before", "enter date", "exit date", "enter after"}));
        // Looking up the inner edit finds the composite around it. The cast gives both sides the
        // same pointer type, which QCOMPARE needs.
        QCOMPARE(TWinControl::fromWidget(date->editor()), static_cast<TWinControl *>(date));
    }
};

QTEST_MAIN(TestDateEditPlus)
#include "tst_dateeditplus.moc"
