// The connection component as the screen uses it: against the real zeb-appserver (also one
// restarted on its port between calls), and against a scripted server on loopback that answers
// what a test needs (silence, garbage, errors, a dropped connection, lines nobody asked for),
// with real windows on a real X server for the busy state.
#include "appserver.h"
#include "data/remote.h"
#include "db/schema.h"
#include "db/schema_server.h"
#include "enginefixture.h"
#include "rotgeral/net/netconnection.h"
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/data/dataset.h"
#include "scriptedserver.h"
#include "windowwait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSqlDatabase>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <utility>

namespace {

// Builds a whole success answer that carries the request's own id, since an answer with another id
// ends the call as invalid. `byRef` goes in as raw JSON, so it must already be an array. A request
// with id 3 gives `{"jsonrpc":"2.0","id":3,"result":{"value":{"text":"OK"},"byref":[]}}`. There is
// no line end in it.
QByteArray okText(const QJsonObject &request, const QByteArray &byRef = "[]")
{
    return R"({"jsonrpc":"2.0","id":)"
        + QByteArray::number(request.value(QLatin1String("id")).toInt())
        + R"(,"result":{"value":{"text":"OK"},"byref":)" + byRef + "}}";
}

// An answer the server would give to the request numbered `id`.
QByteArray textAnswer(qint64 id, const QByteArray &text)
{
    // `text` is pasted between the quotes without escaping, so it must hold no quote, backslash or
    // control character. As in okText there is no line end: a caller that writes the bytes itself
    // has to add '\n'.
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"result":{"value":{"text":")"
        + text + R"("},"byref":[]}})";
}

// toInteger() gives 0 when the field is missing or is not a whole number, so a request without an
// id reads as number 0.
qint64 idOf(const QJsonObject &request)
{
    return request.value(QLatin1String("id")).toInteger();
}

// How `action` failed: "unanswered" (ENetUnanswered), "plain" (any other ENetError), "other" or
// "none", and the message.
std::pair<QString, QString> failureKindOf(const std::function<void()> &action)
{
    // C++ takes the first handler that fits, so the most specific type has to stay on top: with
    // ENetError first, an unanswered request would be reported as "plain". An exception outside
    // the Exception family is not caught here and reaches the test framework.
    try {
        action();
    } catch (const ENetUnanswered &e) {
        return {QStringLiteral("unanswered"), e.Message()};
    } catch (const ENetError &e) {
        return {QStringLiteral("plain"), e.Message()};
    } catch (const Exception &e) {
        return {QStringLiteral("other"), e.Message()};
    }
    return {QStringLiteral("none"), QString()};
}

// Gives back the bare message for network errors and puts "other: " in front of the rest, so a
// comparison with a message from its first letter also proves the kind of exception. An action
// that returns normally yields "no failure", which matches none of the expected messages.
QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const ENetError &e) {
        return e.Message();
    } catch (const Exception &e) {
        return QStringLiteral("other: ") + e.Message();
    }
    return QStringLiteral("no failure");
}

// A widget that counts how often it is painted.
class PaintCounter : public QWidget
{
public:
    // Counts paint events, not calls to update(): Qt merges requests that pile up before the next
    // paint, so the count may stay below the number of updates asked for.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

} // namespace

// The slots share one real server and its database but make their own connection, so no connection
// state passes from one test to the next. A slot whose name ends in `_data` fills the table for
// the slot of the same name, which then runs once per row and reads the columns with QFETCH by
// their exact names.
class TestNetConnection : public QObject
{
    Q_OBJECT

private:
    TestDatabases m_databases;
    // Kept after the shared server has started because the restart test starts two more servers on
    // the same database.
    QString m_url;
    // Runs from initTestCase to cleanupTestCase. A test that has to stop a server starts its own,
    // since stopping this one would break the tests that come after it.
    std::unique_ptr<AppServer> m_server;

    // A connection whose BeforeConnect points it at `*port` on loopback, counting the connects.
    std::unique_ptr<TNetConnection> connection(const quint16 *port, int *connects)
    {
        // `port` and `connects` are kept as pointers and read at each connect, so a test can
        // change the port between two connects, and both variables must outlive the connection.
        // The object comes back unconnected, which leaves the test time to set the time limit, the
        // token or a handler first.
        auto net = std::make_unique<TNetConnection>();
        SetupNetCancelApurac(net.get());
        // Wipes the address that the setup function filled in. Host and port then come from
        // BeforeConnect alone, so a connect that skipped the handler would have no address to go
        // to.
        net->setHost(QString());
        net->setPort(0);
        // The handler cannot capture `net`, which is moved out on return. The plain pointer stays
        // good because the handler is a member of the very object it points to.
        TNetConnection *raw = net.get();
        net->BeforeConnect = [raw, port, connects](QObject *) {
            ++*connects;
            raw->setHost(QStringLiteral("127.0.0.1"));
            raw->setPort(*port);
        };
        return net;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A new SQLite database for this program, so the row counts expected below do not depend
        // on what other test programs wrote.
        m_url = m_databases.freshServerDatabase(DbKind::SQLite, QStringLiteral("netconnection"));
        m_server = std::make_unique<AppServer>();
        QString error;
        QVERIFY2(m_server->start(m_url, {}, QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));
    }

    // The exit code is part of the test: the shared server has to end with 0 after serving the
    // calls.
    void cleanupTestCase() { QCOMPARE(m_server->terminate(), 0); }

