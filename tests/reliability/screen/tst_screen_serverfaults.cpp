// The application server failing under the screen, at each of its calls: the calculation
// lookup, the number check on leaving its field, the list on entering the grid, the
// cancellation and the reload after it. Garbage, an error object, silence, an answer cut off,
// a value of the wrong kind and an answer too late come from a stand-in between the screen and
// the real server; the real server is also killed outright, between two calls and in the middle
// of one, and is not there at all when the screen opens. Each time the user sees one clear
// message, the busy animation is gone, the fields and the list are left as a failure leaves
// them, nothing waits past the time limit, and once the server answers again the next action
// works on the same screen.
#include "appserver.h"
#include "lookupdriver.h"
#include "messagewatch.h"
#include "screendriver.h"
#include "screenfixture.h"
#include "scriptedserver.h"
#include "tablesums.h"

#include "rotgeral/widgets/showavi.h"

#include <QElapsedTimer>
#include <QFile>

namespace {

using Fault = ScriptedServer::Fault;

enum class Site { Lookup, Number, List, Cancel, Reload };

constexpr int kLimitMs = 2000; // the host's time limit of one call, for this test

const char *methodOf(Site site)
{
    switch (site) {
    case Site::Lookup:
        return "GetCtrlApurFat";
    case Site::Number:
        return "VdCtrlApurFat";
    case Site::List:
    case Site::Reload:
        return "GetNotasApur";
    case Site::Cancel:
        return "CancelaApurac";
    }
    return "";
}

} // namespace

class TestServerFaults : public QObject
{
    Q_OBJECT

    ScreenFixture fixture;
    AppServer real;
    ScriptedServer proxy;
    TfrmCancApurac *form = nullptr;
    QString serverUrl; // the server's own copy of the database (see useServerCopy)

    static HostContext context(quint16 port) { return ScreenFixture::demoContext(port, kLimitMs); }

    // A fresh database with the demonstration rows, for the screen and for the server.
    void freshDatabase(bool serverCopy)
    {
        real.stop();
        if (dtmDBGeral()->Connected())
            dtmDBGeral()->Close();
        const QString url = fixture.url();
        // A killed server leaves its write-ahead log beside the file: it must not meet the next.
        const auto removeWithLog = [](const QString &file) {
            for (const char *suffix : {"", "-wal", "-shm"})
                QFile::remove(file + QLatin1String(suffix));
        };
        if (!url.isEmpty())
            removeWithLog(url.mid(int(qstrlen("sqlite:"))));
        fixture.prepareDatabase(ScreenFixture::Engine::SQLite);
        dtmDBGeral()->Open(fixture.url());
        serverUrl = fixture.url();
        if (serverCopy) {
            // The server on a copy of its own: what it changes stays apart from the screen's
            // file.
            const QString file = fixture.url().mid(int(qstrlen("sqlite:")));
            const QString copy = file + QStringLiteral(".server");
            removeWithLog(copy);
            QVERIFY(QFile::copy(file, copy));
            serverUrl = QStringLiteral("sqlite:") + copy;
        }
        QVERIFY2(real.startOn(serverUrl) > 0, qPrintable(real.log()));
        proxy.setUpstream(real.port());
    }

    void openOn(quint16 port)
    {
        setHostContext(context(port));
        form = fixture.open();
        QVERIFY(form);
        QTRY_VERIFY(!ShowAviVisible());
    }

    QString focusText() const
    {
        QWidget *qt = QApplication::focusWidget();
        return QStringLiteral("active %1, Qt focus %2 (%3)")
            .arg(screendriver::active(form), qt ? qt->objectName() : QStringLiteral("none"),
                 qt ? QString::fromLatin1(qt->metaObject()->className()) : QString());
    }

