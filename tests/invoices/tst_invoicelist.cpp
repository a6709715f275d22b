// The list of calculated invoices as the user meets it: entering the grid validates the inputs
// in order and loads the list from the application server (a scripted one here, so that every
// answer and failure can be provoked and every request seen), blocked invoices are painted red,
// Ctrl keys do nothing in the list, and the confirm button follows the load and the focus.
#include "messagewatch.h"
#include "screendriver.h"
#include "screenfixture.h"
#include "scriptedserver.h"

#include "rotgeralbase/base/datetime.h"
#include "rotgeralbase/data/datasetmodel.h"

#include <QPainter>
#include <QSignalSpy>

namespace {

// Dates travel as day counts, so plain arithmetic works on them: 45292 + 30 = 45322 is 31/01/2024,
// and 45292 + 151 = 45443 is 31/05/2024.
constexpr double kJan1 = 45292; // 01/01/2024
constexpr double kJan31 = 45322; // 31/01/2024
constexpr double kMay31 = 45443; // 31/05/2024, TELSP's last closing date

// The second argument expected in each list request, compared there as "text:" followed by these
// digits.
const QString kClient = QStringLiteral("000000000000000010001");

} // namespace

// One scripted server and one open host serve all the tests, while init() opens a new screen
// before each data row and cleanup() closes it. Tests change what the server answers, then act on
// the grid and look at the recorded calls, the dataset and the button. A reply set with on() stays
// until it is replaced, so init() sets both defaults again.
class TestInvoiceList : public QObject
{
    Q_OBJECT

    ScriptedServer server;
    // Declared after the server, so it is destroyed before it and the host never outlives the port
    // it was given.
    ScreenFixture fixture;
    // Set by init() and null between tests. The fixture closes the screen, so a test must not
    // delete it.
    TfrmCancApurac *form = nullptr;

    // Built on each call because it carries the server's port, which is known only once the server
    // is there.
    HostContext context() const { return ScreenFixture::demoContext(server.port()); }

    QString active() const { return screendriver::active(form); }
    void clickGrid() { screendriver::clickGrid(form); }
    void leaveGrid() { screendriver::leaveGrid(form); }

    // Counts the list requests recorded since init() last cleared the calls, so it starts each
    // test at 0.
    int loads() const { return int(server.callsOf(QStringLiteral("GetNotasApur")).size()); }

    // Enters the grid and waits for the list to be there.
    void enterAndLoad(int rows)
    {
        // Counted before the click so that a second or third entry in one test waits for its own
        // request instead of accepting an earlier one.
        const int before = loads();
        clickGrid();
        QTRY_COMPARE(loads(), before + 1);
        screendriver::waitForList(form, rows);
    }

    // Every kind of status pair, one invoice each (null: a null cell), dated in January.
    static QList<packets::Invoice> statusRows()
    {
        // The number and the date both follow from n: row 1 becomes "0000000101" (100 + 1, filled
        // with zeros to ten digits) dated 45292 + 3 + 1 = 45296, which is 05/01/2024. The cell
        // texts expected further down rely on this.
        const auto row = [](int n, double total, const char *status, const char *nfe) {
            // A null pointer becomes an invalid QVariant, which is how a null cell is told apart
            // from one that holds text.
            const auto cell = [](const char *v) {
                return v ? QVariant(QString::fromLatin1(v)) : QVariant();
            };
            return packets::Invoice{QStringLiteral("%1").arg(100 + n, 10, 10, QLatin1Char('0')),
                                    total, kJan1 + 3 + n, cell(status), cell(nfe)};
        };
        // The tests address these by index, which is n - 1, so a new pair belongs at the end.
        // Capital A or E in the first status blocks, as does A, D or T in the second; the
        // lower-case rows are there to show that case matters.
        return {
            row(1, 1500.0, "P", "N"),         row(2, 2500.5, "A", "N"),
            row(3, 730.0, "E", "N"),          row(4, 410.1, "P", "A"),
            row(5, 99.99, "P", "D"),          row(6, 1234.56, "P", "T"),
            row(7, 600.0, "a", "N"),          row(8, 610.0, "e", "N"),
            row(9, 620.0, "P", "a"),          row(10, 630.0, "P", "d"),
            row(11, 640.0, "P", "t"),         row(12, 650.0, "A", "T"),
            row(13, 660.0, nullptr, nullptr), row(14, 670.0, nullptr, "D"),
            row(15, 680.0, "", ""),           row(16, 690.0, "E", nullptr),
        };
    }