    void beforeConnectRunsAtEveryConnect()
    {
        const quint16 port = m_server->port();
        int connects = 0;
        auto net = connection(&port, &connects);
        net->setConnected(true);
        // The count is read straight after setConnected() with no wait in between, so the handler
        // must have run before that call returned.
        QCOMPARE(connects, 1);
        QVERIFY(net->Connected());
        const OleVariant result = net->Call(QStringLiteral("GetCtrlApurFat"),
                                            {QStringLiteral("0001"), QStringLiteral("C1")});
        QVERIFY(holdsPacket(result));
        QCOMPARE(result.value<DataTablePtr>()->rowCount(), 4);

        // Closing and opening the same object must run the handler again, taking the count from 1
        // to 2. An address remembered from the first connect would leave it at 1.
        net->setConnected(false);
        QVERIFY(!net->Connected());
        net->setConnected(true);
        QCOMPARE(connects, 2);
        QVERIFY(net->Connected());
    }

    // A failed connect at the start raises nothing; the first call then fails with one clear
    // message and the call after it connects afresh.
    void neverMadeConnectionFailsOnceThenConnects()
    {
        // Not const, unlike in the other tests: the handler reads this variable through its
        // pointer, and changing it below is what brings the server within reach.
        quint16 port = freePort();
        int connects = 0;
        auto net = connection(&port, &connects);
        net->setConnected(true);
        QVERIFY(!net->Connected());
        // The handler runs before the attempt, so `connects` counts attempts, including those that
        // fail.
        QCOMPARE(connects, 1);

        // From here on a connect would succeed. The next call failing all the same shows that it
        // reports the earlier failure and does not try again by itself.
        port = m_server->port();
        const QString message = failureOf([&] {
            net->Call(QStringLiteral("GetCtrlApurFat"),
                      {QStringLiteral("0001"), QStringLiteral("C1")});
        });
        QVERIFY2(message.startsWith(QStringLiteral("Sem conexão com o servidor de aplicação")),
                 qPrintable(message));
        // Still 1: the failing call made no attempt. The call after it makes the second one and
        // gets its rows.
        QCOMPARE(connects, 1);

        const OleVariant result = net->Call(QStringLiteral("GetCtrlApurFat"),
                                            {QStringLiteral("0001"), QStringLiteral("C1")});
        QCOMPARE(connects, 2);
        QCOMPARE(result.value<DataTablePtr>()->rowCount(), 4);
    }

    void failedOpenRaisesWhenAsked()
    {
        const quint16 port = freePort();
        int connects = 0;
        auto net = connection(&port, &connects);
        // Off by default, as connectionSettings checks. With it on, a failed open raises from
        // setConnected() itself and does not wait for the first call to report it.
        net->setThrowException(true);
        const QString message = failureOf([&] { net->setConnected(true); });
        QVERIFY2(message.startsWith(
                     QStringLiteral("Não foi possível conectar ao servidor de aplicação")),
                 qPrintable(message));
        QVERIFY(!net->Connected());
    }

    void callEndsAtItsTimeLimit()
    {
        // With this fault the server accepts the connection and takes in the request, as the count
        // of requests below shows, but sends nothing back until a test sets `reply`.
        ScriptedServer silent(ScriptedServer::Fault::Silence);
        const quint16 port = silent.port();
        int connects = 0;
        auto net = connection(&port, &connects);
        // The limit is in milliseconds while the message gives seconds, so 600 appears as "0.6 s"
        // in the text checked below.
        net->setTimeout(600);
        net->setConnected(true);
        QElapsedTimer clock;
        clock.start();
        const QString message = failureOf([&] {
            net->Call(QStringLiteral("GetCtrlApurFat"), {"0001", "C1"});
        });
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(
            message.startsWith(QStringLiteral("O servidor de aplicação não respondeu em 0.6 s")),
            qPrintable(message));
        // The lower bound lies 50 ms under the limit to allow for timer inaccuracy; the upper one
        // is wide so that a loaded machine does not fail the test.
        QVERIFY2(elapsed >= 550 && elapsed < 3000, qPrintable(QString::number(elapsed)));
        QCOMPARE(silent.requests().size(), 1);

        // Nothing is retried; the next call connects afresh.
        silent.reply = [](const QJsonObject &request) {
            return okText(request);
        };
        QCOMPARE(net->Call(QStringLiteral("X"), {}).toString(), QStringLiteral("OK"));
        // A second connection, since the one that ran out of time was given up. Kept in use, it
        // could deliver the late answer to the first request while the second one waits.
        QCOMPARE(silent.accepted(), 2);
        QCOMPARE(connects, 2);
        // Two in all, the one that ran out of time and "X", so the first was not sent again on the
        // new connection.
        QCOMPARE(silent.requests().size(), 2);
    }