    // Brings the screen to where `site` calls the server next.
    void prepare(Site site)
    {
        MessageWatch boxes(form);
        prepareSteps(site);
        QVERIFY2(boxes.count() == 0, qPrintable(boxes.all()));
    }
    void prepareSteps(Site site)
    {
        screendriver::selectCompany(form, QStringLiteral("TELSP"));
        if (QTest::currentTestFailed() || site == Site::Lookup)
            return;
        screendriver::typeNumber(form, QStringLiteral("1"));
        if (site == Site::Number)
            return;
        QTest::keyClick(form->medNrApuracao, Qt::Key_Tab);
        screendriver::waitForList(form, 3);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(form->depDataIni->Text(), QStringLiteral("01/01/2024"));
        QVERIFY(form->sbtConfirma->isEnabled());
        if (site != Site::List)
            return;
        // The list of the period with no number: the entry makes no other call first.
        screendriver::leaveGrid(form);
        form->medNrApuracao->selectAll();
        QTest::keyClick(form->medNrApuracao, Qt::Key_Delete);
        QVERIFY(EmptyString(form->medNrApuracao->Text()));
    }

    // The user's move that makes the call; returns once it and its messages are over.
    LookupSeen act(Site site)
    {
        LookupSeen seen;
        switch (site) {
        case Site::Lookup:
            seen = runLookup(form->btnCtrlApurFat, {Qt::Key_Escape});
            break;
        case Site::Number:
            QTest::keyClick(form->medNrApuracao, Qt::Key_Tab);
            break;
        case Site::List:
            screendriver::clickGrid(form);
            break;
        case Site::Cancel:
        case Site::Reload:
            QTest::mouseClick(form->sbtConfirma, Qt::LeftButton);
            break;
        }
        screendriver::idle();
        return seen;
    }

    // One error box, shown with the animation already hidden; the question before it, if any.
    void checkOneMessage(const MessageWatch &boxes, Site site, const QString &part)
    {
        const bool asked = site == Site::Cancel || site == Site::Reload;
        QTRY_COMPARE(boxes.count(), asked ? 2 : 1);
        QVERIFY(screendriver::idle());
        QTest::qWait(300); // a second message would be up by now
        QCOMPARE(boxes.count(), asked ? 2 : 1);
        if (asked)
            QVERIFY2(boxes.seen().first().text.startsWith(QStringLiteral("Deseja cancelar")),
                     qPrintable(boxes.all()));
        const MessageWatch::Seen &error = boxes.seen().last();
        QVERIFY2(error.text.contains(part), qPrintable(error.text));
        QVERIFY2(!error.busy, "the busy animation was still up under the message");
        QVERIFY(!ShowAviVisible());
    }

    // What a failed call leaves behind at each site.
    // `unanswered`: a cancellation that left without an answer, which may have been done.
    void checkLeftAsAFailureLeavesIt(Site site, const LookupSeen &seen, bool unanswered = false)
    {
        QVERIFY(form->isVisible());
        switch (site) {
        case Site::Lookup:
            QVERIFY2(!seen.shown, "a list was shown after the failed call");
            QVERIFY(EmptyString(form->medNrApuracao->Text()));
            QVERIFY(!form->cdsCtrlApurFat->Active());
            break;
        case Site::Number:
            // The normalised number stays, the focus comes back, the period is the company's.
            QCOMPARE(form->medNrApuracao->Text(), QStringLiteral("0000000001"));
            QVERIFY2(screendriver::settledOn(form, form->medNrApuracao), qPrintable(focusText()));
            QCOMPARE(form->depDataIni->Text(), QStringLiteral("31/05/2024"));
            QCOMPARE(form->depDataFim->Text(), QStringLiteral("31/05/2024"));
            QVERIFY(!form->cdsCtrlApurFat->Active());
            break;
        case Site::List:
            QVERIFY2(screendriver::settledOn(form, form->dbgNotas), qPrintable(focusText()));
            QVERIFY(!form->sbtConfirma->isEnabled());
            QCOMPARE(form->cdsNotasApuradas->RecordCount(), 3);
            break;
        case Site::Cancel:
        case Site::Reload:
            // Not reloaded (or the reload failed): the former rows, the button as it was; off
            // when the cancellation may have been done, until the list is loaded again.
            QVERIFY2(screendriver::settledOn(form, form->dbgNotas), qPrintable(focusText()));
            QCOMPARE(form->cdsNotasApuradas->RecordCount(), 3);
            QCOMPARE(form->sbtConfirma->isEnabled(), !unanswered);
            break;
        }
    }

