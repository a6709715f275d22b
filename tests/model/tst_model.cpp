// A model-based test of the cancellation's safety: seeded random sequences of user actions on
// the real screen in the host window, against a real zeb-appserver on loopback and a fresh
// copy of the demonstration SQLite database for each sequence. After every action the oracle
// (modeloracle.h) reads the screen and the database's NOTAAPURADA. A failing sequence is shrunk
// and printed as a script (modelscript.h) that ZEB_MODEL_REPLAY=file plays again.
//
// ZEB_MODEL_SEQUENCES (default 80), ZEB_MODEL_SEED (the first sequence's seed; sequence i has
// seed + i), ZEB_MODEL_SHRINK_SECONDS (the time all shrinking of a run may take, default 120),
// ZEB_MODEL_REPLAY=file, ZEB_MODEL_VERBOSE=1 (every sequence's run printed, passed or not).
#include "appserver.h"
#include "lookupdriver.h"
#include "messagewatch.h"
#include "modeloracle.h"
#include "modelscript.h"
#include "screendriver.h"
#include "screenfixture.h"

#include "rotgeral/core/eventmodel.h"
#include "rotgeralbase/base/datetime.h"
#include "rotgeralbase/db/dbconnection.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <cstdio>

using namespace model;

namespace {

// Used when ZEB_MODEL_SEED is unset or does not read as a number, so a plain run always covers the
// same seeds: with the default count, 20240131 to 20240210.
constexpr quint64 kDefaultSeed = 20240131;
constexpr int kDefaultSequences = 80;
constexpr int kActionLimitMs = 15000; // far above any action: a server call gives up at 5 s
// The oracle's own connection, opened by begin() straight on the run's SQLite file and not through
// the server. It can therefore still read NOTAAPURADA while a script has the server killed.
const QString kOracleConnection = QStringLiteral("modelOracle");

// The fallback serves for an unset variable and also for one that is not an integer. A zero or
// negative number is passed on as it is, so limits are the caller's business.
int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

// A date may arrive as a date, a date with time, or text, since SQLite has no date type of its
// own. From text the first ten characters are read as ISO: "2024-01-31 00:00:00" gives 31 January
// 2024. An empty or unreadable value gives an invalid QDate.
QDate dateOf(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDateTime>())
        return value.toDateTime().date();
    if (value.metaType() == QMetaType::fromType<QDate>())
        return value.toDate();
    return QDate::fromString(value.toString().left(10), Qt::ISODate);
}

// The widget that takes a field's keys and clicks (a date edit types into its inner edit).
QWidget *keyTarget(QWidget *control)
{
    if (auto *date = qobject_cast<TDateEditPlus *>(control))
        return date->editor();
    return control;
}

// The whole outcome of one run of a script.
struct Outcome
{
    bool failed = false;
    bool hang = false;
    // Counted from 0. It stays -1 when the run could not even start, which is how the callers tell
    // a broken environment from a fault of the script: a failed outcome with -1 is neither shrunk
    // nor saved.
    int at = -1; // the action that failed
    QString why;
    QStringList log;
};

// Closes whatever modal window is up, for a watchdog that found an action hanging.
void closeModals()
{
    // Takes down one window per call, the topmost modal one. Rejecting a dialog ends its nested
    // event loop, which lets the blocked action return. Windows stacked below it need further
    // calls, and the watchdog in perform() makes them.
    QWidget *modal = QApplication::activeModalWidget();
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else if (modal)
        modal->close();
}

} // namespace

// Each script goes through run(): begin() builds a new world (database copy, server, screen),
// perform() plays and judges one action at a time, end() takes the world down. The fields under
// "The run under way" belong to that single run and are reset by begin() or end(). The pristine
// database, the demo data and the shrinking budget last for the whole batch.
class TestModel : public QObject
{
    Q_OBJECT

    ScreenFixture fixture;
    AppServer server;
    QTemporaryDir dir;
    QString pristine; // the demonstration database every sequence starts from
    // What the oracle measures against, read once by readDemo() from the pristine file: the
    // invoices by key and the client code by "branch/acronym". It is not changed by later runs, so
    // a deleted invoice can still be looked up here.
    Demo demo;
    int runs = 0;
    // Milliseconds used by all calls of shrink() so far. The budget is shared by the batch, so
    // early failures may use it up; later ones are then just cut at their failing action.
    qint64 shrinkSpent = 0;
    qint64 shrinkBudget = qint64(envInt("ZEB_MODEL_SHRINK_SECONDS", 120)) * 1000;

    // The run under way.
    QString url;
    QString file;
    // Whether the server process should be running now. serverAction() relies on it to make a kill
    // of a dead server or a start of a live one do nothing, and must keep it in step with what it
    // does.
    bool serverUp = false;
    // A QPointer, so that it turns null by itself if the screen is destroyed in the middle of an
    // action. perform() tests it after the action, before anything reads the screen again.
    QPointer<TfrmCancApurac> form;
    std::unique_ptr<MessageWatch> boxes;
    int answer = 0; // the key for the next question: Enter (Sim) or Esc (Não)
    int yesGiven = 0; // questions answered Sim
    // Replaced by each confirm, also with an empty list when nothing went. "expect deleted"
    // therefore speaks of the latest confirm, even with other actions in between.
    QList<Invoice> lastDeleted;

    // ---- the database -------------------------------------------------------------------

    QList<Invoice> readInvoices(const QString &connection, QString *error)
    {
        QList<Invoice> out;
        // The false keeps Qt from opening the connection here if it is closed; the query then
        // fails and its text goes to error. The list that comes back is empty in that case too, so
        // a caller must look at error before it takes an empty list to mean an empty table.
        QSqlQuery query(QSqlDatabase::database(connection, false));
        if (!query.exec(QStringLiteral("SELECT CDFILIAL, NRLANCTONF, NRAPURACFAT, CDCLIENTE, "
                                       "DTENTRSAID FROM NOTAAPURADA"))) {
            *error = query.lastError().text();
            return out;
        }
        while (query.next())
            out << Invoice{query.value(0).toString(), query.value(1).toString(),
                           query.value(2).toString(), query.value(3).toString(),
                           dateOf(query.value(4))};
        return out;
    }