    // The cell as the list paints it, and the same cell painted the way it must look: the
    // background the grid chose, the display text from (left + 2, top + 2) in the given colour.
    int differingPixels(int row, int column, const QString &text, const QColor &ink,
                        QImage *seen = nullptr)
    {
        // Grabs what the grid really painted. Both images use RGB32, so their pixels can be
        // compared channel by channel.
        const QImage shot
            = form->dbgNotas->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The cell handed to the drawing handler: the column and row lines are the grid's.
        const QRect cell = form->dbgNotas->visualRect(form->dbgNotas->model()->index(row, column))
                               .adjusted(0, 0, -1, -1);
        const QImage actual = shot.copy(cell);
        if (seen)
            *seen = actual;
        QImage expected(cell.size(), QImage::Format_RGB32);
        // The background is taken from the bottom right corner, which left-aligned text does not
        // reach unless it fills the cell. A wrong background therefore goes unnoticed here; a
        // caller that cares checks it through seen.
        expected.fill(actual.pixel(actual.width() - 1, actual.height() - 1));
        {
            // The inner scope ends the painter before the pixels of the expected image are read.
            QPainter painter(&expected);
            painter.setFont(form->dbgNotas->font());
            painter.setPen(ink);
            painter.setClipRect(expected.rect());
            const QFontMetrics metrics(form->dbgNotas->font(), &expected);
            // drawText takes the baseline, not the top, so the ascent is added to put the top of
            // the text line at y = 2.
            painter.drawText(QPoint(2, 2 + metrics.ascent()), text);
        }
        int differing = 0;
        for (int y = 0; y < actual.height(); ++y) {
            for (int x = 0; x < actual.width(); ++x) {
                const QRgb a = actual.pixel(x, y);
                const QRgb e = expected.pixel(x, y);
                // Small differences in glyph smoothing are tolerated: a channel at 255 against 231
                // still passes, against 230 the pixel counts as different.
                if (qAbs(qRed(a) - qRed(e)) > 24 || qAbs(qGreen(a) - qGreen(e)) > 24
                    || qAbs(qBlue(a) - qBlue(e)) > 24)
                    ++differing;
            }
        }
        return differing;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The locale comes first because the tests compare formatted dates and amounts such as
        // "31/05/2024". The port is checked before the context that carries it is handed to the
        // host.
        ScreenFixture::pinLocale();
        QVERIFY(server.port() > 0);
        fixture.prepareDatabase(ScreenFixture::Engine::SQLite);
        fixture.openHost(context());
    }

    void init()
    {
        // Echoes the requested number back with January as its period, so any number counts as
        // registered unless a test replaces this reply.
        server.on(QStringLiteral("VdCtrlApurFat"), [](const ScriptedCall &call) {
            return ScriptedReply::ofPacket(packets::calculations(call.text(2), kJan1, kJan31));
        });
        server.on(QStringLiteral("GetNotasApur"),
                  ScriptedReply::ofPacket(packets::invoices(packets::freeInvoices(3, kJan1))));
        // The context has to be in place before the screen is opened in the next step.
        setHostContext(context());
        form = fixture.open();
        QVERIFY(form);
        // The company is chosen only once the connection is up.
        QTRY_VERIFY(form->netCancelApurac->Connected());
        screendriver::selectCompany(form, QStringLiteral("TELSP"));
        // Whatever opening the screen and choosing the company asked of the server is forgotten,
        // so the tests see only the requests they cause themselves.
        server.clearCalls();
    }

    void cleanup()
    {
        // The screen is closed first; afterwards the pointer is cleared because it no longer leads
        // to a screen a test may use.
        fixture.closeScreen();
        form = nullptr;
    }

