// The application server's security settings, checked on the running program: it listens on
// loopback unless told otherwise, every request must carry the token when one is set, neither
// the token (right or wrong) nor the database password reaches its log, output or command line,
// texts travel into SQL as bound values, and a cancellation touches only the invoices of the
// branch, client and calculation it names.
#include "appserver.h"
#include "db/schema.h"
#include "db/schema_server.h"
#include "enginefixture.h"
#include "reliabilityserver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace reliability;

namespace {

// The branch and client whose rows most tests ask for. Both the read request and the cancellation
// rows below depend on what the shared fixture stores for this pair.
const QString kB1 = QStringLiteral("0001");
const QString kC1 = QStringLiteral("C1");
// Needs lower-case letters and more than ten characters: the rows that send it in upper case or
// cut to its first ten characters would otherwise send the right token.
const QString kToken = QStringLiteral("tok-4b9e0d7c31a2f865-segredo");
const QString kWrongToken = QStringLiteral("tok-0000-outro-segredo-99");
// Day numbers for the first and last day of the period: 45322 - 45292 = 30, so the two ends
// together cover 31 days.
constexpr double kJan1 = 45292, kJan31 = 45322;

// Rebuilds the request with a top-level "token" member. Undefined leaves the member out, while
// Null writes an explicit null, so the two make different requests. The input must be a single
// JSON object: an array or broken JSON would parse to an empty object and lose the method and its
// arguments.
QByteArray withToken(const QByteArray &request, const QJsonValue &token)
{
    QJsonObject object = QJsonDocument::fromJson(request).object();
    if (!token.isUndefined())
        object.insert(QStringLiteral("token"), token);
    // Compact output holds no line breaks, so a request stays on one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The id tells requests apart where a test sends several: 1 by default, 2 for the second item of
// the batch, 3 for the follow-up on a served connection.
QByteArray goodRequest(int id = 1)
{
    return requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1)}, id);
}

// An answer without an error gives 0, because a missing member reads as an empty object and then
// as the default integer. A served answer therefore cannot pass for -32001.
int codeOf(const QJsonObject &answer)
{
    return answer.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt();
}

// True only for an answer with exactly the four rows the shared fixture holds for this branch and
// client. A missing level on the way down reads as empty, so an error answer counts 0 rows and
// gives false instead of failing. Adding matching rows to the fixture means changing the 4.
bool served(const QJsonObject &answer)
{
    return answer.value(QLatin1String("result"))
               .toObject()
               .value(QLatin1String("value"))
               .toObject()
               .value(QLatin1String("packet"))
               .toObject()
               .value(QLatin1String("rows"))
               .toArray()
               .size()
        == 4;
}

// The arguments go by position, so their order must stay as the method expects. Callers pass
// either a number with "N" for one calculation, or an empty number with "T" for every one in the
// period.
QByteArray cancelRequest(const QString &branch, const QString &client, const QString &cia,
                         const QString &nac, const QString &number, const QString &all)
{
    return requestFor(QStringLiteral("CancelaApurac"),
                      {textArg(branch), textArg(client), textArg(cia), textArg(nac), dateArg(kJan1),
                       dateArg(kJan31), refArg(number), refArg(all)});
}

} // namespace

// Each test that gets a server running builds its own database, starts its own server process,
// talks to it over a raw connection and ends it, so no test sees another's rows or log. What they
// share is the temporary directory with the token files and the object that hands out database
// addresses. Checks on the output or the stored rows come after the server has ended.
class TestSecurity : public QObject
{
    Q_OBJECT

private:
    TestDatabases m_databases;
    // Holds the token files and is deleted together with the test object.
    QTemporaryDir m_dir;

    // A fresh database with the server's tables and the shared rows.
    QString freshDatabase(DbKind kind, const QString &tag)
    {
        // The tag serves twice: it is passed along when the address is made, and it names the Qt
        // connection that is opened and removed here.
        const QString url = m_databases.freshUrl(kind, tag);
        {
            // The handle lives in its own block because Qt wants no QSqlDatabase copy alive when
            // removeDatabase is called; without the block it would warn that the connection is
            // still in use.
            QSqlDatabase db = zebdb::openOrCreate(url, tag);
            zebdb::createServerSchema(db, kind);
            fixture::load(db, kind);
            db.close();
        }
        QSqlDatabase::removeDatabase(tag);
        return url;
    }