    // While the call waits, timers run and windows repaint, but no key, click or close gets
    // through.
    void inputIsBlockedDuringTheCall()
    {
        ScriptedServer silent(ScriptedServer::Fault::Silence);
        const quint16 port = silent.port();
        int connects = 0;
        auto net = connection(&port, &connects);
        // Long enough for the input sent at 400 ms to fall well inside the call, and for about
        // 1500 / 50 = 30 ticks of the timer.
        net->setTimeout(1500);
        net->setConnected(true);

        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *edit = new QLineEdit(&window);
        auto *button = new QPushButton(QStringLiteral("Confirma"), &window);
        auto *painted = new PaintCounter;
        painted->setMinimumSize(50, 50);
        layout->addWidget(edit);
        layout->addWidget(button);
        layout->addWidget(painted);
        int clicks = 0;
        connect(button, &QPushButton::clicked, this, [&clicks] { ++clicks; });
        window.show();
        window.activateWindow();
        // Keys reach the line edit as a user's would only when its window is active and it has the
        // focus, so both are awaited first. Otherwise the empty text checked later could come from
        // a missing focus and not from the block.
        QVERIFY(QTest::qWaitForWindowActive(&window, kWindowWaitMs));
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            ++ticks;
            // update() only asks for a paint. The paint itself happens when events are processed,
            // so a growing count proves that the waiting call keeps handling them.
            painted->update();
        });
        ticker.start(50);
        // Taken just before the call, so the paints from showing and activating the window are
        // left out of the difference.
        const int paintsBefore = painted->paints;
        // Set up before the call but run inside it: the timer fires from the event handling that
        // the call does while it waits.
        QTimer::singleShot(400, this, [&] {
            QTest::keyClicks(edit, QStringLiteral("abc"));
            QTest::mouseClick(button, Qt::LeftButton);
            window.close();
        });
        const QString message = failureOf([&] {
            net->Call(QStringLiteral("GetCtrlApurFat"), {"0001", "C1"});
        });
        ticker.stop();
        // Makes sure that the call ended by its time limit. Had it failed at once, the timer would
        // not have sent its input during the call and the checks below would prove nothing.
        QVERIFY2(message.contains(QStringLiteral("não respondeu")), qPrintable(message));
        QCOMPARE(edit->text(), QString());
        QCOMPARE(clicks, 0);
        // The close() sent during the call was turned away; a window that had accepted it would be
        // hidden by now.
        QVERIFY(window.isVisible());
        // About 30 ticks fit into the call, and 10 are enough, so a slow machine still passes. The
        // bound on paints is lower still because several updates can end in one paint.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY2(painted->paints - paintsBefore >= 3, qPrintable(QString::number(painted->paints)));

        // The same keys and clicks work once the call is over.
        QTest::keyClicks(edit, QStringLiteral("abc"));
        // Repeating the same input with success shows that the call was what held it back, and
        // that the block is lifted when the call ends by an exception.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(edit->text(), QStringLiteral("abc"));
        QCOMPARE(clicks, 1);
    }

    // A handler closing the connection while a call waits ends that call, without a crash.
    void closedWhileACallWaits()
    {
        ScriptedServer silent(ScriptedServer::Fault::Silence);
        const quint16 port = silent.port();
        int connects = 0;
        auto net = connection(&port, &connects);
        // Far above the 200 ms after which the connection is closed, so the check of less than
        // 4000 ms below tells a call ended by the close from one that ran to its limit.
        net->setTimeout(5000);
        net->setConnected(true);
        // Runs from inside Call(), which is still on the stack and using the connection when
        // Close() takes it away.
        QTimer::singleShot(200, this, [&net] { net->Close(); });
        QElapsedTimer clock;
        clock.start();
        const QString message = failureOf([&] {
            net->Call(QStringLiteral("GetCtrlApurFat"), {"0001", "C1"});
        });
        QVERIFY2(message.contains(QStringLiteral("foi fechada")), qPrintable(message));
        QVERIFY2(clock.elapsed() < 4000, "the call waited for its time limit");
        QVERIFY(!net->Connected());
    }

    // The server restarted on its port between two calls: the next call goes on a new
    // connection and is carried out once. "unseen": no event ran since the restart, so the
    // socket still says connected and only a look at it before writing finds it closed.
    void restartedServerAnswersTheFirstCall_data()
    {
        QTest::addColumn<bool>("seen");
        QTest::newRow("close unseen by the socket") << false;
        QTest::newRow("close seen by the socket") << true;
    }

    void restartedServerAnswersTheFirstCall()
    {
        QFETCH(bool, seen);
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QString error;
        AppServer first;
        QVERIFY2(first.start(m_url, {}, environment, &error), qPrintable(error));
        // The first server is started without a port argument. The port it got is handed to the
        // second one, so the address the connection knows stays the same.
        const quint16 port = first.port();
        int connects = 0;
        auto net = connection(&port, &connects);
        net->setConnected(true);
        const auto list = [&net] {
            return net->Call(QStringLiteral("GetCtrlApurFat"),
                             {QStringLiteral("0001"), QStringLiteral("C1")});
        };
        QCOMPARE(list().value<DataTablePtr>()->rowCount(), 4);

        // The first server must be gone before the second starts, as both use the same port.
        QCOMPARE(first.terminate(), 0);
        AppServer second;
        QVERIFY2(second.start(m_url, {QStringLiteral("--port"), QString::number(port)}, environment,
                              &error),
                 qPrintable(error));
        QCOMPARE(second.port(), port);
        // QTRY_VERIFY runs the event loop until the socket has noticed the close, while the plain
        // QVERIFY runs no events. A wait added anywhere between the restart and this point would
        // turn the "unseen" row into the "seen" one.
        if (seen)
            QTRY_VERIFY(!net->Connected());
        else
            QVERIFY(net->Connected());

        OleVariant result;
        const auto [kind, got] = failureKindOf([&] { result = list(); });
        QVERIFY2(kind == QLatin1String("none"), qPrintable(got));
        QVERIFY(holdsPacket(result));
        QCOMPARE(result.value<DataTablePtr>()->rowCount(), 4);
        // One connect at the start and one for the call after the restart; the broken connection
        // costs no failed call in between.
        QCOMPARE(connects, 2);
        QCOMPARE(second.terminate(), 0);
        // Counts the calls that the second server logged. Exactly 1 shows that the request was
        // neither lost nor carried out twice, and reading the log after the server has ended
        // leaves no later line to miss.
        QCOMPARE(second.log().count(QStringLiteral(" Zeb08800.rdmCancelApurac.")), 1);
    }

    // Bytes no request asked for: the next request goes on a new connection, where the line
    // that came unasked (an answer numbered as the next request would be) cannot be taken for
    // its answer.
    void unaskedBytesMakeTheConnectionAnew_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("after the answer, in the same write") << "withAnswer";
        QTest::newRow("between calls, not yet read") << "unread";
        QTest::newRow("between calls, already read") << "read";
    }

    void unaskedBytesMakeTheConnectionAnew()
    {
        QFETCH(QString, when);
        ScriptedServer standIn(ScriptedServer::Fault::Silence);
        // In the "withAnswer" row the '\n' ends the true answer and a second line follows in the
        // same write. To request 1 the server thus sends answer 1 with "OK" and answer 2 with
        // "STALE", before request 2 exists.
        standIn.reply = [when](const QJsonObject &request) {
            QByteArray answer = okText(request);
            if (when == QLatin1String("withAnswer"))
                answer += '\n' + textAnswer(idOf(request) + 1, "STALE");
            return answer;
        };
        const quint16 port = standIn.port();
        int connects = 0;
        auto net = connection(&port, &connects);
        net->setConnected(true);
        QCOMPARE(net->Call(QStringLiteral("X"), {}).toString(), QStringLiteral("OK"));
        // The other two rows send the stale line after the first call has returned. push() is
        // given its own '\n' so that the line is complete and could pass for an answer.
        if (when != QLatin1String("withAnswer")) {
            standIn.push(textAnswer(idOf(standIn.requests().front()) + 1, "STALE") + '\n');
            if (when == QLatin1String("read"))
                QTest::qWait(100); // the socket takes the line into its buffer
        }

        // "STALE" here would mean that the waiting line was taken as the answer, because its
        // number is made to fit this request.
        QCOMPARE(net->Call(QStringLiteral("X"), {}).toString(), QStringLiteral("OK"));
        QCOMPARE(connects, 2);
        // One request on each of the two connections, so the second request was not tried on the
        // old connection first.
        QCOMPARE(standIn.requestsOn(), QList<int>({1, 1}));
    }

    // Once a request is out, it is never sent again, and the failure says it went unanswered.
    void sentRequestIsNeverSentAgain_data()
    {
        // `answer` is a script for the server: "CLOSE" makes it drop the connection, bytes after
        // that word are sent before the drop, and an empty answer sends nothing.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QString>("message");
        // Shared by both rows that drop the connection: half an answer must be reported just like
        // none, since neither tells whether the server did the work. Their limit of 5000 ms keeps
        // the timeout message from coming first.
        const QString closed = QStringLiteral("foi interrompida (o servidor encerrou a conexão)");
        QTest::newRow("closed without an answer") << QByteArray("CLOSE") << 5000 << closed;
        QTest::newRow("closed in the middle of the answer")
            << QByteArray(R"(CLOSE{"jsonrpc":"2.0","id":)") << 5000 << closed;
        QTest::newRow("never answered")
            << QByteArray() << 600 << "O servidor de aplicação não respondeu em 0.6 s";
    }

    void sentRequestIsNeverSentAgain()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, timeout);
        QFETCH(QString, message);
        ScriptedServer standIn(ScriptedServer::Fault::Silence);
        standIn.reply = [answer](const QJsonObject &) {
            return answer;
        };
        const quint16 port = standIn.port();
        int connects = 0;
        auto net = connection(&port, &connects);
        net->setTimeout(timeout);
        net->setConnected(true);
        const auto [kind, got] = failureKindOf([&] {
            net->Call(QStringLiteral("CancelaApurac"), {"0001", "C1"});
        });
        // This kind tells the caller that the server may have carried out the request, which a
        // "plain" failure rules out.
        QCOMPARE(kind, QStringLiteral("unanswered"));
        QVERIFY2(got.contains(message), qPrintable(got));
        QTest::qWait(200); // a request sent again would have come by now
        QCOMPARE(standIn.requests().size(), 1);
        // Looks beyond the requests: not even a new connection was opened after the failure. The
        // next call would do that.
        QCOMPARE(standIn.accepted(), 1);
        QCOMPARE(connects, 1);
    }

    // A server at work says how far it has got; each such line counts the time limit again.
    // Pieces are written 250 ms apart once the request arrives ("ID" stands for its id), so
    // that all of them take longer than the 600 ms limit.
    void progressLinesAreSignsOfLife_data()
    {
        // `asks` decides whether a progress handler is set, `pieces` holds the writes in order,
        // `outcome` is the answer's text or "unanswered", and `seen` lists the amounts the handler
        // must get, joined by commas.
        QTest::addColumn<bool>("asks");
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("seen");
        // Leaves the letters ID in the line because the request's number is not known until it
        // arrives. Each line carries its own '\n', so a row can cut or join lines as it likes.
        const auto line = [](int done) {
            return R"({"jsonrpc":"2.0","method":"progress","params":{"id":ID,"done":)"
                + QByteArray::number(done) + R"(,"total":1000000}})" + '\n';
        };
        const QByteArray answer = R"({"jsonrpc":"2.0","id":ID,"result":{"value":{"text":"OK"},)"
                                  R"("byref":[]}})"
                                  "\n";
        // Six pieces 250 ms apart take about 1500 ms, well over the limit of 600 ms, yet no single
        // gap reaches it.
        QTest::newRow("lines, then the answer")
            << true << QByteArrayList{line(0),      line(250000),  line(500000),
                                      line(750000), line(1000000), answer}
            << "OK"
            << "0,250000,500000,750000,1000000";
        // Cut after 20 bytes, inside the word "method", so the ID mark stays whole in the second
        // half. The reader has to keep the first half until the rest comes 250 ms later. The last
        // piece of this row puts a line and the answer into one write, and both must be taken.
        const QByteArray split = line(450000);
        QTest::newRow("a line cut across writes")
            << true
            << QByteArrayList{line(100000), split.left(20), split.mid(20), line(800000),
                              line(900000) + answer}
            << "OK"
            << "100000,450000,800000,900000";
        // The single line comes after about 250 ms and starts the limit again, so the call ends
        // near 250 + 600 = 850 ms and not at 600.
        QTest::newRow("the last line only delays the limit")
            << true << QByteArrayList{line(1)} << "unanswered"
            << "1";
        // A stock server says nothing until it answers, and a connection that asks for no
        // progress waits only as long as its limit.
        QTest::newRow("nothing asked")
            << false << QByteArrayList{QByteArray(), QByteArray(), QByteArray(), answer}
            << "unanswered"
            << "";
    }

    void progressLinesAreSignsOfLife()
    {
        QFETCH(bool, asks);
        QFETCH(QByteArrayList, pieces);
        QFETCH(QString, outcome);
        QFETCH(QString, seen);
        ScriptedServer standIn(ScriptedServer::Fault::Silence);
        standIn.answerInPieces(pieces, 250);
        const quint16 port = standIn.port();
        int connects = 0;
        auto net = connection(&port, &connects);
        net->setTimeout(600);
        QStringList said;
        if (asks)
            net->setProgressHandler([&said](qint64 done, qint64 total) {
                QCOMPARE(total, 1000000);
                said << QString::number(done);
            });
        net->setConnected(true);
        QElapsedTimer clock;
        clock.start();
        // Starts as the text for a failed call. When Call() raises, the assignment does not
        // happen, and the value still matches the `outcome` column.
        QString got = QStringLiteral("unanswered");
        const auto [kind, message] = failureKindOf([&] {
            got = net->Call(QStringLiteral("CancelaApurac"), {"0001", "C1"}).toString();
        });
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(kind, outcome == u"OK" ? QStringLiteral("none") : QStringLiteral("unanswered"));
        QCOMPARE(got, outcome);
        QCOMPARE(said.join(u','), seen);
        QCOMPARE(standIn.requests().size(), 1);
        QCOMPARE(standIn.requests()[0].value(QLatin1String("progress")).toBool(), asks);
        // toBool() is false for a missing field as well as for false. This second check makes sure
        // that a connection without a handler leaves the field out altogether.
        QCOMPARE(standIn.requests()[0].contains(QLatin1String("progress")), asks);
        // Each line counted the limit again: the call outlived it by the lines' time.
        if (outcome == u"unanswered") {
            // With one piece and a handler the last sign comes at 250 ms, so the call must last at
            // least 250 + 550 = 800 ms. Without a handler the limit counts from the start, and the
            // answer due at about 1000 ms comes too late.
            const qint64 lastSign = asks ? 250 * pieces.size() : 0;
            QVERIFY2(elapsed >= lastSign + 550 && elapsed < lastSign + 3000,
                     qPrintable(QString::number(elapsed)));
            QVERIFY2(message.contains(QStringLiteral("não respondeu em 0.6 s")),
                     qPrintable(message));
        } else {
            // The answer is in the last piece. For six pieces the bound is 250 * 5 = 1250 ms, one
            // gap less than the full time as a margin and still more than twice the limit.
            QVERIFY2(elapsed >= 250 * (pieces.size() - 1), qPrintable(QString::number(elapsed)));
        }
    }

    // The rows of a long packet may come in part lines ahead of the answer: every call lets
    // them, each part is a sign of life, and the answer's packet ends them. A part that is no
    // part of this packet ends the call and the connection.
    void packetPartsComeAheadOfTheAnswer_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("connects");
        // An opened packet that stops right after "rows": and is not valid JSON by itself. The two
        // helpers below add the rows and the closing braces, which keeps the fields of parts and
        // answer the same.
        const QByteArray fields = R"({"fields":[{"name":"NR","type":"string","size":4}],"rows":)";
        const auto part = [&fields](const QByteArray &rows) {
            return R"({"jsonrpc":"2.0","method":"part","params":{"id":ID,"packet":)" + fields + rows
                + "}}}\n";
        };
        const auto answer = [&fields](const QByteArray &rows) {
            return R"({"jsonrpc":"2.0","id":ID,"result":{"value":{"packet":)" + fields + rows
                + R"(}},"byref":[]}})"
                  "\n";
        };
        // A part whose second row is null. It is cut after 30 bytes, so it reaches the client in
        // two writes, and the null row shows up as the empty place between "c" and "d" in the
        // expected text.
        const QByteArray cut = part(R"([["c"],[null]])");
        QTest::newRow("parts, then the answer")
            << QByteArrayList{part(R"([["a"],["b"]])"), cut.left(30), cut.mid(30),
                              part(R"([["d"]])") + answer(R"([["e"]])")}
            << "a,b,c,,d,e" << 1;
        // The packet in the answer may be empty and still ends the series: the result then
        // consists of the rows from the parts alone.
        QTest::newRow("parts, then an answer with no rows of its own")
            << QByteArrayList{part(R"([["a"]])"), part(R"([["b"]])"), part(R"([["c"]])"),
                              answer("[]")}
            << "a,b,c" << 1;
        // Field X does not match the field NR of the first part. The failure is no ENetError,
        // hence the "other: " in front, and the following call needs a second connection.
        QTest::newRow("a part with other fields")
            << QByteArrayList{part(R"([["a"]])"),
                              QByteArray(R"({"jsonrpc":"2.0","method":"part","params":{"id":ID,)"
                                         R"("packet":{"fields":[{"name":"X","type":"float"}],)"
                                         R"("rows":[[1]]}}})"
                                         "\n")}
            << "other: Pacote de dados inválido: campo X diferente do das partes anteriores." << 2;
        // The row already received is dropped and only the server's message comes out. The
        // connection stays in use, so the count remains 1.
        QTest::newRow("an error after parts")
            << QByteArrayList{part(R"([["a"]])"),
                              QByteArray(R"({"jsonrpc":"2.0","id":ID,"error":{"code":-32000,)"
                                         R"("message":"Falha no banco."}})"
                                         "\n")}
            << "Falha no banco." << 1;
    }

    void packetPartsComeAheadOfTheAnswer()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QString, outcome);
        QFETCH(int, connects);
        // The pieces answer only GetNotasApur. Other methods get okText at once, which lets the
        // call at the end of the test check the connection after the parts.
        ScriptedServer standIn(ScriptedServer::Fault::Silence);
        // More than the limit in all, less than it between two.
        standIn.answerInPieces(pieces, 250, QStringLiteral("GetNotasApur"),
                               [](const QJsonObject &request) { return okText(request); });
        const quint16 port = standIn.port();
        int made = 0;
        auto net = connection(&port, &made);
        net->setTimeout(600);
        net->setConnected(true);
        const QString got = failureOf([&] {
            const OleVariant value = net->Call(QStringLiteral("GetNotasApur"), {"0001"});
            QVERIFY(holdsPacket(value));
            const DataTablePtr table = value.value<DataTablePtr>();
            QStringList rows;
            for (qsizetype r = 0; r < table->rowCount(); ++r)
                rows << table->column(0).string(r);
            // Sends the rows out through failureOf as if they were a failure message, so that one
            // text column can hold both the rows of a good call and the message of a failed one.
            throw ENetError(rows.join(u','));
        });
        QCOMPARE(got, outcome);
        // The request offers to take parts although the test set nothing for it, unlike progress,
        // which needs a handler.
        QVERIFY(standIn.requests()[0].value(QLatin1String("parts")).toBool());
        // The connection goes on, or is made anew after a part it could not trust.
        QCOMPARE(net->Call(QStringLiteral("VdCtrlApurFat"), {"0001"}).toString(),
                 QStringLiteral("OK"));
        // Compared after the second call, because a connection that was given up is only made anew
        // when the next call needs it.
        QCOMPARE(made, connects);
    }

    // Nothing of the request left: the failure is a plain one.
    void failuresBeforeSendingArePlain_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        // The expected texts stop at the colon after the address, as the port that follows differs
        // from run to run.
        QTest::newRow("never connected") << "never"
                                         << "Sem conexão com o servidor de aplicação em 127.0.0.1:";
        QTest::newRow("nothing listening at the next connect")
            << "retry"
            << "Não foi possível conectar ao servidor de aplicação em 127.0.0.1:";
        QTest::newRow("server gone since the last call")
            << "gone"
            << "Não foi possível conectar ao servidor de aplicação em 127.0.0.1:";
    }

    void failuresBeforeSendingArePlain()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        // Held by pointer so that it can be destroyed in the middle of the test, which closes its
        // port and any connection it had.
        auto standIn = std::make_unique<ScriptedServer>(ScriptedServer::Fault::Silence);
        standIn->reply = [](const QJsonObject &request) {
            return okText(request);
        };
        const quint16 port = standIn->port();
        int connects = 0;
        auto net = connection(&port, &connects);
        const auto call = [&net] {
            net->Call(QStringLiteral("X"), {});
        };
        // Only this row has a working connection and an answered call behind it. The next call
        // finds the connection closed and fails in trying to make a new one, before anything is
        // written.
        if (situation == QLatin1String("gone")) {
            net->setConnected(true);
            call();
        }
        standIn.reset(); // nothing listens on the port any more
        if (situation != QLatin1String("gone")) {
            net->setConnected(true);
            // The connect fails without raising, because ThrowException is off; the failure is
            // kept for the first call.
            QVERIFY(!net->Connected());
        }
        // Uses up the call that only reports the failed open. The call checked below is then the
        // one that tries to connect again and gets the other message.
        if (situation == QLatin1String("retry"))
            failureKindOf(call); // the first call fails without connecting

        const auto [kind, got] = failureKindOf(call);
        QCOMPARE(kind, QStringLiteral("plain"));
        QVERIFY2(got.startsWith(message), qPrintable(got));
    }

    void answersThatEndTheCall_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // Whether the next call needs a new connection. An ordinary error is a complete answer and
        // leaves the connection usable; after a refused token, an unreadable or misnumbered answer
        // or a drop it is made anew.
        QTest::addColumn<bool>("reconnects");
        QTest::newRow("error from the server") << "error"
                                               << "Mensagem do servidor." << false;
        QTest::newRow("token refused") << "denied"
                                       << "Acesso negado." << true;
        QTest::newRow("not JSON") << "garbage"
                                  << "Resposta inválida do servidor de aplicação" << true;
        QTest::newRow("answer to another request")
            << "otherId"
            << "Resposta inválida do servidor de aplicação" << true;
        QTest::newRow("connection dropped") << "close"
                                            << "foi interrompida" << true;
    }

    void answersThatEndTheCall()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(bool, reconnects);
        ScriptedServer standIn(ScriptedServer::Fault::Silence);
        const quint16 port = standIn.port();
        int connects = 0;
        auto net = connection(&port, &connects);
        // Long enough that the scripted answers, and not the time limit, end the call.
        net->setTimeout(5000);
        standIn.reply = [kind](const QJsonObject &request) -> QByteArray {
            const QByteArray id = QByteArray::number(request.value(QLatin1String("id")).toInt());
            if (kind == QLatin1String("error"))
                return R"({"jsonrpc":"2.0","id":)" + id
                    + R"(,"error":{"code":-32602,"message":"Mensagem do servidor."}})";
            if (kind == QLatin1String("denied"))
                return R"({"jsonrpc":"2.0","id":)" + id
                    + R"(,"error":{"code":-32001,"message":"Acesso negado."}})";
            if (kind == QLatin1String("garbage"))
                return "HTTP/1.1 400 Bad Request";
            // A well-formed answer whose number does not belong to the request. It must be refused
            // as invalid, not waited past until the limit.
            if (kind == QLatin1String("otherId"))
                return R"({"jsonrpc":"2.0","id":999,"result":{"value":null,"byref":[]}})";
            return "CLOSE";
        };
        net->setConnected(true);
        const QString got = failureOf([&] {
            net->Call(QStringLiteral("GetCtrlApurFat"), {"0001", "C1"});
        });
        QVERIFY2(got.contains(message), qPrintable(got));

        // Same server and same connection object, now with good answers, so the outcome below
        // depends only on the state the failed call left behind.
        standIn.reply = [](const QJsonObject &request) {
            return okText(request);
        };
        QCOMPARE(net->Call(QStringLiteral("X"), {}).toString(), QStringLiteral("OK"));
        // Counts what the server accepted: 1 if the connection survived the failed call, 2 if it
        // was replaced.
        QCOMPARE(standIn.accepted(), reconnects ? 2 : 1);
    }

    void argumentsAndReferencesTravel()
    {
        ScriptedServer standIn(ScriptedServer::Fault::Silence);
        const quint16 port = standIn.port();
        int connects = 0;
        auto net = connection(&port, &connects);
        standIn.reply = [](const QJsonObject &request) {
            // One value for each argument passed by reference, in the order of those arguments:
            // the first goes to `number`, the second to `all`.
            return okText(request, R"(["0000000009","N"])");
        };
        net->setToken(QStringLiteral("tok-1"));
        net->setConnected(true);
        // The two variables start out differently, empty and "T", so the request checked below
        // shows that their values travel to the server as well as back.
        QString number, all = QStringLiteral("T");
        // Plain arguments go by value, while the addresses of the two strings mark them as
        // references that the answer may overwrite. 45292.5 is noon on 1 January 2024: the whole
        // part counts days, the fraction is the time of day.
        const OleVariant result
            = net->Call(QStringLiteral("CancelaApurac"),
                        {QStringLiteral("0001"), TDateTime(45292.5), &number, &all});
        QCOMPARE(result.toString(), QStringLiteral("OK"));
        QCOMPARE(number, QStringLiteral("0000000009"));
        QCOMPARE(all, QStringLiteral("N"));

        QCOMPARE(standIn.requests().size(), 1);
        const QJsonObject request = standIn.requests().front();
        QCOMPARE(request.value(QLatin1String("method")).toString(),
                 QStringLiteral("Zeb08800.rdmCancelApurac.CancelaApurac"));
        QCOMPARE(request.value(QLatin1String("jsonrpc")).toString(), QStringLiteral("2.0"));
        QCOMPARE(request.value(QLatin1String("token")).toString(), QStringLiteral("tok-1"));
        // Each argument is wrapped in an object whose key tells its kind: "text", "date" or
        // "byref". The references carry the values from before the call, "" and "T", and not those
        // the answer wrote into the variables.
        QCOMPARE(QJsonDocument(request.value(QLatin1String("params")).toArray())
                     .toJson(QJsonDocument::Compact),
                 QByteArray(R"([{"text":"0001"},{"date":45292.5},{"byref":""},{"byref":"T"}])"));
    }

    // The real server's packets load into the screen's data sets as they are laid out.
    void packetsLoadIntoTheScreensDataSets()
    {
        const quint16 port = m_server->port();
        int connects = 0;
        auto net = connection(&port, &connects);
        net->setConnected(true);

        TClientDataSet notas(nullptr, QStringLiteral("cdsNotasApuradas"));
        // Declares the fields before any data arrives; SetData then holds the packet against them,
        // which the last part of this test relies on.
        SetupCdsNotasApuradas(&notas);
        QString number, all = QStringLiteral("T");
        notas.SetData(
            net->Call(QStringLiteral("GetNotasApur"),
                      {QStringLiteral("0001"), QStringLiteral("C1"), TDateTime(fixture::kJan1),
                       TDateTime(fixture::kJan31), &number, &all})
                .value<DataTablePtr>());
        QCOMPARE(notas.RecordCount(), 3);
        notas.MoveTo(1);
        QCOMPARE(notas.FieldByName(u"NRLANCTONF")->AsString(), QStringLiteral("0000000102"));
        QCOMPARE(notas.FieldByName(u"VRNOTAFISC")->AsFloat(), 250.5);
        // Day 45306 is 15 January 2024 and 0.4375 of a day is 10:30, so the check covers the time
        // as well as the date.
        QCOMPARE(notas.FieldByName(u"DTENTRSAID")->AsDateTime(), 45306.4375);
        // A null in the database has to arrive as null and not as an empty text.
        QVERIFY(notas.FieldByName(u"IDSTATUSNFE")->IsNull());

        TClientDataSet ctrl(nullptr, QStringLiteral("cdsCtrlApurFat"));
        SetupCdsCtrlApurFat(&ctrl);
        ctrl.SetData(net->Call(QStringLiteral("VdCtrlApurFat"), {"0001", "C1", "0000000005"})
                         .value<DataTablePtr>());
        QCOMPARE(ctrl.RecordCount(), 1);
        QCOMPARE(ctrl.FieldByName(u"DTINIAPURAC")->AsDateTime(), fixture::kMar1);
        QCOMPARE(ctrl.FieldByName(u"DTFIMAPURAC")->AsDateTime(), fixture::kMar31);

        // A packet of the other layout lacks the fields this data set declares.
        bool refused = false;
        // Only EPacketError counts as the refusal wanted here. Another exception leaves the test
        // and fails it.
        try {
            ctrl.SetData(
                net->Call(QStringLiteral("GetNotasApur"),
                          {QStringLiteral("0001"), QStringLiteral("C1"), TDateTime(fixture::kJan1),
                           TDateTime(fixture::kJan31), &number, &all})
                    .value<DataTablePtr>());
        } catch (const EPacketError &) {
            refused = true;
        }
        QVERIFY(refused);
        // The refused packet left the data set as it was: still the one row loaded before, not the
        // three of the other layout.
        QCOMPARE(ctrl.RecordCount(), 1);
    }

    void layouts_data()
    {
        QTest::addColumn<QString>("dataSet");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("field");
        // Field types travel through the table as int and are cast back for the comparison, so the
        // enum need not be made known to Qt's type system.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("width"); // -1: not set
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("origin");
        // Short names for the field types, to keep the rows below readable. The size 0 given with
        // dates and floats is a filler that the test does not compare.
        const int s = int(TFieldType::ftString), d = int(TFieldType::ftDateTime),
                  f = int(TFieldType::ftFloat);
        const QString c = QStringLiteral("ctrl"), n = QStringLiteral("notas");
        QTest::newRow("NRAPURACFAT")
            << c << "cdsCtrlApurFatNRAPURACFAT"
            << "NRAPURACFAT" << s << 10 << "Nº Apuração" << 11 << true << "CTRLAPURFAT.NRAPURACFAT";
        QTest::newRow("CDFILIAL") << c << "cdsCtrlApurFatCDFILIAL"
                                  << "CDFILIAL" << s << 4 << "Filial" << 5 << true
                                  << "CTRLAPURFAT.CDFILIAL";
        QTest::newRow("DTINIAPURAC")
            << c << "cdsCtrlApurFatDTINIAPURAC"
            << "DTINIAPURAC" << d << 0 << "Data Inicial" << 17 << true << "CTRLAPURFAT.DTINIAPURAC";
        QTest::newRow("DTFIMAPURAC")
            << c << "cdsCtrlApurFatDTFIMAPURAC"
            << "DTFIMAPURAC" << d << 0 << "Data Final" << 17 << true << "CTRLAPURFAT.DTFIMAPURAC";
        // The origin is put together from the constant for the database name, so the row stays
        // right if that name changes.
        QTest::newRow("CDCLIENTE")
            << c << "cdsCtrlApurFatCDCLIENTE"
            << "CDCLIENTE" << s << 21 << "CDCLIENTE" << -1 << false
            << QLatin1String(kServerDatabaseName) + QStringLiteral(".CTRLAPURFAT.CDCLIENTE");
        QTest::newRow("CDFILIAPUR")
            << c << "cdsCtrlApurFatCDFILIAPUR"
            << "CDFILIAPUR" << s << 4 << "CDFILIAPUR" << -1 << false << QString();
        QTest::newRow("notas CDFILIAL")
            << n << "cdsNotasApuradasCDFILIAL"
            << "CDFILIAL" << s << 4 << "CDFILIAL" << -1 << false << QString();
        QTest::newRow("NRLANCTONF")
            << n << "cdsNotasApuradasNRLANCTONF"
            << "NRLANCTONF" << s << 10 << "No. Lançamento" << -1 << true << QString();
        QTest::newRow("VRNOTAFISC")
            << n << "cdsNotasApuradasVRNOTAFISC"
            << "VRNOTAFISC" << f << 0 << "Total da Nota" << -1 << true << QString();
        QTest::newRow("DTENTRSAID")
            << n << "cdsNotasApuradasDTENTRSAID"
            << "DTENTRSAID" << d << 0 << "Data Saída" << -1 << true << QString();
        QTest::newRow("IDSTATUS") << n << "cdsNotasApuradasIDSTATUS"
                                  << "IDSTATUS" << s << 1 << "IDSTATUS" << -1 << true << QString();
        QTest::newRow("IDSTATUSNFE")
            << n << "cdsNotasApuradasIDSTATUSNFE"
            << "IDSTATUSNFE" << s << 1 << "IDSTATUSNFE" << -1 << true << QString();
        QTest::newRow("notas NRAPURACFAT")
            << n << "cdsNotasApuradasNRAPURACFAT"
            << "NRAPURACFAT" << s << 10 << "Nr. Apuração" << -1 << true << QString();
    }

    void layouts()
    {
        QFETCH(QString, dataSet);
        QFETCH(QString, name);
        QFETCH(QString, field);
        QFETCH(int, type);
        QFETCH(int, size);
        QFETCH(QString, label);
        QFETCH(int, width);
        QFETCH(bool, visible);
        QFETCH(QString, origin);
        TClientDataSet ctrl, notas;
        SetupCdsCtrlApurFat(&ctrl);
        SetupCdsNotasApuradas(&notas);
        // Together with the 6 and 7 rows of the table, these counts make the test complete: a
        // field added to a layout fails here until the count is raised and a row describes it. The
        // casts give both sides of QCOMPARE the same type.
        QCOMPARE(ctrl.Fields().size(), std::size_t(6));
        QCOMPARE(notas.Fields().size(), std::size_t(7));
        const TClientDataSet &set = dataSet == QLatin1String("ctrl") ? ctrl : notas;
        TField *found = set.FindField(field);
        QVERIFY(found);
        QCOMPARE(found->Name(), name);
        QCOMPARE(int(found->DataType()), type);
        // Only text fields have a size worth comparing.
        if (type == int(TFieldType::ftString))
            QCOMPARE(found->Size(), size);
        QCOMPARE(found->DisplayLabel(), label);
        // -1 in the table means that the layout sets no width, so there is nothing to compare for
        // that field.
        if (width >= 0)
            QCOMPARE(found->DisplayWidth(), width);
        QCOMPARE(found->Visible(), visible);
        QCOMPARE(found->Origin(), origin);
        // VRNOTAFISC is the one amount of money; this also proves that no other field in the table
        // is shown as currency.
        QCOMPARE(found->Currency(), field == QLatin1String("VRNOTAFISC"));
    }

    void connectionSettings()
    {
        // Built directly and not through connection(), which would replace the host and port this
        // test wants to see as the setup leaves them.
        TNetConnection net;
        SetupNetCancelApurac(&net);
        QCOMPARE(net.ServerName(), QStringLiteral("Zeb08800.rdmCancelApurac"));
        QCOMPARE(net.Host(), QStringLiteral("localhost"));
        QVERIFY(!net.ThrowException());
        // The setup only fills in settings and opens nothing, so it needs no server.
        QVERIFY(!net.Connected());
    }
};

// Makes the QApplication that the window test needs and runs the slots. The include below it holds
// the meta-object code for the Q_OBJECT class, which has to be compiled in here because the class
// is declared in a source file.
QTEST_MAIN(TestNetConnection)
#include "tst_netconnection.moc"