    // Compares by key() alone: a row that is still there under its key does not count, whatever
    // else in it changed. The result holds the invoices as they were before the action, because
    // the judge needs their company, date and calculation after the rows are gone.
    static QList<Invoice> removed(const QList<Invoice> &before, const QList<Invoice> &after)
    {
        QStringList left;
        for (const Invoice &i : after)
            left << i.key();
        QList<Invoice> out;
        for (const Invoice &i : before) {
            if (!left.contains(i.key()))
                out << i;
        }
        return out;
    }

    static QString keysOf(const QList<Invoice> &invoices)
    {
        QStringList keys;
        for (const Invoice &i : invoices)
            keys << i.key();
        return keys.isEmpty() ? QStringLiteral("none") : keys.join(QLatin1Char(' '));
    }

    bool readDemo(QString *why)
    {
        const QString name = QStringLiteral("modelDemo");
        bool ok = true;
        {
            // The inner block ends the life of db and of the query on it before
            // closeDatabase(name) runs. Qt complains when a connection is removed while such
            // objects still refer to it.
            QSqlDatabase db;
            try {
                db = openDatabase(QStringLiteral("sqlite:") + pristine, name);
            } catch (const Exception &e) {
                *why = e.Message();
                return false;
            }
            for (const Invoice &i : readInvoices(name, why))
                demo.invoices.insert(i.key(), i);
            QSqlQuery query(db);
            // Gives the client code behind an acronym in a branch, under keys such as
            // "0001/TELSP". The same acronym may stand under several branches, so the branch has
            // to be part of the key.
            ok = query.exec(QStringLiteral("SELECT C.CDFILIAL, CO.SGCIA, CO.CDCLIENTE FROM "
                                           "COMPANHIA CO, CIAFILI C WHERE C.CDCIA = CO.CDCIA"));
            while (ok && query.next())
                demo.clients.insert(query.value(0).toString() + QLatin1Char('/')
                                        + query.value(1).toString(),
                                    query.value(2).toString());
            if (!ok)
                *why = query.lastError().text();
        }
        closeDatabase(name);
        // An empty invoice table counts as a failure too: without invoices no cancellation could
        // be judged, and the batch would pass without having tested anything.
        return ok && why->isEmpty() && !demo.invoices.isEmpty();
    }

    // ---- one run --------------------------------------------------------------------------

    // A fresh copy of the demonstration database, a server on it, the screen opened on it.
    bool begin(QString *why)
    {
        ++runs;
        // A new name for each run, because QFile::copy() refuses to overwrite. Shrinking calls
        // run() many times within one test function, and a leftover file from an earlier run must
        // not get in the way.
        file = dir.filePath(QStringLiteral("run-%1.sqlite").arg(runs));
        url = QStringLiteral("sqlite:") + file;
        if (!QFile::copy(pristine, file)) {
            *why = QStringLiteral("cannot copy the demonstration database");
            return false;
        }
        const quint16 port = server.startOn(url);
        serverUp = port > 0;
        if (!serverUp) {
            *why = QStringLiteral("zeb-appserver did not start: ") + server.log();
            return false;
        }
        // dtmDBGeral() is shared by the whole process, so anything it still has open is closed
        // before it is turned to this run's copy.
        if (dtmDBGeral()->Connected())
            dtmDBGeral()->Close();
        dtmDBGeral()->Open(url);
        try {
            openDatabase(url, kOracleConnection);
        } catch (const Exception &e) {
            *why = e.Message();
            return false;
        }
        boxes = std::make_unique<MessageWatch>();
        boxes->onShown = [this](QMessageBox *box) {
            // A box with a Yes button is taken for a question and gets the key that the confirm
            // action put in answer. Outside a confirm answer is 0 and the question gets Esc, so no
            // other action can agree to a deletion. yesGiven goes up for Enter alone; perform()
            // compares it before and after to learn whether Sim was really given.
            if (box->button(QMessageBox::Yes)) {
                const int key = answer ? answer : int(Qt::Key_Escape);
                if (key == Qt::Key_Return)
                    ++yesGiven;
                boxes->push(key);
            } else {
                // A plain message is closed with Enter, otherwise the action would wait in the box
                // until the watchdog came.
                boxes->push(Qt::Key_Return);
            }
        };
        answer = 0;
        yesGiven = 0;
        lastDeleted.clear();
        // The screen is opened, as a user opens it, in the host's window while that is active.
        if (QApplication::activeWindow() != fixture.window()) {
            fixture.window()->activateWindow();
            if (!QTest::qWaitForWindowActive(fixture.window(), kWindowWaitMs)) {
                *why = QStringLiteral("the host window could not be activated");
                return false;
            }
        }
        // The context carries the port the server has just reported, so it has to be set before
        // the screen is opened and connects.
        setHostContext(ScreenFixture::demoContext(port, 5000));
        form = fixture.open();
        if (!form) {
            *why = QStringLiteral("the screen did not open");
            return false;
        }
        // The screen is not ready when open() returns; its connection comes up through the event
        // loop. Without this wait the first actions would depend on how far it had got.
        if (!QTest::qWaitFor([this] { return form->netCancelApurac->Connected(); }, 10000)) {
            *why = QStringLiteral("the screen did not reach the server");
            return false;
        }
        if (!screendriver::settledOn(form, form->medCdFilial, 10000)) {
            // Under load openbox now and then leaves no window active once the screen has
            // opened (the active control is right, Qt's focus nowhere): ask once more.
            fixture.window()->activateWindow();
            (void)QTest::qWaitForWindowActive(fixture.window(), kWindowWaitMs); // settled below
        }
        if (!screendriver::settledOn(form, form->medCdFilial, 10000)) {
            QWidget *active = QApplication::activeWindow();
            *why = QStringLiteral("the screen opened with the focus on '%1' (active window '%2',"
                                  " Qt focus '%3')")
                       .arg(screendriver::active(form), active ? active->objectName() : QString(),
                            focused() ? focused()->objectName() : QString());
            return false;
        }
        return true;
    }

