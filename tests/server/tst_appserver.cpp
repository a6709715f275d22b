// The application server as its clients meet it: a real zeb-appserver process on loopback, real
// SQLite files and, when ZEB_TEST_FIREBIRD_URL names a server, a fresh Firebird database. Every
// test runs once for each database kind.
#include "appserver.h"
#include "db/schema.h"
#include "db/schema_server.h"
#include "enginefixture.h"
#include "rotgeralbase/base/datetime.h"
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/net/datapacket.h"
#include "rotgeralbase/net/listsummary.h"
#include "rotgeralbase/net/rpcmessage.h"
#include "serverbackend.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <map>
#include <memory>

using namespace fixture;

namespace {

const QString kB1 = QStringLiteral("0001");
const QString kC1 = QStringLiteral("C1");

// An error answer or an empty object gives an empty object here, so the helpers built on it return
// empty values and the comparison in the test fails instead of the helper.
QJsonObject resultOf(const QJsonObject &answer)
{
    return answer.value(QLatin1String("result")).toObject();
}

// Walks result, value, packet. A step that is missing gives an empty object, and fieldValues()
// then finds no field in it.
QJsonObject packetOf(const QJsonObject &answer)
{
    return resultOf(answer)
        .value(QLatin1String("value"))
        .toObject()
        .value(QLatin1String("packet"))
        .toObject();
}

// Walks result, value, text. An error answer has no such text and reads as empty, which is neither
// "OK" nor one of the refusals.
QString textOf(const QJsonObject &answer)
{
    return resultOf(answer)
        .value(QLatin1String("value"))
        .toObject()
        .value(QLatin1String("text"))
        .toString();
}

// Gives 0 when the answer has no error, so a call that succeeded cannot match one of the negative
// codes the tests expect.
int errorCodeOf(const QJsonObject &answer)
{
    return answer.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt();
}

// The values of one field of a packet, as text.
QStringList fieldValues(const QJsonObject &answer, const QString &field)
{
    // The position of the field is looked up in the packet's own field list, because a row is a
    // plain array whose cells carry no names.
    const QJsonObject packet = packetOf(answer);
    const QJsonArray fields = packet.value(QLatin1String("fields")).toArray();
    int index = -1;
    for (int i = 0; i < fields.size(); ++i) {
        if (fields[i].toObject().value(QLatin1String("name")).toString() == field)
            index = i;
    }
    QStringList out;
    // A missing field gives one marker text and not an empty list. Otherwise an error answer would
    // pass in the tests that expect no rows, where the expected list is empty too.
    if (index < 0)
        return {QStringLiteral("<no field %1>").arg(field)};
    // A null becomes an empty text, and a number its shortest text that reads back to the same
    // double, so 45306.4375 stays "45306.4375" and can be converted again without loss.
    for (const QJsonValue &row : packet.value(QLatin1String("rows")).toArray())
        out << row.toArray().at(index).toVariant().toString();
    return out;
}

// Turns short numbers into stored keys, ten characters with leading zeros: 102 becomes
// "0000000102", as the packet in packetLayouts() shows it.
QStringList invoiceNumbers(std::initializer_list<int> numbers)
{
    QStringList out;
    for (int n : numbers)
        out << invoice(n);
    return out;
}

// Builds the eight arguments in the order the server expects them; company "0001" and "N" are the
// same in every call made through here. The number and the all-flag go by reference and stand at
// positions 6 and 7, where cancelChecksTheList() picks them up again. A ninth argument, the
// summary, is appended by the tests that want the list checked.
QJsonArray cancelArgs(const QString &branch, const QString &client, double from, double to,
                      const QString &number, const QString &all)
{
    return {textArg(branch),
            textArg(client),
            textArg(QStringLiteral("0001")),
            textArg(QStringLiteral("N")),
            dateArg(from),
            dateArg(to),
            refArg(number),
            refArg(all)};
}

// What a stock client sends as the ninth argument of CancelaApurac for a GetNotasApur answer.
QString summaryOf(const QJsonObject &answer)
{
    // The summary is made from the packet as it arrived, with texts cut to their field size and
    // nulls kept, and not from the database. It therefore says what the client was shown, which is
    // what the server has to compare with.
    const QJsonObject packet = packetOf(answer);
    const QJsonArray fields = packet.value(QLatin1String("fields")).toArray();
    const auto indexOf = [&fields](const char *name) {
        for (int i = 0; i < fields.size(); ++i) {
            if (fields[i].toObject().value(QLatin1String("name")).toString() == QLatin1String(name))
                return i;
        }
        return -1;
    };
    // Found by name, so the order of the fields in the packet does not matter here.
    const int branch = indexOf("CDFILIAL"), number = indexOf("NRLANCTONF");
    const int amount = indexOf("VRNOTAFISC");
    InvoiceListSummary summary;
    for (const QJsonValue &value : packet.value(QLatin1String("rows")).toArray()) {
        const QJsonArray row = value.toArray();
        // A null amount is handed over as no value and not as 0.0, so the summary is told the
        // difference.
        summary.add(row.at(branch).toString(), row.at(number).toString(),
                    row.at(amount).isNull() ? std::nullopt
                                            : std::optional<double>(row.at(amount).toDouble()));
    }
    return summary.text();
}

// The summary of the list of branch 0001, client C1, January, as the fixture has it.
QString januarySummary()
{
    // Three invoices of 100.00, 250.50 and 0.25 make 350.75. The text therefore begins with
    // "3;35075;", the count and the total in hundredths, followed by a digest; badRequests_data()
    // takes it apart at the semicolons.
    InvoiceListSummary summary;
    summary.add(QStringLiteral("0001"), invoice(101), 100.0);
    summary.add(QStringLiteral("0001"), invoice(102), 250.5);
    summary.add(QStringLiteral("0001"), invoice(103), 0.25);
    return summary.text();
}

// This refusal and the two after it arrive as the ordinary text result of the call, where "OK"
// would stand, and not as a JSON-RPC error. The tests that use these constants compare the whole
// text.
const QString kListChanged
    = QStringLiteral("As notas fiscais mudaram desde a listagem; nada foi cancelado. Liste as "
                     "notas novamente antes de cancelar.");
const QString kBlocked = QStringLiteral("Cancelamento recusado: há nota(s) fiscal(is) emitida(s) "
                                        "ou transmitida(s) eletronicamente no período.");
const QString kNothing = QStringLiteral("Não há notas fiscais apuradas a cancelar para a "
                                        "filial, o cliente e o período informados.");

// What another client does between the list and the cancellation.
enum class Meanwhile {
    Nothing,
    NullAmountBefore, // the amount of 103 is null already when listed
    Added, // 105 (5.00) into January's calculation
    Removed, // 103 gone
    AmountChanged, // 102 from 250.50 to 250.51
    Swapped, // 103 gone, 105 with its date and amount in its place
};

// The six arguments of GetNotasApur: no company here, unlike cancelArgs(). Both dates are day
// numbers, and the day given as `to` counts up to its last moment. The last two go by reference
// and come back in the answer.
QJsonArray listArgs(const QString &branch, const QString &client, double from, double to,
                    const QString &number, const QString &all)
{
    return {textArg(branch), textArg(client), dateArg(from),
            dateArg(to),     refArg(number),  refArg(all)};
}

} // namespace

// One server process and one test connection for each database kind, started when the kind is
// first needed and kept to the end of the run. The tests change the database through their own
// connection and ask the server over a socket, so they see what it has committed. init() reloads
// the same rows before every test and every data row, and the counts written in the tests (11
// invoices, one cancelled calculation) rest on that.
class TestAppServer : public QObject
{
    Q_OBJECT

private:
    using Backend = ServerBackend;

    TestDatabases m_databases;
    // QTest takes a slot through each kind before the next slot, so the backends are kept side by
    // side and not replaced. m_backend points into this map, which holds because a std::map does
    // not move its elements when others are added.
    std::map<int, Backend> m_backends;
    Backend *m_backend = nullptr;

    // Opens a connection of its own for each call, so nothing a test does to another connection
    // can affect it. When the connection fails the answer is an empty object, which has neither a
    // result nor an error code.
    QJsonObject call(const QString &method, const QJsonArray &params)
    {
        RawClient client;
        if (!client.connectTo(m_backend->server->port()))
            return {};
        return parseAnswer(client.exchange(requestFor(method, params)));
    }

    // A table name cannot be bound as a parameter, so it is put into the text; the callers pass
    // literals.
    qint64 rows(const QString &table)
    {
        QSqlDatabase db = m_backend->db();
        return count(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
    }

    bool onlySQLite() { return m_backend->kind == DbKind::SQLite; }

    // Every row of the tables a cancellation writes, as text, in an order of their own.
    QStringList everyRow()
    {
        // A row becomes "TABLE|cell|cell", and the whole list is sorted at the end because a
        // SELECT without ORDER BY promises no order. Two snapshots can then be compared directly.
        // A null reads as an empty cell.
        QSqlDatabase db = m_backend->db();
        QStringList out;
        for (const char *table : {"CTRLAPURFAT", "NOTAAPURADA", "CANCAPURAC", "NOTAAPURCANC"}) {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("SELECT * FROM %1").arg(QLatin1String(table))))
                return {QStringLiteral("<%1 unreadable>").arg(QLatin1String(table))};
            while (query.next()) {
                QStringList cells{QLatin1String(table)};
                for (int c = 0; c < query.record().count(); ++c)
                    cells << query.value(c).toString();
                out << cells.join(QLatin1Char('|'));
            }
        }
        out.sort();
        return out;
    }

