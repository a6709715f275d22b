// The cancellation command as the user starts it from the confirm button: what it refuses, the
// question it asks, what it sends and what it makes of every answer, against a scripted
// application server that records every request (so "nothing was sent" is seen, not assumed).
#include "lookupdriver.h"
#include "messagewatch.h"
#include "screendriver.h"
#include "screenfixture.h"
#include "scriptedserver.h"

#include "rotgeralbase/base/datetime.h"

#include <QCryptographicHash>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

namespace {

// Dates travel as day counts, so adding to them moves by whole days: kJan1 + 3 is 04/01/2024.
constexpr double kJan1 = 45292; // 01/01/2024
constexpr double kJan31 = 45322; // 31/01/2024

// The client code expected as the second argument of CancelaApurac once TELSP is selected.
const QString kClient = QStringLiteral("000000000000000010001");
const QString kBlocked = QStringLiteral(
    "Cancelamento da apuração bloqueado!Existe(m) nota(s ) emitida(s) ou transmitida(s) "
    "eletronicamente no período apurado.");
// Compared letter by letter with the box. The dates are those the VdCtrlApurFat reply set in
// init() gives, so the text holds for lists loaded with a number.
const QString kQuestionJan = QStringLiteral(
    "Deseja cancelar a apuração e conseqüentemente apagar todas as Notas Fiscais apuradas entre "
    "01/01/2024 e 31/01/2024?");

// SHA-256 of the lines "0001/NRLANCTONF\n" of the fake server's invoices, in order.
QString keysDigest(const QList<int> &numbers)
{
    // Each number is padded to ten digits, so 1 gives "0001/0000000001\n". All lines go into one
    // hash, so {1, 2} and {2, 1} give different digests.
    QByteArray lines;
    for (int n : numbers)
        lines += QStringLiteral("0001/%1\n").arg(n, 10, 10, QLatin1Char('0')).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(lines, QCryptographicHash::Sha256).toHex());
}

} // namespace

// One server serves the whole run, while each test gets its own screen from init(). A test loads
// the list with loadList(), replaces the replies it cares about, creates a MessageWatch before the
// click that may open a box, and then reads the messages seen and the calls recorded. The call log
// is cleared between these stages, so a test counts just what its own command caused.
class TestCancellation : public QObject
{
    Q_OBJECT

    ScriptedServer server;
    // Declared after the server and so destroyed before it: the server outlives whatever the
    // fixture still holds.
    ScreenFixture fixture;
    // Points to the screen the fixture opened for the running test. The fixture closes it, so it
    // is not deleted here.
    TfrmCancApurac *form = nullptr;

    HostContext context() const { return ScreenFixture::demoContext(server.port()); }

    QString active() const { return screendriver::active(form); }
    // Counts from the last clearCalls(), not from the start of the test.
    int count(const char *method) const
    {
        return int(server.callsOf(QString::fromLatin1(method)).size());
    }

    // The reply stands for every later GetNotasApur until it is replaced, the reload after a
    // successful cancellation included. A test that wants other rows on the reload calls this
    // again after loadList().
    void serveList(const QList<packets::Invoice> &rows)
    {
        server.on(QStringLiteral("GetNotasApur"), ScriptedReply::ofPacket(packets::invoices(rows)));
    }

    // Types the number (if any) and enters the grid; the list comes with `rows` invoices and the
    // confirm button is enabled when there is any.
    void loadList(const QString &number, int rows)
    {
        if (!number.isEmpty())
            QTest::keyClicks(form->medNrApuracao, number);
        screendriver::clickGrid(form);
        QTRY_COMPARE(count("GetNotasApur"), 1);
        screendriver::waitForList(form, rows);
        QTRY_COMPARE(form->sbtConfirma->isEnabled(), rows > 0);
        // Forgets the loading calls, so that server.methods() and count() in the tests show what
        // came after the list was there.
        server.clearCalls();
    }

    // The list and the button after a command that ended without changing either.
    void checkListUntouched(int rows)
    {
        QCOMPARE(form->cdsNotasApuradas->RecordCount(), qsizetype(rows));
        // The command scans the invoices and stops on the last one: with 3 rows the current row is
        // 2. This helper therefore suits only a test in which the scan has run.
        QCOMPARE(form->cdsNotasApuradas->currentRow(), qsizetype(rows - 1));
        QVERIFY(form->sbtConfirma->isEnabled());
        QVERIFY(!ShowAviVisible());
        // Controls left disabled after the scan would keep the grid from following the dataset.
        QVERIFY(!form->cdsNotasApuradas->ControlsDisabled());
        QCOMPARE(active(), QStringLiteral("dbgNotas"));
    }

private Q_SLOTS:
    // Runs once, before the first init(). The server must have its port by now, because the
    // context given to the host carries it, and the database is prepared before the host is
    // opened.
    void initTestCase()
    {
        ScreenFixture::pinLocale();
        QVERIFY(server.port() > 0);
        fixture.prepareDatabase(ScreenFixture::Engine::SQLite);
        fixture.openHost(context());
    }