    // The same screen, the server answering again: the next action works. `cancelled` says
    // whether the server carried out the cancellation although the screen saw a failure.
    void checkNextActionWorks(Site site, bool cancelled)
    {
        proxy.disarm();
        MessageWatch boxes(form);
        switch (site) {
        case Site::Lookup: {
            const LookupSeen again = runLookup(form->btnCtrlApurFat, {Qt::Key_Escape});
            QVERIFY(again.shown);
            QCOMPARE(again.rows.size(), 5);
            break;
        }
        case Site::Number:
            QTest::keyClick(form->medNrApuracao, Qt::Key_Tab);
            screendriver::waitForList(form, 3);
            QCOMPARE(form->depDataIni->Text(), QStringLiteral("01/01/2024"));
            QCOMPARE(form->depDataFim->Text(), QStringLiteral("31/01/2024"));
            break;
        case Site::List:
            screendriver::leaveGrid(form);
            screendriver::clickGrid(form);
            screendriver::waitForList(form, 3);
            QVERIFY(form->sbtConfirma->isEnabled());
            break;
        case Site::Cancel:
        case Site::Reload:
            if (!cancelled && !form->sbtConfirma->isEnabled()) {
                // Disarmed by a cancellation left unanswered: the list is loaded again first.
                screendriver::leaveGrid(form);
                screendriver::clickGrid(form);
                screendriver::waitForList(form, 3);
            }
            if (!cancelled) {
                QTest::mouseClick(form->sbtConfirma, Qt::LeftButton);
                QVERIFY(screendriver::idle());
                QTRY_COMPARE(boxes.count(), 1); // the question only
            }
            // The list of the whole period, as the server now has it: January was cancelled.
            screendriver::leaveGrid(form);
            form->medNrApuracao->selectAll();
            QTest::keyClick(form->medNrApuracao, Qt::Key_Delete);
            screendriver::clickGrid(form);
            screendriver::waitForList(form, 0);
            QVERIFY(!form->sbtConfirma->isEnabled());
            break;
        }
        QVERIFY(screendriver::idle());
        // No message at all, but the question when the cancellation was sent again.
        const bool asked = (site == Site::Cancel || site == Site::Reload) && !cancelled;
        QVERIFY2(boxes.count() == (asked ? 1 : 0), qPrintable(boxes.all()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        ScreenFixture::pinLocale();
        // Garbage as a gateway in the way would answer.
        proxy.garbage = QByteArrayLiteral("<html><body>502 Bad Gateway</body></html>");
        QVERIFY(proxy.listen());
        freshDatabase(false);
        fixture.openHost(context(proxy.port()));
    }

    void cleanup()
    {
        fixture.closeScreen();
        proxy.disarm();
        proxy.onRequest = nullptr;
    }

    void cleanupTestCase()
    {
        fixture.closeScreen();
        real.stop();
    }

    void faultAtEachCall_data()
    {
        QTest::addColumn<Site>("site");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("cancelled"); // the server cancelled although the screen failed

        const struct
        {
            const char *name;
            Site site;
        } sites[] = {{"lookup", Site::Lookup},
                     {"number", Site::Number},
                     {"list", Site::List},
                     {"cancel", Site::Cancel},
                     {"reload", Site::Reload}};
        const QString limit = QStringLiteral("não respondeu em %1 s").arg(kLimitMs / 1000);
        // A cancellation that left and got no answer may have been done: the user is told so.
        const QString mayBeDone = QStringLiteral("pode ter sido feito");
        for (const auto &s : sites) {
            const bool reload = s.site == Site::Reload;
            const bool cancel = s.site == Site::Cancel;
            const QString wrong = cancel
                ? QStringLiteral("não respondeu ao cancelamento com um texto")
                : QStringLiteral("não devolveu os dados esperados");
            auto row = [&](const char *fault) {
                return &QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(s.name, fault)));
            };
            *row("garbage") << s.site << Fault::Garbage
                            << QStringLiteral("Resposta inválida do servidor de aplicação")
                            << reload;
            *row("error object") << s.site << Fault::RpcError
                                 << QStringLiteral("Banco de dados do servidor de aplicação "
                                                   "indisponível.")
                                 << reload;
            *row("silence") << s.site << Fault::Silence << (cancel ? mayBeDone : limit) << reload;
            *row("answer too late")
                << s.site << Fault::Slow << (cancel ? mayBeDone : limit) << (reload || cancel);
            *row("cut off mid-answer")
                << s.site << Fault::CloseMidAnswer
                << (cancel ? mayBeDone : QStringLiteral("foi interrompida")) << (reload || cancel);
            *row("wrong kind of value") << s.site << Fault::WrongValue << wrong << reload;
        }
    }