private Q_SLOTS:
    void initTestCase_data() { addKindRows(); }

    void init()
    {
        // The kind comes from the global table, so a slot with data of its own runs through all
        // its rows for each kind.
        QFETCH_GLOBAL(int, kind);
        const QString reason = skipReason(DbKind(kind));
        // Skips before a backend is looked up, so no server is started for a kind that cannot be
        // tested here.
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        // The server is started on first use. A backend enters the map only after its start
        // succeeded: a failure leaves this function at the check, and the next test tries again
        // with a new one.
        auto found = m_backends.find(kind);
        if (found == m_backends.end()) {
            Backend backend;
            QString error;
            QVERIFY2(startServerBackend(backend, m_databases, DbKind(kind),
                                        QStringLiteral("tst-appserver"), {}, &error),
                     qPrintable(error));
            found = m_backends.emplace(kind, std::move(backend)).first;
        }
        m_backend = &found->second;
        // The server keeps running while its rows are replaced under it. This also removes what an
        // earlier test added, such as the thousands of invoices of the list tests.
        QSqlDatabase db = m_backend->db();
        clear(db);
        load(db, m_backend->kind);
    }

    void cleanupTestCase()
    {
        // The servers stop first, each with exit code 0, and then the test's own connection to the
        // same database is closed.
        for (auto &[kind, backend] : m_backends) {
            QCOMPARE(backend.server->terminate(), 0);
            QSqlDatabase::database(backend.connection).close();
        }
        // The entries move to a local map, so m_backends is empty at once and the server objects
        // go at the end of this function. removeDatabase() wants no QSqlDatabase in use for the
        // name; the copies taken in the loop above were temporaries and are gone by now.
        const auto backends = std::move(m_backends);
        for (const auto &[kind, backend] : backends)
            QSqlDatabase::removeDatabase(backend.connection);
    }

    // zeb-db may run again on a database that has everything: nothing fails, nothing is
    // duplicated, and what a cancellation deleted does not come back.
    void schemaAndDemoRunAgain()
    {
        // The rows init() loaded are cleared first: this test counts the demo rows and not the
        // fixture's.
        QSqlDatabase db = m_backend->db();
        clear(db);
        zebdb::createServerSchema(db, m_backend->kind);
        zebdb::fillServerDemo(db, m_backend->kind);
        // The schema was there already and the demo is filled once here. The second fill further
        // down must not add to these 8 calculations and 21 invoices.
        QCOMPARE(rows(QStringLiteral("CTRLAPURFAT")), 8);
        QCOMPARE(rows(QStringLiteral("NOTAAPURADA")), 21);
        QCOMPARE(textOf(call(QStringLiteral("CancelaApurac"),
                             cancelArgs(kB1, QStringLiteral("000000000000000010001"), kJan1, kJan31,
                                        QString(), QStringLiteral("T")))),
                 QStringLiteral("OK"));
        // The cancellation took three invoices, so 18 of the 21 are left. Filling again must
        // neither bring those three back nor set the emptied calculation active again.
        zebdb::createServerSchema(db, m_backend->kind);
        zebdb::fillServerDemo(db, m_backend->kind);
        QCOMPARE(rows(QStringLiteral("CTRLAPURFAT")), 8);
        QCOMPARE(rows(QStringLiteral("NOTAAPURADA")), 18);
        QCOMPARE(
            count(db, QStringLiteral("SELECT COUNT(*) FROM CTRLAPURFAT WHERE IDSITUACAO = 'C'")),
            2);
        // The demo has every kind of blocked invoice and the lower-case ones that do not block.
        QCOMPARE(column(db,
                        QStringLiteral("SELECT IDSTATUS || '/' || COALESCE(IDSTATUSNFE, '-') FROM"
                                       " NOTAAPURADA WHERE CDCLIENTE = ? AND NRAPURACFAT IN (?, ?)"
                                       " ORDER BY NRLANCTONF"),
                        {QStringLiteral("000000000000000010001"), calculation(2), calculation(3)}),
                 (QStringList{"P/N", "A/N", "E/N", "P/A", "P/D", "P/T", "P/N", "a/N", "e/N", "P/a",
                              "P/d", "P/t"}));
    }

    void packetLayouts()
    {
        // The compact JSON is compared as bytes, so a changed name, size or type, or another order
        // of fields, fails here. QJsonObject writes its keys in alphabetical order, which is why
        // "name", "size", "type" does not depend on how the server ordered them. Text fields carry
        // a size, dates and floats do not.
        const QJsonObject calc = call(QStringLiteral("VdCtrlApurFat"),
                                      {textArg(kB1), textArg(kC1), textArg(calculation(1))});
        const QJsonObject calcPacket = packetOf(calc);
        QCOMPARE(QJsonDocument(calcPacket.value(QLatin1String("fields")).toArray())
                     .toJson(QJsonDocument::Compact),
                 QByteArray(R"([{"name":"NRAPURACFAT","size":10,"type":"string"},)"
                            R"({"name":"CDFILIAL","size":4,"type":"string"},)"
                            R"({"name":"DTINIAPURAC","type":"datetime"},)"
                            R"({"name":"DTFIMAPURAC","type":"datetime"},)"
                            R"({"name":"CDCLIENTE","size":21,"type":"string"},)"
                            R"({"name":"CDFILIAPUR","size":4,"type":"string"}])"));
        // Dates are days counted from 30 December 1899: 45292 is 1 January 2024 and 45322 is 31
        // January. A whole day has no fraction.
        QCOMPARE(QJsonDocument(calcPacket.value(QLatin1String("rows")).toArray())
                     .toJson(QJsonDocument::Compact),
                 QByteArray(R"([["0000000001","0001",45292,45322,"C1","0001"]])"));

        // The time of day, a float and nulls survive the trip.
        const QJsonObject list
            = call(QStringLiteral("GetNotasApur"),
                   listArgs(kB1, kC1, kJan1 + 1, kJan31 - 1, QString(), QStringLiteral("T")));
        // The period runs from 2 to 30 January, which leaves one invoice and keeps the expected
        // text short.
        const QJsonObject listPacket = packetOf(list);
        QCOMPARE(QJsonDocument(listPacket.value(QLatin1String("fields")).toArray())
                     .toJson(QJsonDocument::Compact),
                 QByteArray(R"([{"name":"CDFILIAL","size":4,"type":"string"},)"
                            R"({"name":"NRLANCTONF","size":10,"type":"string"},)"
                            R"({"name":"VRNOTAFISC","type":"float"},)"
                            R"({"name":"DTENTRSAID","type":"datetime"},)"
                            R"({"name":"IDSTATUS","size":1,"type":"string"},)"
                            R"({"name":"IDSTATUSNFE","size":1,"type":"string"},)"
                            R"({"name":"NRAPURACFAT","size":10,"type":"string"}])"));
        // 45306.4375 is 15 January at 10:30, since 0.4375 of a day is ten and a half hours. The
        // missing NF-e status is a JSON null and not an empty text.
        QCOMPARE(QJsonDocument(listPacket.value(QLatin1String("rows")).toArray())
                     .toJson(QJsonDocument::Compact),
                 QByteArray(R"([["0001","0000000102",250.5,45306.4375,"P",null,"0000000001"]])"));
    }

    // The number of a calculation is unique only within its branch and client: C1 and C2 both have
    // number 1. The rows that ask for number 2 under another client or branch show that all three
    // parts of the key are compared.
    void calculations_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonArray>("params");
        QTest::addColumn<QStringList>("expected");
        const auto number = [](int n) {
            return textArg(calculation(n));
        };
        QTest::newRow("one active")
            << "VdCtrlApurFat" << QJsonArray{textArg(kB1), textArg(kC1), number(1)}
            << QStringList{calculation(1)};
        // Number 3 is the calculation the fixture loads as cancelled. It is answered like one that
        // does not exist, with an empty packet and no error.
        QTest::newRow("one cancelled")
            << "VdCtrlApurFat" << QJsonArray{textArg(kB1), textArg(kC1), number(3)}
            << QStringList{};
        QTest::newRow("another client's")
            << "VdCtrlApurFat" << QJsonArray{textArg(kB1), textArg(QStringLiteral("C2")), number(2)}
            << QStringList{};
        QTest::newRow("another branch's")
            << "VdCtrlApurFat"
            << QJsonArray{textArg(QStringLiteral("0002")), textArg(kC1), number(2)}
            << QStringList{};
        // The server does not pad: "1" is not "0000000001". Bringing the number to ten digits is
        // left to the client.
        QTest::newRow("not justified")
            << "VdCtrlApurFat" << QJsonArray{textArg(kB1), textArg(kC1), textArg("1")}
            << QStringList{};
        // Number 3 is missing between 2 and 4 because it is cancelled. Number 4 is listed although
        // it has no invoices.
        QTest::newRow("all active, in order")
            << "GetCtrlApurFat" << QJsonArray{textArg(kB1), textArg(kC1)}
            << QStringList{calculation(1), calculation(2), calculation(4), calculation(5)};
        QTest::newRow("other client")
            << "GetCtrlApurFat" << QJsonArray{textArg(kB1), textArg(QStringLiteral("C2"))}
            << QStringList{calculation(1)};
        // An empty client is a valid argument that matches nothing, so the answer is an empty list
        // and not error -32602.
        QTest::newRow("no company selected")
            << "GetCtrlApurFat" << QJsonArray{textArg(kB1), textArg(QString())} << QStringList{};
    }

    void calculations()
    {
        QFETCH(QString, method);
        QFETCH(QJsonArray, params);
        QFETCH(QStringList, expected);
        const QJsonObject answer = call(method, params);
        // An error answer stops here with its whole JSON in the report, which says more than the
        // list comparison after it would.
        QVERIFY2(answer.contains(QLatin1String("result")),
                 QJsonDocument(answer).toJson().constData());
        QCOMPARE(fieldValues(answer, QStringLiteral("NRAPURACFAT")), expected);
    }

    // The period is given in whole days and both ends belong to it. An invoice is listed when it
    // falls in the period, its calculation is active, and either "T" asks for every calculation or
    // the number matches.
    void invoices_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("all");
        QTest::addColumn<QStringList>("expected");
        const QString T = QStringLiteral("T"), N = QStringLiteral("N");
        QTest::newRow("all of January")
            << kJan1 << kJan31 << QString() << T << invoiceNumbers({101, 102, 103});
        // From 45293 to 45321: 101 falls on the first day of January and 103 on the last, so 102
        // on the 15th is the one left.
        QTest::newRow("first and last day excluded")
            << kJan1 + 1 << kJan31 - 1 << QString() << T << invoiceNumbers({102});
        // Both ends are the same day, and 103 is dated late on it. If `to` meant midnight at the
        // start of 31 January, the list would be empty.
        QTest::newRow("last day to its last second")
            << kJan31 << kJan31 << QString() << T << invoiceNumbers({103});
        QTest::newRow("first day from midnight")
            << kJan1 << kJan1 << QString() << T << invoiceNumbers({101});
        // 104 belongs to calculation 1 but is dated after January, so it appears here and not in
        // the first row. 301 is dated in January and is missing in both, because its calculation 3
        // is cancelled.
        QTest::newRow("two months, every calculation")
            << kJan1 << kFeb29 << QString() << T << invoiceNumbers({101, 102, 103, 104, 201, 202});
        // 2958465 is 31 December 9999. The first moment after the period would be in the year
        // 10000, so an upper bound made by adding a day has to cope with that.
        QTest::newRow("to the last day there is")
            << kJan1 << 2958465.0 << QString() << T
            << invoiceNumbers({101, 102, 103, 104, 201, 202, 501, 502});
        QTest::newRow("one calculation")
            << kJan1 << kFeb29 << calculation(2) << N << invoiceNumbers({201, 202});
        // `to` is 30 May, far past the fixture's invoices, so the empty list comes from
        // calculation 4 itself and not from the period.
        QTest::newRow("calculation without invoices")
            << kJan1 << kMar31 + 60 << calculation(4) << N << QStringList{};
        QTest::newRow("cancelled calculation")
            << kJan1 << kJan31 << calculation(3) << N << QStringList{};
        // The invoices of calculation 5 are dated in March. Number and period must both match, so
        // naming the calculation does not widen the period.
        QTest::newRow("calculation outside the period")
            << kJan1 << kJan31 << calculation(5) << N << QStringList{};
    }

    void invoices()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QString, number);
        QFETCH(QString, all);
        QFETCH(QStringList, expected);
        const QJsonObject answer
            = call(QStringLiteral("GetNotasApur"), listArgs(kB1, kC1, from, to, number, all));
        QVERIFY2(answer.contains(QLatin1String("result")),
                 QJsonDocument(answer).toJson().constData());
        QCOMPARE(fieldValues(answer, QStringLiteral("NRLANCTONF")), expected);
        // The arguments passed by reference come back as a list of two plain values, number first,
        // and the server has not changed them.
        QCOMPARE(resultOf(answer).value(QLatin1String("byref")).toArray(),
                 (QJsonArray{number, all}));
    }

    // On SQLite a list is read from the index that suits it, short or long (see GetNotasApur);
    // on Firebird each calculation is named with the whole key of its index (InvoiceSet), which
    // the engine may read as it likes. Either way the list holds the rows the condition names,
    // in number order, as the engine reads them without any index, and a short one beside a
    // long calculation of another month likewise.
    void listsReadAlikeWhicheverIndex_data()
    {
        // Calculation 8 holds thousands of invoices in June and calculation 9 three in March, for
        // the same client. The rows cover the long month, the short one and both, each by number
        // or by "T" where that makes a difference.
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("all");
        const double jun1 = 45444, jun30 = 45473, mar1 = 45352, mar31 = 45382;
        QTest::newRow("long, one calculation") << jun1 << jun30 << calculation(8) << "N";
        QTest::newRow("long, every calculation") << jun1 << jun30 << QString() << "T";
        // 4 to 10 June: part of the long calculation, so the date has to be filtered as well as
        // the number.
        QTest::newRow("long, part of the month") << jun1 + 3 << jun1 + 9 << calculation(8) << "N";
        QTest::newRow("short, beside the long one") << mar1 << mar31 << QString() << "T";
        QTest::newRow("short, one calculation") << mar1 << mar31 << calculation(9) << "N";
        QTest::newRow("both months") << mar1 << jun30 << QString() << "T";
    }

    void listsReadAlikeWhicheverIndex()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QString, number);
        QFETCH(QString, all);
        QSqlDatabase db = m_backend->db();
        const bool sqlite = m_backend->kind == DbKind::SQLite;
        // A client of its own keeps the fixture's invoices out of both lists.
        const QString client = QStringLiteral("CL");
        addCalculation(db, m_backend->kind, kB1, client, 8, QDate(2024, 6, 1), QDate(2024, 6, 30));
        addCalculation(db, m_backend->kind, kB1, client, 9, QDate(2024, 3, 1), QDate(2024, 3, 31));
        // Invoices in June, shuffled, at midnight, late on the day before and at the last moment
        // of a day: on SQLite more than a short list holds, in the forms other programs write.
        if (sqlite) {
            // 25000 numbers from 7000000 on, in mixed order: 7919 and 25000 share no divisor, so
            // (i * 7919) % 25000 meets each value once, as 0, 7919, 15838, 23757, 6676 and so on.
            // The dates take three forms in turn. 31 May at 22:30-03:00 is 1 June 01:30 in UTC and
            // belongs to June, and the same form on 30 June belongs to July. A plain date 30 days
            // after 1 June is 1 July and stays outside as well.
            zebdb::exec(
                db,
                QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n"
                    " WHERE i + 1 < 25000) INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF,"
                    " VRNOTAFISC, DTENTRSAID, IDSTATUS, IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                    " SELECT ?, printf('%010d', 7000000 + (i * 7919) % 25000), 1,"
                    " CASE i % 3 WHEN 0 THEN date('2024-06-01', '+' || (i % 31) || ' days')"
                    " WHEN 1 THEN date('2024-05-31', '+' || (i % 31) || ' days')"
                    " || 'T22:30:00-03:00' ELSE date('2024-06-01', '+' || (i % 30) || ' days')"
                    " || ' 23:59:59.999' END, 'P', 'N', ?, ? FROM n"),
                {kB1, calculation(8), client});
        } else if (m_backend->kind == DbKind::PostgreSQL) {
            // The same mixture with 5000 rows and real timestamps. There is no offset here, so 31
            // May 22:30 stays in May and is outside the period. 23:59:59.999 on 30 June is inside,
            // and 1 July at midnight is not.
            zebdb::exec(
                db,
                QStringLiteral(
                    "INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID,"
                    " IDSTATUS, IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                    " SELECT CAST(? AS VARCHAR(4)), LPAD(CAST(7000000 + MOD(I * 7919, 5000)"
                    " AS VARCHAR(10)), 10, '0'), 1, CASE MOD(I, 3)"
                    " WHEN 0 THEN TIMESTAMP '2024-06-01 00:00:00' + MOD(I, 31) * INTERVAL '1 day'"
                    " WHEN 1 THEN TIMESTAMP '2024-05-31 22:30:00' + MOD(I, 31) * INTERVAL '1 day'"
                    " ELSE TIMESTAMP '2024-06-01 23:59:59.999' + MOD(I, 30) * INTERVAL '1 day'"
                    " END, 'P', 'N', CAST(? AS VARCHAR(10)), CAST(? AS VARCHAR(21))"
                    " FROM generate_series(0, 4999) AS S (I)"),
                {kB1, calculation(8), client});
        } else {
            // Firebird limits the depth of a recursive query to 1024, so the recursion makes just
            // the digits 0 to 9 and four copies of them are joined: A + 10 B + 100 C + 1000 E
            // counts from 0 to 9999, cut at 5000. Each parameter in the SELECT list has a CAST
            // because Firebird cannot tell the type of one that stands there alone.
            zebdb::exec(
                db,
                QStringLiteral(
                    "INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID,"
                    " IDSTATUS, IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                    " WITH RECURSIVE D (N) AS (SELECT 0 FROM RDB$DATABASE UNION ALL"
                    " SELECT N + 1 FROM D WHERE N < 9), I (I) AS (SELECT A.N + 10 * B.N"
                    " + 100 * C.N + 1000 * E.N FROM D A, D B, D C, D E)"
                    " SELECT CAST(? AS VARCHAR(4)), LPAD(CAST(7000000 + MOD(I * 7919, 5000)"
                    " AS VARCHAR(10)), 10, '0'), 1, CASE MOD(I, 3)"
                    " WHEN 0 THEN DATEADD(DAY, MOD(I, 31), TIMESTAMP '2024-06-01 00:00:00')"
                    " WHEN 1 THEN DATEADD(DAY, MOD(I, 31), TIMESTAMP '2024-05-31 22:30:00')"
                    " ELSE DATEADD(DAY, MOD(I, 30), TIMESTAMP '2024-06-01 23:59:59.999') END,"
                    " 'P', 'N', CAST(? AS VARCHAR(10)), CAST(? AS VARCHAR(21)) FROM I"
                    " WHERE I < 5000"),
                {kB1, calculation(8), client});
        }
        // Invoices 900 to 902 at noon on 10, 11 and 12 March: the short list that sits in the same
        // table beside the long one.
        for (int i = 0; i < 3; ++i)
            addInvoice(db, m_backend->kind, kB1, client, 9, 900 + i,
                       QDateTime(QDate(2024, 3, 10 + i), QTime(12, 0)), 5.0, QStringLiteral("P"),
                       QStringLiteral("N"));

        const QJsonObject answer
            = call(QStringLiteral("GetNotasApur"), listArgs(kB1, client, from, to, number, all));
        QVERIFY2(answer.contains(QLatin1String("result")),
                 QJsonDocument(answer).toJson().left(300).constData());
        // The same condition read with no index at all.
        QSqlQuery plain(db);
        // In the order of the question marks in both statements below: branch, client, the
        // all-flag, the number. The two bounds of the period are appended in the branches, in the
        // form each engine compares with.
        QVariantList values{kB1, client, all, number};
        if (sqlite) {
            // NOT INDEXED makes SQLite read the table from end to end. julianday() brings the
            // different text forms to one number, which a comparison of the stored texts could not
            // do.
            plain.prepare(
                QStringLiteral("SELECT NRLANCTONF FROM NOTAAPURADA NOT INDEXED WHERE CDFILIAL = ?"
                               " AND CDCLIENTE = ? AND (? = 'T' OR NRAPURACFAT = ?)"
                               " AND julianday(DTENTRSAID) BETWEEN ? AND ? ORDER BY NRLANCTONF"));
            // Whole days, as Julian days counted in milliseconds, as the server sends them.
            const auto julian = [](double day, qint64 lessMs) {
                // A Julian day begins at noon, so midnight is half a day before the whole number.
                // For day 45444, 1 June 2024, that is 2460462.5. The sum is done in whole
                // milliseconds and divided once at the end, so both bounds are as exact as a
                // double allows.
                const qint64 ms = 86400000;
                const qint64 jd = qint64(day) + DateTimeValue::kEpochJulianDay;
                return double(jd * ms - ms / 2 - lessMs) / double(ms);
            };
            // BETWEEN includes both ends, so the upper bound is one millisecond before the
            // midnight after `to`. With that midnight itself an invoice dated 1 July would count
            // as June.
            values << julian(from, 0) << julian(to + 1, 1);
        } else {
            const bool firebird = m_backend->kind == DbKind::Firebird;
            // PostgreSQL takes no plan in the text: its connection is told to use no index.
            if (!firebird)
                QVERIFY(QSqlQuery(db).exec(
                    QStringLiteral("SET enable_indexscan = off; SET enable_indexonlyscan = off;"
                                   " SET enable_bitmapscan = off")));
            // PLAN SORT (NOTAAPURADA NATURAL) tells Firebird to scan the table and sort the
            // result, without an index for the search or the order. The text is joined with the
            // plan before ORDER BY, where Firebird's syntax wants it.
            plain.prepare(
                QStringLiteral("SELECT NRLANCTONF FROM NOTAAPURADA WHERE CDFILIAL = ? AND"
                               " CDCLIENTE = ? AND (CAST(? AS VARCHAR(1)) = 'T' OR NRAPURACFAT = ?)"
                               " AND DTENTRSAID >= ? AND DTENTRSAID < ?")
                + (firebird ? QStringLiteral(" PLAN SORT (NOTAAPURADA NATURAL)") : QString())
                + QStringLiteral(" ORDER BY NRLANCTONF"));
            const QDate day0(1899, 12, 30);
            // Here the upper bound is the midnight after `to`, compared with "<". That takes in
            // 23:59:59.999 of the last day without having to name the smallest unit of the column.
            values << zebdb::dateTimeValue(m_backend->kind,
                                           QDateTime(day0.addDays(qint64(from)), QTime(0, 0)))
                   << zebdb::dateTimeValue(m_backend->kind,
                                           QDateTime(day0.addDays(qint64(to) + 1), QTime(0, 0)));
        }
        for (const QVariant &v : values)
            plain.addBindValue(v);
        QVERIFY2(plain.exec(), qPrintable(plain.lastError().text()));
        QStringList expected;
        while (plain.next())
            expected << plain.value(0).toString();
        // The connection is shared by the later tests of this kind, so the planner settings are
        // put back before the comparisons that could leave the function.
        if (m_backend->kind == DbKind::PostgreSQL)
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("RESET ALL")));
        // Without this, a server that lists nothing would agree with a condition that finds
        // nothing.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(fieldValues(answer, QStringLiteral("NRLANCTONF")), expected);
    }

    // A long list comes in part lines to a client that lets it and in one line to a stock
    // client; both read the same rows, and the cancellation then deletes exactly those.
    void longListsComeInParts()
    {
        QSqlDatabase db = m_backend->db();
        const QString client = QStringLiteral("CP");
        const int invoices = 12000; // some 50 bytes a row: several parts
        addCalculation(db, m_backend->kind, kB1, client, 8, QDate(2024, 6, 1), QDate(2024, 6, 30));
        // The cells of one row, with the number and the date left open because each is an SQL
        // expression. The arguments are filled in with one arg() call, which replaces them in a
        // single pass: the '%010d' that comes in with the printf() text is then not taken for
        // another place to fill.
        const QString row = QStringLiteral("'%1', %2, 1.5, %3, 'P', NULL, '%4', '%5'");
        if (onlySQLite()) {
            zebdb::exec(db,
                        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT"
                                       " i + 1 FROM n WHERE i + 1 < %1) INSERT INTO"
                                       " NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC,"
                                       " DTENTRSAID, IDSTATUS, IDSTATUSNFE, NRAPURACFAT,"
                                       " CDCLIENTE) SELECT ")
                                .arg(invoices)
                            + row.arg(kB1, QStringLiteral("printf('%010d', 8000000 + i)"),
                                      QStringLiteral("date('2024-06-01', '+' || (i % 30)"
                                                     " || ' days')"),
                                      calculation(8), client)
                            + QStringLiteral(" FROM n"));
        } else {
            // One transaction around the 12000 inserts: the server sees them together after the
            // commit, and the engine does not have to commit each row by itself.
            QVERIFY(db.transaction());
            QSqlQuery insert(db);
            QVERIFY(insert.prepare(QStringLiteral(
                "INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID, IDSTATUS,"
                " IDSTATUSNFE, NRAPURACFAT, CDCLIENTE) VALUES (?, ?, 1.5, ?, 'P', NULL, ?, ?)")));
            for (int i = 0; i < invoices; ++i) {
                insert.addBindValue(kB1);
                insert.addBindValue(QString::number(8000000 + i).rightJustified(10, u'0'));
                // 1 + i % 30 runs through the days 1 to 30, so every invoice is in June and inside
                // the period asked for.
                insert.addBindValue(QDateTime(QDate(2024, 6, 1 + i % 30), QTime(0, 0)));
                insert.addBindValue(calculation(8));
                insert.addBindValue(client);
                QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
            }
            QVERIFY(db.commit());
        }
        const QJsonArray args = listArgs(kB1, client, 45444, 45473, QString(), QStringLiteral("T"));

        RawClient stock;
        QVERIFY(stock.connectTo(m_backend->server->port()));
        // This request has no "parts" member, which is what makes its sender a stock client: the
        // whole list has to come as one line.
        const QByteArray whole = stock.exchange(requestFor(QStringLiteral("GetNotasApur"), args));
        QVERIFY(!whole.isEmpty());
        QVERIFY(stock.readLine(200).isEmpty()); // one line, nothing after it

        RawClient parted;
        QVERIFY(parted.connectTo(m_backend->server->port()));
        // Adds a member to the finished JSON: the closing brace is cut off and ,"parts":true} is
        // put in its place. The request goes out with id 9, which the part lines are then matched
        // against.
        QByteArray asking = requestFor(QStringLiteral("GetNotasApur"), args, 9).trimmed();
        asking.chop(1);
        QByteArray line = parted.exchange(asking + R"(,"parts":true})");
        Rpc::PacketParts parts;
        int partLines = 0;
        // read() takes in a line as long as it is a part of answer 9 and adds its rows to a table.
        // The first line it does not take is the closing answer, and `line` still holds it when
        // the loop ends.
        while (parts.read(line.constData(), line.size(), line.size(), 9)) {
            ++partLines;
            line = parted.readLine(15000);
        }
        // With fewer than two parts this would compare two undivided answers and show nothing
        // about the splitting.
        QVERIFY2(partLines >= 2, qPrintable(QString::number(partLines)));
        // The closing answer is read together with the table the parts filled, and from the two
        // comes the complete list.
        const DataTablePtr inParts
            = Rpc::parseResponse(line, 9, 2, parts.table()).value.value<DataTablePtr>();
        const DataTablePtr inOne = Rpc::parseResponse(whole, 1, 2).value.value<DataTablePtr>();
        QVERIFY(inParts && inOne);
        QCOMPARE(inOne->rowCount(), qsizetype(invoices));
        // Both tables are encoded again and compared as packets, so fields, values and row order
        // have to agree, not just the number of rows.
        QCOMPARE(encodePacket(*inParts), encodePacket(*inOne));

        // Called without a summary, so the server deletes what the arguments name. The counts
        // below show that this is the same set as the list: 12000 archived and none left.
        const QJsonObject cancelled
            = call(QStringLiteral("CancelaApurac"),
                   cancelArgs(kB1, client, 45444, 45473, QString(), QStringLiteral("T")));
        QVERIFY2(cancelled.contains(QLatin1String("result")),
                 QJsonDocument(cancelled).toJson().left(300).constData());
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM NOTAAPURCANC WHERE CDCLIENTE = ?"),
                       {client}),
                 qint64(invoices));
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM NOTAAPURADA WHERE CDCLIENTE = ?"),
                       {client}),
                 qint64(0));
    }

    // An invoice blocks the cancellation when its status is A or E, or its NF-e status is A, D or
    // T. Either column is enough, and only capital letters count.
    void blockedRule_data()
    {
        QTest::addColumn<QVariant>("status");
        QTest::addColumn<QVariant>("nfeStatus");
        QTest::addColumn<bool>("blocked");
        // A null that still has the type text, so it is bound to the column as NULL and not as an
        // empty text. The last two data rows tell the two apart.
        const QVariant none(QMetaType::fromType<QString>());
        const auto s = [](const char *text) {
            return QVariant(QString::fromLatin1(text));
        };
        QTest::newRow("issued A") << s("A") << s("N") << true;
        // The lower-case NF-e letter does not take back the block that status E sets.
        QTest::newRow("issued E, whatever the NF-e") << s("E") << s("a") << true;
        QTest::newRow("NF-e A") << s("P") << s("A") << true;
        QTest::newRow("NF-e D") << s("P") << s("D") << true;
        QTest::newRow("NF-e T") << s("P") << s("T") << true;
        QTest::newRow("NF-e T, no status") << none << s("T") << true;
        QTest::newRow("lower-case a") << s("a") << s("N") << false;
        QTest::newRow("lower-case e") << s("e") << s("N") << false;
        QTest::newRow("lower-case NF-e a, d, t") << s("P") << s("d") << false;
        QTest::newRow("lower-case NF-e t") << s("P") << s("t") << false;
        // The letters count in their own column only: E blocks as a status and not as an NF-e
        // status, and N blocks in neither.
        QTest::newRow("other letters") << s("N") << s("E") << false;
        // A comparison with NULL is neither true nor false in SQL. An invoice without both letters
        // has to come out as not blocked and be deleted like the rest.
        QTest::newRow("nulls") << none << none << false;
        QTest::newRow("empty texts") << s("") << s("") << false;
    }

    void blockedRule()
    {
        QFETCH(QVariant, status);
        QFETCH(QVariant, nfeStatus);
        QFETCH(bool, blocked);
        QSqlDatabase db = m_backend->db();
        const QString client = QStringLiteral("C3");
        addCalculation(db, m_backend->kind, kB1, client, 7, QDate(2024, 6, 1), QDate(2024, 6, 30));
        // A companion with neither status set, which does not block. When 702 is blocked, 701 has
        // to stay as well: the refusal is for the whole call, so two invoices are left and not
        // one.
        addInvoice(db, m_backend->kind, kB1, client, 7, 701, QDateTime(QDate(2024, 6, 3), {}), 9.0,
                   QVariant(QMetaType::fromType<QString>()),
                   QVariant(QMetaType::fromType<QString>()));
        addInvoice(db, m_backend->kind, kB1, client, 7, 702, QDateTime(QDate(2024, 6, 4), {}), 9.0,
                   status, nfeStatus);
        const QJsonObject answer
            = call(QStringLiteral("CancelaApurac"),
                   cancelArgs(kB1, client, 45444, 45473, calculation(7), QStringLiteral("N")));
        const QString text = textOf(answer);
        const qint64 left = count(
            db, QStringLiteral("SELECT COUNT(*) FROM NOTAAPURADA WHERE CDCLIENTE = ?"), {client});
        // Refused means untouched: both invoices are there and neither the record of the
        // cancellation nor the archive has a row. Otherwise both invoices go, the harmless one and
        // the tested one.
        if (blocked) {
            QVERIFY2(text.startsWith(QLatin1String("Cancelamento recusado")), qPrintable(text));
            QCOMPARE(left, 2);
            QCOMPARE(rows(QStringLiteral("CANCAPURAC")), 0);
            QCOMPARE(rows(QStringLiteral("NOTAAPURCANC")), 0);
        } else {
            QCOMPARE(text, QStringLiteral("OK"));
            QCOMPARE(left, 0);
        }
    }

    void cancelDeletesWhatIsListed()
    {
        const QJsonArray list = listArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T"));
        // The list is taken before the cancellation and compared with the archive afterwards, so
        // the two calls are held against each other and not just against fixed numbers.
        const QStringList listed
            = fieldValues(call(QStringLiteral("GetNotasApur"), list), QStringLiteral("NRLANCTONF"));
        QCOMPARE(listed, invoiceNumbers({101, 102, 103}));

        const QJsonObject answer
            = call(QStringLiteral("CancelaApurac"),
                   cancelArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T")));
        QCOMPARE(textOf(answer), QStringLiteral("OK"));
        // The two arguments by reference come back as they were sent, here an empty number and
        // "T".
        QCOMPARE(resultOf(answer).value(QLatin1String("byref")).toArray(),
                 (QJsonArray{QString(), "T"}));
        QCOMPARE(
            fieldValues(call(QStringLiteral("GetNotasApur"), list), QStringLiteral("NRLANCTONF")),
            QStringList{});

        QSqlDatabase db = m_backend->db();
        QCOMPARE(
            column(db,
                   QStringLiteral(
                       "SELECT NRLANCTONF FROM NOTAAPURADA WHERE CDFILIAL = ? AND CDCLIENTE = ?"
                       " ORDER BY NRLANCTONF"),
                   {kB1, kC1}),
            invoiceNumbers({104, 201, 202, 301, 501, 502}));
        // Eleven less three. Six of the eight are the ones listed just above, and the other two
        // belong to client C2 and to branch 0002.
        QCOMPARE(rows(QStringLiteral("NOTAAPURADA")), 8); // the other client's and branch's stay
        QCOMPARE(
            column(db, QStringLiteral("SELECT NRLANCTONF FROM NOTAAPURCANC ORDER BY NRLANCTONF")),
            listed);
        // The three archived invoices carry the same cancellation number, so they can be traced to
        // one call.
        QCOMPARE(column(db, QStringLiteral("SELECT COUNT(DISTINCT NRCANCAPUR) FROM NOTAAPURCANC")),
                 QStringList{QStringLiteral("1")});

        // One row joined into a text. 100.00 + 250.50 + 0.25 is 350.75; times 100 and cast to an
        // integer it reads 35075 on every engine, whatever each makes of a decimal. The empty
        // place before T is the number of the calculation. It must be stored as an empty text,
        // because a NULL there would make the whole joined value NULL.
        const QStringList audit
            = column(db,
                     QStringLiteral("SELECT CDFILIAL || '|' || CDCLIENTE || '|' || CDCIA || '|' "
                                    "|| IDNACCIA || '|' || NRAPURACFAT || '|'"
                                    " || IDTODOS || '|' || QTNOTAS || '|' || CAST(VRTOTALNOTAS * "
                                    "100 AS INTEGER) FROM CANCAPURAC"));
        QCOMPARE(audit, QStringList{QStringLiteral("0001|C1|0001|N||T|3|35075")});
        const QString origin
            = column(db, QStringLiteral("SELECT NMORIGEM FROM CANCAPURAC")).value(0);
        // The record keeps where the call came from, as address and port. The port differs from
        // run to run, so only the beginning is compared.
        QVERIFY2(origin.startsWith(QLatin1String("127.0.0.1:")), qPrintable(origin));

        // Invoice 104 lies outside the period: its calculation stays active.
        QCOMPARE(fieldValues(call(QStringLiteral("VdCtrlApurFat"),
                                  {textArg(kB1), textArg(kC1), textArg(calculation(1))}),
                             QStringLiteral("NRAPURACFAT")),
                 QStringList{calculation(1)});
    }

    // Calculation 5 has two invoices, 501 and 502, both in March. The second row ends the period
    // on 10 March, between the two, so one is deleted and the calculation keeps a reason to stay
    // active.
    void cancelMarksEmptiedCalculation_data()
    {
        QTest::addColumn<double>("to");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("every invoice") << kMar31 << "C" << QStringList{};
        QTest::newRow("part of them") << kMar1 + 9 << "A" << invoiceNumbers({502});
    }

    // A calculation turns to 'C' when the cancellation takes its last invoice. The final count is
    // 2 or 1 because calculation 3 was cancelled from the start: emptying calculation 5 adds one,
    // and taking part of it adds none.
    void cancelMarksEmptiedCalculation()
    {
        QFETCH(double, to);
        QFETCH(QString, situation);
        QFETCH(QStringList, left);
        QCOMPARE(textOf(call(QStringLiteral("CancelaApurac"),
                             cancelArgs(kB1, kC1, kMar1, to, calculation(5), QStringLiteral("N")))),
                 QStringLiteral("OK"));
        QSqlDatabase db = m_backend->db();
        QCOMPARE(
            column(db,
                   QStringLiteral(
                       "SELECT IDSITUACAO FROM CTRLAPURFAT WHERE CDFILIAL = ? AND CDCLIENTE = ?"
                       " AND NRAPURACFAT = ?"),
                   {kB1, kC1, calculation(5)}),
            QStringList{situation});
        QCOMPARE(column(db,
                        QStringLiteral("SELECT NRLANCTONF FROM NOTAAPURADA WHERE NRAPURACFAT = ?"
                                       " ORDER BY NRLANCTONF"),
                        {calculation(5)}),
                 left);
        // Only the emptied calculation changes; the one without invoices from the start stays.
        QCOMPARE(
            count(db, QStringLiteral("SELECT COUNT(*) FROM CTRLAPURFAT WHERE IDSITUACAO = 'C'")),
            situation == QLatin1String("C") ? 2 : 1);
    }

    // Three ways to name no invoice: a calculation that has none, the days from 1 to 20 April, and
    // a number that does not exist. The arguments are valid in each case, so the answer is a text
    // and not an error.
    void cancelWithNothingToCancel_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("all");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("calculation without invoices") << calculation(4) << "N" << kJan1 << kMar31;
        QTest::newRow("period without invoices") << QString() << "T" << kMar31 + 1 << kMar31 + 20;
        QTest::newRow("unknown calculation") << calculation(99) << "N" << kJan1 << kMar31;
    }

    void cancelWithNothingToCancel()
    {
        QFETCH(QString, number);
        QFETCH(QString, all);
        QFETCH(double, from);
        QFETCH(double, to);
        const QString text = textOf(
            call(QStringLiteral("CancelaApurac"), cancelArgs(kB1, kC1, from, to, number, all)));
        QVERIFY2(text.startsWith(QStringLiteral("Não há notas fiscais")), qPrintable(text));
        // Nothing was written, not even a record of the attempt. The single cancelled calculation
        // is the fixture's own: number 4, which is empty too, must not be marked because someone
        // tried.
        QCOMPARE(rows(QStringLiteral("NOTAAPURADA")), 11);
        QCOMPARE(rows(QStringLiteral("CANCAPURAC")), 0);
        QSqlDatabase db = m_backend->db();
        QCOMPARE(
            count(db, QStringLiteral("SELECT COUNT(*) FROM CTRLAPURFAT WHERE IDSITUACAO = 'C'")),
            1);
    }

    // A client with more calculations than the server writes out in its list takes the other
    // way to the same invoices.
    void manyCalculations_data()
    {
        // The two sizes lie on either side of the server's limit for naming the calculations one
        // by one, and both must give the same result.
        QTest::addColumn<int>("calculations");
        QTest::newRow("a few") << 3;
        QTest::newRow("more than listed") << 250;
    }

    void manyCalculations()
    {
        QFETCH(int, calculations);
        QSqlDatabase db = m_backend->db();
        const QString client = QStringLiteral("C4");
        const DbKind kind = m_backend->kind;
        QStringList expected;
        // One calculation more than asked for, and the last one is cancelled. With 3, the invoices
        // 5001 to 5003 are expected and 5004 hangs on the cancelled fourth. It would show up at
        // once if the other way to the invoices forgot to look at the situation.
        for (int n = 1; n <= calculations + 1; ++n) {
            const bool cancelled = n > calculations;
            addCalculation(db, kind, kB1, client, n, QDate(2024, 6, 1), QDate(2024, 6, 30),
                           cancelled ? QStringLiteral("C") : QStringLiteral("A"));
            addInvoice(db, kind, kB1, client, n, 5000 + n, QDateTime(QDate(2024, 6, 2), {}), 1.0,
                       QStringLiteral("P"), QStringLiteral("N"));
            if (!cancelled)
                expected << invoice(5000 + n);
        }
        const double june1 = 45444, june30 = 45473;
        QCOMPARE(fieldValues(call(QStringLiteral("GetNotasApur"),
                                  listArgs(kB1, client, june1, june30, QString(), "T")),
                             QStringLiteral("NRLANCTONF")),
                 expected);
        // One calculation out of many: the number has to narrow the list in both ways of reading
        // it.
        QCOMPARE(fieldValues(call(QStringLiteral("GetNotasApur"),
                                  listArgs(kB1, client, june1, june30, calculation(2), "N")),
                             QStringLiteral("NRLANCTONF")),
                 QStringList{invoice(5002)});
        QCOMPARE(textOf(call(QStringLiteral("CancelaApurac"),
                             cancelArgs(kB1, client, june1, june30, QString(), "T"))),
                 QStringLiteral("OK"));
        // The archive holds one invoice for each active calculation, and 5001 + calculations, the
        // one on the cancelled calculation, is what stays behind.
        QCOMPARE(rows(QStringLiteral("NOTAAPURCANC")), calculations);
        QCOMPARE(column(db,
                        QStringLiteral("SELECT NRLANCTONF FROM NOTAAPURADA WHERE CDCLIENTE = ?"),
                        {client}),
                 QStringList{invoice(5001 + calculations)});
        // Every calculation of this client is now cancelled: the emptied ones and the one that was
        // so from the beginning.
        QCOMPARE(count(db,
                       QStringLiteral("SELECT COUNT(*) FROM CTRLAPURFAT WHERE CDCLIENTE = ? AND"
                                      " IDSITUACAO = 'C'"),
                       {client}),
                 calculations + 1);
    }

    // Clients racing to cancel the same invoices: one wins, the invoices are archived once.
    void concurrentCancellations()
    {
        // Held by pointer because a RawClient contains a QTcpSocket, which can be neither copied
        // nor moved, and the vector moves its elements as it grows.
        std::vector<std::unique_ptr<RawClient>> clients;
        const QByteArray request
            = requestFor(QStringLiteral("CancelaApurac"),
                         cancelArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T")));
        // All six connect before the first one sends, so that the requests reach the server close
        // together.
        for (int i = 0; i < 6; ++i) {
            clients.push_back(std::make_unique<RawClient>());
            QVERIFY(clients.back()->connectTo(m_backend->server->port()));
        }
        // Written and flushed without waiting for an answer. Using exchange() here would run the
        // calls one after the other and there would be no race.
        for (auto &client : clients) {
            client->socket().write(request + '\n');
            client->socket().flush();
        }
        int ok = 0;
        for (auto &client : clients) {
            const QJsonObject answer = parseAnswer(client->readLine(30000));
            if (textOf(answer) == QLatin1String("OK")) {
                ++ok;
                continue;
            }
            // The others found nothing left, or (Firebird) met the winner's lock.
            const bool refused = textOf(answer).startsWith(QStringLiteral("Não há notas fiscais"))
                || errorCodeOf(answer) == -32000;
            QVERIFY2(refused, QJsonDocument(answer).toJson().constData());
        }
        // One winner, and the tables agree: three invoices archived once, one record, eight
        // invoices left. A second archive of the same invoices would show as six.
        QCOMPARE(ok, 1);
        QCOMPARE(rows(QStringLiteral("NOTAAPURCANC")), 3);
        QCOMPARE(rows(QStringLiteral("CANCAPURAC")), 1);
        QCOMPARE(rows(QStringLiteral("NOTAAPURADA")), 8);
    }

    // With the summary of the list it showed, a client gets nothing deleted unless the invoices
    // the call names are the ones listed; the order of the answers is nothing to cancel, a
    // blocked invoice, then the list. Refused, every row of every table stays as it was.
    void cancelChecksTheList_data()
    {
        QTest::addColumn<int>("meanwhile");
        QTest::addColumn<QJsonArray>("cancel");
        QTest::addColumn<bool>("withSummary");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("deleted");
        const QString T = QStringLiteral("T"), N = QStringLiteral("N");
        const QJsonArray january = cancelArgs(kB1, kC1, kJan1, kJan31, QString(), T);
        // Sets a row's name and first column, so each row below reads as what happened meanwhile,
        // the call, whether the summary goes along, the answer and what was deleted.
        const auto row = [](const char *name, Meanwhile meanwhile) -> QTestData & {
            return QTest::newRow(name) << int(meanwhile);
        };
        const QStringList none;
        row("the list as it is", Meanwhile::Nothing)
            << january << true << "OK" << invoiceNumbers({101, 102, 103});
        // The amount is null already when the list is read, so the summary counts it as null on
        // both sides and the cancellation goes through.
        row("a null amount listed", Meanwhile::NullAmountBefore)
            << january << true << "OK" << invoiceNumbers({101, 102, 103});
        row("one invoice more", Meanwhile::Added) << january << true << kListChanged << none;
        row("one invoice less", Meanwhile::Removed) << january << true << kListChanged << none;
        row("an amount changed", Meanwhile::AmountChanged)
            << january << true << kListChanged << none;
        // 105 takes the place of 103 with the same date and the same 0.25. The count stays 3 and
        // the total 350.75, so the keys are all that can tell the lists apart.
        row("other keys, same count and total", Meanwhile::Swapped)
            << january << true << kListChanged << none;
        // The database has not changed in this row or in the two after it. The call names other
        // invoices than the list did, and the summary catches that as well.
        row("another client named", Meanwhile::Nothing)
            << cancelArgs(kB1, QStringLiteral("C2"), kJan1, kJan31, QString(), T) << true
            << kListChanged << none;
        row("another branch named", Meanwhile::Nothing)
            << cancelArgs(QStringLiteral("0002"), kC1, kJan1, kJan31, QString(), T) << true
            << kListChanged << none;
        row("a shorter period named", Meanwhile::Nothing)
            << cancelArgs(kB1, kC1, kJan1 + 1, kJan31 - 1, QString(), T) << true << kListChanged
            << none;
        // The summary is January's and does not fit calculation 2 either, so both refusals would
        // be possible. The blocked invoice has to be the one reported.
        row("a blocked invoice answered first", Meanwhile::Nothing)
            << cancelArgs(kB1, kC1, kFeb1, kFeb29, calculation(2), N) << true << kBlocked << none;
        // Here too the summary does not fit, but with no invoice in question there is nothing to
        // compare.
        row("nothing to cancel answered first", Meanwhile::Nothing)
            << cancelArgs(kB1, kC1, kJan1, kMar31, calculation(4), N) << true << kNothing << none;
        // Without a summary the server has no list to hold against, so 105, added after the list
        // was read, is deleted with the other three.
        row("eight arguments: no check", Meanwhile::Added)
            << january << false << "OK" << invoiceNumbers({101, 102, 103, 105});
    }

    void cancelChecksTheList()
    {
        QFETCH(int, meanwhile);
        QFETCH(QJsonArray, cancel);
        QFETCH(bool, withSummary);
        QFETCH(QString, answer);
        QFETCH(QStringList, deleted);
        QSqlDatabase db = m_backend->db();
        const DbKind kind = m_backend->kind;
        const auto exec = [&db](const char *sql, const QVariantList &values) {
            zebdb::exec(db, QString::fromLatin1(sql), values);
        };
        // This change comes before the list is read, the others after it. That is why it is not
        // made in the switch below, which skips it.
        if (Meanwhile(meanwhile) == Meanwhile::NullAmountBefore)
            exec("UPDATE NOTAAPURADA SET VRNOTAFISC = NULL WHERE CDFILIAL = ? AND NRLANCTONF = ?",
                 {kB1, invoice(103)});
        const QJsonObject list
            = call(QStringLiteral("GetNotasApur"),
                   listArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T")));
        // Makes sure the starting point is the same in each row, so a difference later comes from
        // what happened meanwhile.
        QCOMPARE(fieldValues(list, QStringLiteral("NRLANCTONF")), invoiceNumbers({101, 102, 103}));
        const QString summary = summaryOf(list);
        QVERIFY2(InvoiceListSummary::isWellFormed(summary), qPrintable(summary));

        switch (Meanwhile(meanwhile)) {
        case Meanwhile::Nothing:
        case Meanwhile::NullAmountBefore:
            break;
        case Meanwhile::Swapped:
            exec("DELETE FROM NOTAAPURADA WHERE CDFILIAL = ? AND NRLANCTONF = ?",
                 {kB1, invoice(103)});
            addInvoice(db, kind, kB1, kC1, 1, 105, QDateTime(QDate(2024, 1, 31), QTime(23, 59)),
                       0.25, QStringLiteral("P"), QStringLiteral("N"));
            break;
        case Meanwhile::Added:
            // Invoice 105 is dated 20 January and belongs to calculation 1, so the call names it
            // although the list did not show it.
            addInvoice(db, kind, kB1, kC1, 1, 105, QDateTime(QDate(2024, 1, 20), {}), 5.0,
                       QStringLiteral("P"), QStringLiteral("N"));
            break;
        case Meanwhile::Removed:
            exec("DELETE FROM NOTAAPURADA WHERE CDFILIAL = ? AND NRLANCTONF = ?",
                 {kB1, invoice(103)});
            break;
        case Meanwhile::AmountChanged:
            exec("UPDATE NOTAAPURADA SET VRNOTAFISC = 250.51 WHERE CDFILIAL = ? AND"
                 " NRLANCTONF = ?",
                 {kB1, invoice(102)});
            break;
        }
        // Taken after the other client's change and before the cancellation: a refusal must leave
        // that change in place too.
        const QStringList before = everyRow();
        const qint64 invoicesBefore = rows(QStringLiteral("NOTAAPURADA"));

        QJsonArray params = cancel;
        // The summary is the ninth argument. Left out, the call is the eight-argument form that
        // older clients send.
        if (withSummary)
            params.append(textArg(summary));
        const QJsonObject result = call(QStringLiteral("CancelaApurac"), params);
        QVERIFY2(result.contains(QLatin1String("result")),
                 QJsonDocument(result).toJson().constData());
        QCOMPARE(textOf(result), answer);
        // Positions 6 and 7 of cancelArgs() are the number and the all-flag. They come back
        // unchanged whether the call was refused or carried out.
        QCOMPARE(resultOf(result).value(QLatin1String("byref")).toArray(),
                 (QJsonArray{cancel[6].toObject().value(QLatin1String("byref")),
                             cancel[7].toObject().value(QLatin1String("byref"))}));
        if (answer != QLatin1String("OK")) {
            QCOMPARE(everyRow(), before);
            return;
        }
        QCOMPARE(
            column(db, QStringLiteral("SELECT NRLANCTONF FROM NOTAAPURCANC ORDER BY NRLANCTONF")),
            deleted);
        // Counted from the state just before the call, because a row may have added or removed an
        // invoice meanwhile.
        QCOMPARE(rows(QStringLiteral("NOTAAPURADA")), invoicesBefore - deleted.size());
        QCOMPARE(count(db,
                       QStringLiteral("SELECT COUNT(*) FROM NOTAAPURADA WHERE CDFILIAL = ? AND"
                                      " CDCLIENTE = ? AND NRAPURACFAT = ?"),
                       {kB1, kC1, calculation(1)}),
                 1); // 104, outside the period
        QCOMPARE(rows(QStringLiteral("CANCAPURAC")), 1);
    }

    // A writer that changes a listed invoice while the cancellation waits for it: the summary
    // is compared with what the writer left, read once the cancellation holds the rows.
    void cancelSeesAWriterItWaitedFor()
    {
        const QString summary
            = summaryOf(call(QStringLiteral("GetNotasApur"),
                             listArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T"))));
        // The list as the server sends it and the fixture's own figures give the same text, which
        // also shows that januarySummary() is right for badRequests_data().
        QCOMPARE(summary, januarySummary());
        QSqlDatabase db = m_backend->db();
        // The update stays uncommitted, so this connection holds the changed row (on SQLite, the
        // right to write at all) while the server tries to cancel.
        QVERIFY(db.transaction());
        zebdb::exec(db,
                    QStringLiteral("UPDATE NOTAAPURADA SET VRNOTAFISC = 999 WHERE CDFILIAL = ?"
                                   " AND NRLANCTONF = ?"),
                    {kB1, invoice(102)});
        // Read on the connection that wrote, so it already contains the amount 999. The same rows
        // are expected at the end.
        const QStringList written = everyRow();

        RawClient client;
        QVERIFY(client.connectTo(m_backend->server->port()));
        QJsonArray params = cancelArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T"));
        params.append(textArg(summary));
        client.socket().write(requestFor(QStringLiteral("CancelaApurac"), params) + '\n');
        client.socket().flush();
        // No byte within 700 ms is taken as waiting. The result is kept and checked after the
        // commit, so a failure here does not leave the transaction open for the following tests.
        const bool waited = !client.socket().waitForReadyRead(700);
        QVERIFY(db.commit());
        QVERIFY2(waited, "the cancellation answered while another writer held the invoices");

        // The sum now contains 999 in place of 250.50. Had the server compared before it waited,
        // it would have found the old list and deleted an invoice whose amount the client had
        // never seen.
        QCOMPARE(textOf(parseAnswer(client.readLine(30000))), kListChanged);
        QCOMPARE(everyRow(), written);
    }

    // Dates in the ISO forms other programs write, as SQLite keeps them: each is listed in the
    // period SQLite's julianday() puts it in (an offset is converted to UTC), with that value,
    // and a cancellation deletes it exactly when the list showed it. A text julianday() cannot
    // read belongs to no period: never listed, never deleted.
    void storedDateForms_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<double>("value"); // NaN: not read
        // Gives the expected value in the packet's own unit, days since 30 December 1899 with the
        // time as a fraction.
        const auto at = [](int month, int day, int h = 0, int m = 0, int s = 0, int ms = 0) {
            return DateTimeValue::fromDateTime(
                QDateTime(QDate(2024, month, day), QTime(h, m, s, ms)));
        };
        // NaN marks a text that cannot be read. It compares false with everything, itself
        // included, so the test asks std::isnan() first.
        const double unread = std::nan("");
        QTest::newRow("date only") << "2024-01-15" << at(1, 15);
        QTest::newRow("first day, date only") << "2024-01-01" << at(1, 1);
        // Midnight at the start of 1 February, the first moment outside January. It must appear in
        // February's list and not in January's.
        QTest::newRow("day after, date only") << "2024-02-01" << at(2, 1);
        QTest::newRow("minutes") << "2024-01-31 23:59" << at(1, 31, 23, 59);
        QTest::newRow("seconds") << "2024-01-15 10:30:15" << at(1, 15, 10, 30, 15);
        QTest::newRow("milliseconds") << "2024-01-15 10:30:15.250" << at(1, 15, 10, 30, 15, 250);
        QTest::newRow("tenths") << "2024-01-15 10:30:15.5" << at(1, 15, 10, 30, 15, 500);
        // .1236 of a second is 123.6 ms and is rounded to 124, since the value is kept in
        // milliseconds.
        QTest::newRow("finer, rounded") << "2024-01-15 10:30:15.1236" << at(1, 15, 10, 30, 15, 124);
        QTest::newRow("last millisecond")
            << "2024-01-31 23:59:59.999" << at(1, 31, 23, 59, 59, 999);
        QTest::newRow("T") << "2024-01-15T10:30:15" << at(1, 15, 10, 30, 15);
        QTest::newRow("T, minutes") << "2024-01-15T10:30" << at(1, 15, 10, 30);
        QTest::newRow("Z") << "2024-01-15 10:30:15Z" << at(1, 15, 10, 30, 15);
        QTest::newRow("T, Z, milliseconds")
            << "2024-01-15T10:30:15.250Z" << at(1, 15, 10, 30, 15, 250);
        // Three hours ahead of UTC, so 10:30:15 there is 07:30:15 in UTC, and that is the value
        // sent.
        QTest::newRow("east of UTC") << "2024-01-15 10:30:15+03:00" << at(1, 15, 7, 30, 15);
        QTest::newRow("west of UTC") << "2024-01-15T10:30-03:00" << at(1, 15, 13, 30);
        // 22:00 three hours behind UTC is 01:00 on 1 February. The text says January, yet the
        // invoice belongs to February; the next row crosses the same border the other way.
        QTest::newRow("west, into the next day")
            << "2024-01-31 22:00:00-03:00" << at(2, 1, 1, 0, 0);
        QTest::newRow("east, back into the month")
            << "2024-02-01 01:00:00+03:00" << at(1, 31, 22, 0, 0);
        // Hour 24 of 31 January is midnight of 1 February, so this too belongs to February.
        QTest::newRow("24:00 is the next day") << "2024-01-31 24:00:00" << at(2, 1);
        // A bare number is read as a Julian day, which starts at noon: 2460324.5 is midnight of 15
        // January, and 0.4375 of a day more is 10:30.
        QTest::newRow("Julian day number") << "2460324.9375" << at(1, 15, 10, 30);
        // Also a bare number, but far above the range of Julian days SQLite accepts, so
        // julianday() gives NULL.
        QTest::newRow("unix time") << "1705314615" << unread;
        QTest::newRow("day first") << "15/01/2024" << unread;
        QTest::newRow("empty") << "" << unread;
        QTest::newRow("a word") << "ontem" << unread;
    }

    void storedDateForms()
    {
        if (!onlySQLite())
            QSKIP("only SQLite keeps dates as text");
        QFETCH(QString, stored);
        QFETCH(double, value);
        QSqlDatabase db = m_backend->db();
        // Invoice 150 joins calculation 1 with the text exactly as given. The fixture's three
        // January invoices stay beside it, so there is something to cancel even when 150 is not
        // listed.
        zebdb::exec(db,
                    QStringLiteral("INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC,"
                                   " DTENTRSAID, IDSTATUS, IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                                   " VALUES (?, ?, 15, ?, 'P', 'N', ?, ?)"),
                    {kB1, invoice(150), stored, calculation(1), kC1});
        const QString number = invoice(150);
        // Where it is listed and with what value, in January and in February.
        QJsonObject january;
        // The two months together show that the invoice is in the right one and not in the other.
        // January's answer is kept for the summary.
        for (const auto &[from, to] : {std::pair(kJan1, kJan31), std::pair(kFeb1, kFeb29)}) {
            const QJsonObject answer
                = call(QStringLiteral("GetNotasApur"),
                       listArgs(kB1, kC1, from, to, QString(), QStringLiteral("T")));
            const QStringList numbers = fieldValues(answer, QStringLiteral("NRLANCTONF"));
            const QStringList values = fieldValues(answer, QStringLiteral("DTENTRSAID"));
            // The same half-open period as the server's: from midnight of `from` up to, but not
            // including, midnight after `to`.
            const bool inside = !std::isnan(value) && value >= from && value < to + 1;
            QVERIFY2(numbers.contains(number) == inside, qPrintable(numbers.join(u' ')));
            // Compared exactly: the value in the packet must be the double that DateTimeValue
            // makes of the same moment, with no rounding allowed for.
            if (inside)
                QCOMPARE(values.at(numbers.indexOf(number)).toDouble(), value);
            if (from == kJan1)
                january = answer;
        }
        const bool listed = fieldValues(january, QStringLiteral("NRLANCTONF")).contains(number);

        // The summary is made from January's list, with 150 in it or without. If the server summed
        // up another set than it listed, the answer would be that the list changed.
        QJsonArray params = cancelArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T"));
        params.append(textArg(summaryOf(january)));
        QCOMPARE(textOf(call(QStringLiteral("CancelaApurac"), params)), QStringLiteral("OK"));
        const QString key = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE NRLANCTONF = ?");
        // In the archive when it was listed and still in place when it was not. QTNOTAS says the
        // same: the three of the fixture, plus one when 150 was among them.
        QCOMPARE(count(db, key.arg(QLatin1String("NOTAAPURADA")), {number}), listed ? 0 : 1);
        QCOMPARE(count(db, key.arg(QLatin1String("NOTAAPURCANC")), {number}), listed ? 1 : 0);
        QCOMPARE(count(db, QStringLiteral("SELECT QTNOTAS FROM CANCAPURAC")), listed ? 4 : 3);

        // The same forms in a calculation's dates, which no period filters: a readable one is
        // sent as it reads, one that is not fails the list it is in.
        zebdb::exec(db,
                    QStringLiteral("UPDATE CTRLAPURFAT SET DTINIAPURAC = ? WHERE CDFILIAL = ?"
                                   " AND CDCLIENTE = ? AND NRAPURACFAT = ?"),
                    {stored, kB1, kC1, calculation(5)});
        // Calculation 5 is asked for by its number, so its unreadable date cannot be passed over
        // as an invoice's is: the call fails with a server error.
        const QJsonObject calc = call(QStringLiteral("VdCtrlApurFat"),
                                      {textArg(kB1), textArg(kC1), textArg(calculation(5))});
        if (std::isnan(value))
            QCOMPARE(errorCodeOf(calc), -32000);
        else
            QCOMPARE(fieldValues(calc, QStringLiteral("DTINIAPURAC")).value(0).toDouble(), value);
    }

    // Texts longer than their columns, kept by a database made before its tables checked the
    // lengths: every packet holds them cut to its field's size, which the client's own reader
    // takes, and a cancellation of the list deletes the rows it showed, twins by their cut keys
    // included, and no row whose key only begins like a listed one.
    void overlongStoredTexts()
    {
        if (!onlySQLite())
            QSKIP("Firebird refuses a text longer than its column");
        // The tables as they were made before: today's, without the checks of lengths.
        const QString url = m_databases.freshUrl(DbKind::SQLite, QStringLiteral("earlier"));
        // This test has a database and a connection of its own, so the shared one keeps its length
        // checks.
        const QString connection = QStringLiteral("tst-appserver-earlier");
        QStringList ddl;
        {
            // The block ends the use of the shared connection before the other database is opened.
            QSqlDatabase today = m_backend->db();
            QSqlQuery query(today);
            // 'table' sorts after 'index', so descending order creates the tables before the
            // indexes that need them. Names beginning with sqlite belong to the engine and cannot
            // be created by a statement.
            QVERIFY(query.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE sql IS NOT"
                                              " NULL AND name NOT LIKE 'sqlite%' ORDER BY"
                                              " type DESC, rowid")));
            // Takes out one check together with the comma before it, as in ", CHECK
            // (length(CDFILIAL) <= 4)", so that what is left is still valid SQL.
            static const QRegularExpression check(
                QStringLiteral(",\\s*CHECK \\(length\\(\\w+\\) <= \\d+\\)"));
            while (query.next())
                ddl << query.value(0).toString().remove(check);
        }
        // Should the schema write its checks in another form, the pattern would miss them and the
        // inserts below would be refused. This says so first.
        QVERIFY(!ddl.join(u'\n').contains(QLatin1String("length(")));
        // Closes the connection even when a failed check leaves the function early. It is declared
        // before `db`, so it is destroyed after it, when no copy of the connection is in use any
        // more.
        struct Closer
        {
            QString name;
            ~Closer() { closeDatabase(name); }
        } closer{connection};
        QSqlDatabase db = zebdb::openOrCreate(url, connection);
        for (const QString &statement : ddl)
            zebdb::exec(db, statement);
        load(db, DbKind::SQLite);
        AppServer server;
        QString error;
        QVERIFY2(server.start(url, {}, QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));

        // Puts an invoice of 7.50 into calculation 1 on a day in January, with key and status
        // texts of whatever length is given. The day is written with two digits because the stored
        // form is compared and read as text.
        const auto insert = [&db](const QString &branch, const QString &number,
                                  const QVariant &status, const QVariant &nfe, int day) {
            zebdb::exec(db,
                        QStringLiteral("INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC,"
                                       " DTENTRSAID, IDSTATUS, IDSTATUSNFE, NRAPURACFAT,"
                                       " CDCLIENTE) VALUES (?, ?, 7.5, ?, ?, ?, ?, 'C1')"),
                        {branch, number,
                         QStringLiteral("2024-01-%1 00:00:00").arg(day, 2, 10, QLatin1Char('0')),
                         status, nfe, calculation(1)});
        };
        const QVariant none(QMetaType::fromType<QString>());
        // Nine digits and a character that takes two UTF-16 units, eleven in all. A cut at ten
        // units would leave half of it, so the whole character has to go: the list shows
        // "000000001".
        const QString emoji = QString::fromUtf8("000000001\xF0\x9F\x98\x80"); // 11 units
        // Eleven characters that are cut to 0000000150, the key of the next invoice. The list then
        // shows two rows with the same key, and both have to be deleted.
        insert(kB1, invoice(150) + u'X', QStringLiteral("Px"), QStringLiteral("Nz"), 20);
        insert(kB1, invoice(150), QStringLiteral("P"), QStringLiteral("N"), 21);
        // Eleven characters again, with accents. The cut counts characters and not UTF-8 bytes, so
        // ten are left and just the final Ç is lost. The status "pendente" becomes "p", which does
        // not block.
        insert(kB1, QString::fromUtf8("ÁÉÍÓÚ12345Ç"), QStringLiteral("pendente"), none, 22);
        insert(kB1, emoji, QStringLiteral("P"), QStringLiteral("N"), 23);
        // A branch 0001X with a calculation and an invoice of its own. Cut to four characters it
        // would look like 0001, so the search has to compare the stored text and not the cut one.
        zebdb::exec(db,
                    QStringLiteral("INSERT INTO CTRLAPURFAT (NRAPURACFAT, CDFILIAL, DTINIAPURAC,"
                                   " DTFIMAPURAC, CDCLIENTE, CDFILIAPUR, IDSITUACAO) VALUES"
                                   " (?, '0001X', '2024-01-01', '2024-01-31', 'C1', '0001', 'A')"),
                    {calculation(1)});
        insert(QStringLiteral("0001X"), invoice(151), QStringLiteral("P"), QStringLiteral("N"), 24);
        // No part of the key this time, just a value in the packet that is too long for its field
        // of four.
        zebdb::exec(db,
                    QStringLiteral("UPDATE CTRLAPURFAT SET CDFILIAPUR = '0001-matriz' WHERE"
                                   " CDFILIAL = ? AND CDCLIENTE = ? AND NRAPURACFAT = ?"),
                    {kB1, kC1, calculation(1)});
        // Blocked by its first letter, which the cut keeps.
        zebdb::exec(db,
                    QStringLiteral("UPDATE NOTAAPURADA SET IDSTATUS = 'Ax' WHERE CDFILIAL = ?"
                                   " AND NRLANCTONF = ?"),
                    {kB1, invoice(201)});

        RawClient client;
        QVERIFY(client.connectTo(server.port()));
        // The rows of a packet as text, or what the client's own reader refused in it.
        const auto packetRows = [&client](const QByteArray &request) {
            const QJsonObject answer = parseAnswer(client.exchange(request));
            const QJsonObject packet = packetOf(answer);
            // The decoded packet is not used: the call is made for the exception it throws when a
            // text is longer than its field. The refusal then takes the place of the rows and
            // shows in the comparison.
            try {
                decodePacket(QJsonDocument(packet).toJson(QJsonDocument::Compact));
            } catch (const EPacketError &refused) {
                return std::make_pair(answer, QStringList{refused.Message()});
            }
            QStringList rows;
            for (const QJsonValue &row : packet.value(QLatin1String("rows")).toArray()) {
                QStringList cells;
                // Numbers, dates and nulls are shown as "-", so the expected rows are about the
                // texts alone.
                for (const QJsonValue &cell : row.toArray())
                    cells << (cell.isString() ? cell.toString() : QStringLiteral("-"));
                rows << cells.join(u'|');
            }
            return std::make_pair(answer, rows);
        };
        const auto calcs = packetRows(
            requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1)}));
        // '0001-matriz' arrives as 0001, and the calculation of branch 0001X is not the one in
        // first place.
        QCOMPARE(calcs.second.value(0), QStringLiteral("0000000001|0001|-|-|C1|0001"));
        const QByteArray list
            = requestFor(QStringLiteral("GetNotasApur"),
                         listArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T")));
        const auto january = packetRows(list);
        // Seven rows: the three of the fixture and four of the five inserted. The order is that of
        // the full stored keys, and invoice 151 of branch 0001X is absent.
        QCOMPARE(
            january.second,
            (QStringList{"0001|000000001|-|-|P|N|0000000001", "0001|0000000101|-|-|P|N|0000000001",
                         "0001|0000000102|-|-|P|-|0000000001", "0001|0000000103|-|-|-|-|0000000001",
                         "0001|0000000150|-|-|P|N|0000000001", "0001|0000000150|-|-|P|N|0000000001",
                         QString::fromUtf8("0001|ÁÉÍÓÚ12345|-|-|p|-|0000000001")}));
        const auto february = packetRows(
            requestFor(QStringLiteral("GetNotasApur"),
                       listArgs(kB1, kC1, kFeb1, kFeb29, calculation(2), QStringLiteral("N"))));
        // 'Ax' is shown as A, which also is what the blocking rule goes by in the call after it.
        QVERIFY(february.second.contains(QStringLiteral("0001|0000000201|-|-|A|N|0000000002")));
        QCOMPARE(textOf(parseAnswer(client.exchange(requestFor(
                     QStringLiteral("CancelaApurac"),
                     cancelArgs(kB1, kC1, kFeb1, kFeb29, calculation(2), QStringLiteral("N")))))),
                 kBlocked);

        // The summary a stock client makes of the list it got is what the server sums up.
        QJsonArray params = cancelArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T"));
        // Made from the cut texts, since the client has no others. The answer is "OK" only if the
        // server sums up the cut texts as well.
        params.append(textArg(summaryOf(january.first)));
        QCOMPARE(textOf(parseAnswer(
                     client.exchange(requestFor(QStringLiteral("CancelaApurac"), params)))),
                 QStringLiteral("OK"));
        // The archive holds the keys as they were stored, uncut, with both of the twins. Seven
        // invoices, as many as the list had rows.
        QCOMPARE(column(db,
                        QStringLiteral("SELECT NRLANCTONF FROM NOTAAPURCANC"
                                       " ORDER BY NRLANCTONF")),
                 (QStringList{emoji, invoice(101), invoice(102), invoice(103), invoice(150),
                              invoice(150) + u'X', QString::fromUtf8("ÁÉÍÓÚ12345Ç")}));
        QCOMPARE(count(db, QStringLiteral("SELECT QTNOTAS FROM CANCAPURAC")), 7);
        // What is left before February, with the date compared as text: 301 of the cancelled
        // calculation, 151 of the branch whose name only begins like 0001, and 101 of branch 0002.
        QCOMPARE(column(db,
                        QStringLiteral("SELECT CDFILIAL || '/' || NRLANCTONF FROM NOTAAPURADA"
                                       " WHERE CDCLIENTE = 'C1' AND DTENTRSAID < '2024-02'"
                                       " ORDER BY 1")),
                 (QStringList{QStringLiteral("0001/") + invoice(301),
                              QStringLiteral("0001X/") + invoice(151),
                              QStringLiteral("0002/") + invoice(101)}));
        QCOMPARE(server.terminate(), 0);
    }

    // A write that cannot have its turn within the waiting limit (--write-wait) is answered
    // "busy", and nothing is changed: both one that waited for another process's writer and
    // one that waited behind it in the server. Once the writer is gone both go through.
    void writesWaitTheirTurnThenGiveUp()
    {
        if (!onlySQLite())
            QSKIP("Firebird's writers do not take turns");
        AppServer server;
        QString error;
        // A second server on the same database, with a waiting limit of one second so that the
        // test does not take long.
        QVERIFY2(server.start(m_backend->url, {QStringLiteral("--write-wait"), QStringLiteral("1")},
                              QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));
        QSqlDatabase db = m_backend->db();
        const QStringList before = everyRow();
        // Takes SQLite's right to write for the test's connection and keeps it. Readers are not
        // stopped by it, other writers are.
        zebdb::exec(db, QStringLiteral("BEGIN IMMEDIATE"));
        RawClient first, second, reader;
        QVERIFY(first.connectTo(server.port()));
        QVERIFY(second.connectTo(server.port()));
        QVERIFY(reader.connectTo(server.port()));
        // January and calculation 5 in March have no invoice in common, so both calls can succeed
        // at the end.
        const QByteArray january
            = requestFor(QStringLiteral("CancelaApurac"),
                         cancelArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T")));
        const QByteArray march
            = requestFor(QStringLiteral("CancelaApurac"),
                         cancelArgs(kB1, kC1, kMar1, kMar31, calculation(5), QStringLiteral("N")));
        QElapsedTimer clock;
        clock.start();
        first.socket().write(january + '\n');
        first.socket().flush();
        // Gives the first call time to arrive, so that the second one finds it waiting and has to
        // wait behind it.
        QTest::qWait(100);
        second.socket().write(march + '\n');
        second.socket().flush();
        // Reads go on meanwhile.
        QCOMPARE(
            fieldValues(parseAnswer(reader.exchange(requestFor(
                            QStringLiteral("GetNotasApur"),
                            listArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T"))))),
                        QStringLiteral("NRLANCTONF")),
            invoiceNumbers({101, 102, 103}));
        // Under the one-second limit, so the list was answered while both writers were still
        // waiting and not after they had given up.
        QVERIFY(clock.elapsed() < 900);
        for (RawClient *client : {&first, &second}) {
            const QJsonObject answer = parseAnswer(client->readLine(10000));
            QCOMPARE(errorCodeOf(answer), -32000);
            QCOMPARE(answer.value(QLatin1String("error"))
                         .toObject()
                         .value(QLatin1String("message"))
                         .toString(),
                     QStringLiteral("Servidor de aplicação ocupado; nada foi alterado. Tente "
                                    "novamente em instantes."));
        }
        // About a second each from its arrival: the second one did not wait again in full.
        QVERIFY2(clock.elapsed() >= 1000 && clock.elapsed() < 4000,
                 qPrintable(QString::number(clock.elapsed())));
        // Ends the test's own transaction, which changed nothing. The snapshot taken before it
        // must still fit after two refused cancellations.
        zebdb::exec(db, QStringLiteral("ROLLBACK"));
        QCOMPARE(everyRow(), before);

        // Sent on the same two connections: a busy answer does not close them.
        QCOMPARE(textOf(parseAnswer(first.exchange(january))), QStringLiteral("OK"));
        QCOMPARE(textOf(parseAnswer(second.exchange(march))), QStringLiteral("OK"));
        QCOMPARE(server.terminate(), 0);
        // Once for each call that gave up. The log is read after the stop, when all of it has been
        // written.
        QCOMPARE(server.log().count(QLatin1String("CancelaApurac ocupado")), 2);
    }

    void badRequests_data()
    {
        // Each row gives the line sent, the code and the id expected in the answer. The codes are
        // those of JSON-RPC 2.0: -32700 for text that is not JSON, -32600 for an invalid request,
        // -32601 for an unknown method, -32602 for invalid arguments.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("code");
        QTest::addColumn<QJsonValue>("id");

        // Requests from here carry id 7, which is not the default, so the answer's id shows that
        // it was read from the request.
        const auto request = [](const QString &method, const QJsonArray &params) {
            return requestFor(method, params, 7);
        };
        const QJsonArray calc{textArg(kB1), textArg(kC1)};
        const auto list = [](const QString &number, const QString &all, double from = kJan1,
                             double to = kJan31) {
            return requestFor(QStringLiteral("GetNotasApur"),
                              listArgs(kB1, kC1, from, to, number, all), 7);
        };
        // The id is null where none could be read: broken JSON, an empty batch, a bare number. In
        // the other rows it has to be 7 even though the request is refused.
        const QJsonValue seven(7), null(QJsonValue::Null);

        QTest::newRow("not JSON") << QByteArray("hello") << -32700 << null;
        QTest::newRow("cut short") << QByteArray(R"({"jsonrpc":"2.0","id":7,)") << -32700 << null;
        QTest::newRow("empty batch") << QByteArray("[]") << -32600 << null;
        QTest::newRow("not an object") << QByteArray("42") << -32600 << null;
        QTest::newRow("version 1.0") << QByteArray(
            R"({"jsonrpc":"1.0","id":7,"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat"})")
                                     << -32600 << seven;
        QTest::newRow("no method") << QByteArray(R"({"jsonrpc":"2.0","id":7})") << -32600 << seven;
        QTest::newRow("params not a list") << QByteArray(
            R"({"jsonrpc":"2.0","id":7,"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat",)"
            R"("params":"0001"})") << -32600
                                           << seven;
        // The method exists but the module before it does not, so the name is looked up as a
        // whole.
        QTest::newRow("module not hosted") << QByteArray(
            R"({"jsonrpc":"2.0","id":7,"method":"Zeb08800.rdmOutro.GetCtrlApurFat","params":[]})")
                                           << -32601 << seven;
        QTest::newRow("unknown method")
            << request(QStringLiteral("ApagaTudo"), calc) << -32601 << seven;
        QTest::newRow("method without module")
            << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"GetCtrlApurFat","params":[]})")
            << -32601 << seven;
        QTest::newRow("too few arguments")
            << request(QStringLiteral("GetCtrlApurFat"), {textArg(kB1)}) << -32602 << seven;
        QTest::newRow("too many arguments")
            << request(QStringLiteral("VdCtrlApurFat"),
                       {textArg(kB1), textArg(kC1), textArg("1"), textArg("2")})
            << -32602 << seven;
        QTest::newRow("date for a text")
            << request(QStringLiteral("GetCtrlApurFat"), {dateArg(kJan1), textArg(kC1)}) << -32602
            << seven;
        // Plain strings in place of {"text": ...}. An argument without its type is refused and not
        // guessed.
        QTest::newRow("untyped text")
            << request(QStringLiteral("GetCtrlApurFat"),
                       QJsonArray{QStringLiteral("0001"), QStringLiteral("C1")})
            << -32602 << seven;
        // JSON-RPC allows arguments by name, but this server takes them by position only and says
        // so with the code for invalid arguments.
        QTest::newRow("named arguments") << QByteArray(
            R"({"jsonrpc":"2.0","id":7,"method":"Zeb08800.rdmCancelApurac.GetCtrlApurFat",)"
            R"("params":{"CdFilial":"0001","CdCliente":"C1"}})")
                                         << -32602 << seven;
        QTest::newRow("text for a reference")
            << request(QStringLiteral("GetNotasApur"),
                       {textArg(kB1), textArg(kC1), dateArg(kJan1), dateArg(kJan31),
                        textArg(QString()), textArg("T")})
            << -32602 << seven;
        // Five characters for a field of four. The next two rows do the same with 22 for 21 and 11
        // for 10: one more than the sizes in packetLayouts(). Too long is an error here and is not
        // cut.
        QTest::newRow("branch too long")
            << request(QStringLiteral("GetCtrlApurFat"), {textArg("00001"), textArg(kC1)}) << -32602
            << seven;
        QTest::newRow("client too long")
            << request(QStringLiteral("GetCtrlApurFat"),
                       {textArg(kB1), textArg(QString(22, QLatin1Char('9')))})
            << -32602 << seven;
        QTest::newRow("number too long") << request(
            QStringLiteral("VdCtrlApurFat"), {textArg(kB1), textArg(kC1), textArg("00000000001")})
                                         << -32602 << seven;
        // The flag is exactly T or N. Anything else is refused, because the call could otherwise
        // be read as every calculation or as a single one.
        QTest::newRow("IdTodos lower case")
            << list(QString(), QStringLiteral("t")) << -32602 << seven;
        QTest::newRow("IdTodos misspelt")
            << list(calculation(1), QStringLiteral("S")) << -32602 << seven;
        QTest::newRow("IdTodos empty") << list(QString(), QString()) << -32602 << seven;
        // Two blanks count as no number, and N needs one. The row after it is the opposite case: T
        // with a number contradicts itself and is refused as well.
        QTest::newRow("N without a number")
            << list(QStringLiteral("  "), QStringLiteral("N")) << -32602 << seven;
        QTest::newRow("T with a number")
            << list(calculation(1), QStringLiteral("T")) << -32602 << seven;
        QTest::newRow("start after end")
            << list(QString(), QStringLiteral("T"), kJan31, kJan1) << -32602 << seven;
        // 1e9 days lie far beyond the year 9999, so the number cannot be turned into a date.
        QTest::newRow("date out of range")
            << list(QString(), QStringLiteral("T"), kJan1, 1e9) << -32602 << seven;
        QTest::newRow("date as text") << request(QStringLiteral("GetNotasApur"),
                                                 {textArg(kB1), textArg(kC1), textArg("2024-01-01"),
                                                  dateArg(kJan31), refArg(QString()), refArg("T")})
                                      << -32602 << seven;
        QTest::newRow("company code too long")
            << request(QStringLiteral("CancelaApurac"),
                       {textArg(kB1), textArg(kC1), textArg("00001"), textArg("N"), dateArg(kJan1),
                        dateArg(kJan31), refArg(QString()), refArg("T")})
            << -32602 << seven;
        // The cancellation checks its period as the list does. Without that it would answer that
        // there is nothing to cancel, which hides the exchanged dates.
        QTest::newRow("cancellation with start after end") << request(
            QStringLiteral("CancelaApurac"), cancelArgs(kB1, kC1, kJan31, kJan1, QString(), "T"))
                                                           << -32602 << seven;

        // The ninth argument of a cancellation that would go through without it.
        const auto listed = [](const QJsonValue &ninth, const QJsonValue &tenth = {}) {
            // Starts from a call that would delete January's invoices. If a bad ninth argument
            // were passed over, badRequests() would notice by the number of invoices left.
            QJsonArray params = cancelArgs(kB1, kC1, kJan1, kJan31, QString(), "T");
            params.append(ninth);
            // A default QJsonValue is null, so leaving out `tenth` sends nine arguments.
            if (!tenth.isNull())
                params.append(tenth);
            return requestFor(QStringLiteral("CancelaApurac"), params, 7);
        };
        const QString summary = januarySummary();
        QTest::newRow("summary and a tenth argument")
            << listed(textArg(summary), textArg(summary)) << -32602 << seven;
        QTest::newRow("summary as a date") << listed(dateArg(3)) << -32602 << seven;
        QTest::newRow("summary by reference") << listed(refArg(summary)) << -32602 << seven;
        QTest::newRow("summary too long")
            << listed(textArg(summary + QString(100, QLatin1Char('0')))) << -32602 << seven;
        // What follows the second semicolon of "3;35075;...", so that the first two parts can be
        // written differently around a digest that is right.
        const QString digest = summary.section(QLatin1Char(';'), 2);
        // Each text is nearly right: empty, no digest, capital letters, a leading zero, decimals,
        // a blank, a newline at the end, one character short. One list must have one spelling, so
        // these are invalid arguments and not a list that has changed.
        for (const QString &text :
             {QString(), summary.section(QLatin1Char(';'), 0, 1), summary.toUpper(),
              QStringLiteral("03;35075;") + digest, QStringLiteral("3;35075.00;") + digest,
              QStringLiteral("3; 35075;") + digest, summary + QLatin1Char('\n'),
              summary.chopped(1)})
            QTest::addRow("summary \"%s\"", qPrintable(text.left(20)))
                << listed(textArg(text)) << -32602 << seven;
    }

    // Each answered with its code and a Portuguese message; nothing changes; the same
    // connection goes on serving.
    void badRequests()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, code);
        QFETCH(QJsonValue, id);
        RawClient client;
        QVERIFY(client.connectTo(m_backend->server->port()));
        // The first answer on this connection. Id and version are checked as well as the code,
        // since a client needs the id to match an error to its request.
        const QJsonObject answer = parseAnswer(client.exchange(line));
        QCOMPARE(errorCodeOf(answer), code);
        QCOMPARE(answer.value(QLatin1String("id")), id);
        QCOMPARE(answer.value(QLatin1String("jsonrpc")).toString(), QStringLiteral("2.0"));
        const QString message = answer.value(QLatin1String("error"))
                                    .toObject()
                                    .value(QLatin1String("message"))
                                    .toString();
        // Checks that there is a message for a person to read, without fixing its words.
        QVERIFY2(message.size() > 10, qPrintable(message));
        QCOMPARE(rows(QStringLiteral("NOTAAPURADA")), 11);
        QCOMPARE(rows(QStringLiteral("CANCAPURAC")), 0);

        // Sent with another id on the same connection: the refused line was consumed completely,
        // and the next one is answered as usual.
        const QJsonObject next = parseAnswer(client.exchange(
            requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1)}, 8)));
        QCOMPARE(next.value(QLatin1String("id")).toInt(), 8);
        QCOMPARE(fieldValues(next, QStringLiteral("NRAPURACFAT")).size(), 4);
    }

    void batchesAndNotifications()
    {
        RawClient client;
        QVERIFY(client.connectTo(m_backend->server->port()));
        // A notification is carried out and not answered: the first answer is the next request's.
        QJsonObject notification
            = QJsonDocument::fromJson(
                  requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1)}))
                  .object();
        // A request without an id is a notification in JSON-RPC. It is written straight to the
        // socket because exchange() would wait for an answer that is not coming.
        notification.remove(QStringLiteral("id"));
        client.socket().write(QJsonDocument(notification).toJson(QJsonDocument::Compact) + '\n');
        const QJsonObject answer = parseAnswer(client.exchange(
            requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1)}, 21)));
        QCOMPARE(answer.value(QLatin1String("id")).toInt(), 21);

        // One good request, one without a method and one for a method that does not exist, in one
        // line. The bad ones must not spoil the good one.
        const QByteArray batch = "["
            + requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1)}, 31)
            + ",{\"jsonrpc\":\"2.0\",\"id\":32}," + requestFor(QStringLiteral("Nada"), {}, 33)
            + "]";
        const QJsonArray answers = QJsonDocument::fromJson(client.exchange(batch)).array();
        // Three answers in the order of the requests: the list, -32600 with id 32, since that id
        // could be read, and -32601.
        QCOMPARE(answers.size(), 3);
        QCOMPARE(answers[0].toObject().value(QLatin1String("id")).toInt(), 31);
        QCOMPARE(fieldValues(answers[0].toObject(), QStringLiteral("NRAPURACFAT")).size(), 4);
        QCOMPARE(errorCodeOf(answers[1].toObject()), -32600);
        QCOMPARE(answers[1].toObject().value(QLatin1String("id")).toInt(), 32);
        QCOMPARE(errorCodeOf(answers[2].toObject()), -32601);

        // A batch of notifications only gets no answer at all, not even an empty line.
        const QByteArray quiet = QJsonDocument(notification).toJson(QJsonDocument::Compact);
        // The quiet batch is followed by a normal request. If the server had sent so much as an
        // empty line, exchange() would return that line and the id would not be 41.
        client.socket().write("[" + quiet + "," + quiet + "]\n");
        const QJsonObject after = parseAnswer(client.exchange(
            requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1)}, 41)));
        QCOMPARE(after.value(QLatin1String("id")).toInt(), 41);
    }

    void oversizedRequest()
    {
        RawClient client;
        QVERIFY(client.connectTo(m_backend->server->port()));
        // The text alone is 16 bytes more than 1 MiB, and the rest of the request comes on top.
        const QByteArray line
            = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\",\"params\":[{\"text\":\""
            + QByteArray(1024 * 1024 + 16, 'a') + "\"}]}";
        const QJsonObject answer = parseAnswer(client.exchange(line));
        QCOMPARE(errorCodeOf(answer), -32600);
        // After a refusal of this kind the server closes the connection, unlike in badRequests().
        QVERIFY2(client.closedByServer(5000), "the connection stays open after a refused frame");

        // call() opens a new connection, so this shows that the server itself goes on serving.
        QCOMPARE(fieldValues(call(QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1)}),
                             QStringLiteral("NRAPURACFAT"))
                     .size(),
                 4);
    }

    // A stock client sending the requests of docs/protocol.md, as written there, on the demo
    // rows, gets the answers written there.
    void documentedExchanges()
    {
        // The path comes from the environment, so the test does not depend on the directory it is
        // started in.
        QFile doc(qEnvironmentVariable("ZEB_SOURCE_DIR") + QStringLiteral("/docs/protocol.md"));
        QVERIFY2(doc.open(QIODevice::ReadOnly), qPrintable(doc.fileName()));
        QList<QPair<QByteArray, QByteArray>> exchanges;
        // A line with "--> " opens an exchange, and the first "<-- " after it is its answer. Other
        // lines are passed over, and so is a second answer to the same request.
        for (const QByteArray &text : doc.readAll().split('\n')) {
            if (text.startsWith("--> "))
                exchanges.append({text.mid(4), QByteArray()});
            else if (text.startsWith("<-- ") && !exchanges.isEmpty()
                     && exchanges.last().second.isEmpty())
                exchanges.last().second = text.mid(4);
        }
        // If the marks in the document changed, the loop would find nothing to compare and the
        // test would pass. This stops that.
        QVERIFY2(exchanges.size() >= 8, "docs/protocol.md has fewer examples than expected");

        QSqlDatabase db = m_backend->db();
        clear(db);
        // The examples are written for the demo rows, so those replace what init() loaded.
        zebdb::fillServerDemo(db, m_backend->kind);
        RawClient client;
        QVERIFY(client.connectTo(m_backend->server->port()));
        // The requests run in the order of the document, on one connection and one set of rows: an
        // example that cancels something decides what the ones after it find.
        for (const auto &[request, expected] : exchanges) {
            QVERIFY2(!expected.isEmpty(), request.constData());
            QJsonParseError error;
            const QJsonDocument wanted = QJsonDocument::fromJson(expected, &error);
            QVERIFY2(error.error == QJsonParseError::NoError, expected.constData());
            const QByteArray got = client.exchange(request);
            // Compared as parsed JSON, so blanks and the order of keys in the document do not
            // matter, while values and the order of rows do.
            if (QJsonDocument::fromJson(got) != wanted) {
                const QByteArray report
                    = "request: " + request + "\nexpected: " + expected + "\ngot: " + got;
                QFAIL(report.constData());
            }
        }
    }

    void manyClientsAtOnce()
    {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 32; ++i) {
            clients.push_back(std::make_unique<RawClient>());
            QVERIFY(clients.back()->connectTo(m_backend->server->port()));
        }
        // All requests are on their way before the first answer is read. Each has its own id, so
        // an answer that went to another client would be noticed.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            clients[i]->socket().write(requestFor(QStringLiteral("GetNotasApur"),
                                                  listArgs(kB1, kC1, kJan1, kJan31, QString(), "T"),
                                                  int(i))
                                       + '\n');
            clients[i]->socket().flush();
        }
        // Read in the order of the clients, which need not be that of the answers: an early answer
        // waits in its own socket.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const QJsonObject answer = parseAnswer(clients[i]->readLine(30000));
            QCOMPARE(answer.value(QLatin1String("id")).toInt(), int(i));
            QCOMPARE(fieldValues(answer, QStringLiteral("NRLANCTONF")),
                     invoiceNumbers({101, 102, 103}));
        }
    }

    // A cancellation that fails half way (here: its archive is gone) leaves everything as it was.
    void failedCancellationChangesNothing()
    {
        if (!onlySQLite())
            QSKIP("renaming a table under a running server is a SQLite-only way to make it fail");
        QSqlDatabase db = m_backend->db();
        // The archive is missing under its name, so the cancellation fails at that step, wherever
        // in its work it comes.
        zebdb::exec(db, QStringLiteral("ALTER TABLE NOTAAPURCANC RENAME TO NOTAAPURCANC_OUT"));
        const QJsonObject answer
            = call(QStringLiteral("CancelaApurac"),
                   cancelArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T")));
        // Put back before anything is checked, because a failed comparison leaves the function and
        // the later tests need the table.
        zebdb::exec(db, QStringLiteral("ALTER TABLE NOTAAPURCANC_OUT RENAME TO NOTAAPURCANC"));
        QCOMPARE(errorCodeOf(answer), -32000);
        // The invoices are complete and there is no record either: whatever had been written
        // before the failure was rolled back.
        QCOMPARE(rows(QStringLiteral("NOTAAPURADA")), 11);
        QCOMPARE(rows(QStringLiteral("CANCAPURAC")), 0);

        // The same call goes through now, so the failure has left neither a lock nor an open
        // transaction in the server.
        QCOMPARE(textOf(call(QStringLiteral("CancelaApurac"),
                             cancelArgs(kB1, kC1, kJan1, kJan31, QString(), QStringLiteral("T")))),
                 QStringLiteral("OK"));
    }

    // A line half sent is refused at the I/O limit; a connection that sends nothing valid is
    // closed at that limit too; one that did send a valid request is kept up to the idle
    // limit (the screen keeps its connection for hours between actions).
    void slowAndIdleClients()
    {
        if (!onlySQLite())
            QSKIP("the connection limits do not depend on the database");
        AppServer server;
        QString error;
        // One second for a line to be completed and four for an idle connection, far enough apart
        // to tell which limit closed a connection.
        QVERIFY2(server.start(m_backend->url,
                              {QStringLiteral("--io-timeout"), QStringLiteral("1"),
                               QStringLiteral("--idle-timeout"), QStringLiteral("4")},
                              QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));
        const QByteArray good
            = requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1)});

        // Each clock starts before the server can start its own: an early cut always shows.
        RawClient slow, silent, idle;
        QElapsedTimer silentClock;
        silentClock.start();
        QVERIFY(silent.connectTo(server.port()));
        QVERIFY(idle.connectTo(server.port()));
        // One valid request and its answer move this connection from the short limit to the long
        // one.
        QCOMPARE(
            fieldValues(parseAnswer(idle.exchange(good)), QStringLiteral("NRAPURACFAT")).size(), 4);
        QElapsedTimer idleClock;
        idleClock.start();
        QElapsedTimer slowClock;
        slowClock.start();
        QVERIFY(slow.connectTo(server.port()));
        // The beginning of a request without its newline, so the server has bytes but no complete
        // line.
        slow.socket().write(R"({"jsonrpc":"2.0","id":1,)");
        slow.socket().flush();
        // A slow sender is told before it is cut off: first the answer -32600, then the close.
        QCOMPARE(errorCodeOf(parseAnswer(slow.readLine(5000))), -32600);
        QVERIFY(slow.closedByServer(3000));
        QVERIFY2(slowClock.elapsed() >= 1000, "a slow sender was cut before its time limit");

        // No bytes were ever sent here, so this connection is under the short limit like the slow
        // one, but it is closed without being compared to an answer.
        QVERIFY2(silent.closedByServer(3000), "a connection that sends nothing was kept");
        QVERIFY2(silentClock.elapsed() >= 1000, "a silent connection was cut before its limit");
        // 3500 ms is below the idle limit of 4000 ms, so a close before that cannot have been the
        // idle limit's.
        QVERIFY2(silentClock.elapsed() < 3500, "a silent connection was kept to the idle limit");

        // A newcomer is served while the idle connection is still waiting for its limit.
        RawClient prompt;
        QVERIFY(prompt.connectTo(server.port()));
        QCOMPARE(
            fieldValues(parseAnswer(prompt.exchange(good)), QStringLiteral("NRAPURACFAT")).size(),
            4);
        QVERIFY2(idle.closedByServer(8000), "an idle connection was never closed");
        // The clock was started after the answer had been read, so the time counted here is not
        // longer than the time the server counted.
        QVERIFY2(idleClock.elapsed() >= 4000,
                 "an idle connection was closed before its time limit");
        QCOMPARE(server.terminate(), 0);
    }

    void sharedToken()
    {
        if (!onlySQLite())
            QSKIP("the token does not depend on the database");
        const QString token = QStringLiteral("tok-8c1f7e2a94d0");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The token is handed to the server in its environment and not among its arguments.
        environment.insert(QStringLiteral("ZEB_APPSERVER_TOKEN"), token);
        AppServer server;
        QString error;
        QVERIFY2(server.start(m_backend->url, {}, environment, &error), qPrintable(error));

        // Puts the token into the request as a member beside "method" and "params". An undefined
        // value leaves the member out altogether, which is not the same as an empty text.
        const auto withToken = [](const QJsonValue &value) {
            QJsonObject request
                = QJsonDocument::fromJson(
                      requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1)}))
                      .object();
            if (!value.isUndefined())
                request.insert(QStringLiteral("token"), value);
            return QJsonDocument(request).toJson(QJsonDocument::Compact);
        };
        // No token, one that differs in its last character and an empty one. The answer is the
        // same in all three cases, and the connection is closed after it.
        for (const QJsonValue &wrong :
             {QJsonValue(QJsonValue::Undefined), QJsonValue(QStringLiteral("tok-8c1f7e2a94d1")),
              QJsonValue(QString())}) {
            RawClient client;
            QVERIFY(client.connectTo(server.port()));
            QCOMPARE(errorCodeOf(parseAnswer(client.exchange(withToken(wrong)))), -32001);
            QVERIFY2(client.closedByServer(5000), "a refused client keeps its connection");
        }
        RawClient client;
        QVERIFY(client.connectTo(server.port()));
        QCOMPARE(fieldValues(parseAnswer(client.exchange(withToken(token))),
                             QStringLiteral("NRAPURACFAT"))
                     .size(),
                 4);
        QCOMPARE(server.terminate(), 0);
        // Looked for after the server has ended, so its last lines are included. The log has seen
        // the right token in a request by then, not just at the start.
        QVERIFY2(!server.log().contains(token), "the token reached the log");
    }

    void tokenFileMustBePrivate()
    {
        if (!onlySQLite())
            QSKIP("the token does not depend on the database");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("token"));
        const QByteArray token = "tok-file-55aa";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written with a newline, as an editor or echo would leave it. The request below sends the
        // token without one and is accepted, so the newline is not part of it.
        file.write(token + '\n');
        file.close();
        // Readable by others, which the server refuses when it starts. The owner's rights are kept
        // so that the test can still change the file.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                    | QFileDevice::ReadOther));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZEB_APPSERVER_TOKEN_FILE"), path);

        AppServer refused;
        // start() returns false because the process ends without ever announcing a port.
        QVERIFY(!refused.start(m_backend->url, {}, environment));
        // Exit code 2, and the log names the command that helps. The token itself must not be in
        // that message.
        QCOMPARE(refused.waitForExit(5000), 2);
        QVERIFY2(refused.log().contains(QLatin1String("chmod 600")), qPrintable(refused.log()));
        QVERIFY(!refused.log().contains(QString::fromLatin1(token)));

        // The same file and the same content, with just the rights of others taken away, so the
        // refusal was about the rights.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        AppServer server;
        QString error;
        QVERIFY2(server.start(m_backend->url, {}, environment, &error), qPrintable(error));
        QJsonObject request = QJsonDocument::fromJson(requestFor(QStringLiteral("GetCtrlApurFat"),
                                                                 {textArg(kB1), textArg(kC1)}))
                                  .object();
        request.insert(QStringLiteral("token"), QString::fromLatin1(token));
        RawClient client;
        QVERIFY(client.connectTo(server.port()));
        QVERIFY(parseAnswer(client.exchange(QJsonDocument(request).toJson(QJsonDocument::Compact)))
                    .contains(QLatin1String("result")));
    }

    void stopsCleanlyOnSigterm()
    {
        if (!onlySQLite())
            QSKIP("stopping does not depend on the database");
        AppServer server;
        QString error;
        QVERIFY2(server.start(m_backend->url, {}, QProcessEnvironment::systemEnvironment(), &error),
                 qPrintable(error));
        RawClient idle;
        QVERIFY(idle.connectTo(server.port()));
        // The connection has been served and then stays open without a request, as a screen leaves
        // it between actions.
        QVERIFY(!idle.exchange(
                         requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1)}))
                     .isEmpty());
        QElapsedTimer clock;
        clock.start();
        // The exit code is 0 only when the process ended by itself after the signal; one killed by
        // it would give -1.
        QCOMPARE(server.terminate(), 0);
        // The open connection must not hold up the stop.
        QVERIFY2(clock.elapsed() < 5000, "stopping took too long");
        QVERIFY(idle.closedByServer(2000));
        QVERIFY2(server.log().contains(QLatin1String("encerrado")), qPrintable(server.log()));
    }

    // What reached the server before its stop is served, although the stop runs first: a
    // request sent while the server was held (SIGSTOP) on a connection it had, and one on a
    // connection the system had queued and the server not yet taken (a balancer sends them
    // until it sees the stop). Each is answered, then its connection closes; a connection that
    // stays silent is closed too, a new client is refused, and the server ends with 0.
    void stopServesWhatCameBeforeIt()
    {
        if (!onlySQLite())
            QSKIP("stopping does not depend on the database");
        AppServer server;
        // startOn() gives a value above zero when the server is up.
        QVERIFY2(server.startOn(m_backend->url) > 0, qPrintable(server.log()));
        const QByteArray request
            = requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kB1), textArg(kC1)});
        RawClient held, silent;
        // Both connections are answered once before the stop, so the server has certainly taken
        // them. One will send again, the other will not.
        for (RawClient *client : {&held, &silent}) {
            QVERIFY(client->connectTo(server.port()));
            QCOMPARE(
                fieldValues(parseAnswer(client->exchange(request)), QStringLiteral("NRAPURACFAT"))
                    .size(),
                4);
        }

        server.pause();
        // The connection succeeds although the server is stopped: the system completes it and
        // keeps it in the queue of the listening socket.
        RawClient queued;
        QVERIFY(queued.connectTo(server.port()));
        for (RawClient *client : {&held, &queued}) {
            client->socket().write(request + '\n');
            // Waits until the bytes have been handed to the system, so both requests were sent
            // before the signal.
            QVERIFY(client->socket().waitForBytesWritten(5000));
        }
        ::kill(pid_t(server.pid()), SIGTERM);
        // A stopped process does not handle SIGTERM until it continues. On waking it finds the
        // signal, the request of `held` and the connection of `queued` all waiting at once.
        server.resume();

        // Answered first and closed afterwards, the known connection and the queued one alike.
        // Closing without an answer would leave a client unsure whether its request was carried
        // out.
        for (RawClient *client : {&held, &queued}) {
            const QString who = client == &held ? QStringLiteral("held") : QStringLiteral("queued");
            QCOMPARE(
                fieldValues(parseAnswer(client->readLine(10000)), QStringLiteral("NRAPURACFAT"))
                    .size(),
                4);
            QVERIFY2(client->closedByServer(5000), qPrintable(who + " was kept open"));
        }
        RawClient late;
        // By now the listening socket is closed, so the attempt fails and is not left in a queue
        // nobody empties.
        QVERIFY2(!late.connectTo(server.port(), 2000), "a client was taken after the stop");
        QVERIFY2(silent.closedByServer(10000), "a silent connection held the stop");
        // No second signal is sent: the server ends by itself once the last connection is closed.
        QCOMPARE(server.waitForExit(10000), 0);
    }
};

// No window is needed here, so the tests run with a QCoreApplication and want no display.
QTEST_GUILESS_MAIN(TestAppServer)
#include "tst_appserver.moc"
