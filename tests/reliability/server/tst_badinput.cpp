// Hostile and broken input sent to a real zeb-appserver over a real socket: every line gets a
// clear JSON-RPC error (or, where the protocol says so, the connection closes), the same
// connection and every other client go on being served, and the database does not change by
// one byte. Runs on SQLite and, when ZEB_TEST_FIREBIRD_URL names a server, on Firebird.
#include "appserver.h"
#include "db/schema.h"
#include "db/schema_server.h"
#include "enginefixture.h"
#include "reliabilityserver.h"
#include "serverbackend.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QTest>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace reliability;

namespace {

// The branch and client that the good requests ask for, and the two values that the last argument
// of GetNotasApur and CancelaApurac accepts. In a cancellation kT goes with an empty calculation
// number and kN with a filled one; two cases further down expect a refusal when they are mixed.
const QString kB1 = QStringLiteral("0001");
const QString kC1 = QStringLiteral("C1");
const QString kT = QStringLiteral("T");
const QString kN = QStringLiteral("N");
// Day numbers counted from 30 December 1899, the form in which the requests carry dates. 45292 is
// 1 January 2024; 2024 is a leap year, so February runs from 45323 to 45351.
constexpr double kJan1 = 45292, kJan31 = 45322, kFeb1 = 45323, kFeb29 = 45351;

// For cases that go wrong in the arguments rather than in the request around them. The default id
// 7 is also the one in the hand-written lines. It differs from 98 and 99, the ids of the good
// requests sent after a bad line, which keeps the answers apart.
QByteArray call(const char *method, const QJsonArray &params, int id = 7)
{
    return requestFor(QLatin1String(method), params, id);
}

// Splices `params` into the line as it stands, without parsing or escaping it. Cases need this for
// what a QJsonArray cannot hold or would alter: broken UTF-8, numbers beyond a double, a lone
// surrogate escape, or arguments given as an object.
QByteArray raw(const char *method, const QByteArray &params)
{
    return QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"Zeb08800.rdmCancelApurac.")
        + method + "\",\"params\":" + params + "}";
}

// `methodJson` is a JSON value with its own quotes, not a bare name. The arguments are the good
// pair of GetCtrlApurFat, so that the method is the only thing left to object to.
QByteArray withMethod(const QByteArray &methodJson)
{
    return QByteArrayLiteral("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":") + methodJson
        + ",\"params\":[{\"text\":\"0001\"},{\"text\":\"C1\"}]}";
}

// GetNotasApur takes these six by position: branch and client as texts, the period as two dates,
// number and `all` by reference. A case spoils one of them and leaves the rest good.
QJsonArray list(const QJsonValue &branch, const QJsonValue &client, const QJsonValue &from,
                const QJsonValue &to, const QJsonValue &number, const QJsonValue &all)
{
    return {branch, client, from, to, number, all};
}

// A cancellation of the calculation whose invoice 201 is issued: it is always refused, so that
// whatever its other arguments carry, nothing may change.
QJsonArray cancel(const QJsonValue &branch, const QJsonValue &client, const QJsonValue &cia,
                  const QJsonValue &nac, const QJsonValue &from, const QJsonValue &to,
                  const QJsonValue &number, const QJsonValue &all)
{
    // `number` and `all` have to agree, kT with a blank number and kN with a filled one; otherwise
    // the answer is error -32602 instead of a refusal text.
    return {branch, client, cia, nac, from, to, number, all};
}

// Which of the three wrappers is used is part of the case. In GetNotasApur and CancelaApurac the
// calculation number and IdTodos travel by reference, and the type cases below expect -32602 when
// either comes as a plain text. VdCtrlApurFat is the other way round: its number is a plain text,
// and one by reference is refused.
QJsonObject t(const QString &text)
{
    return textArg(text);
}

QJsonObject d(double days)
{
    return dateArg(days);
}

QJsonObject r(const QString &text)
{
    return refArg(text);
}

} // namespace

// init hands each test the server of its database kind, started when that kind is first needed and
// kept until the end. The tests share that server's database too, so none of them may change it:
// the digest taken after loading is the reference for all. Tests of time and connection limits
// start a second server with their own arguments, and the one that needs a very long list also
// makes its own database.
class TestBadInput : public QObject
{
    Q_OBJECT

private:
    TestDatabases m_databases;
    // Adds to the server, its URL and the test's own connection what the checks after a bad line
    // need: a witness on another socket and the expected state of the data.
    struct Backend : ServerBackend
    {
        std::unique_ptr<RawClient> bystander; // another client, connected all along
        // Hash of the freshly loaded fixture. As long as serverDigest gives the same value, no
        // input has changed a row.
        QByteArray digest;
    };
    // Keyed by the number of the kind. A std::map leaves its elements in place when others are
    // added, so m_backend can point into it.
    std::map<int, Backend> m_backends;
    // Stays null until an init has got as far as a working server, which is why cleanup tests it
    // before asking for the log.
    Backend *m_backend = nullptr;

    // The id is chosen by the caller, so that an answer can be matched to this very request. It
    // must not be 0, since a missing id reads as 0 in servedWell.
    static QByteArray goodRequest(int id) { return call("GetCtrlApurFat", {t(kB1), t(kC1)}, id); }