    void faultAtEachCall()
    {
        QFETCH(Site, site);
        QFETCH(Fault, fault);
        QFETCH(QString, message);
        QFETCH(bool, cancelled);
        freshDatabase(false);
        openOn(proxy.port());
        prepare(site);
        if (QTest::currentTestFailed())
            return;
        const int callsBefore = proxy.countOf(QLatin1String(methodOf(site)));
        const int listsBefore = proxy.countOf(QStringLiteral("GetNotasApur"));
        const int cancelsBefore = proxy.countOf(QStringLiteral("CancelaApurac"));
        proxy.failNext(QLatin1String(methodOf(site)), fault, kLimitMs + 1500);

        MessageWatch boxes(form);
        const LookupSeen seen = act(site);
        checkOneMessage(boxes, site, message);
        if (QTest::currentTestFailed())
            return;
        const qint64 elapsed = boxes.seen().last().at;
        QCOMPARE(proxy.countOf(QLatin1String(methodOf(site))), callsBefore + 1);
        // A failed check or cancellation asks for no list; the reload follows one cancellation.
        if (site == Site::Number || site == Site::Cancel)
            QCOMPARE(proxy.countOf(QStringLiteral("GetNotasApur")), listsBefore);
        if (site == Site::Reload)
            QCOMPARE(proxy.countOf(QStringLiteral("CancelaApurac")), cancelsBefore + 1);
        // Nothing waits past the limit (the boxes' answers take a moment of their own).
        QVERIFY2(elapsed < kLimitMs + 4000, qPrintable(QString::number(elapsed)));
        const bool unanswered = site == Site::Cancel
            && (fault == Fault::Silence || fault == Fault::Slow || fault == Fault::CloseMidAnswer);
        checkLeftAsAFailureLeavesIt(site, seen, unanswered);
        if (QTest::currentTestFailed())
            return;
        checkNextActionWorks(site, cancelled);
    }

    void unreachableWhenTheScreenOpens()
    {
        freshDatabase(false);
        const quint16 port = freePort();
        MessageWatch boxes(nullptr);
        openOn(port);
        QTest::qWait(300);
        QCOMPARE(boxes.count(), 0); // a failed connect on opening says nothing
        QVERIFY(!form->netCancelApurac->Connected());
        screendriver::selectCompany(form, QStringLiteral("TELSP"));

        const LookupSeen seen = runLookup(form->btnCtrlApurFat, {Qt::Key_Escape});
        QVERIFY(screendriver::idle());
        QVERIFY(!seen.shown);
        QTRY_COMPARE(boxes.count(), 1);
        QCOMPARE(
            boxes.last(),
            QStringLiteral("Sem conexão com o servidor de aplicação em 127.0.0.1:%1.").arg(port));
        QVERIFY(!boxes.seen().last().busy);

        // The server comes up where the host says it is: the next lookup finds it.
        real.stop();
        QVERIFY2(real.startOn(serverUrl, port) == port, qPrintable(real.log()));
        const LookupSeen again = runLookup(form->btnCtrlApurFat, {Qt::Key_Escape});
        QVERIFY(screendriver::idle());
        QVERIFY(again.shown);
        QCOMPARE(again.rows.size(), 5);
        QCOMPARE(boxes.count(), 1);
    }

    void killedBetweenTwoCalls_data()
    {
        QTest::addColumn<Site>("site");
        QTest::newRow("lookup") << Site::Lookup;
        QTest::newRow("number") << Site::Number;
        QTest::newRow("list") << Site::List;
        QTest::newRow("cancel") << Site::Cancel;
    }