    void enterSendsTheBranchClientPeriodAndPair_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("periodShown");
        // Branch and client open the argument list in every row. Each entry is the kind of the
        // argument, a colon and its value, with dates written as day counts.
        const QStringList lead{QStringLiteral("text:0001"), QStringLiteral("text:") + kClient};
        // No number: every calculation of the company's period.
        QTest::newRow("empty number")
            << QString() << (lead + QStringList{"date:45443", "date:45443", "byref:", "byref:T"})
            << QStringLiteral("31/05/2024");
        QTest::newRow("blanks only")
            << QStringLiteral("   ")
            << (lead + QStringList{"date:45443", "date:45443", "byref:", "byref:T"})
            << QStringLiteral("31/05/2024");
        // A number: justified, checked, and its own period replaces the one typed.
        QTest::newRow("short number")
            << QStringLiteral("2")
            << (lead + QStringList{"date:45292", "date:45322", "byref:0000000002", "byref:N"})
            << QStringLiteral("01/01/2024");
        // Ten digits already, so nothing is padded and the number goes out as typed, whereas "2"
        // above goes out as "0000000002".
        QTest::newRow("full number")
            << QStringLiteral("0000000005")
            << (lead + QStringList{"date:45292", "date:45322", "byref:0000000005", "byref:N"})
            << QStringLiteral("01/01/2024");
    }

    void enterSendsTheBranchClientPeriodAndPair()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, sent);
        QFETCH(QString, periodShown);
        // The start date must stand at 31/05/2024 beforehand, or finding 01/01/2024 after the load
        // would not prove that the calculation's period replaced it.
        QCOMPARE(form->depDataIni->Date(), kMay31);
        if (!typed.isEmpty())
            QTest::keyClicks(form->medNrApuracao, typed);
        // While the list is asked for, the busy animation of a list is shown.
        int busy = -2;
        // Looks at the animation at the moment the request is answered, the only time it is sure
        // to matter. A value still at -2 means the handler never ran, and -1 means that nothing
        // was visible.
        server.on(QStringLiteral("GetNotasApur"), [&busy](const ScriptedCall &) {
            busy = ShowAviVisible() ? ShowAviKind() : -1;
            return ScriptedReply::ofPacket(packets::invoices(packets::freeInvoices(3, kJan1)));
        });
        enterAndLoad(3);
        QCOMPARE(busy, 6);
        const QList<ScriptedCall> calls = server.callsOf(QStringLiteral("GetNotasApur"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().module, QStringLiteral("Zeb08800.rdmCancelApurac"));
        // Compares kind, value and order of all the arguments in one go.
        QCOMPARE(calls.first().shape(), sent);
        QCOMPARE(form->depDataIni->Text(), periodShown);
        QVERIFY(form->sbtConfirma->isEnabled());
        // Every check of the number was made before the list was asked for.
        QCOMPARE(server.methods().last(), QStringLiteral("GetNotasApur"));
    }

    // Each setup is a list of items separated by blanks. "key=value" sets a field, "key=" empties
    // it, and the bare word "unknown" makes the server know no calculation. Rows with several
    // faults prove the order, since only the message of the first failing check may appear.
    void enterValidatesInOrderAndLoadsNothingOnAFault_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        // Where the focus is while the message is up: a missing date moves it first, the other
        // checks after the message.
        QTest::addColumn<QString>("atMessage");
        QTest::newRow("no start date") << "ini="
                                       << "Data inicial deve ser informada."
                                       << "depDataIni"
                                       << "depDataIni";
        QTest::newRow("no end date") << "fim="
                                     << "Data final deve ser informada."
                                     << "depDataFim"
                                     << "depDataFim";
        // Both dates are missing, yet only the start is reported: the first fault ends the checks.
        QTest::newRow("no date at all: the start first") << "ini= fim="
                                                         << "Data inicial deve ser informada."
                                                         << "depDataIni"
                                                         << "depDataIni";
        QTest::newRow("start after end") << "ini=31/05/2024 fim=01/05/2024"
                                         << "Data inicial deve ser menor ou igual ao  data final."
                                         << "depDataIni"
                                         << "dbgNotas";
        // The empty branch would be a fault of its own; that the dates are reported shows they are
        // compared before it is looked at.
        QTest::newRow("start after end comes before the branch")
            << "filial= ini=31/05/2024 fim=01/05/2024"
            << "Data inicial deve ser menor ou igual ao  data final."
            << "depDataIni"
            << "dbgNotas";
        QTest::newRow("no branch") << "filial="
                                   << "Filial deve ser informada."
                                   << "medCdFilial"
                                   << "dbgNotas";
        // The number 9 is filled in as well, but the branch fails first and the server must not be
        // asked about the calculation.
        QTest::newRow("unknown branch comes before the calculation") << "filial=0099 nr=9"
                                                                     << "Filial não cadastrada."
                                                                     << "medCdFilial"
                                                                     << "dbgNotas";
        QTest::newRow("no company") << "cia="
                                    << "Companhia deve ser informada."
                                    << "medSgCia"
                                    << "dbgNotas";
        // The only row in which the checks get as far as asking the server about the number.
        QTest::newRow("unknown calculation") << "nr=9 unknown"
                                             << "Apuração não cadastrada."
                                             << "medNrApuracao"
                                             << "dbgNotas";
    }

    void enterValidatesInOrderAndLoadsNothingOnAFault()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        QFETCH(QString, atMessage);
        // The faults are put in while the focus is on the end date, whose exit checks nothing
        // of them; the grid's entry is what finds them.
        form->depDataFim->SetFocus();
        QTRY_COMPARE(active(), QStringLiteral("depDataFim"));
        // "ini=31/05/2024" splits into the key "ini" and the value "31/05/2024". "unknown" has no
        // equals sign, so the whole item is the key.
        for (const QString &item : setup.split(QLatin1Char(' '))) {
            const QString key = item.section(QLatin1Char('='), 0, 0);
            const QString value = item.section(QLatin1Char('='), 1);
            if (key == u"ini")
                value.isEmpty() ? form->depDataIni->Clear() : form->depDataIni->setText(value);
            else if (key == u"fim")
                value.isEmpty() ? form->depDataFim->Clear() : form->depDataFim->setText(value);
            else if (key == u"filial")
                form->medCdFilial->setText(value);
            else if (key == u"cia")
                form->medSgCia->setText(value);
            else if (key == u"nr")
                form->medNrApuracao->setText(value);
            else if (key == u"unknown")
                server.on(QStringLiteral("VdCtrlApurFat"),
                          ScriptedReply::ofPacket(packets::calculations(QString(), 0, 0)));
        }
        // The watch has to exist before the click, because the message comes up in answer to it.
        MessageWatch answers;
        QString activeAtMessage;
        QWidget *qtFocusAtMessage = nullptr;
        // Taken while the message is up, since the focus may move again once it is closed. The
        // screen's own idea of the active control and Qt's focus widget are recorded separately,
        // and both must agree with the row. focusWidget() still names the form's child while the
        // message box holds the keyboard.
        answers.onShown = [&](QMessageBox *) {
            activeAtMessage = active();
            qtFocusAtMessage = form->focusWidget();
        };
        clickGrid();
        QTRY_COMPARE(answers.texts(), QStringList{message});
        QCOMPARE(activeAtMessage, atMessage);
        QVERIFY(qtFocusAtMessage);
        // Compares by control, because the widget with the focus can be an editor inside it.
        QCOMPARE(TWinControl::fromWidget(qtFocusAtMessage)->widget()->objectName(), atMessage);
        QTRY_COMPARE(active(), focus);
        // Leaves time for a second message, which the count below would then show.
        QTest::qWait(100);
        QCOMPARE(answers.count(), 1);
        QCOMPARE(server.callsOf(QStringLiteral("GetNotasApur")).size(), 0);
        // Every fault but the unknown calculation is found before the server is asked about the
        // number.
        if (message != u"Apuração não cadastrada.")
            QCOMPARE(server.callsOf(QStringLiteral("VdCtrlApurFat")).size(), 0);
        QVERIFY(!form->sbtConfirma->isEnabled());
        QVERIFY(!ShowAviVisible());
    }

    void confirmButtonFollowsTheLoadAndTheGridsFocus()
    {
        // Disabled from the start: no list has been loaded yet.
        QVERIFY(!form->sbtConfirma->isEnabled());
        enterAndLoad(3);
        QVERIFY(form->sbtConfirma->isEnabled());

        // Leaving the grid disables it; the rows stay.
        leaveGrid();
        // The button depends on the focus as well as on the rows, so three loaded invoices are not
        // enough once the grid is left.
        QVERIFY(!form->sbtConfirma->isEnabled());
        QCOMPARE(form->cdsNotasApuradas->RecordCount(), 3);

        // Each entry asks again, even with nothing changed.
        enterAndLoad(3);
        QVERIFY(form->sbtConfirma->isEnabled());

        // No invoice: disabled; a single one is enough.
        leaveGrid();
        // From here on each entry gets an empty list, until the reply is replaced again below.
        server.on(QStringLiteral("GetNotasApur"), ScriptedReply::ofPacket(packets::invoices({})));
        enterAndLoad(0);
        QVERIFY(!form->sbtConfirma->isEnabled());
        leaveGrid();
        server.on(QStringLiteral("GetNotasApur"),
                  ScriptedReply::ofPacket(packets::invoices(packets::freeInvoices(1, kJan1))));
        enterAndLoad(1);
        QVERIFY(form->sbtConfirma->isEnabled());

        // Tab from the end date is another way in.
        leaveGrid();
        form->depDataFim->SetFocus();
        QTRY_COMPARE(active(), QStringLiteral("depDataFim"));
        // The key goes to the editor inside the date control, which is the widget that receives
        // typing.
        QTest::keyClick(form->depDataFim->editor(), Qt::Key_Tab);
        // Waiting for the button also waits for the load, because leaving the grid has disabled it
        // and only a new list enables it.
        QTRY_VERIFY(form->sbtConfirma->isEnabled());
        QVERIFY(form->dbgNotas->hasFocus());
    }

    // One row for each way a request can fail. The message column holds a part of the text that
    // has to be shown, not the whole of it.
    void failedLoadKeepsTheRowsAndTheButtonDisabled_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("error result") << int(ScriptedReply::Error) << "Falha simulada no servidor.";
        QTest::newRow("connection dropped") << int(ScriptedReply::Close) << "interrompida";
        QTest::newRow("not an answer") << int(ScriptedReply::Garbage) << "Resposta inválida";
        QTest::newRow("no answer in time") << int(ScriptedReply::Silence) << "não respondeu";
        QTest::newRow("packet without a field") << int(ScriptedReply::Packet) << "IDSTATUSNFE";
        QTest::newRow("text instead of a packet") << int(ScriptedReply::Text) << "";
    }

    void failedLoadKeepsTheRowsAndTheButtonDisabled()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        enterAndLoad(3);
        // Remembered so that the rows can be recognised as the old ones afterwards, not merely
        // counted.
        const QString first = form->cdsNotasApuradas->FieldByName(u"NRLANCTONF")->AsString();
        leaveGrid();

        ScriptedReply failure;
        switch (ScriptedReply::Kind(kind)) {
        case ScriptedReply::Error:
            failure = ScriptedReply::ofError(QStringLiteral("Falha simulada no servidor."));
            break;
        case ScriptedReply::Packet:
            // Passing false leaves a field out of the packet. It carries two invoices dated 40
            // days later, so if any of it reached the list the count would no longer be 3.
            failure = ScriptedReply::ofPacket(
                packets::invoices(packets::freeInvoices(2, kJan1 + 40), false));
            break;
        case ScriptedReply::Text:
            failure = ScriptedReply::ofText(QStringLiteral("OK"));
            break;
        // Close, Garbage and Silence carry no content, so the kind alone describes them.
        default:
            failure.kind = ScriptedReply::Kind(kind);
        }
        // A silent server is noticed only by the timeout, which must run out well within the five
        // seconds QTRY_COMPARE waits by default.
        if (kind == ScriptedReply::Silence)
            form->netCancelApurac->setTimeout(700);
        // Answers a single request; after that the default reply of three invoices applies again,
        // and the last entry of this test counts on it.
        server.once(QStringLiteral("GetNotasApur"), {failure});

        MessageWatch answers;
        clickGrid();
        QTRY_COMPARE(answers.count(), 1);
        QVERIFY2(answers.texts().first().contains(message) && !answers.texts().first().isEmpty(),
                 qPrintable(answers.texts().first()));
        QVERIFY(!ShowAviVisible());
        QVERIFY(!form->sbtConfirma->isEnabled());
        QCOMPARE(form->cdsNotasApuradas->RecordCount(), 3);
        QCOMPARE(form->cdsNotasApuradas->FieldByName(u"NRLANCTONF")->AsString(), first);
        QTRY_VERIFY(form->dbgNotas->hasFocus());
        QCOMPARE(active(), QStringLiteral("dbgNotas"));

        // The next entry works again.
        form->netCancelApurac->setTimeout(10000);
        leaveGrid();
        enterAndLoad(3);
        QVERIFY(form->sbtConfirma->isEnabled());
    }

    void ctrlKeysDoNothingInTheList_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("row"); // where the list stands afterwards; it starts on row 10
        const int ctrl = int(Qt::ControlModifier);
        QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << ctrl << 10;
        QTest::newRow("Ctrl+End") << int(Qt::Key_End) << ctrl << 10;
        QTest::newRow("Ctrl+Delete") << int(Qt::Key_Delete) << ctrl << 10;
        QTest::newRow("Ctrl+Down") << int(Qt::Key_Down) << ctrl << 10;
        QTest::newRow("Ctrl+Up") << int(Qt::Key_Up) << ctrl << 10;
        QTest::newRow("Ctrl+PgDown") << int(Qt::Key_PageDown) << ctrl << 10;
        QTest::newRow("Ctrl+Shift+End")
            << int(Qt::Key_End) << (ctrl | int(Qt::ShiftModifier)) << 10;
        // The same keys without Ctrl must move, which shows that the rows above stand still
        // because of Ctrl and not because keys fail to arrive.
        QTest::newRow("Down") << int(Qt::Key_Down) << 0 << 11;
        QTest::newRow("Shift+Down") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << 11;
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << 9;
        QTest::newRow("Home") << int(Qt::Key_Home) << 0 << 0;
        QTest::newRow("End") << int(Qt::Key_End) << 0 << 39;
        // The size of a page depends on how many rows fit, so -1 and -2 are placeholders that the
        // test turns into row numbers.
        QTest::newRow("PgDown") << int(Qt::Key_PageDown) << 0 << -1; // a page further
        QTest::newRow("PgUp") << int(Qt::Key_PageUp) << 0 << -2; // a page back
    }

    void ctrlKeysDoNothingInTheList()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, row);
        server.on(QStringLiteral("GetNotasApur"),
                  ScriptedReply::ofPacket(packets::invoices(packets::freeInvoices(40, kJan1))));
        enterAndLoad(40);
        // The load leaves the list on row 0, so ten steps down bring it to row 10, away from both
        // ends.
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(form->dbgNotas, Qt::Key_Down);
        QCOMPARE(form->cdsNotasApuradas->currentRow(), 10);
        const int page = form->dbgNotas->visibleRowCount();
        // Keeps a page distinct from a single step and both targets inside the list: with 8
        // visible rows, PgDown goes to 18 and PgUp to 2.
        QVERIFY(page > 1 && page < 10);
        if (row == -1)
            row = 10 + page;
        else if (row == -2)
            row = 10 - page;

        // Created after the ten steps, so it sees only what the key under test causes.
        QSignalSpy deletes(form->dbgNotas, &TDBGrid::deleteRequested);
        QTest::keyClick(form->dbgNotas, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(form->cdsNotasApuradas->currentRow(), row);
        // The dataset and the grid each keep a position, and the two must not drift apart.
        QCOMPARE(form->dbgNotas->currentIndex().row(), row);
        QCOMPARE(deletes.count(), 0);
        QCOMPARE(form->cdsNotasApuradas->RecordCount(), 40);
        QCOMPARE(active(), QStringLiteral("dbgNotas"));
    }

    void blockedInvoicesAreRedInEveryColumn_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<bool>("selected");
        const QList<packets::Invoice> rows = statusRows();
        for (int i = 0; i < rows.size(); ++i) {
            const auto text = [](const QVariant &v) {
                return v.isNull() ? QStringLiteral("null")
                                  : QStringLiteral("\"%1\"").arg(v.toString());
            };
            const QString status = rows[i].status.toString();
            const QString nfe = rows[i].nfeStatus.toString();
            // Works the rule out independently of the screen. The comparison is exact, so "a" or
            // "d" blocks nothing, and a null status turns into text that matches none of the
            // letters.
            const bool blocked
                = status == u"A" || status == u"E" || nfe == u"A" || nfe == u"D" || nfe == u"T";
            const QString name = QStringLiteral("IDSTATUS %1, IDSTATUSNFE %2")
                                     .arg(text(rows[i].status), text(rows[i].nfeStatus));
            QTest::newRow(qPrintable(name)) << i << blocked << false;
            // Two blocked rows and a free one are also tried while selected, to show that the
            // selection neither hides the red nor adds any.
            if (i == 1 || i == 4 || i == 6)
                QTest::newRow(qPrintable(name + QStringLiteral(", selected")))
                    << i << blocked << true;
        }
    }

    void blockedInvoicesAreRedInEveryColumn()
    {
        QFETCH(int, row);
        QFETCH(bool, blocked);
        QFETCH(bool, selected);
        server.on(QStringLiteral("GetNotasApur"),
                  ScriptedReply::ofPacket(packets::invoices(statusRows())));
        enterAndLoad(int(statusRows().size()));
        // Row 0 is selected after the load; the row under test is selected or not.
        const int current = selected ? row : (row == 0 ? 1 : 0);
        for (int i = 0; i < current; ++i)
            QTest::keyClick(form->dbgNotas, Qt::Key_Down);
        QCOMPARE(form->cdsNotasApuradas->currentRow(), current);

        // NotaBloqueada() judges the record the dataset stands on, so the dataset moves there for
        // the question and back again before anything is painted.
        form->cdsNotasApuradas->MoveTo(row);
        QCOMPARE(form->NotaBloqueada(), blocked);
        form->cdsNotasApuradas->MoveTo(current);
        // Brings the row into the middle of the view, because a cell outside it would not be in
        // the grabbed picture.
        form->dbgNotas->scrollTo(form->dbgNotas->model()->index(row, 0),
                                 QAbstractItemView::PositionAtCenter);

        const QImage shot = form->dbgNotas->viewport()->grab().toImage();
        for (int column = 0; column < 4; ++column) {
            const QRect cell
                = form->dbgNotas->visualRect(form->dbgNotas->model()->index(row, column));
            QVERIFY2(shot.rect().contains(cell), "the whole row is in view");
            const int red = screendriver::redPixels(shot, cell);
            // Works both ways: a blocked row needs red in each of the four columns, and a free one
            // may not have a single pure red pixel.
            QVERIFY2(
                (red > 0) == blocked,
                qPrintable(QStringLiteral("column %1: %2 pure red pixels").arg(column).arg(red)));
        }
    }

    void cellsShowTheirTextLeftAlignedTwoPixelsIn_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("number") << 0 << 0 << "0000000101" << false;
        QTest::newRow("date") << 0 << 1 << "05/01/2024" << false;
        // The amount has a no-break space after the currency sign, and the expected text must have
        // it too because it is drawn for the comparison.
        QTest::newRow("total, a currency amount") << 0 << 2 << "R$\u00a01.500,00" << false;
        QTest::newRow("calculation") << 0 << 3 << "0000000001" << false;
        QTest::newRow("blocked total") << 1 << 2 << "R$\u00a02.500,50" << true;
        QTest::newRow("blocked date") << 1 << 1 << "06/01/2024" << true;
        QTest::newRow("small total") << 4 << 2 << "R$\u00a099,99" << true;
        // Index 6 has the lower-case "a" as its status, so it keeps the ordinary text colour.
        QTest::newRow("free total below") << 6 << 2 << "R$\u00a0600,00" << false;
    }

    void cellsShowTheirTextLeftAlignedTwoPixelsIn()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(bool, blocked);
        server.on(QStringLiteral("GetNotasApur"),
                  ScriptedReply::ofPacket(packets::invoices(statusRows())));
        enterAndLoad(int(statusRows().size()));
        const QPalette palette = form->dbgNotas->palette();
        // Nothing moves the list after the load, so row 0 is the selected one.
        const bool selectedRow = row == 0;
        // Red takes precedence; otherwise the colour comes from the active palette group, since
        // the grid has the focus.
        const QColor ink = blocked
            ? QColor(255, 0, 0)
            : palette.color(QPalette::Active,
                            selectedRow ? QPalette::HighlightedText : QPalette::Text);
        QImage seen;
        const int differing = differingPixels(row, column, text, ink, &seen);
        // Up to three differing pixels are accepted; text shifted by one pixel would change far
        // more.
        QVERIFY2(differing <= 3,
                 qPrintable(QStringLiteral("%1 pixels differ from \"%2\" drawn at "
                                           "(2, 2)")
                                .arg(differing)
                                .arg(text)));
        // The selected row keeps the selection colour behind its text.
        const QColor back = seen.pixelColor(seen.width() - 1, seen.height() - 1);
        QCOMPARE(back,
                 selectedRow ? palette.color(QPalette::Active, QPalette::Highlight)
                             : palette.color(QPalette::Active, QPalette::Base));
    }
};

// Supplies main(). The moc output is included below because a class with Q_OBJECT is declared in
// this source file itself.
QTEST_MAIN(TestInvoiceList)
#include "tst_invoicelist.moc"