    // Runs before each test, and each data row counts as one. The replies are set before the
    // screen opens and connects, and setting them here also undoes what the previous test
    // scripted.
    void init()
    {
        // Echoes the number asked for, so whatever number a test types exists and has January 2024
        // as its period.
        server.on(QStringLiteral("VdCtrlApurFat"), [](const ScriptedCall &call) {
            return ScriptedReply::ofPacket(packets::calculations(call.text(2), kJan1, kJan31));
        });
        serveList(packets::freeInvoices(3, kJan1));
        server.on(QStringLiteral("CancelaApurac"), ScriptedReply::ofText(QStringLiteral("OK")));
        setHostContext(context());
        form = fixture.open();
        QVERIFY(form);
        // The connection is made in the background; a test that began earlier could click before
        // there is a way to send anything.
        QTRY_VERIFY(form->netCancelApurac->Connected());
        screendriver::selectCompany(form, QStringLiteral("TELSP"));
        // Drops the calls that opening the screen and choosing the company may have made.
        server.clearCalls();
    }

    // Qt Test also runs this after a failed test, so a screen left in a bad state does not reach
    // the next one.
    void cleanup()
    {
        fixture.closeScreen();
        form = nullptr;
    }

    // Crosses three ways for the button to be disabled with three ways to start the command,
    // giving nine rows named like "before any list, mouse".
    void disabledButtonDoesNothingHoweverStarted_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("means");
        for (const char *state :
             {"before any list", "after leaving the grid", "after an empty list"}) {
            for (const char *means : {"mouse", "Click()", "handler"})
                QTest::newRow(qPrintable(
                    QStringLiteral("%1, %2").arg(QLatin1String(state), QLatin1String(means))))
                    << QString::fromLatin1(state) << QString::fromLatin1(means);
        }
    }

    // Calling the handler directly goes past the button, so the command has to refuse on its own
    // and cannot lean on the widget ignoring a click. The state "before any list" needs no step,
    // since init() leaves the screen that way.
    void disabledButtonDoesNothingHoweverStarted()
    {
        QFETCH(QString, state);
        QFETCH(QString, means);
        if (state == u"after leaving the grid") {
            loadList(QStringLiteral("1"), 3);
            screendriver::leaveGrid(form);
        } else if (state == u"after an empty list") {
            serveList({});
            loadList(QString(), 0);
        }
        // Were anything validated or scanned, the empty company would be reported.
        form->medSgCia->setText(QString());
        QVERIFY(!form->sbtConfirma->isEnabled());
        server.clearCalls();

        MessageWatch answers;
        if (means == u"mouse")
            screendriver::clickConfirm(form);
        else if (means == u"Click()")
            form->sbtConfirma->Click();
        else
            form->sbtConfirmaClick(form->sbtConfirma);
        // That nothing happens cannot be polled for: a QTRY check would pass at once. The fixed
        // wait gives a late message or request time to turn up.
        QTest::qWait(300);
        QCOMPARE(answers.count(), 0);
        QCOMPARE(server.calls().size(), 0);
        QVERIFY(!form->sbtConfirma->isEnabled());
    }

    // Whatever changes a value the command or the next list entry reads while the grid holds
    // the focus disarms the cancellation: the list no longer stands for what the fields show.
    // Nothing is checked, asked or sent on the click that follows.
    void changeWhileTheListHasTheFocusDisarms_data()
    {
        // Each name must match a branch of the test below. A name without one would change
        // nothing, and the test would fail waiting for the button to be disabled.
        QTest::addColumn<QString>("change");
        const char *changes[] = {"start date typed in",
                                 "end date typed in",
                                 "start date cleared",
                                 "end date cleared",
                                 "company cleared",
                                 "company name",
                                 "number typed in",
                                 "number cleared",
                                 "blanks as the number",
                                 "branch",
                                 "company record",
                                 "text dropped on the start date",
                                 "text dropped on the end date",
                                 "list closed"};
        for (const char *change : changes)
            QTest::newRow(change) << QString::fromLatin1(change);
    }

    void changeWhileTheListHasTheFocusDisarms()
    {
        QFETCH(QString, change);
        loadList(QStringLiteral("1"), 3);
        // Delivers a drag and a drop straight to the line editor inside the date field. A drop
        // changes the text without moving the focus, so no exit from the grid is there to disarm
        // the button. The check on isAccepted() tells a drop the editor refused from one that was
        // taken but disarmed nothing.
        auto drop = [](TDateEditPlus *date, const QString &text) {
            QMimeData mime;
            mime.setText(text);
            QWidget *editor = date->editor();
            const QPoint at(4, editor->height() / 2);
            QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(editor, &enter);
            QDropEvent event(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(editor, &event);
            QVERIFY(event.isAccepted());
        };
        // Each branch changes one thing from code, which leaves the focus in the grid. Not all of
        // them go through a field: "company record" closes the query behind the company and "list
        // closed" closes the invoices themselves.
        if (change == u"start date typed in")
            form->depDataIni->setText(QStringLiteral("01/12/2023"));
        else if (change == u"end date typed in")
            form->depDataFim->setText(QStringLiteral("28/02/2024"));
        else if (change == u"start date cleared")
            form->depDataIni->Clear();
        else if (change == u"end date cleared")
            form->depDataFim->Clear();
        else if (change == u"company cleared")
            form->medSgCia->setText(QString());
        else if (change == u"company name")
            form->medNmCia->setText(QStringLiteral("OUTRA"));
        else if (change == u"number typed in")
            form->medNrApuracao->setText(QStringLiteral("7"));
        else if (change == u"number cleared")
            form->medNrApuracao->setText(QString());
        else if (change == u"blanks as the number")
            form->medNrApuracao->setText(QStringLiteral("   "));
        else if (change == u"branch")
            form->medCdFilial->setText(QStringLiteral("0002"));
        else if (change == u"company record")
            form->qryCia->Query()->Close();
        else if (change == u"text dropped on the start date")
            drop(form->depDataIni, QStringLiteral("01/01/2000"));
        else if (change == u"text dropped on the end date")
            drop(form->depDataFim, QStringLiteral("31/12/2024"));
        else if (change == u"list closed")
            form->cdsNotasApuradas->Close();
        // Leaving the grid disables the button as well, so the focus must still be here for the
        // result to prove anything about the change.
        QCOMPARE(active(), QStringLiteral("dbgNotas"));
        // The watch on the fields reacts a little later, not inside the setter, hence the retrying
        // check.
        QTRY_VERIFY(!form->sbtConfirma->isEnabled());

        MessageWatch answers;
        screendriver::clickConfirm(form);
        form->sbtConfirma->Click();
        QTest::qWait(200);
        QCOMPARE(answers.count(), 0);
        QCOMPARE(server.calls().size(), 0);
        // Entering the list again loads it for what the fields show, and arms it again.
        if (change == u"text dropped on the start date" || change == u"company name") {
            // Loading is triggered by entering the grid, so the focus has to leave it first. Two
            // invoices instead of three make the new list distinguishable from the old one.
            screendriver::leaveGrid(form);
            serveList(packets::freeInvoices(2, kJan1));
            screendriver::clickGrid(form);
            QTRY_COMPARE(count("GetNotasApur"), 1);
            screendriver::waitForList(form, 2);
            QTRY_VERIFY(form->sbtConfirma->isEnabled());
        }
    }

    // Changed in the very moment of the click, before the watch has looked: the command itself
    // compares what the screen shows with what the list was loaded for.
    void changeJustBeforeTheClickSendsNothing()
    {
        // The list is loaded for 01/01/2024 to 31/01/2024; moving the end date to 29/02/2024 is
        // enough to make it stale.
        loadList(QStringLiteral("1"), 3);
        form->depDataFim->setText(QStringLiteral("29/02/2024"));
        MessageWatch answers;
        // Called in the same breath as the change, with no event loop in between, so the watch
        // cannot have disabled the button first. The checks below do not wait either: the handler
        // itself must have disarmed the button when it returns.
        form->sbtConfirmaClick(form->sbtConfirma);
        QCOMPARE(answers.count(), 0);
        QCOMPARE(server.calls().size(), 0);
        QVERIFY(!form->sbtConfirma->isEnabled());
    }

    // A lookup closed without a choice leaves the selected company as it was: the cancellation
    // stays armed and goes out for the company the fields show. A choice disarms it.
    void companyLookupWhileTheListHasTheFocus_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("armed");
        QTest::newRow("Esc") << QList<int>{Qt::Key_Escape} << true;
        // Moving through the popup and then giving up must not drag the company query along to
        // another record.
        QTest::newRow("Down, Down, Esc")
            << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Escape} << true;
        QTest::newRow("a choice") << QList<int>{Qt::Key_Return} << false;
    }

    void companyLookupWhileTheListHasTheFocus()
    {
        QFETCH(QList<int>, keys);
        QFETCH(bool, armed);
        loadList(QString(), 3);
        // Remembered before the lookup opens, to be compared after the click in the rows that end
        // with Esc.
        const qsizetype row = form->qryCia->Query()->currentRow();
        const LookupSeen seen = runLookup(form->btpCompanhia, keys);
        QVERIFY(seen.shown);
        // With a single company the Down keys would have nowhere to go and the test would prove
        // nothing.
        QVERIFY(seen.rows.size() > 1);
        QCOMPARE(active(), QStringLiteral("dbgNotas"));
        // The armed rows expect the button to stay as it is, which a retrying check would confirm
        // before the watch had looked. The wait gives the watch its chance first.
        QTest::qWait(100);
        QCOMPARE(form->sbtConfirma->isEnabled(), armed);
        // Created without answers, the watch accepts the question, as the cancellation expected
        // below shows.
        MessageWatch answers;
        screendriver::clickConfirm(form);
        if (!armed) {
            QTest::qWait(200);
            QCOMPARE(server.calls().size(), 0);
            QCOMPARE(answers.count(), 0);
            return;
        }
        QCOMPARE(form->qryCia->Query()->currentRow(), row);
        QCOMPARE(form->qryCia->FieldByName(u"SGCIA")->AsString(), QStringLiteral("TELSP"));
        QTRY_COMPARE(count("CancelaApurac"), 1);
        const ScriptedCall cancel = server.callsOf(QStringLiteral("CancelaApurac")).first();
        // Arguments count from 0: the client is number 1 and the branch number 2.
        QCOMPARE(cancel.text(1), kClient);
        QCOMPARE(cancel.text(2), QStringLiteral("0001"));
    }

    // Either field alone can block: E or A in the first with a harmless N in the second, or T or D
    // in the second with a harmless P in the first. A blockedAt of -1 means that no row blocks and
    // the question is expected in place of the refusal.
    void blockedInvoiceAnywhereRefuses_data()
    {
        QTest::addColumn<int>("blockedAt");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("nfeStatus");
        QTest::addColumn<bool>("everyRow");
        QTest::newRow("first row, issued") << 0 << "E"
                                           << "N" << false;
        QTest::newRow("row 57, transmitted") << 57 << "P"
                                             << "T" << false;
        QTest::newRow("last row, authorised") << 199 << "A"
                                              << "N" << false;
        QTest::newRow("row 120, denied") << 120 << "P"
                                         << "D" << false;
        QTest::newRow("every row issued") << 0 << "A"
                                          << "N" << true;
        QTest::newRow("every row transmitted") << 0 << "P"
                                               << "T" << true;
        QTest::newRow("none: lower case does not block") << -1 << "e"
                                                         << "d" << false;
        QTest::newRow("none: every row free") << -1 << "P"
                                              << "N" << true;
        // Characters that do not fit in Latin-1 must not turn into one of the blocking letters on
        // the way from the packet to the check.
        QTest::newRow("none: statuses outside Latin-1")
            << -1 << QStringLiteral("\u20ac") << QStringLiteral("\u03a9") << false;
    }

    // Uses 200 rows so that a blocked invoice can sit far from both the current row and the
    // visible ones. Whether refused or asked, the command must have read the list to its end and
    // sent nothing.
    void blockedInvoiceAnywhereRefuses()
    {
        QFETCH(int, blockedAt);
        QFETCH(QString, status);
        QFETCH(QString, nfeStatus);
        QFETCH(bool, everyRow);
        QList<packets::Invoice> rows = packets::freeInvoices(200, kJan1);
        // With nothing to block, the odd statuses still need a row to sit in: row 100 takes them,
        // unless everyRow puts them everywhere.
        const int marked = blockedAt >= 0 ? blockedAt : 100;
        for (int i = 0; i < rows.size(); ++i) {
            if (i == marked || everyRow) {
                rows[i].status = status;
                rows[i].nfeStatus = nfeStatus;
            }
        }
        serveList(rows);
        loadList(QStringLiteral("1"), 200);
        // Starting on row 0 is what makes the count of moves below meaningful: one jump from 0 to
        // 199.
        QCOMPARE(form->cdsNotasApuradas->currentRow(), 0);

        // The grid does not follow the scan row by row: it catches up once, on the last row.
        QSignalSpy moves(form->dbgNotas->selectionModel(), &QItemSelectionModel::currentRowChanged);
        // Esc closes the refusal and declines the question, so one answer serves both outcomes and
        // no cancellation goes out.
        MessageWatch answers({MessageWatch::key(Qt::Key_Escape)});
        screendriver::clickConfirm(form);
        QTRY_COMPARE(answers.count(), 1);
        QTest::qWait(100);
        QCOMPARE(answers.texts(), QStringList{blockedAt >= 0 ? kBlocked : kQuestionJan});
        QCOMPARE(server.calls().size(), 0);
        QCOMPARE(moves.count(), 1);
        QCOMPARE(form->dbgNotas->currentIndex().row(), 199);
        checkListUntouched(200);
    }

    // The scan leaves the list on its last row and the grid catches up once, also when the row
    // was already the current one: the user had scrolled away from it, and is brought back.
    void scanBringsTheGridBackToTheLastRow()
    {
        serveList(packets::freeInvoices(200, kJan1));
        loadList(QStringLiteral("1"), 200);
        // Both loops in this test have an upper bound, so a grid that does not react fails the
        // check that follows instead of hanging the run.
        for (int i = 0; i < 40 && form->cdsNotasApuradas->currentRow() < 199; ++i)
            QTest::keyClick(form->dbgNotas, Qt::Key_PageDown);
        QCOMPARE(form->cdsNotasApuradas->currentRow(), qsizetype(199));
        QScrollBar *bar = form->dbgNotas->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
        // The wheel scrolls the view, not the cursor.
        for (int i = 0; i < 200 && bar->value() > 0; ++i) {
            const QPoint at = form->dbgNotas->viewport()->rect().center();
            // A vertical angle of 120 is one notch of a common wheel, and a positive value scrolls
            // up.
            QWheelEvent wheel(at, form->dbgNotas->viewport()->mapToGlobal(at), QPoint(),
                              QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(form->dbgNotas->viewport(), &wheel);
        }
        // The situation under test: the view shows the top while the cursor is still on row 199.
        QCOMPARE(bar->value(), 0);
        QCOMPARE(form->cdsNotasApuradas->currentRow(), qsizetype(199));

        MessageWatch answers({MessageWatch::key(Qt::Key_Escape)});
        screendriver::clickConfirm(form);
        QTRY_COMPARE(answers.count(), 1);
        // The current row does not change during this scan as a whole, so a change of row cannot
        // be what scrolls the view. It has to be brought back explicitly.
        QTRY_COMPARE(bar->value(), bar->maximum());
        QCOMPARE(form->dbgNotas->currentIndex().row(), 199);
        checkListUntouched(200);
    }

    // Lists the ways a user can leave the box, by keyboard, mouse and window frame, with whether
    // the cancellation must go out.
    void questionShowsThePeriodAndOnlyYesSends_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("sent");
        QTest::newRow("Enter at once") << "Enter" << true;
        QTest::newRow("click on Sim") << "Yes" << true;
        QTest::newRow("click on Não") << "No" << false;
        QTest::newRow("Esc") << "Esc" << false;
        QTest::newRow("Tab to Não and Space") << "TabSpace" << false;
        QTest::newRow("window closed") << "Close" << false;
    }

    // Checks the box itself, its text, icon, buttons, default and escape button, and then what
    // followed from the answer.
    void questionShowsThePeriodAndOnlyYesSends()
    {
        QFETCH(QString, how);
        QFETCH(bool, sent);
        serveList(packets::freeInvoices(3, kJan1));
        loadList(QStringLiteral("1"), 3);

        MessageWatch::Answer answer;
        if (how == u"Enter")
            answer = MessageWatch::key(Qt::Key_Return);
        else if (how == u"Yes")
            answer = MessageWatch::click(QMessageBox::Yes);
        else if (how == u"No")
            answer = MessageWatch::click(QMessageBox::No);
        else if (how == u"Esc")
            answer = MessageWatch::key(Qt::Key_Escape);
        else if (how == u"TabSpace")
            answer = [](QMessageBox *box) {
                // The focus widget is asked for again after Tab, so Space presses the button that
                // Tab moved to and not the default one.
                QTest::keyClick(box->focusWidget(), Qt::Key_Tab);
                QTest::keyClick(box->focusWidget(), Qt::Key_Space);
            };
        else
            answer = [](QMessageBox *box) {
                // Qt treats closing a message box as pressing its escape button, which is "Não"
                // here.
                box->close();
            };
        // Set after the three invoices were loaded, so just the reload gets an empty list. A count
        // of 0 then shows that the reload arrived.
        serveList({});
        MessageWatch answers({answer});
        screendriver::clickConfirm(form);
        QTRY_COMPARE(answers.count(), 1);
        const MessageWatch::Seen &question = answers.seen().first();
        QCOMPARE(question.text, kQuestionJan);
        QCOMPARE(question.icon, QMessageBox::Question);
        QCOMPARE(question.buttons, (QStringList{"Sim", "Não"}));
        QCOMPARE(question.defaultButton, QStringLiteral("Sim"));
        QCOMPARE(question.escapeButton, QStringLiteral("Não"));
        if (sent) {
            QTRY_COMPARE(server.methods(), (QStringList{"CancelaApurac", "GetNotasApur"}));
            QTRY_COMPARE(form->cdsNotasApuradas->RecordCount(), 0);
        } else {
            // A refusal leaves no event to wait for, so a fixed time is given for a wrong request
            // to appear.
            QTest::qWait(300);
            QCOMPARE(server.calls().size(), 0);
            checkListUntouched(3);
        }
        QCOMPARE(answers.count(), 1);
    }

    // Each expected argument is written as its kind and value, in call order: four texts, two
    // dates, two variables passed by reference and the summary of the list.
    void sendsTheCancellationAndPassesTheVariablesOn_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("leftByServer");
        // Branch, client, branch again and the flag N, the same in all the rows below.
        const QStringList head{"text:0001", "text:" + kClient, "text:0001", "text:N"};
        const QStringList jan{"date:45292", "date:45322"};
        // 45443 is 31/05/2024, 151 days after 45292. It goes out as both ends of the period when
        // no number was typed.
        const QStringList may{"date:45443", "date:45443"};
        // After the eight arguments, what the list showed: three invoices of 100, 200 and 300.
        const QString summary = QStringLiteral("text:3;60000;") + keysDigest({1, 2, 3});
        // The 60000 in the summary is 100 + 200 + 300 = 600 in hundredths, after the count of 3.
        // Without a number the two variables go as empty and T; with one they go as the number,
        // padded to ten digits, and N.
        QTest::newRow("no number: all of the period")
            << QString() << (head + may + QStringList{"byref:", "byref:T", summary})
            << QStringList{"", "T"};
        QTest::newRow("a number, justified on entry")
            << "2" << (head + jan + QStringList{"byref:0000000002", "byref:N", summary})
            << QStringList{"0000000002", "N"};
        QTest::newRow("the server rewrites both variables")
            << "2" << (head + jan + QStringList{"byref:0000000002", "byref:N", summary})
            << QStringList{"0000000099", "T"};
    }

    // Follows one successful cancellation from the arguments sent, through the variables the
    // server changes, to the reload that must carry those changed values.
    void sendsTheCancellationAndPassesTheVariablesOn()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, leftByServer);
        loadList(typed, 3);
        // What the user sees while each call waits: the busy animation of its kind.
        QList<int> busy;
        const auto shown = [&busy] {
            // A -1 marks a call that waited with no animation showing, so a missing one breaks the
            // comparison at the end instead of going unnoticed.
            busy << (ShowAviVisible() ? ShowAviKind() : -1);
        };
        // The handler copies the lambda, but the lambda still refers to the local list. Both
        // handlers are therefore good only while this test runs; init() sets new ones for both
        // methods.
        server.on(QStringLiteral("CancelaApurac"), [=](const ScriptedCall &) {
            shown();
            return ScriptedReply::ofText(QStringLiteral("OK")).withByRef(leftByServer);
        });
        server.on(QStringLiteral("GetNotasApur"), [=](const ScriptedCall &) {
            shown();
            return ScriptedReply::ofPacket(packets::invoices(packets::freeInvoices(2, kJan1)));
        });

        MessageWatch answers;
        screendriver::clickConfirm(form);
        QTRY_COMPARE(server.methods(), (QStringList{"CancelaApurac", "GetNotasApur"}));
        const ScriptedCall cancel = server.calls().at(0);
        QCOMPARE(cancel.module, QStringLiteral("Zeb08800.rdmCancelApurac"));
        QCOMPARE(cancel.shape(), sent);
        // The reload asks for the same branch, client and period, with what the server left.
        const QStringList reload = server.calls().at(1).shape();
        // Positions differ between the two calls. The reload has branch and client at 0 and 1, as
        // the cancellation has, but its dates at 2 and 3 come from 4 and 5 there, because the
        // second branch and the flag are left out.
        QCOMPARE(reload.mid(0, 2), sent.mid(0, 2));
        QCOMPARE(reload.mid(2, 2), sent.mid(4, 2));
        // In the last data row the screen sent 0000000002 and N, and the reload must ask with
        // 0000000099 and T.
        QCOMPARE(reload.mid(4, 2),
                 (QStringList{"byref:" + leftByServer[0], "byref:" + leftByServer[1]}));
        // The summary goes with the cancellation and not with the reload.
        QCOMPARE(reload.size(), 6);
        screendriver::waitForList(form, 2);
        QVERIFY(form->sbtConfirma->isEnabled());
        // One entry for each call, in order: kind 1 while cancelling, kind 6 while listing.
        QCOMPARE(busy, (QList<int>{1, 6}));
        QCOMPARE(answers.count(), 1); // the question alone
    }

    // The lookup takes no focus: picking another calculation while the list holds the focus must
    // not leave a cancellation armed for rows that belong to another number.
    void calculationLookupWhileTheListHasTheFocusDisarmsTheCancellation()
    {
        loadList(QStringLiteral("1"), 3);
        // The lookup has its own method, which init() gives no reply for. Number 9 differs from
        // the 1 typed above, so the field shows whether the choice was taken.
        server.on(QStringLiteral("GetCtrlApurFat"),
                  ScriptedReply::ofPacket(
                      packets::calculations(QStringLiteral("0000000009"), kJan1, kJan31)));
        const LookupSeen seen = runLookup(form->btnCtrlApurFat, {Qt::Key_Return});
        QVERIFY(seen.shown);
        QCOMPARE(active(), QStringLiteral("dbgNotas"));
        // Checked without waiting: the button must already be off when the lookup is over, leaving
        // no moment for a click in between.
        QVERIFY(!form->sbtConfirma->isEnabled());
        QCOMPARE(form->medNrApuracao->Text(), QStringLiteral("0000000009"));
        // Forgets the request the lookup made, so the empty list of methods below speaks for the
        // click alone.
        server.clearCalls();
        MessageWatch answers;
        form->sbtConfirma->Click();
        QTest::qWait(200);
        QCOMPARE(server.methods(), QStringList{});
        QCOMPARE(answers.count(), 0);
    }

    // Covers a reload that empties the list, one that shrinks it and one that makes it grow from
    // the original three.
    void okReloadsAndTheButtonFollowsTheNewCount_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("emptied") << 0;
        QTest::newRow("one left") << 1;
        QTest::newRow("more than before") << 5;
    }

    void okReloadsAndTheButtonFollowsTheNewCount()
    {
        QFETCH(int, rows);
        loadList(QStringLiteral("1"), 3);
        // The new invoices are dated 04/01/2024, three days after those loaded first, so the date
        // check at the end tells reloaded rows from old ones.
        serveList(packets::freeInvoices(rows, kJan1 + 3));
        MessageWatch answers;
        screendriver::clickConfirm(form);
        QTRY_COMPARE(count("GetNotasApur"), 1);
        screendriver::waitForList(form, rows);
        QCOMPARE(form->sbtConfirma->isEnabled(), rows > 0);
        QCOMPARE(answers.count(), 1);
        if (rows > 0)
            QCOMPARE(form->cdsNotasApuradas->FieldByName(u"DTENTRSAID")->AsDateTime(), kJan1 + 3);
    }

    // The comparison with "OK" allows for no other case and no blanks. Texts that come close are
    // included because they must reach the user unchanged.
    void anyAnswerButExactlyOKIsShownAndNothingReloads_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown"); // empty: a message of our own, not the answer
        const int text = int(ScriptedReply::Text);
        QTest::newRow("lower case") << text << "ok"
                                    << "ok";
        QTest::newRow("trailing blank") << text << "OK "
                                        << "OK ";
        QTest::newRow("leading blank") << text << " OK"
                                       << " OK";
        QTest::newRow("empty text") << text << ""
                                    << "";
        QTest::newRow("the server's reason") << text << "Não há notas fiscais apuradas a cancelar."
                                             << "Não há notas fiscais apuradas a cancelar.";
        QTest::newRow("no value") << int(ScriptedReply::Null) << QString() << QString();
        QTest::newRow("a packet") << int(ScriptedReply::Packet) << QString() << QString();
    }

    // Expects two boxes, the question and then the answer, with no reload and the list still armed
    // for another try.
    void anyAnswerButExactlyOKIsShownAndNothingReloads()
    {
        QFETCH(int, kind);
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        loadList(QStringLiteral("1"), 3);
        ScriptedReply reply = ScriptedReply::ofText(answer);
        // The answer column is used for text replies; the other kinds replace the reply as a
        // whole.
        if (kind == ScriptedReply::Null)
            reply = ScriptedReply::ofNull();
        else if (kind == ScriptedReply::Packet)
            reply = ScriptedReply::ofPacket(packets::invoices({}));
        server.on(QStringLiteral("CancelaApurac"), reply);

        MessageWatch answers;
        screendriver::clickConfirm(form);
        QTRY_COMPARE(answers.count(), 2);
        QTest::qWait(100);
        QCOMPARE(answers.texts().first(), kQuestionJan);
        if (kind == ScriptedReply::Text) {
            // Compared whole, so a trimmed "OK " would fail. For a reply without text it is enough
            // that the message mentions the server.
            QCOMPARE(answers.texts().at(1), shown);
        } else {
            QVERIFY2(answers.texts().at(1).contains(QStringLiteral("servidor")),
                     qPrintable(answers.texts().at(1)));
        }
        QCOMPARE(answers.seen().at(1).icon, QMessageBox::Critical);
        QCOMPARE(server.methods(), QStringList{"CancelaApurac"});
        checkListUntouched(3);
    }

    // A failure the server reports, or an answer that is none, leaves the list armed. A request
    // that left without an answer (the connection lost, the time limit passed) may have been
    // carried out: the user is told so, the list is to be loaded again before anything else,
    // and the request is never sent a second time.
    void failedCancellationCall_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("mayBeDone");
        const QString mayBeDone = QStringLiteral(
            "O servidor de aplicação não respondeu ao cancelamento: ele pode ter sido feito. "
            "Liste as notas novamente antes de repetir o cancelamento.");
        QTest::newRow("error result")
            << int(ScriptedReply::Error)
            << "Falha no banco de dados do servidor de aplicação; nada foi alterado." << false;
        QTest::newRow("not an answer")
            << int(ScriptedReply::Garbage) << "Resposta inválida" << false;
        QTest::newRow("connection dropped") << int(ScriptedReply::Close) << mayBeDone << true;
        QTest::newRow("no answer in time") << int(ScriptedReply::Silence) << mayBeDone << true;
    }

    // Separates a failure that is known from an outcome that is not. In both the request goes out
    // once; the button stays enabled in the first case and goes off in the second.
    void failedCancellationCall()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        QFETCH(bool, mayBeDone);
        loadList(QStringLiteral("1"), 3);
        ScriptedReply reply;
        // The same text fills the reply and is looked for in the message, so for an error result
        // it must come through from the server to the screen.
        reply.kind = ScriptedReply::Kind(kind);
        reply.text = shown;
        server.on(QStringLiteral("CancelaApurac"), reply);
        // Short enough for the silent server to run into the limit well within the five seconds a
        // QTRY check waits by default. It is set after the list was loaded, so loading keeps the
        // normal limit.
        form->netCancelApurac->setTimeout(700);

        MessageWatch answers;
        screendriver::clickConfirm(form);
        QTRY_COMPARE(answers.count(), 2);
        // Time for a repeated request or a third message to show up.
        QTest::qWait(300);
        QCOMPARE(answers.count(), 2);
        QVERIFY2(answers.texts().at(1).contains(shown), qPrintable(answers.texts().at(1)));
        QCOMPARE(server.methods(), QStringList{"CancelaApurac"});
        if (!mayBeDone) {
            checkListUntouched(3);
            return;
        }
        QVERIFY(!form->sbtConfirma->isEnabled());
        QVERIFY(!ShowAviVisible());
        QCOMPARE(active(), QStringLiteral("dbgNotas"));
        // Entering the list again is the way back: it loads, on a new connection, and arms.
        server.clearCalls();
        // The focus never left the grid, so a click there alone would not count as entering it.
        screendriver::leaveGrid(form);
        screendriver::clickGrid(form);
        QTRY_COMPARE(count("GetNotasApur"), 1);
        screendriver::waitForList(form, 3);
        QTRY_VERIFY(form->sbtConfirma->isEnabled());
        // Loading the list again must not bring the unanswered cancellation back.
        QCOMPARE(count("CancelaApurac"), 0);
    }

    // The cancellation succeeds in these rows and the reload after it fails in four ways. The last
    // one answers with a packet that lacks a field, whose name the message has to give.
    void failedReloadAfterOKKeepsTheRowsAndTheButton_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("error result") << int(ScriptedReply::Error) << "Lista indisponível.";
        QTest::newRow("connection dropped") << int(ScriptedReply::Close) << "interrompida";
        QTest::newRow("not an answer") << int(ScriptedReply::Garbage) << "Resposta inválida";
        QTest::newRow("packet without a field") << int(ScriptedReply::Packet) << "IDSTATUSNFE";
    }

    // The user gets the question and then the reason the reload failed, and the old rows stay on
    // the screen instead of a half-loaded or empty list.
    void failedReloadAfterOKKeepsTheRowsAndTheButton()
    {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        loadList(QStringLiteral("1"), 3);
        ScriptedReply reply;
        reply.kind = ScriptedReply::Kind(kind);
        reply.text = shown;
        if (kind == ScriptedReply::Packet)
            reply.packet = packets::invoices(packets::freeInvoices(1, kJan1), false);
        // Replaces one reply only. It is queued after loadList(), so the first loading succeeds
        // and the reload is the call that meets the failure.
        server.once(QStringLiteral("GetNotasApur"), {reply});

        MessageWatch answers;
        screendriver::clickConfirm(form);
        QTRY_COMPARE(answers.count(), 2);
        QTest::qWait(100);
        QVERIFY2(answers.texts().at(1).contains(shown), qPrintable(answers.texts().at(1)));
        QCOMPARE(server.methods(), (QStringList{"CancelaApurac", "GetNotasApur"}));
        checkListUntouched(3);
    }
};

// Supplies main() with the application object widgets need and runs the test slots. The moc file
// is included below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestCancellation)
#include "tst_cancellation.moc"