    // The answer to a good request, read from `client`: the four active calculations.
    static bool servedWell(RawClient &client, int id, QString *why)
    {
        // A member missing at any step of this chain yields an empty object or array. An error, a
        // refusal and no answer at all therefore end up as zero rows and fail the one check below,
        // without a branch for each.
        const QJsonObject answer = parseAnswer(client.exchange(goodRequest(id), 15000));
        const QJsonArray rows = answer.value(QLatin1String("result"))
                                    .toObject()
                                    .value(QLatin1String("value"))
                                    .toObject()
                                    .value(QLatin1String("packet"))
                                    .toObject()
                                    .value(QLatin1String("rows"))
                                    .toArray();
        // The id matters as much as the rows: an answer left over from an earlier line would be
        // read first and carry another id, such as 7 or null where 99 is due. The whole answer
        // goes into `why`, so the failure shows what came instead.
        if (answer.value(QLatin1String("id")).toInt() != id || rows.size() != 4) {
            *why
                = QStringLiteral("a good request (id %1) was answered with %2")
                      .arg(id)
                      .arg(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
            return false;
        }
        return true;
    }

private Q_SLOTS:
    // Global data: Qt Test runs the test functions once for each of these rows, and combines them
    // with a function's own data. init reads the row's kind.
    void initTestCase_data() { addKindRows(); }

    // Runs before each data row, not just once per test function, so the lookup in m_backends is
    // what keeps a server from being started for every line of the table.
    void init()
    {
        QFETCH_GLOBAL(int, kind);
        const QString reason = skipReason(DbKind(kind));
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        // The servers are found by kind. Only the first test of a kind goes through the start
        // below; the later ones reuse the server, its loaded database and the connected bystander.
        auto found = m_backends.find(kind);
        if (found == m_backends.end()) {
            Backend backend;
            QString error;
            // The callback loads the fixture and takes the digest in one go, so nothing can get in
            // between. It refers to the local `backend`, which is moved into the map further down,
            // and so must not be called after this statement.
            QVERIFY2(startServerBackend(
                         backend, m_databases, DbKind(kind), QStringLiteral("badinput"),
                         [&backend](QSqlDatabase &db) {
                             fixture::load(db, backend.kind);
                             backend.digest = serverDigest(db);
                         },
                         &error),
                     qPrintable(error));
            // Connected once and used by the tests of the whole run, so a bad line that harmed
            // other connections, even a much earlier one, shows up here. The backend enters the
            // map only after this has worked: a failed start leaves no half-built entry behind,
            // and the next init tries again.
            backend.bystander = std::make_unique<RawClient>();
            QVERIFY(backend.bystander->connectTo(backend.server->port()));
            found = m_backends.emplace(kind, std::move(backend)).first;
        }
        m_backend = &found->second;
    }

    // A failure shows what the server logged last.
    void cleanup()
    {
        // Passing tests stay quiet. The log belongs to the shared server, also when the test that
        // failed had started one of its own.
        if (!QTest::currentTestFailed() || !m_backend)
            return;
        qWarning("server log, last lines:\n%s", qPrintable(m_backend->server->lastLines(12)));
    }

    // The servers go first, then the connections, then their names in Qt's registry. Terminating
    // has to give 0 for each server, so one that ended badly during the run fails here even if no
    // single test noticed.
    void cleanupTestCase()
    {
        for (auto &[kind, backend] : m_backends) {
            QCOMPARE(backend.server->terminate(), 0);
            // The handle is a temporary that dies with this statement. removeDatabase below needs
            // that: Qt warns and invalidates the queries if a handle to the connection is still
            // alive.
            QSqlDatabase::database(backend.connection).close();
        }
        // Empties the member, so that no entry is left whose connection has been removed. The
        // local map keeps the connection names alive for the loop.
        const auto backends = std::move(m_backends);
        for (const auto &[kind, backend] : backends)
            QSqlDatabase::removeDatabase(backend.connection);
    }

    // Each row is one line as it goes over the socket, without the final line break, which
    // badLines adds. A payload must therefore hold no raw line break itself, or the server would
    // see two lines; the forged log line in the method cases uses the JSON escape instead.
    void badLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        // "error N": a JSON-RPC error N; "text": a result whose text is a refusal, not "OK";
        // "rows N": a result with a packet of N rows; "silence": no answer at all;
        // "batch N": a list of N errors.
        QTest::addColumn<QString>("expect");

        // Not JSON.
        const char *const notJson[] = {
            "hello",
            "{",
            "}",
            "[",
            "]",
            "{\"jsonrpc\":\"2.0\",",
            "nul",
            "tru",
            "\"unterminated",
            "{'jsonrpc':'2.0'}",
            "{\"a\":1,}",
            "{\"a\" 1}",
            "[1,2",
            "{\"jsonrpc\":\"2.0\"}}",
            "{} {}",
            "NaN",
            "Infinity",
            "-",
            "01",
            "-01",
            "1.",
            ".5",
            "1e",
            "+1",
            "[1,2,]",
            "\"\\x41\"",
            "{\"a\":\"\t\"}",
        };
        // -32700 is JSON-RPC's code for a line that is not JSON. Many of these are close to valid
        // and pass in lenient readers: a trailing comma, a leading zero, single quotes, a bare tab
        // inside a string. The text is handed to addRow as an argument, not as the format.
        for (const char *line : notJson)
            QTest::addRow("not json: %s", line) << QByteArray(line) << "error -32700";
        // The length has to be given: without it the QByteArray would end at the first zero byte
        // and the line would be empty, which is a case of its own with another outcome.
        QTest::newRow("not json: NUL bytes") << QByteArray("\0\0\0{}", 5) << "error -32700";
        QTest::newRow("not json: 5000 levels deep")
            << QByteArray(5000, '[') + QByteArray(5000, ']') << "error -32700";
        // Together with the next row this pins the nesting limit: 129 levels are refused as
        // unreadable, 128 are read.
        QTest::newRow("not read: 129 levels deep")
            << QByteArray(129, '[') + QByteArray(129, ']') << "error -32700";
        // The outer list is a batch, and its only element is again a list, not a request. That
        // makes one error in a list, so the line was read as JSON and judged as a request.
        QTest::newRow("128 levels deep: JSON, no request")
            << QByteArray(128, '[') + QByteArray(128, ']') << "batch 1";

        // Not UTF-8, inside a text argument or outside any string.
        const char *const badUtf8[]
            = {"\xc3\x28",         "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf8\x88\x80\x80\x80",
               "\xf4\x90\x80\x80", "\xff\xfe", "\x80"};
        // The bytes are spliced in by raw, since a QString would replace invalid ones before they
        // were sent. The row name shows them in hex because they do not print.
        for (const char *bytes : badUtf8) {
            QTest::addRow("bad utf-8 in a text: %s", QByteArray(bytes).toHex().constData())
                << raw("GetCtrlApurFat",
                       QByteArrayLiteral("[{\"text\":\"0001\"},{\"text\":\"") + bytes + "\"}]")
                << "error -32700";
        }
        // Here the bad byte stands before the object, so a check made only on the contents of
        // strings would miss it.
        QTest::newRow("bad utf-8 outside strings")
            << QByteArray("\xff{\"jsonrpc\":\"2.0\"}") << "error -32700";
        // This line is plain ASCII, so checking its bytes finds nothing. Only decoding the escape
        // shows half a surrogate pair, which is no character.
        QTest::newRow("lone surrogate escape")
            << raw("GetCtrlApurFat", R"([{"text":"0001"},{"text":"\ud800"}])") << "error -32700";

        // Not a JSON-RPC 2.0 request.
        const char *const shapes[] = {
            "42",
            "\"text\"",
            "null",
            "true",
            "{}",
            R"({"jsonrpc":"1.0","id":7,"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat"})",
            R"({"jsonrpc":2.0,"id":7,"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat"})",
            R"({"id":7,"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat","params":[]})",
            R"({"jsonrpc":"2.0","id":7})",
            R"({"jsonrpc":"2.0","id":7,"method":7})",
            R"({"jsonrpc":"2.0","id":7,"method":null})",
            R"({"jsonrpc":"2.0","id":7,"method":{"name":"GetCtrlApurFat"}})",
            R"({"jsonrpc":"2.0","id":7,"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat",)"
            R"("params":"0001"})",
            R"({"jsonrpc":"2.0","id":7,"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat",)"
            R"("params":4})",
            R"({"jsonrpc":"2.0","id":7,"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat",)"
            R"("params":true})",
            R"({"jsonrpc":"2.0","id":{"a":1},"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat"})",
            R"({"jsonrpc":"2.0","id":[7],"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat"})",
            R"({"jsonrpc":"2.0","id":true,"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat"})",
            R"({"jsonrpc":"2.0","id":7,"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat",)"
            R"("params":[],"token":7})",
            "[]",
        };
        // All of these are valid JSON, hence -32600 and not -32700. An empty list counts as one
        // bad request and gets a single error, not an empty list. A scalar as `params` belongs
        // here too, while an object of named arguments is a proper request whose arguments are
        // wrong, and is expected as -32602 further down.
        for (const char *line : shapes)
            QTest::addRow("shape: %s", line) << QByteArray(line) << "error -32600";
        // A batch is answered element by element: none of the three is an object, so the list that
        // comes back has three errors.
        QTest::newRow("batch of three non-requests") << QByteArray("[1,\"x\",null]") << "batch 3";
        // A request without an id is a notification, which JSON-RPC never answers, not even when
        // the method is unknown or arguments are missing. A batch of nothing else gets no answer
        // either, rather than an empty list.
        QTest::newRow("batch of notifications only") << QByteArray(
            R"([{"jsonrpc":"2.0","method":"Zeb08800.rdmCancelApurac.Nada"},)"
            R"({"jsonrpc":"2.0","method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat","params":[]}])")
                                                     << "silence";
        QTest::newRow("notification of an unknown method")
            << QByteArray(R"({"jsonrpc":"2.0","method":"Zeb08800.rdmOutro.X"})") << "silence";
        // With the line break added this is spaces and a carriage return. It is skipped, although
        // strictly it is not JSON.
        QTest::newRow("blank line") << QByteArray("   \r") << "silence";

        // Unknown methods and modules.
        const char *const methods[] = {
            "\"Zeb08800.rdmCancelApurac.Nada\"",
            "\"Zeb08800.rdmOutro.GetCtrlApurFat\"",
            "\"GetCtrlApurFat\"",
            "\".GetCtrlApurFat\"",
            "\"Zeb08800.rdmCancelApurac.\"",
            "\"zeb08800.rdmcancelapurac.getctrlapurfat\"",
            "\"Zeb08800.rdmCancelApurac.GetCtrlApurFat \"",
            "\"Zeb08800.rdmCancelApurac.GetCtrlApurFat.Extra\"",
            "\"Zeb08800.rdmCancelApurac.checkArgs\"",
            "\"Zeb08800.rdmCancelApurac.invoke\"",
            "\"Zeb08800.rdmCancelApurac.moduleName\"",
            "\"Zeb08800.rdmCancelApurac.hasMethod\"",
            "\"Zeb08800.rdmCancelApurac.GetCtrlApurFat\\u0000\"",
            "\"Zeb08800.rdmCancelApurac.GetCtrlApurFat\\nforged log line\"",
            "\"\"",
        };
        // Names are matched whole and exactly: lower case, a trailing space, an extra segment or a
        // null character at the end makes a name as unknown as a wrong one. The doubled
        // backslashes leave an escape in the JSON, so the server itself decodes the null and the
        // line break.
        for (const char *method : methods)
            QTest::addRow("method %s", method) << withMethod(method) << "error -32601";
        // The line is long but under the size limit, so it has to be read in full and fail on the
        // name, not on its length.
        QTest::newRow("method of 200,000 characters")
            << withMethod("\"" + QByteArray(200000, 'x') + "\"") << "error -32601";

        // Wrong argument counts.
        QTest::newRow("VdCtrlApurFat, no argument") << call("VdCtrlApurFat", {}) << "error -32602";
        // The right counts are 3 for VdCtrlApurFat, 2 for GetCtrlApurFat, 6 for GetNotasApur and 8
        // for CancelaApurac. The rows go one below and one above each, and to none at all.
        QTest::newRow("VdCtrlApurFat, 2")
            << call("VdCtrlApurFat", {t(kB1), t(kC1)}) << "error -32602";
        QTest::newRow("VdCtrlApurFat, 4")
            << call("VdCtrlApurFat", {t(kB1), t(kC1), t("1"), t("1")}) << "error -32602";
        QTest::newRow("GetCtrlApurFat, none") << call("GetCtrlApurFat", {}) << "error -32602";
        QTest::newRow("GetCtrlApurFat, 1") << call("GetCtrlApurFat", {t(kB1)}) << "error -32602";
        QTest::newRow("GetCtrlApurFat, 3")
            << call("GetCtrlApurFat", {t(kB1), t(kC1), t(kC1)}) << "error -32602";
        QTest::newRow("GetNotasApur, 5")
            << call("GetNotasApur", {t(kB1), t(kC1), d(kJan1), d(kJan31), r("")}) << "error -32602";
        QTest::newRow("GetNotasApur, 7")
            << call("GetNotasApur",
                    list(t(kB1), t(kC1), d(kJan1), d(kJan31), r(""), r(kT)) + QJsonArray{r(kT)})
            << "error -32602";
        // JSON-RPC lets a request leave `params` out, so this is a valid request with no
        // arguments: -32602, not -32600.
        QTest::newRow("GetNotasApur, params omitted") << QByteArray(
            R"({"jsonrpc":"2.0","id":7,"method":"Zeb08800.rdmCancelApurac.GetNotasApur"})")
                                                      << "error -32602";
        QTest::newRow("CancelaApurac, 7")
            << call("CancelaApurac", {t(kB1), t(kC1), t(kB1), t(kN), d(kFeb1), d(kFeb29), r("")})
            << "error -32602";
        QTest::newRow("CancelaApurac, 9")
            << call("CancelaApurac",
                    cancel(t(kB1), t(kC1), t(kB1), t(kN), d(kFeb1), d(kFeb29),
                           r(fixture::calculation(2)), r(kN))
                        + QJsonArray{r(kN)})
            << "error -32602";
        QTest::newRow("CancelaApurac, none") << call("CancelaApurac", {}) << "error -32602";

        // Wrong argument types.
        const QByteArray typeCases[][2] = {
            {"GetCtrlApurFat", R"(["0001",{"text":"C1"}])"},
            {"GetCtrlApurFat", R"([{"text":"0001"},1])"},
            {"GetCtrlApurFat", R"([{"text":"0001"},null])"},
            {"GetCtrlApurFat", R"([{"text":"0001"},["C1"]])"},
            {"GetCtrlApurFat", R"([{"text":"0001"},{"text":"C1","date":1}])"},
            {"GetCtrlApurFat", R"([{"text":"0001"},{"text":1}])"},
            {"GetCtrlApurFat", R"([{"text":"0001"},{"Text":"C1"}])"},
            {"GetCtrlApurFat", R"([{"text":"0001"},{}])"},
            {"GetCtrlApurFat", R"([{"text":"0001"},{"byref":"C1"}])"},
            {"GetCtrlApurFat", R"([{"text":"0001"},{"date":45292}])"},
            {"GetCtrlApurFat", R"({"CdFilial":{"text":"0001"},"CdCliente":{"text":"C1"}})"},
            {"GetNotasApur",
             R"([{"text":"0001"},{"text":"C1"},{"date":"2024-01-01"},{"date":45322},)"
             R"({"byref":""},{"byref":"T"}])"},
            {"GetNotasApur",
             R"([{"text":"0001"},{"text":"C1"},{"text":"45292"},{"date":45322},{"byref":""},)"
             R"({"byref":"T"}])"},
            {"GetNotasApur",
             R"([{"text":"0001"},{"text":"C1"},{"date":45292},{"date":45322},{"text":""},)"
             R"({"byref":"T"}])"},
            {"GetNotasApur",
             R"([{"text":"0001"},{"text":"C1"},{"date":45292},{"date":45322},{"byref":""},)"
             R"({"byref":null}])"},
            {"GetNotasApur",
             R"([{"text":"0001"},{"text":"C1"},{"date":null},{"date":45322},{"byref":""},)"
             R"({"byref":"T"}])"},
            {"CancelaApurac",
             R"([{"text":"0001"},{"text":"C1"},{"date":1},{"text":"N"},{"date":45323},)"
             R"({"date":45351},{"byref":"0000000002"},{"byref":"N"}])"},
            {"CancelaApurac",
             R"([{"text":"0001"},{"text":"C1"},{"text":"0001"},{"text":"N"},{"date":45323},)"
             R"({"date":45351},{"byref":"0000000002"},{"text":"N"}])"},
            {"VdCtrlApurFat", R"([{"text":"0001"},{"text":"C1"},{"byref":"0000000001"}])"},
            {"VdCtrlApurFat", R"([{"text":"0001"},{"text":"C1"},{"date":1}])"},
        };
        // Every list here has the right number of arguments, so the type is what is left to
        // refuse. The server must not convert: a number in a text, a day number written as text or
        // an ISO date is not accepted as a date or a text. The tag is matched by case, and exactly
        // one is allowed. Tag and parameters go into the row name, since the method alone would
        // not tell the cases apart.
        for (const auto &typeCase : typeCases)
            QTest::addRow("types %s %s", typeCase[0].constData(), typeCase[1].constData())
                << raw(typeCase[0].constData(), typeCase[1]) << "error -32602";

        // Over-long texts, counted in characters.
        QTest::newRow("CdFilial of 5")
            << call("GetCtrlApurFat", {t("00001"), t(kC1)}) << "error -32602";
        // With the next row this shows that the limit counts characters, not bytes. Five of them
        // are refused; four take eight bytes in UTF-8 and still fit, and simply match no branch.
        QTest::newRow("CdFilial of 5 accented")
            << call("GetCtrlApurFat", {t("ããããã"), t(kC1)}) << "error -32602";
        QTest::newRow("CdFilial of 4 accented")
            << call("GetCtrlApurFat", {t("ãããã"), t(kC1)}) << "rows 0";
        QTest::newRow("CdCliente of 22")
            << call("GetCtrlApurFat", {t(kB1), t(QString(22, u'1'))}) << "error -32602";
        // The same limit of 10 is tried on both ways a number can arrive: as a text here and by
        // reference in the next row.
        QTest::newRow("NrApuracao of 11")
            << call("VdCtrlApurFat", {t(kB1), t(kC1), t("00000000001")}) << "error -32602";
        QTest::newRow("NrApuracao by reference of 11") << call(
            "GetNotasApur", list(t(kB1), t(kC1), d(kJan1), d(kJan31), r("00000000001"), r(kN)))
                                                       << "error -32602";
        QTest::newRow("CdCia of 5") << call("CancelaApurac",
                                            cancel(t(kB1), t(kC1), t("00001"), t(kN), d(kFeb1),
                                                   d(kFeb29), r(fixture::calculation(2)), r(kN)))
                                    << "error -32602";
        QTest::newRow("IdNacCia of 2") << call("CancelaApurac",
                                               cancel(t(kB1), t(kC1), t(kB1), t("NN"), d(kFeb1),
                                                      d(kFeb29), r(fixture::calculation(2)), r(kN)))
                                       << "error -32602";
        // The line stays below the size limit for lines, so the limit of the argument has to catch
        // it: -32602 with the connection kept. oversizedFrame sends 1,200,000 characters and gets
        // -32600 and a closed connection instead.
        QTest::newRow("CdCliente of 900,000")
            << call("GetCtrlApurFat", {t(kB1), t(QString(900000, u'x'))}) << "error -32602";
        // Two digits and one pair make 2 + 2 = 4 UTF-16 units, exactly what CdFilial allows. It is
        // accepted and matches no branch.
        QTest::newRow("surrogate pair counts as two")
            << call("GetCtrlApurFat", {t(QStringLiteral("00\U0001F600")), t(kC1)}) << "rows 0";

        // Dates out of range, and periods that end before they start.
        const double badDates[] = {-693594.5, -700000, 2958466, 1e308, -1e308, 1e19};
        // Days from -693593 up to, but not including, 2958466 are valid, as the two rows on valid
        // days show; the finite values here lie outside. 1e19 is also more than a 64-bit integer
        // holds, so the range has to be checked before any conversion to one.
        for (double date : badDates)
            QTest::addRow("date %g", date)
                << call("GetNotasApur", list(t(kB1), t(kC1), d(date), d(kJan31), r(""), r(kT)))
                << "error -32602";
        // Numbers that are JSON but no double holds, or no date is: the date is out of range.
        for (const char *number :
             {"18446744073709551616", "1e400", "-1e400", "-18446744073709551617"}) {
            // Written as text because a double cannot carry them: 1e400 would already be infinity
            // here, which Qt writes as null. The expected -32602 shows that such a number does not
            // make the line unreadable.
            QTest::addRow("date %s", number)
                << raw("GetNotasApur",
                       QByteArrayLiteral(R"([{"text":"0001"},{"text":"C1"},{"date":)") + number
                           + R"(},{"date":45322},{"byref":""},{"byref":"T"}])")
                << "error -32602";
        }
        // The lowest day accepted, up to day 0. No invoice is that old, so the list is empty, but
        // it is a list and not an error.
        QTest::newRow("first valid day")
            << call("GetNotasApur", list(t(kB1), t(kC1), d(-693593), d(0), r(""), r(kT)))
            << "rows 0";
        QTest::newRow("last valid day")
            << call("GetNotasApur",
                    list(t(kB1), t(kC1), d(kFeb29 + 1), d(2958465.99999), r(""), r(kT)))
            << "rows 2"; // calculation 5's March invoices: a period up to 31/12/9999 finds them
        // From 1 February to 31 January. This is an error rather than an empty list, so that a
        // mistyped period is not taken for one without invoices.
        QTest::newRow("start a day after the end")
            << call("GetNotasApur", list(t(kB1), t(kC1), d(kJan31 + 1), d(kJan31), r(""), r(kT)))
            << "error -32602";
        // Calculation 2 would be refused anyway, but with a text. The error code shows that the
        // arguments are judged before the calculation is.
        QTest::newRow("cancel: start after the end")
            << call("CancelaApurac",
                    cancel(t(kB1), t(kC1), t(kB1), t(kN), d(kFeb29), d(kFeb1),
                           r(fixture::calculation(2)), r(kN)))
            << "error -32602";
        // 3e6 lies beyond 2958465, the last valid day. Only the end date is wrong here, so both
        // ends of the period have to be checked.
        QTest::newRow("cancel: date out of range")
            << call("CancelaApurac",
                    cancel(t(kB1), t(kC1), t(kB1), t(kN), d(kFeb1), d(3e6),
                           r(fixture::calculation(2)), r(kN)))
            << "error -32602";

        // "T" and "N" misspelt, or not matching the number.
        const QString misspelt[] = {QStringLiteral("t"),      QStringLiteral("n"),
                                    QStringLiteral("X"),      QString(),
                                    QStringLiteral("TN"),     QStringLiteral(" T"),
                                    QStringLiteral("\u0422"), QStringLiteral("\uFF34"),
                                    QStringLiteral("S")};
        // The letter is compared exactly: no change of case, no trimming, and no letter that
        // merely looks like T, such as the Cyrillic and the full-width one. Listing and cancelling
        // are both tried, as a guess at "all" would do most harm when cancelling.
        for (const QString &all : misspelt) {
            QTest::addRow("IdTodos '%s' listing", qPrintable(all))
                << call("GetNotasApur", list(t(kB1), t(kC1), d(kJan1), d(kJan31), r(""), r(all)))
                << "error -32602";
            QTest::addRow("IdTodos '%s' cancelling", qPrintable(all))
                << call("CancelaApurac",
                        cancel(t(kB1), t(kC1), t(kB1), t(kN), d(kJan1), d(kJan31), r(""), r(all)))
                << "error -32602";
        }
        // A number together with "all" contradicts itself. Refusing it keeps the server from
        // choosing which of the two was meant.
        QTest::newRow("T with a number")
            << call("CancelaApurac",
                    cancel(t(kB1), t(kC1), t(kB1), t(kN), d(kJan1), d(kJan31),
                           r(fixture::calculation(1)), r(kT)))
            << "error -32602";
        // Three spaces count as no number, so a number has to be judged by more than its length.
        QTest::newRow("N without a number")
            << call("CancelaApurac",
                    cancel(t(kB1), t(kC1), t(kB1), t(kN), d(kJan1), d(kJan31),
                           r(QStringLiteral("   ")), r(kN)))
            << "error -32602";

        // SQL in every text argument: as values they match nothing and change nothing. A text
        // with a null character is refused, as no database of the server's holds one.
        const QString fragments[] = {
            QStringLiteral("' OR '1'='1"),
            QStringLiteral("1' OR 1=1 --"),
            QStringLiteral("'--"),
            QStringLiteral("0001'"),
            QStringLiteral("%"),
            QStringLiteral("_"),
            QStringLiteral("*"),
            QStringLiteral("\\'"),
            QStringLiteral("');DROP TABLE X;--"),
            QStringLiteral("'||'"),
            QStringLiteral(":CDFILIAL"),
            QStringLiteral("?"),
            QStringLiteral("\"; --"),
            QStringLiteral("0001\u0000'"),
        };
        // QString::size() counts UTF-16 units, the same measure the server's limits are tested
        // with above.
        const auto fits = [](const QString &text, int size) {
            return text.size() <= size;
        };
        for (const QString &sql : fragments) {
            // qPrintable ends at a null character, which would cut the row's name short, so it is
            // shown as a visible backslash and 0. The value that is sent keeps the real one.
            const QString fragment = QString(sql).replace(QChar(0), QStringLiteral("\\0"));
            // `size` is the limit of the argument under test and `ok` the outcome when the
            // fragment fits it. "0001'" has 5 characters: an error in CdFilial, which takes 4, and
            // an ordinary value in CdCliente, which takes 21. The fragment with a null character
            // is an error whatever the limit.
            const auto outcome = [&](int size, const char *ok) {
                return fits(sql, size) && !sql.contains(QChar(0)) ? QString::fromLatin1(ok)
                                                                  : QStringLiteral("error -32602");
            };
            // Branch 0001 and client C1 have four calculations, so a quote that broke out of the
            // value, or a % taken as a wildcard, would bring rows. Zero rows means the text was
            // compared as it is.
            QTest::addRow("sql in CdFilial of GetCtrlApurFat: %s", qPrintable(fragment))
                << call("GetCtrlApurFat", {t(sql), t(kC1)}) << outcome(4, "rows 0");
            QTest::addRow("sql in CdCliente of GetCtrlApurFat: %s", qPrintable(fragment))
                << call("GetCtrlApurFat", {t(kB1), t(sql)}) << outcome(21, "rows 0");
            QTest::addRow("sql in NrApuracao of VdCtrlApurFat: %s", qPrintable(fragment))
                << call("VdCtrlApurFat", {t(kB1), t(kC1), t(sql)}) << outcome(10, "rows 0");
            QTest::addRow("sql in CdCliente of GetNotasApur: %s", qPrintable(fragment))
                << call("GetNotasApur", list(t(kB1), t(sql), d(kJan1), d(kJan31), r(""), r(kT)))
                << outcome(21, "rows 0");
            QTest::addRow("sql in NrApuracao of GetNotasApur: %s", qPrintable(fragment))
                << call("GetNotasApur", list(t(kB1), t(kC1), d(kJan1), d(kJan31), r(sql), r(kN)))
                << outcome(10, "rows 0");
            // A fragment that fits is expected to get a refusal in words, not an error code: the
            // call itself is valid. That nothing was written is proved by the digest badLines
            // takes afterwards.
            QTest::addRow("sql in CdFilial of CancelaApurac: %s", qPrintable(fragment))
                << call("CancelaApurac",
                        cancel(t(sql), t(kC1), t(kB1), t(kN), d(kJan1), d(kJan31), r(""), r(kT)))
                << outcome(4, "text");
            QTest::addRow("sql in CdCliente of CancelaApurac: %s", qPrintable(fragment))
                << call("CancelaApurac",
                        cancel(t(kB1), t(sql), t(kB1), t(kN), d(kJan1), d(kJan31), r(""), r(kT)))
                << outcome(21, "text");
            // Branch, client and number are real in this row and the next, so the calculation
            // itself must be one that cannot be cancelled. Calculation 2 in February is, whatever
            // the other arguments carry; the January values of the rows above would not give that
            // certainty.
            QTest::addRow("sql in CdCia of CancelaApurac: %s", qPrintable(fragment))
                << call("CancelaApurac",
                        cancel(t(kB1), t(kC1), t(sql), t(kN), d(kFeb1), d(kFeb29),
                               r(fixture::calculation(2)), r(kN)))
                << outcome(4, "text");
            // The limit is 1, so only the single characters such as % and ? reach the
            // cancellation. Longer fragments stop at the length check.
            QTest::addRow("sql in IdNacCia of CancelaApurac: %s", qPrintable(fragment))
                << call("CancelaApurac",
                        cancel(t(kB1), t(kC1), t(kB1), t(sql), d(kFeb1), d(kFeb29),
                               r(fixture::calculation(2)), r(kN)))
                << outcome(1, "text");
            QTest::addRow("sql in NrApuracao of CancelaApurac: %s", qPrintable(fragment))
                << call("CancelaApurac",
                        cancel(t(kB1), t(kC1), t(kB1), t(kN), d(kJan1), d(kJan31), r(sql), r(kN)))
                << outcome(10, "text");
            // No fragment is exactly "T" or "N", so the outcome does not depend on its length.
            QTest::addRow("sql in IdTodos of CancelaApurac: %s", qPrintable(fragment))
                << call("CancelaApurac",
                        cancel(t(kB1), t(kC1), t(kB1), t(kN), d(kJan1), d(kJan31), r(""), r(sql)))
                << QStringLiteral("error -32602");
            // Quotes, backslashes and the null character need escaping to form a JSON string. Qt
            // writes only whole documents here, so the name goes into a list of one and the two
            // brackets are cut off again: mid(1) drops the first, chopped(1) the last.
            QTest::addRow("sql in the method: %s", qPrintable(fragment)) << withMethod(
                QJsonDocument(QJsonArray{QStringLiteral("Zeb08800.rdmCancelApurac.") + sql})
                    .toJson(QJsonDocument::Compact)
                    .mid(1)
                    .chopped(1)) << QStringLiteral("error -32601");
        }
    }