    // The environment for a server that asks for kToken. The token travels by file, so neither the
    // command line nor the environment itself carries it.
    QProcessEnvironment tokenEnvironment()
    {
        const QString path = m_dir.filePath(QStringLiteral("token"));
        QFile file(path);
        // Written on the first call and reused afterwards, since every row of the token tests asks
        // for the same file.
        if (!file.exists()) {
            file.open(QIODevice::WriteOnly);
            // The file ends in a newline but the requests carry the token without one, so the row
            // "right" passes only if the server drops the line end when reading.
            file.write(kToken.toUtf8() + '\n');
            file.close();
            // Owner-only access is a condition for starting: openTokenFileRefused shows that a
            // file others can read stops the server.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A token variable inherited from the shell that runs the tests would be a second source
        // beside the file.
        environment.remove(QStringLiteral("ZEB_APPSERVER_TOKEN"));
        environment.insert(QStringLiteral("ZEB_APPSERVER_TOKEN_FILE"), path);
        return environment;
    }

private Q_SLOTS:
    void listensOnLoopbackOnly()
    {
        AppServer server;
        QString error;
        QVERIFY2(server.start(freshDatabase(DbKind::SQLite, QStringLiteral("loopback")), {},
                              QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));
        QVERIFY2(server.listenAddress().startsWith(QLatin1String("127.0.0.1:")),
                 server.output().constData());
        RawClient local;
        QVERIFY(local.connectTo(server.port()));
        // A good answer here first proves that the server is up, so the failed connection below is
        // due to the address and not to a dead server.
        QVERIFY(served(parseAnswer(local.exchange(goodRequest()))));
        // Another address of the loopback range: refused unless the server listens on every
        // address.
        QTcpSocket other;
        other.connectToHost(QStringLiteral("127.0.0.2"), server.port());
        QVERIFY2(!other.waitForConnected(3000), "the server answers on 127.0.0.2 too");
        QCOMPARE(server.terminate(), 0);
    }

    void tokenOnEveryRequest_data()
    {
        // The lines of a row go over one connection in order, and only the answer to the last one
        // is judged.
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QString>("expect"); // "refused" (-32001, closed), "served"
        const QByteArray good = goodRequest();
        QTest::newRow("right") << QByteArrayList{withToken(good, kToken)} << "served";
        QTest::newRow("missing") << QByteArrayList{withToken(good, QJsonValue::Undefined)}
                                 << "refused";
        QTest::newRow("wrong") << QByteArrayList{withToken(good, kWrongToken)} << "refused";
        QTest::newRow("empty") << QByteArrayList{withToken(good, QString())} << "refused";
        // The comparison must be exact: the server may trim the file's line end, but not the token
        // a client sends.
        QTest::newRow("with a blank after")
            << QByteArrayList{withToken(good, kToken + u' ')} << "refused";
        QTest::newRow("in upper case")
            << QByteArrayList{withToken(good, kToken.toUpper())} << "refused";
        QTest::newRow("a prefix") << QByteArrayList{withToken(good, kToken.left(10))} << "refused";
        // A token of the wrong type is a wrong token.
        QTest::newRow("a number") << QByteArrayList{withToken(good, 42)} << "refused";
        QTest::newRow("an object")
            << QByteArrayList{withToken(good, QJsonObject{{"t", kToken}})} << "refused";
        QTest::newRow("a list") << QByteArrayList{withToken(good, QJsonArray{kToken})} << "refused";
        QTest::newRow("null") << QByteArrayList{withToken(good, QJsonValue::Null)} << "refused";
        QTest::newRow("true") << QByteArrayList{withToken(good, true)} << "refused";
        // With the next row but one, this shows that a right token does not open the connection
        // for later requests: each request is checked for itself.
        QTest::newRow("a number after a right one")
            << QByteArrayList{withToken(good, kToken), withToken(good, 7)} << "refused";
        // The right token as a third argument of the method does not count; it has to be the
        // request's own "token" member.
        QTest::newRow("inside the arguments") << QByteArrayList{requestFor(
            QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1), textArg(kToken)})}
                                              << "refused";
        QTest::newRow("right once, then missing")
            << QByteArrayList{withToken(good, kToken), good} << "refused";
        // The batch is joined by hand because withToken handles a single object. The item with the
        // token comes first and the one without comes second, an order the checks on the answer
        // rely on.
        QTest::newRow("batch: one item without")
            << QByteArrayList{"[" + withToken(good, kToken) + "," + goodRequest(2) + "]"}
            << "refused";
    }

    void tokenOnEveryRequest()
    {
        QFETCH(QByteArrayList, lines);
        QFETCH(QString, expect);
        AppServer server;
        QString error;
        QVERIFY2(server.start(freshDatabase(DbKind::SQLite, QStringLiteral("token")), {},
                              tokenEnvironment(), &error),
                 qPrintable(error));
        RawClient client;
        QVERIFY(client.connectTo(server.port()));
        QByteArray last;
        // Each answer replaces the one before, so a refusal that came too early would show up as a
        // missing answer to the last line.
        for (const QByteArray &line : lines)
            last = client.exchange(line);
        const QJsonDocument answer = QJsonDocument::fromJson(last);
        if (expect == QLatin1String("served")) {
            QVERIFY2(served(answer.object()), last.constData());
            // A second request on the same connection shows that being served leaves it open, in
            // contrast to a refusal.
            QVERIFY(served(parseAnswer(client.exchange(withToken(goodRequest(3), kToken)))));
        } else {
            // A batch is answered with an array. Its bad item is the second of two, so the refusal
            // is the last element; a single request is answered with the object itself.
            const QJsonObject refusal
                = answer.isArray() ? answer.array().last().toObject() : answer.object();
            QVERIFY2(codeOf(refusal) == -32001, last.constData());
            QVERIFY2(client.closedByServer(5000), "a refused client keeps its connection");
            if (answer.isArray()) // the item that carried the token was answered
                QVERIFY(served(answer.array().first().toObject()));
        }
        // Exit code 0 shows that the refusals did not bring the server down.
        QCOMPARE(server.terminate(), 0);
    }

    // Neither token, nor the database password (Firebird, PostgreSQL), in the server's log,
    // output or command line, whatever the clients send.
    void secretsNeverShown_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("sqlite") << int(DbKind::SQLite);
        QTest::newRow("firebird") << int(DbKind::Firebird);
        QTest::newRow("postgresql") << int(DbKind::PostgreSQL);
    }

    void secretsNeverShown()
    {
        QFETCH(int, kind);
        const QString reason = skipReason(DbKind(kind));
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        // The wrong token counts as a secret too, since a mistyped token can be close to the real
        // one.
        QStringList secrets{kToken, kWrongToken};
        if (DbKind(kind) != DbKind::SQLite) {
            QString password, error;
            QVERIFY2(readDbPassword(&password, &error), qPrintable(error));
            // An empty password would be found in every text, because contains is true for an
            // empty string, and a very short one could turn up in the log by chance.
            QVERIFY(password.size() >= 8);
            secrets << password;
        }
        AppServer server;
        QString error;
        QVERIFY2(server.start(freshDatabase(DbKind(kind), QStringLiteral("secrets")), {},
                              tokenEnvironment(), &error),
                 qPrintable(error));
        // The kernel offers the command line under /proc only while the process exists, so it is
        // read before terminate.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(server.pid()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray commandLine = cmdline.readAll();

        // One request for each way through the server: a read, a cancellation that succeeds, an
        // unknown method, a method name of another form without parameters, and a refused token.
        // Each could write different text to the log.
        const QByteArrayList lines = {
            withToken(goodRequest(), kToken),
            withToken(
                cancelRequest(kB1, kC1, kB1, QStringLiteral("N"), QString(), QStringLiteral("T")),
                kToken),
            withToken(requestFor(QStringLiteral("Nada"), {}), kToken),
            withToken(QByteArray(R"({"jsonrpc":"2.0","id":5,"method":"Zeb08800.x"})"), kToken),
            withToken(goodRequest(), kWrongToken),
        };
        // A new connection for each line, so that how one request ends has no effect on the next.
        for (const QByteArray &line : lines) {
            RawClient client;
            QVERIFY(client.connectTo(server.port()));
            QVERIFY(!client.exchange(line).isEmpty());
        }
        QCOMPARE(server.terminate(), 0);
        const QByteArray shown = server.output();
        // Guards the checks below: with an empty output they would all pass without proving
        // anything. The text comes from the cancellation, the second request in the list.
        QVERIFY2(shown.contains("CancelaApurac ok"), "the log does not show the requests");
        for (const QString &secret : std::as_const(secrets)) {
            QVERIFY2(!shown.contains(secret.toUtf8()), "a secret reached the log");
            QVERIFY2(!commandLine.contains(secret.toUtf8()), "a secret is on the command line");
        }
    }

    // A token file others may read is refused, and the refusal does not show the token.
    void openTokenFileRefused()
    {
        // A file name of its own, so the loose permissions do not touch the file tokenEnvironment
        // reuses.
        const QString path = m_dir.filePath(QStringLiteral("open-token"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kToken.toUtf8());
        file.close();
        // Gives mode 604: read and write for the owner, nothing for the group, read for others.
        // That last bit alone must be enough for a refusal.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                    | QFileDevice::ReadOther));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZEB_APPSERVER_TOKEN_FILE"), path);
        AppServer server;
        QVERIFY(!server.start(freshDatabase(DbKind::SQLite, QStringLiteral("opentoken")), {},
                              environment));
        // The advice in the message shows that the start failed over the permissions and not for
        // some other reason.
        QVERIFY2(server.output().contains("chmod 600"), server.output().constData());
        QVERIFY(!server.output().contains(kToken.toUtf8()));
    }

    // A token variable set but empty would start a server that asks for no token: it refuses
    // to start, and says why.
    void emptyTokenVariableRefused_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << QStringLiteral("  \t ");
    }

    void emptyTokenVariableRefused()
    {
        QFETCH(QString, token);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without this, an inherited token file could supply a token and the empty variable would
        // not be what is tested.
        environment.remove(QStringLiteral("ZEB_APPSERVER_TOKEN_FILE"));
        environment.insert(QStringLiteral("ZEB_APPSERVER_TOKEN"), token);
        AppServer server;
        QVERIFY2(!server.start(freshDatabase(DbKind::SQLite, QStringLiteral("emptytoken")), {},
                               environment),
                 "a server started with an empty token");
        // A failed start could also mean a server that hangs. The exit code shows that the process
        // ended by itself, with 2.
        QCOMPARE(server.waitForExit(5000), 2);
        QVERIFY2(server.log().contains(QLatin1String("ZEB_APPSERVER_TOKEN"))
                     && server.log().contains(QLatin1String("vazia")),
                 qPrintable(server.log()));
    }

    // A password written into the database URL, where it would show in the process list: the
    // server refuses to start and does not repeat it.
    void passwordInUrlRefused()
    {
        const QString secret = QStringLiteral("pw-na-url-7f3a91");
        AppServer server;
        QVERIFY(
            !server.start(QStringLiteral("firebird://SYSDBA:%1@127.0.0.1:1/tmp/x.fdb").arg(secret),
                          {}, QProcessEnvironment::systemEnvironment()));
        // Nothing is expected to listen on port 1, so the start would fail anyway. Naming the
        // variable to use instead proves that the password in the address was the reason.
        QVERIFY2(server.output().contains("ZEB_DB_PASSWORD"), server.output().constData());
        QVERIFY2(!server.output().contains(secret.toUtf8()), server.output().constData());
    }

    // Quotes and SQL in texts the server writes (the audit's company and nationality) are
    // stored exactly as sent.
    void textsBoundAsValues()
    {
        const QString url = freshDatabase(DbKind::SQLite, QStringLiteral("bound"));
        AppServer server;
        QString error;
        QVERIFY2(server.start(url, {}, QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));
        RawClient client;
        QVERIFY(client.connectTo(server.port()));
        // Pasted between quotes in a statement, the company text would give ''||'', valid SQL that
        // stores an empty text without any error, while the single quote of the nationality would
        // break the statement. Bound values keep both as they are.
        const QJsonObject answer = parseAnswer(
            client.exchange(cancelRequest(kB1, kC1, QStringLiteral("'||'"), QStringLiteral("'"),
                                          fixture::calculation(1), QStringLiteral("N"))));
        QCOMPARE(answer.value(QLatin1String("result"))
                     .toObject()
                     .value(QLatin1String("value"))
                     .toObject()
                     .value(QLatin1String("text"))
                     .toString(),
                 QStringLiteral("OK"));
        QCOMPARE(server.terminate(), 0);
        {
            // The company, the separator and the nationality join to '||'|' in the result. The
            // list has one element, so the cancellation must also have left exactly one audit row.
            QSqlDatabase db = openDatabase(url, QStringLiteral("bound-check"));
            QCOMPARE(fixture::column(
                         db, QStringLiteral("SELECT CDCIA || '|' || IDNACCIA FROM CANCAPURAC")),
                     QStringList{QStringLiteral("'||'|'")});
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bound-check"));
    }

    // A cancellation deletes the invoices of its branch, client and calculation and nothing
    // else, even where numbers repeat across branches, clients and calculations.
    void cancelsOnlyWhatItNames_data()
    {
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("number");
        // Listed in ascending order, because the list is compared directly with a query that
        // sorts.
        QTest::addColumn<QStringList>("deleted"); // branch|invoice
        // An empty number stands for all calculations of the period; the test turns it into the
        // "T" argument.
        const QString one = fixture::calculation(1), none;
        const auto rows = [](std::initializer_list<const char *> list) {
            QStringList out;
            for (const char *row : list)
                out << QString::fromLatin1(row);
            return out;
        };
        QTest::newRow("one calculation")
            << kB1 << kC1 << one << rows({"0001|0000000101", "0001|0000000102", "0001|0000000103"});
        QTest::newRow("all of the period")
            << kB1 << kC1 << none
            << rows({"0001|0000000101", "0001|0000000102", "0001|0000000103"});
        // Calculation 1 exists for C1, for C2 and again in branch 0002. A delete that left out the
        // client or the branch would take rows from this row's neighbours.
        QTest::newRow("the same number, another client")
            << kB1 << QStringLiteral("C2") << one << rows({"0001|0000000601"});
        QTest::newRow("the same number, another branch")
            << QStringLiteral("0002") << kC1 << one << rows({"0002|0000000101"});
        // This row and the two after it expect nothing deleted, which also means the answer must
        // not be "OK".
        QTest::newRow("a cancelled calculation")
            << kB1 << kC1 << fixture::calculation(3) << QStringList{};
        QTest::newRow("a client of no calculation")
            << kB1 << QStringLiteral("C3") << none << QStringList{};
        QTest::newRow("a branch of no calculation")
            << QStringLiteral("0003") << kC1 << one << QStringList{};
    }

    void cancelsOnlyWhatItNames()
    {
        QFETCH(QString, branch);
        QFETCH(QString, client);
        QFETCH(QString, number);
        QFETCH(QStringList, deleted);
        const QString url = freshDatabase(DbKind::SQLite, QStringLiteral("own"));
        const QString all
            = QStringLiteral("SELECT CDFILIAL || '|' || NRLANCTONF FROM NOTAAPURADA ORDER BY 1");
        // Taken before the server starts and with the connection closed again, so the list shows
        // the untouched fixture and the test holds no connection while the server writes.
        QStringList before;
        {
            QSqlDatabase db = openDatabase(url, QStringLiteral("own-check"));
            before = fixture::column(db, all);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("own-check"));

        AppServer server;
        QString error;
        QVERIFY2(server.start(url, {}, QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));
        RawClient raw;
        QVERIFY(raw.connectTo(server.port()));
        const QJsonObject answer = parseAnswer(raw.exchange(
            cancelRequest(branch, client, kB1, QStringLiteral("N"), number,
                          number.isEmpty() ? QStringLiteral("T") : QStringLiteral("N"))));
        const QString text = answer.value(QLatin1String("result"))
                                 .toObject()
                                 .value(QLatin1String("value"))
                                 .toObject()
                                 .value(QLatin1String("text"))
                                 .toString();
        // Holds in both directions: "OK" exactly when the row expects deleted invoices, another
        // text when it expects none.
        QCOMPARE(text == QLatin1String("OK"), !deleted.isEmpty());
        QCOMPARE(server.terminate(), 0);

        // What must remain is the earlier list less one entry for each deleted invoice. Removing
        // entries keeps the sort order, so it can be compared with the same query again.
        QStringList expected = before;
        for (const QString &row : std::as_const(deleted))
            expected.removeOne(row);
        {
            QSqlDatabase db = openDatabase(url, QStringLiteral("own-check"));
            QCOMPARE(fixture::column(db, all), expected);
            // The deleted invoices must turn up in this second table, and no others, so with
            // nothing deleted it has to be empty.
            QCOMPARE(fixture::column(
                         db,
                         QStringLiteral(
                             "SELECT CDFILIAL || '|' || NRLANCTONF FROM NOTAAPURCANC ORDER BY 1")),
                     deleted);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("own-check"));
    }
};

// Runs without a GUI application object, so the test needs no display.
QTEST_GUILESS_MAIN(TestSecurity)
#include "tst_security.moc"