    void end()
    {
        // Runs after a failed begin() as well, so each step has to bear that its object was never
        // made. The order matters: modal windows go first because they block the screen below
        // them, then the screen while its server still lives, then the server, and the file last,
        // once the connections to it are closed.
        if (!QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, 5000))
            closeModals();
        if (form) {
            // close() does not mean the object is gone. This second pointer turns null when the
            // screen is really destroyed, and the next run must not start before that.
            QPointer<TfrmCancApurac> closing = form;
            closing->subWindow()->close();
            if (!QTest::qWaitFor([&closing] { return closing.isNull(); }, 10000))
                qWarning("model: the screen did not close");
        }
        form = nullptr;
        boxes.reset();
        server.stop();
        serverUp = false;
        if (dtmDBGeral()->Connected())
            dtmDBGeral()->Close();
        closeDatabase(kOracleConnection);
        QFile::remove(file);
    }

    // Until no call is under way, no box or list is up and the focus sequence has run.
    static bool settle(int timeoutMs)
    {
        // The short wait comes first so that events posted by the action get to run. Checked at
        // once, the conditions below could hold simply because the call or the box had not started
        // yet.
        QTest::qWait(20);
        return QTest::qWaitFor(
            [] {
                return !ShowAviVisible() && !InputBlocker::active()
                    && !QApplication::activeModalWidget();
            },
            timeoutMs);
    }

    Shown shown() const
    {
        // Reads the screen as the user sees it, for the oracle to judge. The form must exist:
        // perform() checks this after each action before it calls here or state().
        Shown s;
        s.branch = form->medCdFilial->Text();
        s.acronym = form->medSgCia->Text();
        s.number = form->medNrApuracao->Text();
        s.iniText = form->depDataIni->EditText();
        s.fimText = form->depDataFim->EditText();
        for (auto [edit, date] :
             {std::pair{form->depDataIni, &s.ini}, std::pair{form->depDataFim, &s.fim}}) {
            // The date is filled in only for a text that is there and valid. After "32012024" is
            // typed, the Shown keeps the raw text but no date, which lets the oracle tell a bad
            // date from a good one.
            if (!edit->Text().isEmpty() && edit->IsDateValid())
                *date = DateTimeValue::toDate(edit->Date());
        }
        s.confirmEnabled = form->sbtConfirma->isEnabled();
        TClientDataSet *cds = form->cdsNotasApuradas;
        // The list is taken from the data set behind the grid, row by row, so rows scrolled out of
        // view count as well. A closed data set means an empty list. The entries have the form of
        // the invoice keys, such as "0001/0000000101".
        if (cds->Active()) {
            const TField *branch = cds->FieldByName(u"CDFILIAL");
            const TField *number = cds->FieldByName(u"NRLANCTONF");
            for (qsizetype r = 0; r < cds->RecordCount(); ++r)
                s.listed << branch->AsStringAt(r) + QLatin1Char('/') + number->AsStringAt(r);
        }
        return s;
    }

    QString state() const
    {
        const Shown s = shown();
        return QStringLiteral("[%1 | %2 | %3 | %4 - %5 | focus %6 | confirm %7 | list %8]")
            .arg(s.branch, s.acronym, s.number, s.iniText, s.fimText, screendriver::active(form),
                 s.confirmEnabled ? QStringLiteral("on") : QStringLiteral("off"))
            .arg(s.listed.size());
    }

    // ---- the actions ----------------------------------------------------------------------

    QWidget *control(const QString &name) const
    {
        static const QStringList names = fields() + QStringList{QStringLiteral("dbgNotas")};
        // Runs parallel to names: position 3 is depDataIni in both, so a field added to fields()
        // needs its widget at the same place here. The names can be static, but the widgets are
        // fetched on each call because the form is a new one in each run. An unknown name gives
        // null, which reachable() refuses.
        QWidget *widgets[] = {form->medCdFilial, form->medSgCia,   form->medNrApuracao,
                              form->depDataIni,  form->depDataFim, form->dbgNotas};
        const qsizetype i = names.indexOf(name);
        return i >= 0 ? widgets[i] : nullptr;
    }

    // Any name but the first two means btnCtrlApurFat. That holds because parseLine() lets through
    // the names of buttons() and no others, and the generator draws from the same three.
    TBtnPesquisa *button(const QString &name) const
    {
        if (name == u"btpFilial")
            return form->btpFilial;
        if (name == u"btpCompanhia")
            return form->btpCompanhia;
        return form->btnCtrlApurFat;
    }

    // A user cannot reach what is not on the screen (the window minimised).
    static bool reachable(const QWidget *w)
    {
        // QTest delivers events straight to a widget, even one the user could not see, so the
        // check has to be made here. isVisible() stays true for a widget that its parents clip
        // away completely; the empty visible region catches that case.
        return w && w->isVisible() && !w->visibleRegion().isEmpty();
    }

    static QWidget *focused() { return QApplication::focusWidget(); }

    void typeInto(const QString &field, const QString &text, QString *note)
    {
        QWidget *target = keyTarget(control(field));
        if (!reachable(target)) {
            *note = QStringLiteral("not on the screen");
            return;
        }
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(6, target->height() / 2));
        // The click may take the focus out of another field, whose check can call the server or
        // show a box, so the keys wait until that is over. If it does not settle, the action stops
        // here and perform() reports the hang.
        if (!settle(kActionLimitMs))
            return;
        // The keys go where the focus is: a field whose check failed may have kept it.
        QWidget *keys = focused();
        if (!keys)
            return;
        // Selecting all and deleting makes the new text replace the old one wherever the click put
        // the cursor. With an empty text it ends there, which is how "clear" is played.
        QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(keys, Qt::Key_Delete);
        if (!text.isEmpty())
            QTest::keyClicks(keys, text);
    }

    void click(const QString &name, QString *note)
    {
        QWidget *w = control(name);
        if (name == u"dbgNotas") {
            QWidget *viewport = form->dbgNotas->viewport();
            if (!reachable(viewport)) {
                *note = QStringLiteral("not on the screen");
                return;
            }
            // Four pixels in from the bottom right corner, which is empty ground while the rows do
            // not fill the list. The click gives the list the focus without choosing a row.
            QTest::mouseClick(viewport, Qt::LeftButton, {},
                              QPoint(viewport->width() - 4, viewport->height() - 4));
            return;
        }
        QWidget *target = keyTarget(w);
        if (!reachable(target)) {
            *note = QStringLiteral("not on the screen");
            return;
        }
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    }

    void key(const QString &name, QString *note)
    {
        QWidget *w = focused();
        if (!w) {
            *note = QStringLiteral("no widget has the focus");
            return;
        }
        if (name == u"Tab")
            QTest::keyClick(w, Qt::Key_Tab);
        else if (name == u"Backtab")
            QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
        else if (name == u"Up")
            QTest::keyClick(w, Qt::Key_Up);
        else
            QTest::keyClick(w, Qt::Key_Down);
    }

    void lookup(const Action &a, QString *note)
    {
        TBtnPesquisa *b = button(a.target);
        if (!reachable(b)) {
            *note = QStringLiteral("not on the screen");
            return;
        }
        LookupSeen seen;
        QTimer poll;
        poll.setInterval(20);
        // The click on the button below does not return while the lookup is open, since the dialog
        // runs its own event loop. The keys therefore have to come from inside that loop: this
        // timer looks for the dialog every 20 ms and drives it once it is visible.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<TLookupDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || seen.shown)
                return;
            // Filled before any key is sent, so that a later tick, with the dialog still on its
            // way out, finds seen.shown set and does not press the keys a second time.
            seen = readLookup(dialog);
            QWidget *keys = dialog->focusWidget() ? dialog->focusWidget() : dialog;
            QTableView *list = dialog->list();
            const int last = int(list->model()->rowCount()) - 1;
            if (a.mode == u"esc") {
                QTest::keyClick(keys, Qt::Key_Escape);
            } else if (a.mode == u"downesc") {
                QTest::keyClick(keys, Qt::Key_Down);
                QTest::keyClick(keys, Qt::Key_Down);
                QTest::keyClick(keys, Qt::Key_Escape);
            } else if (a.mode == u"enter") {
                for (int i = 0; i < a.row; ++i)
                    QTest::keyClick(keys, Qt::Key_Down);
                QTest::keyClick(keys, Qt::Key_Return);
            } else if (last < 0) {
                // There is no row to double click in an empty list. Esc closes the dialog;
                // otherwise it would stay up until the watchdog fired.
                QTest::keyClick(keys, Qt::Key_Escape);
            } else {
                // A row beyond the end becomes the last one: row 4 in a list of three rows clicks
                // index 2. The list is scrolled first because a row out of view has its rectangle
                // outside the viewport, where the click would miss it.
                const QModelIndex index = list->model()->index(qMin(a.row, last), 0);
                list->scrollTo(index);
                // What a user's double click delivers: press, release, double click, release.
                const QPoint at = list->visualRect(index).center();
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
            }
        });
        poll.start();
        QTest::mouseClick(b, Qt::LeftButton);
        poll.stop();
        // A lookup may fail to open for a good reason, such as a killed server. That is noted in
        // the log and is not a fault; the oracle still judges the screen as it stands afterwards.
        if (!seen.shown) {
            *note = QStringLiteral("no list came up");
            return;
        }
        QStringList rows;
        for (const QStringList &row : seen.rows)
            rows << row.value(0);
        *note = QStringLiteral("listed %1").arg(rows.join(QLatin1Char(',')));
    }

    void drop(const QString &field, const QString &text, QString *note)
    {
        QWidget *target = keyTarget(control(field));
        if (!reachable(target)) {
            *note = QStringLiteral("not on the screen");
            return;
        }
        QMimeData mime;
        mime.setText(text);
        const QPoint at(3, target->height() / 2);
        // No real drag is started: the three events a drag would bring are sent by hand, in the
        // order Qt brings them. sendEvent() returns after delivery, so the events and the mime
        // data can live on the stack. A field that refuses the enter or the move gets no drop, as
        // with a real drag.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        if (!enter.isAccepted() || !move.isAccepted()) {
            *note = QStringLiteral("the field refused the drag");
            return;
        }
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        if (!dropped.isAccepted())
            *note = QStringLiteral("the field refused the drop");
    }

    void paste(const QString &text, QString *note)
    {
        QWidget *w = focused();
        if (!w) {
            *note = QStringLiteral("no widget has the focus");
            return;
        }
        // The text goes to whatever holds the focus, which may be the list and not a field. That
        // is part of the language: "paste" has no target.
        QApplication::clipboard()->setText(text);
        QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
    }

    void middlePaste(const QString &field, const QString &text, QString *note)
    {
        QWidget *target = keyTarget(control(field));
        if (!reachable(target)) {
            *note = QStringLiteral("not on the screen");
            return;
        }
        // The selection pasted by the middle button belongs to X11 and similar systems. Where the
        // platform has none, the action does nothing but say so, and the script goes on.
        if (!QApplication::clipboard()->supportsSelection()) {
            *note = QStringLiteral("no selection on this platform");
            return;
        }
        QApplication::clipboard()->setText(text, QClipboard::Selection);
        QTest::mouseClick(target, Qt::MiddleButton, {}, QPoint(3, target->height() / 2));
    }

    void wheel(const QString &name, bool up, QString *note)
    {
        QWidget *w = name == u"dbgNotas" ? form->dbgNotas->viewport() : keyTarget(control(name));
        if (!reachable(w)) {
            *note = QStringLiteral("not on the screen");
            return;
        }
        const QPoint at = w->rect().center();
        // Qt counts the wheel in eighths of a degree, and a usual notch is 15 degrees, hence 120,
        // positive for up. The event is sent to the widget under the pointer and the focus stays
        // where it is, as with a real wheel.
        QWheelEvent event(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(),
                          QPoint(0, up ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &event);
    }

    // Where a title bar button of the screen's MDI child is, as its style draws it.
    static QRect titleButton(QMdiSubWindow *sub, QStyle::SubControl which)
    {
        QStyleOptionTitleBar option;
        option.initFrom(sub);
        option.subControls = QStyle::SC_All;
        option.titleBarFlags = sub->windowFlags();
        option.titleBarState = sub->windowState();
        if (sub->mdiArea() && sub->mdiArea()->activeSubWindow() == sub) {
            option.state |= QStyle::State_Active;
            option.titleBarState |= Qt::WindowActive;
        }
        option.text = sub->windowTitle();
        option.icon = sub->windowIcon();
        QStyle *style = sub->style();
        // With a border of 4 and a style height of 24, a normal window gives 24 + 4 - 4 and a
        // minimised one 24 + 8 - 8, both 24, in a rectangle that starts at (4, 4) and is 8
        // narrower than the window. With a borderless style nothing is added and the bar starts at
        // (0, 0).
        const int border = style->styleHint(QStyle::SH_TitleBar_NoBorder, &option, sub) ? 0 : 4;
        int height = style->pixelMetric(QStyle::PM_TitleBarHeight, &option, sub);
        if (border)
            height += sub->isMinimized() ? 8 : 4;
        height -= sub->isMinimized() ? 2 * border : border;
        option.rect = QRect(border, border, sub->width() - 2 * border, height);
        return style->subControlRect(QStyle::CC_TitleBar, &option, which, sub);
    }

    void window(bool minimize, QString *note)
    {
        QMdiSubWindow *sub = form->subWindow();
        // Minimising what is minimised, or restoring what is not, does nothing but leave a note.
        // Random scripts and shrunk ones often hold just one half of the pair, so this must not
        // count as a fault.
        if (!sub || sub->isMinimized() == minimize) {
            *note
                = minimize ? QStringLiteral("already minimised") : QStringLiteral("not minimised");
            return;
        }
        const QRect where = titleButton(
            sub, minimize ? QStyle::SC_TitleBarMinButton : QStyle::SC_TitleBarNormalButton);
        // The title bar acts on the button the mouse hovers: it is moved there first, and the
        // move is let through before the click.
        if (where.isValid()) {
            QTest::mouseMove(sub, where.center() - QPoint(2, 2));
            QTest::qWait(20);
            QTest::mouseMove(sub, where.center());
            QTest::qWait(20);
            QTest::mouseClick(sub, Qt::LeftButton, {}, where.center());
        }
        if (!QTest::qWaitFor([&] { return sub->isMinimized() == minimize; }, 2000)) {
            // The style placed the button elsewhere: the window's own state, and said so.
            *note = QStringLiteral("title bar button missed, window state set");
            if (minimize)
                sub->showMinimized();
            else
                sub->showNormal();
        }
    }

    void serverAction(const QString &what, QString *note)
    {
        // The two blocks together make the three modes: "kill" can enter the first alone, "start"
        // the second alone, and "restart" goes through both. A restart of a server already killed
        // skips the first and simply starts it.
        if (what != u"start" && serverUp) {
            server.kill();
            serverUp = false;
            // A user acts long after the screen's socket has seen the close; without this wait
            // the next call would meet the close half way or not at all, as the machine's load
            // has it, and a seed would not replay its run.
            if (!QTest::qWaitFor([this] { return !form->netCancelApurac->Connected(); }, 5000))
                *note = QStringLiteral("the screen did not see the server go");
        }
        if (what != u"kill" && !serverUp) {
            // A failed start leaves serverUp false, so a later start or restart in the script
            // tries again.
            serverUp = server.restart() > 0;
            if (!serverUp)
                *note = QStringLiteral("did not start again: ") + server.log().right(300);
        }
    }

    // Runs one action; false with `why` when the oracle finds a fault. `hang` when it did not
    // end within its time limit.
    bool perform(const Action &a, Outcome *out, bool *hang)
    {
        QString note;
        QString error;
        // Taken before the action because a confirm is judged by what the user had in front of him
        // when he pressed it. Afterwards the cancelled invoices have left the list.
        const Shown before = shown();
        const QList<Invoice> invoicesBefore = readInvoices(kOracleConnection, &error);
        const int yesBefore = yesGiven;
        const int boxesBefore = boxes->count();

        // A watchdog: an action still running after its limit is a hang; its modal windows are
        // closed so that the run can end and say so.
        bool fired = false;
        QTimer watchdog;
        watchdog.setInterval(kActionLimitMs);
        connect(&watchdog, &QTimer::timeout, this, [&] {
            // Once it has fired, the watchdog repeats every 200 ms, because closeModals() takes
            // one window at a time and closing one may bring up another. fired stays true, so the
            // action counts as a hang even if it ends normally after that.
            fired = true;
            watchdog.setInterval(200);
            closeModals();
        });
        watchdog.start();

        if (a.verb == u"type")
            typeInto(a.target, a.text, &note);
        else if (a.verb == u"clear")
            typeInto(a.target, QString(), &note);
        else if (a.verb == u"click")
            click(a.target, &note);
        else if (a.verb == u"key")
            key(a.target, &note);
        else if (a.verb == u"lookup")
            lookup(a, &note);
        else if (a.verb == u"drop")
            drop(a.target, a.text, &note);
        else if (a.verb == u"paste")
            paste(a.text, &note);
        else if (a.verb == u"mpaste")
            middlePaste(a.target, a.text, &note);
        else if (a.verb == u"wheel")
            wheel(a.target, a.mode == u"up", &note);
        else if (a.verb == u"window")
            window(a.target == u"minimize", &note);
        else if (a.verb == u"server")
            serverAction(a.target, &note);
        else if (a.verb == u"confirm") {
            // Set before the click, since the question appears and is answered while the click is
            // still being delivered. It goes back to 0 once the action has settled, so a late
            // question of another action is not answered Sim.
            answer = a.target == u"sim" ? int(Qt::Key_Return) : int(Qt::Key_Escape);
            if (reachable(form->sbtConfirma))
                QTest::mouseClick(form->sbtConfirma, Qt::LeftButton);
            else
                note = QStringLiteral("not on the screen");
        }
        // The watchdog is still running here, on purpose: a box that comes up after the input was
        // sent is closed by it too.
        const bool settled = settle(kActionLimitMs);
        watchdog.stop();
        answer = 0;

        QString line = a.line();
        if (!note.isEmpty())
            line += QStringLiteral("   (") + note + QLatin1Char(')');
        out->log << line;
        for (int i = boxesBefore; i < boxes->count(); ++i)
            out->log << QStringLiteral("      box: ") + boxes->texts().at(i);
        // Must come before state() and shown(), which read through the form. No action of the
        // language closes the screen, so its absence is a fault in itself.
        if (!form) {
            out->why = QStringLiteral("the screen closed");
            return false;
        }
        out->log << QStringLiteral("      ") + state();
        if (fired || !settled) {
            *hang = true;
            out->why
                = QStringLiteral("the action did not end within %1 s").arg(kActionLimitMs / 1000);
            return false;
        }

        const QList<Invoice> invoicesAfter = readInvoices(kOracleConnection, &error);
        // Covers both reads, the one before the action and the one after it. Without this check a
        // failed second read would look as if all invoices had been deleted.
        if (!error.isEmpty()) {
            out->why = QStringLiteral("the database could not be read: ") + error;
            return false;
        }
        const QList<Invoice> deleted = removed(invoicesBefore, invoicesAfter);
        if (!deleted.isEmpty())
            out->log << QStringLiteral("      deleted ") + keysOf(deleted);
        QStringList faults;
        // For a confirm, the deletion has to match the screen as it was and needs a Sim given
        // within this very action, with the button enabled beforehand. An expect sends the screen
        // nothing and is just compared. Under any other action a single missing invoice is a
        // fault.
        if (a.verb == u"confirm") {
            lastDeleted = deleted;
            const bool yes = before.confirmEnabled && yesGiven > yesBefore;
            faults = judgeDeletion(before, yes, demo, deleted);
        } else if (a.verb == u"expect") {
            faults = expectation(a);
        } else {
            for (const Invoice &i : deleted)
                faults << QStringLiteral("invoice %1 deleted without Confirmar").arg(i.key());
        }
        // The list is judged after each action, whether or not anything was deleted. A wrong list
        // under an enabled Confirmar is thus found at the action that caused it, not at some later
        // confirm.
        faults << judgeList(shown(), demo);
        if (faults.isEmpty())
            return true;
        out->why = faults.join(QStringLiteral("\n    "));
        return false;
    }

    QStringList expectation(const Action &a) const
    {
        const QStringList want = a.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const Shown now = shown();
        QStringList got;
        if (a.target == u"confirm") {
            const bool on = a.text == u"on";
            if (now.confirmEnabled != on)
                return {QStringLiteral("expected Confirmar %1").arg(a.text)};
            return {};
        }
        if (a.target == u"list") {
            // Scripts name invoices by number alone, so the branch is cut off: "0001/0000000101"
            // becomes "0000000101".
            for (const QString &key : now.listed)
                got << key.section(QLatin1Char('/'), 1);
        } else {
            for (const Invoice &i : lastDeleted)
                got << i.number;
        }
        // Both sides are sorted, so order does not matter, but a number listed twice must be
        // expected twice. "expect list" or "expect deleted" without numbers asks for none at all.
        std::sort(got.begin(), got.end());
        QStringList sorted = want;
        std::sort(sorted.begin(), sorted.end());
        if (got != sorted)
            return {QStringLiteral("expected %1 %2, got %3")
                        .arg(a.target, sorted.join(QLatin1Char(' ')), got.join(QLatin1Char(' ')))};
        return {};
    }

    Outcome run(const Script &script)
    {
        Outcome out;
        QString why;
        if (!begin(&why)) {
            out.failed = true;
            out.why = QStringLiteral("could not start the run: ") + why;
            // Even a failed begin() may have left a server, connections or a file behind, and the
            // next run needs them gone.
            end();
            return out;
        }
        for (int i = 0; i < script.size(); ++i) {
            bool hang = false;
            if (!perform(script[i], &out, &hang)) {
                out.failed = true;
                out.hang = hang;
                out.at = i;
                break;
            }
        }
        end();
        return out;
    }

    // Drops runs of four, two and one actions, pass after pass, while the script still fails
    // the same way (a fault of the oracle, or a hang) and the run's shrinking budget lasts. Runs
    // longer than one get past pairs that only fail together (a call that fails and the lookup
    // it spares).
    Script shrink(Script script, const Outcome &first, Outcome *last)
    {
        *last = first;
        // The actions after the failing one were never played, so they go first: a fault at index
        // 7 leaves eight actions.
        script = script.mid(0, first.at + 1);
        QElapsedTimer clock;
        clock.start();
        auto inBudget = [&] {
            // Looked at between candidates and not during one, so the last run may go somewhat
            // past the budget.
            return shrinkSpent + clock.elapsed() < shrinkBudget;
        };
        bool changed = true;
        // Dropping one action can make another needless, so the passes repeat until a whole pass
        // drops nothing or the budget is spent.
        while (changed && inBudget()) {
            changed = false;
            for (const int size : {4, 2, 1}) {
                for (qsizetype i = 0; i + size <= script.size() && inBudget();) {
                    Script candidate = script;
                    candidate.remove(i, size);
                    const Outcome o = run(candidate);
                    // A candidate that could not start (at is -1) proves nothing and is refused.
                    // Of the others it is asked that they hang or not as the first did; the text
                    // of the fault is not compared, so the shrunk script may end in a different
                    // fault from the first.
                    if (o.failed && o.at >= 0 && o.hang == first.hang) {
                        // After a drop, i stays where it is, because the following actions have
                        // moved up to that place. The new script is also cut at its own failing
                        // action, which may come earlier than before; the loop condition checks
                        // the shorter length again.
                        script = candidate.mid(0, o.at + 1);
                        *last = o;
                        changed = true;
                    } else {
                        ++i;
                    }
                }
            }
        }
        shrinkSpent += clock.elapsed();
        return script;
    }

    static QString report(const QString &title, const Script &script, const Outcome &o)
    {
        // Actions are counted from 1 for the reader: an index of 7 is reported as action 8.
        const QString verdict = o.failed
            ? QStringLiteral("fault at action %1: %2").arg(o.at + 1).arg(o.why)
            : QStringLiteral("no fault");
        return QStringLiteral("%1\n  %2\n  script:\n%3\n  run:\n    %4\n")
            .arg(title, verdict)
            .arg(QStringLiteral("    ")
                 + format(script).replace(QLatin1Char('\n'), QStringLiteral("\n    ")))
            .arg(o.log.join(QStringLiteral("\n    ")));
    }

    // Writes a failing script where ZEB_MODEL_REPLAY can take it, and returns the path.
    static QString save(const QString &name, const QString &header, const Script &script)
    {
        const QString path = QDir::current().filePath(name);
        QFile out(path);
        // The header stands above the actions in the same file, so it has to be a single line
        // starting with #, which parse() skips on replay.
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write((header + QLatin1Char('\n') + format(script) + QLatin1Char('\n')).toUtf8());
        return path;
    }

    // Plays a script and fails the test with the report when the oracle finds a fault; a
    // replay prints its run either way.
    void playChecked(const Script &script, const QString &title, bool verbose = false)
    {
        const Outcome o = run(script);
        // Nothing was played, so there is no run to print. QFAIL leaves this function and not the
        // test that called it, which is why the callers do nothing more with the screen after
        // playChecked().
        if (o.failed && o.at < 0)
            QFAIL(qPrintable(o.why));
        if (o.failed || verbose)
            std::fprintf(stderr, "%s\n", qPrintable(report(title, script.mid(0, o.at + 1), o)));
        if (o.failed)
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(title, o.why)));
    }

    static Script script(const char *text)
    {
        Script s;
        QString why;
        // A mistake in a script written into the tests is a mistake in the source, so it ends the
        // program and does not count as one failed test.
        if (!parse(QString::fromUtf8(text), &s, &why))
            qFatal("bad script in the test: %s", qPrintable(why));
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        ScreenFixture::pinLocale();
        QVERIFY(dir.isValid());
        const QString url = fixture.prepareDatabase(ScreenFixture::Engine::SQLite);
        // Leaves the bare path, which QFile::copy() needs. readDemo() puts the "sqlite:" prefix
        // back for its connection.
        pristine = url.mid(int(qstrlen("sqlite:")));
        QString why;
        QVERIFY2(readDemo(&why), qPrintable(why));
        // No server runs yet, hence port 0. begin() sets the context again with the real port
        // before it opens the screen.
        fixture.openHost(ScreenFixture::demoContext(0, 5000));
        // Each run opens a copy of its own; the demonstration file stays as it was made.
        if (dtmDBGeral()->Connected())
            dtmDBGeral()->Close();
    }

    // The oracle itself, on cases made by hand: it must name each way a cancellation can go
    // wrong and let a right one pass.
    void oracleJudgesACancellation_data()
    {
        QTest::addColumn<QString>("acronym");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("fim");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QString>("fault"); // empty: none
        // Keys of invoices that must exist in the demonstration data, since the test looks them up
        // there. The first three are TELSP's, of calculation 1 and in January 2024; the other two
        // belong to another client.
        const QStringList jan{"0001/0000000101", "0001/0000000102", "0001/0000000103"};
        const QStringList aguas{"0001/0000000601", "0001/0000000602"};
        QTest::newRow("as listed") << "TELSP"
                                   << "1"
                                   << "31/01/2024" << true << jan << jan << "";
        // Deleting fewer invoices than were listed is no fault: the oracle asks that what is gone
        // was listed, not that all that was listed is gone.
        QTest::newRow("some of the list") << "TELSP"
                                          << ""
                                          << "31/01/2024" << true << jan << jan.mid(0, 1) << "";
        QTest::newRow("nothing deleted after Não")
            << "TELSP"
            << ""
            << "31/01/2024" << false << jan << QStringList() << "";
        QTest::newRow("deleted after Não") << "TELSP"
                                           << ""
                                           << "31/01/2024" << false << jan << jan << "no Sim";
        QTest::newRow("another company's invoices")
            << "TELSP"
            << ""
            << "31/01/2024" << true << jan << aguas << "not in the list";
        QTest::newRow("listed, but another client")
            << "TELSP"
            << ""
            << "31/01/2024" << true << aguas << aguas << "client";
        QTest::newRow("no such company") << "XYZ"
                                         << ""
                                         << "31/01/2024" << true << jan << jan << "no company";
        // The period ends on 4 January here, and all three invoices must be reported, so each of
        // them is dated later than that.
        QTest::newRow("outside the period") << "TELSP"
                                            << ""
                                            << "04/01/2024" << true << jan << jan << "outside";
        QTest::newRow("no valid end date") << "TELSP"
                                           << ""
                                           << "32/01/2024" << true << jan << jan << "no period";
        QTest::newRow("another calculation") << "TELSP"
                                             << "2"
                                             << "31/01/2024" << true << jan << jan << "calculation";
    }

    void oracleJudgesACancellation()
    {
        QFETCH(QString, acronym);
        QFETCH(QString, number);
        QFETCH(QString, fim);
        QFETCH(bool, yes);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, deleted);
        QFETCH(QString, fault);
        Shown at;
        // Written as a user may type it, while the keys say 0001. The rows without a fault pass
        // only if the oracle takes the two for the same branch.
        at.branch = QStringLiteral("1");
        at.acronym = acronym;
        at.number = number;
        at.iniText = QStringLiteral("01/01/2024");
        at.fimText = fim;
        at.ini = QDate(2024, 1, 1);
        // "32/01/2024" does not parse and leaves the date invalid while fimText keeps the text,
        // the same state shown() gives for a bad date.
        at.fim = QDate::fromString(fim, QStringLiteral("dd/MM/yyyy"));
        at.confirmEnabled = true;
        at.listed = listed;
        QList<Invoice> gone;
        for (const QString &key : deleted)
            gone << demo.invoices.value(key);
        const QStringList faults = judgeDeletion(at, yes, demo, gone);
        if (fault.isEmpty()) {
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        } else {
            // One fault for each deleted invoice, no more and no less: a second reason for the
            // same invoice would break the count, so each row of the data has to be wrong in one
            // way only.
            QCOMPARE(faults.size(), deleted.size());
            for (const QString &f : faults)
                QVERIFY2(f.contains(fault), qPrintable(f));
        }
        // The list the same way: what Confirmar may stand on while enabled.
        at.listed = deleted;
        const QStringList listFaults = judgeList(at, demo);
        // The list is not held to the number, nor to an answer.
        QCOMPARE(listFaults.isEmpty(),
                 fault.isEmpty() || fault == u"no Sim" || fault == u"calculation");
    }

    // The known road: TELSP's January listed, the company lookup opened and closed without a
    // choice while the list keeps the focus, then Sim. The fields still say TELSP.
    void companyLookupClosedWithoutAChoice_data()
    {
        QTest::addColumn<QString>("close");
        QTest::newRow("Esc") << QStringLiteral("esc");
        QTest::newRow("Down, Down, Esc") << QStringLiteral("downesc");
    }

    void companyLookupClosedWithoutAChoice()
    {
        QFETCH(QString, close);
        // The two expect lines make sure the list is loaded and Confirmar enabled before the
        // lookup opens. Without them the test could pass with an empty list, where there is
        // nothing to delete.
        Script s = script("type medSgCia TELSP\n"
                          "type depDataIni 01012024\n"
                          "type depDataFim 31012024\n"
                          "click dbgNotas\n"
                          "expect list 0000000101 0000000102 0000000103\n"
                          "expect confirm on\n");
        QString why;
        Action lookup;
        QVERIFY(parseLine(QStringLiteral("lookup btpCompanhia ") + close, &lookup, &why));
        // No "expect deleted" follows, so the test does not say whether Sim has to delete here. It
        // leaves that to the oracle, which accepts no deletion or one that agrees with the screen.
        s << lookup << script("confirm sim");
        playChecked(s, QStringLiteral("company lookup closed with ") + close);
    }

    // The runner reaches a real cancellation and the oracle lets it through: a model that
    // never deleted anything would find no fault either.
    void cancellationAsListedPasses()
    {
        playChecked(script("type medSgCia TELSP\n"
                           "type medNrApuracao 1\n"
                           "click dbgNotas\n"
                           "expect list 0000000101 0000000102 0000000103\n"
                           "confirm nao\n"
                           "expect deleted\n"
                           "confirm sim\n"
                           "expect deleted 0000000101 0000000102 0000000103\n"
                           "expect list\n"
                           "expect confirm off\n"),
                    QStringLiteral("cancellation as listed"));
    }

    // One row per sequence, named by its seed: the batch goes on past a failing sequence, and
    // each failure is shrunk while the run's shrinking budget lasts.
    void randomSequences_data()
    {
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<QString>("replay");
        const QString replay = qEnvironmentVariable("ZEB_MODEL_REPLAY");
        if (!replay.isEmpty()) {
            QTest::newRow("replay") << quint64(0) << replay;
            return;
        }
        // Zero or a negative number still plays one sequence, so the test always has a row.
        const int count = qMax(1, envInt("ZEB_MODEL_SEQUENCES", kDefaultSequences));
        bool seedSet = false;
        // Read here and not with envInt() because seeds are 64 bits wide and unsigned. The seed in
        // a row's name can be given back with ZEB_MODEL_SEQUENCES=1 to play that one sequence
        // alone.
        const quint64 first = qEnvironmentVariable("ZEB_MODEL_SEED").toULongLong(&seedSet);
        const quint64 seed = seedSet ? first : kDefaultSeed;
        for (int i = 0; i < count; ++i)
            QTest::addRow("seed %llu", static_cast<unsigned long long>(seed + quint64(i)))
                << seed + quint64(i) << QString();
    }

    void randomSequences()
    {
        QFETCH(quint64, seed);
        QFETCH(QString, replay);
        if (!replay.isEmpty()) {
            QFile in(replay);
            QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(replay));
            Script s;
            QString why;
            QVERIFY2(parse(QString::fromUtf8(in.readAll()), &s, &why), qPrintable(why));
            playChecked(s, QStringLiteral("replay of ") + replay, true);
            return;
        }

        const Script sequence = Generator(seed).sequence();
        const Outcome o = run(sequence);
        // A run that could not start says nothing about the sequence, so it fails at once, without
        // shrinking or a saved script.
        if (o.failed && o.at < 0)
            QFAIL(qPrintable(o.why));
        if (!o.failed) {
            if (qEnvironmentVariableIntValue("ZEB_MODEL_VERBOSE"))
                std::fprintf(
                    stderr, "%s\n",
                    qPrintable(report(QStringLiteral("model: seed %1").arg(seed), sequence, o)));
            return;
        }
        // Receives the outcome of the shrunk script. The report, the file's header and the failure
        // message all speak of this one, since its fault and its action number belong to the
        // script that is saved.
        Outcome last;
        const Script shrunk = shrink(sequence, o, &last);
        const QString path = save(QStringLiteral("model-failure-%1.txt").arg(seed),
                                  QStringLiteral("# seed %1: %2")
                                      .arg(seed)
                                      .arg(last.why.section(QLatin1Char('\n'), 0, 0)),
                                  shrunk);
        const QString title = QStringLiteral("model: seed %1 fails (%2 actions, shrunk to %3)")
                                  .arg(seed)
                                  .arg(sequence.size())
                                  .arg(shrunk.size());
        std::fprintf(stderr, "%s  replay: ZEB_MODEL_REPLAY=%s\n",
                     qPrintable(report(title, shrunk, last)), qPrintable(path));
        QFAIL(qPrintable(QStringLiteral("%1: %2; replay: ZEB_MODEL_REPLAY=%3")
                             .arg(title, last.why.section(QLatin1Char('\n'), 0, 0), path)));
    }

    void cleanupTestCase() { fixture.closeHost(); }
};

// A long batch is one test function per sequence, and a sequence that fails is shrunk within
// it: QtTest's five-minute limit per function would cut a long shrink.
int main(int argc, char *argv[])
{
    // One hour, in milliseconds, and only where the user has not set a limit himself. It has to be
    // in the environment before qExec() starts the tests.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "3600000");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestModel test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_model.moc"