    // Sends one line and judges the answer, then checks three things that hold whatever the line
    // was: the same connection still works, the bystander still works, and the data is as loaded.
    void badLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expect);
        // A connection of its own for each row, so that nothing left unread by one row can be
        // taken for the answer to the next.
        RawClient client;
        QVERIFY(client.connectTo(m_backend->server->port()));
        client.socket().write(line + '\n');
        client.socket().flush();
        QString why;
        if (expect == QLatin1String("silence")) {
            // The next line read must be the good request's answer.
            QVERIFY2(servedWell(client, 99, &why), qPrintable(why));
        } else {
            const QByteArray answerLine = client.readLine(15000);
            QVERIFY2(!answerLine.isEmpty(), "no answer");
            // Qt's reader checks that the server's answer is JSON itself, also when it quotes part
            // of a broken input. Only the first 300 bytes are shown, as an answer may be long.
            const QJsonDocument document = QJsonDocument::fromJson(answerLine);
            QVERIFY2(!document.isNull(), answerLine.left(300).constData());
            const QString shown = QString::fromUtf8(answerLine.left(300));
            if (expect.startsWith(QLatin1String("batch "))) {
                const QJsonArray answers = document.array();
                // mid(6) skips "batch " and leaves the number. A single error object instead of a
                // list gives an empty array here, so it fails this comparison as well.
                QCOMPARE(answers.size(), expect.mid(6).toInt());
                for (const QJsonValue &one : answers)
                    QCOMPARE(one.toObject()
                                 .value(QLatin1String("error"))
                                 .toObject()
                                 .value(QLatin1String("code"))
                                 .toInt(),
                             -32600);
            } else {
                // Members that are missing read as empty objects, so each branch below finds its
                // own part absent when the answer is of another sort, and fails with the text
                // received.
                const QJsonObject answer = document.object();
                const QJsonObject error = answer.value(QLatin1String("error")).toObject();
                const QJsonObject value = answer.value(QLatin1String("result"))
                                              .toObject()
                                              .value(QLatin1String("value"))
                                              .toObject();
                if (expect.startsWith(QLatin1String("error "))) {
                    // "error -32700" leaves -32700 after its first six characters. A result has no
                    // error member, which reads as code 0 and matches none of the expected codes.
                    QVERIFY2(error.value(QLatin1String("code")).toInt() == expect.mid(6).toInt(),
                             qPrintable(shown));
                    // A clear message for a person: Portuguese text, not empty.
                    QVERIFY2(error.value(QLatin1String("message")).toString().size() > 10,
                             qPrintable(shown));
                } else if (expect == QLatin1String("text")) {
                    // A refusal by the application is a normal result, not a JSON-RPC error: its
                    // text gives the reason, and "OK" would mean the cancellation was done.
                    const QString text = value.value(QLatin1String("text")).toString();
                    QVERIFY2(!text.isEmpty() && text != QLatin1String("OK"), qPrintable(shown));
                } else {
                    // Catches a misspelt expectation in the table, which would otherwise be taken
                    // for a number of rows.
                    QVERIFY(expect.startsWith(QLatin1String("rows ")));
                    // Needed for "rows 0": an answer without a packet would also count zero rows
                    // and pass.
                    QVERIFY2(value.contains(QLatin1String("packet")), qPrintable(shown));
                    QCOMPARE(value.value(QLatin1String("packet"))
                                 .toObject()
                                 .value(QLatin1String("rows"))
                                 .toArray()
                                 .size(),
                             expect.mid(5).toInt());
                }
            }
            QVERIFY2(servedWell(client, 99, &why), qPrintable(why));
        }
        QVERIFY2(servedWell(*m_backend->bystander, 98, &why), qPrintable(why));
        // Read through the test's own connection and not through the server, so a wrong answer
        // from the server cannot hide a change.
        QSqlDatabase db = QSqlDatabase::database(m_backend->connection);
        QCOMPARE(serverDigest(db), m_backend->digest);
    }

    // A line over the size limit, with or without its line break: refused, the connection
    // closed, everyone else served.
    void oversizedFrame_data()
    {
        // Without the line break the server never sees an end of line, so it has to refuse on the
        // length received so far instead of waiting for the rest.
        QTest::addColumn<bool>("ended");
        QTest::newRow("line break sent") << true;
        QTest::newRow("no line break") << false;
    }

    void oversizedFrame()
    {
        QFETCH(bool, ended);
        RawClient client;
        QVERIFY(client.connectTo(m_backend->server->port()));
        // Well-formed apart from its length, so nothing else can be the cause of the refusal.
        const QByteArray line
            = raw("GetCtrlApurFat", "[{\"text\":\"" + QByteArray(1200000, 'x') + "\"}]");
        client.socket().write(ended ? line + '\n' : line);
        client.socket().flush();
        const QJsonObject answer = parseAnswer(client.readLine(15000));
        QCOMPARE(
            answer.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(),
            -32600);
        // The sender's connection is gone after the error, so unlike in badLines only the
        // bystander can show that the server still works.
        QVERIFY2(client.closedByServer(10000), "an oversized sender keeps its connection");
        QString why;
        QVERIFY2(servedWell(*m_backend->bystander, 97, &why), qPrintable(why));
        QSqlDatabase db = QSqlDatabase::database(m_backend->connection);
        QCOMPARE(serverDigest(db), m_backend->digest);
    }

    // One byte a second: cut when the line's time is up, while others are served at once.
    void drippingSender()
    {
        if (m_backend->kind != DbKind::SQLite)
            QSKIP("the time limits do not depend on the database");
        // A server of its own with a limit of 3 seconds, on the shared database, which this test
        // only reads.
        AppServer server;
        QString error;
        QVERIFY2(server.start(m_backend->url, {QStringLiteral("--io-timeout"), QStringLiteral("3")},
                              QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));
        RawClient drip, other;
        QVERIFY(drip.connectTo(server.port()));
        QVERIFY(other.connectTo(server.port()));
        const QByteArray text = goodRequest(5);
        QElapsedTimer clock;
        clock.start();
        bool cut = false;
        // A byte arrives about every second, well inside the 3 seconds, so a limit on the pause
        // between bytes would never strike: the limit must cover the whole line. Ten bytes are far
        // from a complete request, so an answer to the dripping client can only be the cut.
        for (int i = 0; i < 10 && !cut; ++i) {
            drip.socket().write(text.mid(i, 1));
            drip.socket().flush();
            QElapsedTimer answered;
            answered.start();
            QString why;
            QVERIFY2(servedWell(other, 100 + i, &why), qPrintable(why));
            QVERIFY2(answered.elapsed() < 1000, "a dripping sender slowed another client down");
            // Waits for the cut during what is left of the second, which also sets the pace: if
            // the other client took 40 ms, this waits up to 960. At least 1 ms keeps the time from
            // reaching zero or below.
            const QByteArray line = drip.readLine(int(qMax<qint64>(1, 1000 - answered.elapsed())));
            if (!line.isEmpty()) {
                QCOMPARE(parseAnswer(line)
                             .value(QLatin1String("error"))
                             .toObject()
                             .value(QLatin1String("code"))
                             .toInt(),
                         -32600);
                cut = true;
            }
        }
        QVERIFY2(cut, "a sender of one byte a second was never cut");
        // Half a second of slack below the limit of 3 seconds allows for the clocks of test and
        // server not starting together.
        QVERIFY2(clock.elapsed() >= 2500, "the sender was cut before its time limit");
        QVERIFY(drip.closedByServer(5000));
        QCOMPARE(server.terminate(), 0);
    }

    // A client that asks for a large list and stops reading: cut once the answer has made no
    // progress for the I/O limit, while another client is served all along.
    void clientThatStopsReading()
    {
        if (m_backend->kind != DbKind::SQLite)
            QSKIP("the time limits do not depend on the database");
        // The 200,000 invoices added here would change the digest the other tests compare with, so
        // the list gets its own database.
        const QString url = m_databases.freshUrl(DbKind::SQLite, QStringLiteral("noreader"));
        {
            // The braces end the life of `db` before removeDatabase, which requires that no handle
            // to the connection is left.
            QSqlDatabase db = zebdb::openOrCreate(url, QStringLiteral("noreader"));
            zebdb::createServerSchema(db, DbKind::SQLite);
            fixture::load(db, DbKind::SQLite);
            fixture::addCalculation(db, DbKind::SQLite, kB1, QStringLiteral("C9"), 9,
                                    QDate(2024, 6, 1), QDate(2024, 6, 30));
            // The dates run from 1 to 28 June, inside both the calculation's period and the period
            // asked for below, 45444 to 45473, which is 1 to 30 June. The list therefore takes
            // them all.
            addBulkInvoices(db, DbKind::SQLite, kB1, QStringLiteral("C9"), fixture::calculation(9),
                            1000000, 200000, QDate(2024, 6, 1));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("noreader"));
        AppServer server;
        QString error;
        QVERIFY2(server.start(url, {QStringLiteral("--io-timeout"), QStringLiteral("2")},
                              QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));

        // A small receive window, so that the server's side fills long before the answer ends.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connecting, because TCP agrees on the window when the connection is made. A
        // plain socket is used since a Qt socket would go on reading into its own buffer whenever
        // events are processed, as QTest::qWait does below.
        const int window = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QVERIFY(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        const QByteArray request
            = call("GetNotasApur",
                   list(t(kB1), t(QStringLiteral("C9")), d(45444), d(45473), r(""), r(kT)))
            + '\n';
        // The request is small enough to go out in one call. MSG_NOSIGNAL turns a broken
        // connection into an error instead of a signal that ends the test.
        QVERIFY(::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL)
                == ssize_t(request.size()));

        QElapsedTimer clock;
        clock.start();
        RawClient other;
        QVERIFY(other.connectTo(server.port()));
        QString why;
        bool cut = false;
        // Nothing reads from `fd` in this loop, which is what makes the client stop. Every 200 ms
        // the other client must be served, for at most 30 seconds.
        for (int i = 0; !cut && clock.elapsed() < 30000; ++i) {
            QVERIFY2(servedWell(other, 200 + i, &why), qPrintable(why));
            QTest::qWait(200);
            // The cut cannot be seen on the socket without reading from it, so the server's log
            // tells. The test depends on this wording: a changed message would look like a client
            // that was never cut.
            cut = server.output().contains("o cliente não recebe a resposta");
        }
        QVERIFY2(cut, "a client that stopped reading was never cut");
        QVERIFY2(clock.elapsed() >= 2000, "cut before the I/O limit");
        // What the server had sent, then the end, well short of the whole answer.
        qint64 received = 0;
        bool ended = false;
        char buffer[65536];
        // What was in the buffers when the server gave up can still be read, so the socket has to
        // be emptied before its end appears. The same clock goes on, which leaves at least ten
        // seconds for this.
        while (!ended && clock.elapsed() < 40000) {
            pollfd ready = {fd, POLLIN, 0};
            if (::poll(&ready, 1, 1000) <= 0)
                continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            // 0 is an orderly end and -1 a reset; either way the connection is over, and only
            // positive counts are added up.
            ended = got <= 0;
            received += qMax<ssize_t>(got, 0);
        }
        ::close(fd);
        QVERIFY(ended);
        // 40 bytes for each of the 200,000 invoices make 8,000,000. Receiving fewer shows that the
        // answer was broken off rather than delivered late.
        QVERIFY2(received < 200000 * 40, qPrintable(QString::number(received)));
        QCOMPARE(server.terminate(), 0);
    }

    // Connections that never send a valid request (nothing, a line that is not JSON, a method
    // the server lacks) hold their slots only up to the I/O limit: then they are closed, and
    // others get in. The one that sent a valid request first, as the screen does, is kept
    // while it is idle: the idle limit is half an hour.
    void connectionsWithoutValidRequest()
    {
        if (m_backend->kind != DbKind::SQLite)
            QSKIP("the connection limits do not depend on the database");
        AppServer server;
        QString error;
        // Both limits are set to 60: one address gets a quarter of the slots by default, 15 here,
        // and this test has to fill all of them from the loopback address.
        QVERIFY2(
            server.start(m_backend->url,
                         {QStringLiteral("--max-connections"), QStringLiteral("60"),
                          QStringLiteral("--max-connections-per-address"), QStringLiteral("60"),
                          QStringLiteral("--io-timeout"), QStringLiteral("2")},
                         QProcessEnvironment::systemEnvironment(), &error),
            qPrintable(error));
        // The 60th slot. Its valid request comes first and takes it out of the I/O limit, which
        // the end of the test relies on.
        RawClient screen;
        QVERIFY(screen.connectTo(server.port()));
        QString why;
        QVERIFY2(servedWell(screen, 1, &why), qPrintable(why));

        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<RawClient>> others;
        // By remainder of i: 0 sends nothing, 1 sends a line that is not JSON, 2 asks for an
        // unknown method. That is 20, 20 and 19 connections, and with the screen all 60 slots are
        // taken.
        for (int i = 0; i < 59; ++i) {
            others.push_back(std::make_unique<RawClient>());
            QVERIFY(others.back()->connectTo(server.port()));
            if (i % 3 == 1)
                others.back()->socket().write("hello\n");
            else if (i % 3 == 2)
                others.back()->socket().write(withMethod("\"Zeb08800.rdmCancelApurac.Nada\"")
                                              + '\n');
            others.back()->socket().flush();
        }
        // Waiting for these answers makes sure the server has dealt with those connections before
        // the extra one comes. Being answered with an error does not count as a valid request:
        // they are closed below like the silent ones.
        for (int i = 0; i < 59; ++i) {
            if (i % 3 == 0)
                continue;
            const QJsonObject answer = parseAnswer(others[std::size_t(i)]->readLine(5000));
            QCOMPARE(answer.value(QLatin1String("error"))
                         .toObject()
                         .value(QLatin1String("code"))
                         .toInt(),
                     i % 3 == 1 ? -32700 : -32601);
        }
        // The 61st connection is told why without having sent a line. This has to happen before
        // the 2 seconds are over, since the slots are free again after that.
        RawClient extra;
        QVERIFY(extra.connectTo(server.port()));
        const QJsonObject refusal = parseAnswer(extra.readLine(5000));
        QCOMPARE(
            refusal.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(),
            -32000);
        QVERIFY(extra.closedByServer(5000));
        for (auto &client : others)
            QVERIFY2(client->closedByServer(8000), "a connection without a valid request stays");
        // The clock started before the first of them connected and is read after the last has
        // closed.
        QVERIFY2(clock.elapsed() >= 2000, "connections were closed before the I/O limit");

        // A new client gets one of the freed slots, and the screen, idle for longer than the I/O
        // limit by now, is still served.
        RawClient later;
        QVERIFY(later.connectTo(server.port()));
        QVERIFY2(servedWell(later, 2, &why), qPrintable(why));
        QVERIFY2(servedWell(screen, 3, &why), qPrintable(why));
        QCOMPARE(server.terminate(), 0);
    }

    // One address takes at most its share of the slots, a quarter of them by default, and the
    // loopback address is no exception. A further connection from it is refused with -32000
    // and closed; another address still gets in; a slot given back is taken again.
    void shareOfOneAddress_data()
    {
        // `arguments` go to the server's command line as they stand. The empty list therefore
        // tests the built-in numbers themselves: 256 slots and a quarter of them.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("share");
        QTest::newRow("default: 64 of 256") << QStringList{} << 64;
        QTest::newRow("a quarter of 20") << QStringList{"--max-connections", "20"} << 5;
        QTest::newRow("set to 3") << QStringList{"--max-connections-per-address", "3"} << 3;
    }

    void shareOfOneAddress()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, share);
        if (m_backend->kind != DbKind::SQLite)
            QSKIP("the connection limits do not depend on the database");
        AppServer server;
        QString error;
        QVERIFY2(server.start(m_backend->url, arguments, QProcessEnvironment::systemEnvironment(),
                              &error),
                 qPrintable(error));
        QString why;
        std::vector<std::unique_ptr<RawClient>> clients;
        // All connect first and are served afterwards, so that they hold their slots together.
        for (int i = 0; i < share; ++i) {
            clients.push_back(std::make_unique<RawClient>());
            QVERIFY(clients.back()->connectTo(server.port()));
        }
        // A connection can be established by the system before the server has accepted it. Only an
        // answer proves that it got a slot.
        for (int i = 0; i < share; ++i)
            QVERIFY2(servedWell(*clients[std::size_t(i)], 10 + i, &why), qPrintable(why));

        RawClient extra;
        QVERIFY(extra.connectTo(server.port()));
        const QJsonObject refusal = parseAnswer(extra.readLine(5000));
        const QJsonObject refused = refusal.value(QLatin1String("error")).toObject();
        QCOMPARE(refused.value(QLatin1String("code")).toInt(), -32000);
        // The code is the same when the whole server is full, so the message has to name the
        // address for the right limit to be recognised.
        QVERIFY2(
            refused.value(QLatin1String("message")).toString().contains(QStringLiteral("endereço")),
            qPrintable(refused.value(QLatin1String("message")).toString()));
        QVERIFY(extra.closedByServer(5000));

        RawClient elsewhere;
        // The whole 127 network is loopback on Linux, so a second address needs no setup. It has
        // to be bound before connecting, or the system would choose 127.0.0.1.
        QVERIFY(elsewhere.socket().bind(QHostAddress(QStringLiteral("127.0.0.2"))));
        QVERIFY(elsewhere.connectTo(server.port()));
        QVERIFY2(servedWell(elsewhere, 2, &why), qPrintable(why));

        clients.front()->socket().disconnectFromHost();
        clients.erase(clients.begin());
        bool servedAgain = false;
        // The server learns of the closed connection in its own time, so the first tries may still
        // be refused; servedWell then returns false. Up to 50 tries with 100 ms between them allow
        // about five seconds.
        for (int attempt = 0; attempt < 50 && !servedAgain; ++attempt) {
            RawClient again;
            QVERIFY(again.connectTo(server.port()));
            servedAgain = servedWell(again, 3, &why);
            if (!servedAgain)
                QTest::qWait(100);
            else
                clients.push_back(std::make_unique<RawClient>()); // keep the count as it was
        }
        QVERIFY2(servedAgain, "a slot given back was never taken again");
        QCOMPARE(server.terminate(), 0);
    }

    // An id comes back as its exact JSON text, whatever number it is, on a result and on an
    // error; a number out of a double's range as a date is a date out of range.
    void idsComeBackAsSent_data()
    {
        // `id` is JSON text and not a value, because a parsed number could no longer show how it
        // was written. The test puts it in front of `rest`, which therefore starts after the comma
        // and brings the closing brace.
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QByteArray>("rest"); // the request after its id
        QTest::addColumn<int>("code"); // 0: a result
        const QByteArray good = "\"jsonrpc\":\"2.0\",\"method\":\"Zeb08800.rdmCancelApurac."
                                "GetCtrlApurFat\",\"params\":"
            + QByteArray(R"([{"text":"0001"},{"text":"C1"}]})");
        const QByteArray farDate = "\"jsonrpc\":\"2.0\",\"method\":\"Zeb08800.rdmCancelApurac."
                                   "GetNotasApur\",\"params\":"
            + QByteArray(R"([{"text":"0001"},{"text":"C1"},{"date":1e400},{"date":45322},)"
                         R"({"byref":""},{"byref":"T"}]})");
        // Numbers that change when they go through a double and back: 1E+3 would return as 1000,
        // 0.10 as 0.1, and the long ones would lose digits. The texts hold escapes that must not
        // be decoded, and brackets and commas that do not end the id. A null id is still an id, so
        // the request is answered.
        const char *const ids[] = {"-0",
                                   "1e3",
                                   "1E+3",
                                   "0.10",
                                   "-1.5e-3",
                                   "18446744073709551616",
                                   "-18446744073709551617",
                                   "123456789012345678901234567890",
                                   "1e400",
                                   "-1e400",
                                   "\"vd-9\"",
                                   "\"\\u0041\\n\"",
                                   "\"a, b: [c]}\"",
                                   "null"};
        // The same id is tried on a result and on an error, since both have to carry it unchanged.
        for (const char *id : ids) {
            QTest::addRow("result, id %s", id) << QByteArray(id) << good << 0;
            QTest::addRow("far date, id %s", id) << QByteArray(id) << farDate << -32602;
        }
        // Refused as a request, since the version is missing, but the line is JSON, so its id is
        // known and returned.
        QTest::newRow("no version, id 1e400")
            << QByteArray("1e400") << QByteArray("\"method\":\"M.x\"}") << -32600;
        // Not a JSON number: the whole line is not JSON, and no id is known.
        QTest::newRow("not json, id 007") << QByteArray("007") << good << -32700;
    }

    void idsComeBackAsSent()
    {
        QFETCH(QByteArray, id);
        QFETCH(QByteArray, rest);
        QFETCH(int, code);
        RawClient client;
        QVERIFY(client.connectTo(m_backend->server->port()));
        const QByteArray answer = client.exchange("{\"id\":" + id + "," + rest, 15000);
        // Compared byte by byte, which also fixes the order of the members and leaves no room for
        // spaces. Only a line that is not JSON gets null, as its id could not be read.
        const QByteArray start
            = "{\"jsonrpc\":\"2.0\",\"id\":" + (code == -32700 ? QByteArray("null") : id) + ",";
        QVERIFY2(answer.startsWith(start), answer.left(200).constData());
        // Qt's reader gives up on numbers beyond a double: read what follows the id alone.
        const QJsonObject after = QJsonDocument::fromJson("{" + answer.mid(start.size())).object();
        // 4 is the number of active calculations in the fixture, as in servedWell: a strange id
        // must not change the result itself.
        if (code == 0) {
            QCOMPARE(after.value(QLatin1String("result"))
                         .toObject()
                         .value(QLatin1String("value"))
                         .toObject()
                         .value(QLatin1String("packet"))
                         .toObject()
                         .value(QLatin1String("rows"))
                         .toArray()
                         .size(),
                     4);
        } else {
            QCOMPARE(
                after.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(),
                code);
        }
        QString why;
        QVERIFY2(servedWell(client, 99, &why), qPrintable(why));
    }
};

// Runs without a display, but with the application object and event loop that Qt's sockets and
// processes need.
QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