    void killedBetweenTwoCalls()
    {
        QFETCH(Site, site);
        freshDatabase(false);
        openOn(real.port());
        prepare(site);
        if (QTest::currentTestFailed())
            return;
        real.kill();
        QTest::qWait(100);

        MessageWatch boxes(form);
        const LookupSeen seen = act(site);
        checkOneMessage(boxes, site, QStringLiteral("servidor de aplicação"));
        checkLeftAsAFailureLeavesIt(site, seen);
        if (QTest::currentTestFailed())
            return;

        QVERIFY2(real.restart() > 0, qPrintable(real.log()));
        checkNextActionWorks(site, false);
    }

    // The server holds the call (it is stopped with SIGSTOP) and is killed meanwhile.
    // Until then the animation is up and no key reaches the screen.
    void killedInTheMiddleOfACall_data()
    {
        QTest::addColumn<Site>("site");
        QTest::addColumn<int>("kind"); // of the busy animation
        QTest::newRow("lookup") << Site::Lookup << 6;
        QTest::newRow("number") << Site::Number << 1;
        QTest::newRow("list") << Site::List << 6;
        QTest::newRow("cancel") << Site::Cancel << 1;
    }

    void killedInTheMiddleOfACall()
    {
        QFETCH(Site, site);
        QFETCH(int, kind);
        freshDatabase(true);
        openOn(real.port());
        prepare(site);
        if (QTest::currentTestFailed())
            return;
        std::map<QString, QString> before;
        {
            QString error;
            before = tableSums(serverUrl, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }

        real.pause();

        bool busyMeanwhile = false;
        int kindMeanwhile = -1;
        QString typedMeanwhile = QStringLiteral("(not reached)");
        const QString companyBefore = form->medSgCia->Text();
        // The animation's steps and paints part way into the call, and again later.
        auto animation = [] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *busy = qobject_cast<BusyAnimation *>(w);
                if (busy && busy->isVisible())
                    return std::pair(busy->frame(), busy->paintCount());
            }
            return std::pair(-1, -1);
        };
        std::pair<int, int> early{-1, -1};
        std::pair<int, int> late{-1, -1};
        QTimer::singleShot(400, this, [&] { early = animation(); });
        QTimer::singleShot(800, this, [&] {
            late = animation();
            busyMeanwhile = ShowAviVisible();
            kindMeanwhile = ShowAviKind();
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("99"));
            // A click as the window system delivers it: to the window first, then the field.
            QWidget *top = form->window();
            QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {},
                              form->medSgCia->mapTo(top, form->medSgCia->rect().center()));
            QTest::keyClicks(form->medSgCia, QStringLiteral("X"));
            typedMeanwhile = form->medSgCia->Text();
            real.kill();
        });
        MessageWatch boxes(form);
        QElapsedTimer clock;
        clock.start();
        const LookupSeen seen = act(site);
        QVERIFY2(clock.elapsed() < 5000, "the call outlived the server it waited for");
        QVERIFY2(busyMeanwhile, "no busy animation while the call ran");
        QCOMPARE(kindMeanwhile, kind);
        QVERIFY2(early.first >= 0 && late.first > early.first && late.second > early.second,
                 qPrintable(QStringLiteral("frames %1 -> %2, paints %3 -> %4")
                                .arg(early.first)
                                .arg(late.first)
                                .arg(early.second)
                                .arg(late.second)));
        QCOMPARE(typedMeanwhile, companyBefore);
        checkOneMessage(boxes, site,
                        site == Site::Cancel ? QStringLiteral("pode ter sido feito")
                                             : QStringLiteral("foi interrompida"));
        checkLeftAsAFailureLeavesIt(site, seen, site == Site::Cancel);
        if (site == Site::Number)
            QCOMPARE(form->medNrApuracao->Text(), QStringLiteral("0000000001"));

        if (QTest::currentTestFailed())
            return;
        {
            QString error;
            const auto after = tableSums(serverUrl, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY2(after == before, qPrintable(describeSums(after)));
        }
        QVERIFY2(real.restart() > 0, qPrintable(real.log()));
        checkNextActionWorks(site, false);

        // The same click with no call under way does reach the field.
        QWidget *top = form->window();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {},
                          form->medSgCia->mapTo(top, form->medSgCia->rect().center()));
        QVERIFY2(screendriver::settledOn(form, form->medSgCia), qPrintable(focusText()));
    }
};

QTEST_MAIN(TestServerFaults)
#include "tst_screen_serverfaults.moc"
