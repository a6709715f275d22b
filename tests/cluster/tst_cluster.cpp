// Several zeb-appserver processes on one database server behind HAProxy, all of them real and on
// loopback: a private database of each served kind (Firebird, PostgreSQL, whichever this run has
// a server for; SQLite is one machine's file), three application servers asking for the shared
// token, and HAProxy on the operators' sample configuration (docs/haproxy.cfg), whose health
// check carries the token from its environment. Clients behave as the screen does: one
// connection kept, made again when the server closed it before a request leaves, a request
// never sent twice.
//
// What it shows, on each kind: the health check asks something real; twenty clients cancelling
// the same calculation through the balancer get exactly one "OK", from whichever process, and
// only the listed invoices go; a server killed (SIGKILL) in the middle of a run costs only the
// requests it had under way, each a clear error, and leaves its cancellation whole, while the
// next calls go to the others; a rolling restart (SIGTERM one at a time, started again before
// the next) loses no request, not even a long cancellation under way on the server stopped; and
// the screen, pointed at the balancer, walks the road of one cancellation. It measures (qInfo,
// for docs/deployment.md) the throughput and p99 latency of one against three servers and the
// time a failover takes.
#include "appserver.h"
#include "balancer.h"
#include "data/remote.h"
#include "db/schema.h"
#include "db/schema_server.h"
#include "enginefixture.h"
#include "rotgeral/net/netconnection.h"
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/db/dbdialect.h"
#include "rotgeralbase/net/listsummary.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kServers = 3;
const QString kBranch = QStringLiteral("0001");
constexpr double kJun1 = 45444, kJun30 = 45473; // June 2024: the month the load lists whole
const QString kNothing = QStringLiteral("Não há notas fiscais apuradas a cancelar para a "
                                        "filial, o cliente e o período informados.");
// A cancellation long enough to be caught under way: 2^16 invoices, 2^18 on PostgreSQL, which
// cancels 2^16 before a first line of progress is due.
const QString kBigClient = QStringLiteral("KB");
constexpr int kBigCalc = 900;

qint64 bigInvoices(DbKind kind)
{
    return qint64(1) << (kind == DbKind::PostgreSQL ? 18 : 16);
}

// The load: clients L01, L02, ... each with calculations of its own numbered from 1, a month of
// 2024 each in turn (1 is January, 13 January again), with three invoices each.
constexpr int kInvoicesPerCalc = 3;
// The load beside a kill or a restart: nine screens, sixty calculations each.
constexpr int kLoadClients = 9, kLoadCalcs = 60;

QDate monthOf(int calc)
{
    return QDate(2024, (calc - 1) % 12 + 1, 1);
}

TDateTime firstDay(int calc)
{
    return DateTimeValue::fromDate(monthOf(calc));
}

TDateTime lastDay(int calc)
{
    return DateTimeValue::fromDate(monthOf(calc).addMonths(1).addDays(-1));
}

QString loadClient(int index)
{
    return QStringLiteral("L%1").arg(index + 1, 2, 10, QLatin1Char('0'));
}

// A request line as a stock client writes it, with the shared token.
QByteArray withToken(QByteArray request, const QString &token)
{
    request.chop(1); // the closing brace
    return request + ",\"token\":\"" + token.toLatin1() + "\"}";
}

QByteArray withProgress(QByteArray request)
{
    request.chop(1);
    return request + ",\"progress\":true}";
}

QJsonObject resultOf(const QJsonObject &answer)
{
    return answer.value(QLatin1String("result"))
        .toObject()
        .value(QLatin1String("value"))
        .toObject();
}

QString textOf(const QByteArray &line)
{
    return resultOf(parseAnswer(line)).value(QLatin1String("text")).toString();
}

QJsonArray cancelArgs(const QString &client, int calc)
{
    return {textArg(kBranch),
            textArg(client),
            textArg(QStringLiteral("0001")),
            textArg(QStringLiteral("N")),
            dateArg(firstDay(calc)),
            dateArg(lastDay(calc)),
            refArg(fixture::calculation(calc)),
            refArg(QStringLiteral("N"))};
}

QJsonArray listArgs(const QString &client, int calc)
{
    return {textArg(kBranch),
            textArg(client),
            dateArg(firstDay(calc)),
            dateArg(lastDay(calc)),
            refArg(fixture::calculation(calc)),
            refArg(QStringLiteral("N"))};
}

// The ninth argument of a cancellation for a list answer, as the screen sends it.
QString summaryOf(const QByteArray &listAnswer)
{
    const QJsonObject packet
        = resultOf(parseAnswer(listAnswer)).value(QLatin1String("packet")).toObject();
    InvoiceListSummary summary;
    for (const QJsonValue &row : packet.value(QLatin1String("rows")).toArray()) {
        const QJsonArray cells = row.toArray();
        summary.add(cells.at(0).toString(), cells.at(1).toString(),
                    cells.at(2).isNull() ? std::nullopt
                                         : std::optional<double>(cells.at(2).toDouble()));
    }
    return summary.text();
}

qint64 percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at
        = std::min(values.size() - 1, std::size_t(fraction * double(values.size())));
    return qint64(values[at] + 0.5);
}

// A client's calculations of the load, `calcs` of them with their invoices (numbered from
// `firstInvoice`), in one transaction on the test's own connection.
void addCalculations(QSqlDatabase &db, DbKind kind, const QString &client, int calcs,
                     int firstInvoice)
{
    db.transaction();
    QSqlQuery invoice(db);
    invoice.prepare(QStringLiteral("INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC,"
                                   " DTENTRSAID, IDSTATUS, IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                                   " VALUES (?, ?, ?, ?, 'P', 'N', ?, ?)"));
    for (int calc = 1; calc <= calcs; ++calc) {
        fixture::addCalculation(db, kind, kBranch, client, calc, monthOf(calc),
                                monthOf(calc).addMonths(1).addDays(-1));
        for (int i = 0; i < kInvoicesPerCalc; ++i) {
            const int number = firstInvoice + (calc - 1) * kInvoicesPerCalc + i;
            for (const QVariant &value :
                 {QVariant(kBranch), QVariant(fixture::invoice(number)), QVariant(10.0 + i),
                  zebdb::dateTimeValue(kind, QDateTime(monthOf(calc).addDays(i * 7), QTime())),
                  QVariant(fixture::calculation(calc)), QVariant(client)})
                invoice.addBindValue(value);
            if (!invoice.exec())
                throw EDatabaseError(invoice.lastError().text());
        }
    }
    db.commit();
}

// The big calculation: one invoice, doubled in the database itself up to bigInvoices().
void addBigCalculation(QSqlDatabase &db, DbKind kind)
{
    fixture::addCalculation(db, kind, kBranch, kBigClient, kBigCalc, monthOf(kBigCalc),
                            monthOf(kBigCalc).addMonths(1).addDays(-1));
    fixture::addInvoice(db, kind, kBranch, kBigClient, kBigCalc, 5000000,
                        QDateTime(monthOf(kBigCalc).addDays(9), QTime()), 1.0, QStringLiteral("P"),
                        QStringLiteral("N"));
    for (qint64 rows = 1; rows < bigInvoices(kind); rows *= 2) {
        zebdb::exec(
            db,
            QStringLiteral(
                "INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC,"
                " DTENTRSAID, IDSTATUS, IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                " SELECT CDFILIAL, LPAD(CAST(CAST(NRLANCTONF AS BIGINT) + CAST(? AS BIGINT) AS"
                " VARCHAR(18)), 10, '0'), VRNOTAFISC, DTENTRSAID, IDSTATUS,"
                " IDSTATUSNFE, NRAPURACFAT, CDCLIENTE FROM NOTAAPURADA"
                " WHERE CDCLIENTE = ? AND NRAPURACFAT = ?"),
            {rows, kBigClient, fixture::calculation(kBigCalc)});
    }
}

// What a client of the load met with one request.
struct Call
{
    QByteArray method;
    int client = 0;
    int calc = 0; // the cancellation's calculation, 0 for a read
    qint64 sentMs = 0; // since the load began
    double tookMs = 0;
    bool answered = false;
    bool result = false; // an answer with a result (not an error)
    QString text; // a cancellation's answer
};

// Clients that use the cluster as screens do, each on a thread of its own: one connection kept
// for everything, looked at before each request and made again when the server closed it; a
// request whose connection is lost or unanswered is not sent again, and the next goes on a new
// connection. Each client lists and looks up its own calculations and, when the mix says so,
// cancels them one after the other.
class Load
{
public:
    enum class Mix { Reads, ReadsAndCancellations, Cancellations };

    // Each client's calculations are `firstCalc` to `firstCalc + calcs - 1`.
    Load(quint16 port, const QString &token, int clients, Mix mix, int calcs, int firstCalc = 1)
        : m_port(port), m_token(token), m_clients(clients), m_mix(mix), m_calcs(calcs),
          m_firstCalc(firstCalc)
    {}
    ~Load() { stop(); }

    void start()
    {
        m_clock.start();
        for (int c = 0; c < m_clients; ++c)
            m_threads.emplace_back([this, c] { run(c); });
    }
    // Until every client has cancelled all its calculations.
    void wait()
    {
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
    }
    void stop()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
    }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

    std::vector<Call> calls;
    int connectFailures = 0;
    int connections = 0;

private:
    QByteArray next(int client, int step, int *calc)
    {
        const QString name = loadClient(client);
        const int own = m_firstCalc + (step / 4) % m_calcs;
        const bool cancelling
            = m_mix == Mix::Cancellations || (m_mix == Mix::ReadsAndCancellations && step % 8 == 7);
        if (cancelling && m_cancelled[client] < m_calcs) {
            *calc = m_firstCalc + m_cancelled[client]++;
            return requestFor(QStringLiteral("CancelaApurac"), cancelArgs(name, *calc), step);
        }
        *calc = 0;
        switch (step % 4) {
        case 0:
            return requestFor(QStringLiteral("GetCtrlApurFat"), {textArg(kBranch), textArg(name)},
                              step);
        case 1:
            return requestFor(QStringLiteral("VdCtrlApurFat"),
                              {textArg(kBranch), textArg(name), textArg(fixture::calculation(own))},
                              step);
        case 2:
            return requestFor(QStringLiteral("GetNotasApur"), listArgs(name, own), step);
        default:
            return requestFor(QStringLiteral("GetNotasApur"),
                              {textArg(kBranch), textArg(name), dateArg(kJun1), dateArg(kJun30),
                               refArg(QString()), refArg(QStringLiteral("T"))},
                              step);
        }
    }

    void run(int client)
    {
        std::unique_ptr<RawClient> connection;
        std::vector<Call> mine;
        int failures = 0, connects = 0;
        for (int step = 0; !m_stop; ++step) {
            if (m_mix == Mix::Cancellations && m_cancelled[client] >= m_calcs)
                break;
            // As the screen does: a connection the server closed, or one with bytes nobody asked
            // for, is made anew before anything of the request leaves.
            if (connection) {
                connection->socket().waitForReadyRead(0);
                if (connection->socket().state() != QAbstractSocket::ConnectedState
                    || connection->socket().bytesAvailable() > 0)
                    connection.reset();
            }
            if (!connection) {
                connection = std::make_unique<RawClient>();
                ++connects;
                if (!connection->connectTo(m_port)) {
                    ++failures;
                    connection.reset();
                    QThread::msleep(20);
                    continue;
                }
            }
            Call call;
            call.client = client;
            const QByteArray request = withToken(next(client, step, &call.calc), m_token);
            call.method = QJsonDocument::fromJson(request)
                              .object()
                              .value(QLatin1String("method"))
                              .toString()
                              .section(QLatin1Char('.'), -1)
                              .toLatin1();
            QElapsedTimer took;
            took.start();
            call.sentMs = m_clock.elapsed();
            const QByteArray line = connection->exchange(request, 30000);
            call.tookMs = double(took.nsecsElapsed()) / 1e6;
            call.answered = !line.isEmpty();
            call.result = parseAnswer(line).contains(QLatin1String("result"));
            if (call.calc)
                call.text = textOf(line);
            if (!call.answered)
                connection.reset();
            mine.push_back(std::move(call));
        }
        QMutexLocker lock(&m_mutex);
        calls.insert(calls.end(), mine.begin(), mine.end());
        connectFailures += failures;
        connections += connects;
    }

    quint16 m_port;
    QString m_token;
    int m_clients;
    Mix m_mix;
    int m_calcs;
    int m_firstCalc;
    int m_cancelled[64] = {};
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
    QElapsedTimer m_clock;
    QMutex m_mutex;
};

} // namespace

class TestCluster : public QObject
{
    Q_OBJECT

    TestDatabases m_databases;
    DbKind m_kind = DbKind::SQLite;
    QString m_url;
    QString m_token;
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<AppServer>> m_servers;
    std::unique_ptr<Balancer> m_balancer;
    QString m_connection;

    QSqlDatabase db() const { return QSqlDatabase::database(m_connection); }

    qint64 count(const QString &sql, const QVariantList &values = {})
    {
        QSqlDatabase database = db();
        return fixture::count(database, sql, values);
    }

    qint64 invoices(const char *table, const QString &client, int calc)
    {
        return count(
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CDCLIENTE = ? AND NRAPURACFAT = ?")
                .arg(QLatin1String(table)),
            {client, fixture::calculation(calc)});
    }

    qint64 audits(const QString &client, int calc)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC WHERE CDCLIENTE = ? AND "
                                    "NRAPURACFAT = ?"),
                     {client, fixture::calculation(calc)});
    }

    // The invoices (branch/client/number) and the calculations with their situation, sorted.
    QStringList everyRow()
    {
        QSqlDatabase database = db();
        QStringList rows;
        for (const QString &row :
             fixture::column(database,
                             QStringLiteral("SELECT CDFILIAL || '/' || CDCLIENTE || '/' || "
                                            "NRLANCTONF FROM NOTAAPURADA")))
            rows << QStringLiteral("NOTAAPURADA ") + row;
        for (const QString &row :
             fixture::column(database,
                             QStringLiteral("SELECT CDFILIAL || '/' || CDCLIENTE || '/' || "
                                            "NRAPURACFAT || ' ' || IDSITUACAO FROM CTRLAPURFAT")))
            rows << QStringLiteral("CTRLAPURFAT ") + row;
        rows.sort();
        return rows;
    }

    // The calculation is as it was made (`invoicesMade` invoices, no archive, no audit row) or
    // cancelled exactly once (none left, every one archived once, one audit row): never half.
    QString wholeOrCancelledOnce(const QString &client, int calc, qint64 invoicesMade,
                                 bool *cancelled = nullptr)
    {
        const qint64 left = invoices("NOTAAPURADA", client, calc);
        const qint64 archived = invoices("NOTAAPURCANC", client, calc);
        const qint64 audit = audits(client, calc);
        if (cancelled)
            *cancelled = left == 0;
        if ((left == invoicesMade && archived == 0 && audit == 0)
            || (left == 0 && archived == invoicesMade && audit == 1))
            return QString();
        return QStringLiteral("%1/%2: %3 left, %4 archived, %5 audit rows")
            .arg(client)
            .arg(calc)
            .arg(left)
            .arg(archived)
            .arg(audit);
    }

    // A fresh database of the row's kind with the server's tables and the fixture's rows, the
    // load's clients and, when asked, the big calculation; opened for the test's own reads.
    bool prepareDatabase(const QString &tag, int loadClients, int calcsEach, bool big)
    {
        try {
            m_url = m_databases.freshServerDatabase(m_kind, tag);
            m_connection = QStringLiteral("cluster-") + tag;
            QSqlDatabase database = openDatabase(m_url, m_connection);
            for (int c = 0; c < loadClients; ++c)
                addCalculations(database, m_kind, loadClient(c), calcsEach,
                                1000000 + c * calcsEach * kInvoicesPerCalc);
            if (big)
                addBigCalculation(database, m_kind);
        } catch (const Exception &error) {
            qWarning("%s", qPrintable(error.Message()));
            return false;
        }
        return !m_url.isEmpty();
    }

    // `count` application servers on the database, and the balancer in front of them.
    bool startCluster(int count = kServers)
    {
        m_servers.clear();
        QList<quint16> ports;
        for (int i = 0; i < count; ++i) {
            auto server = std::make_unique<AppServer>();
            QString error;
            // Behind a balancer every client comes from its address: each may take every slot.
            if (!server->start(
                    m_url, {QStringLiteral("--max-connections-per-address"), QStringLiteral("256")},
                    m_environment, &error)) {
                qWarning("%s", qPrintable(error));
                return false;
            }
            ports << server->port();
            m_servers.push_back(std::move(server));
        }
        m_balancer = std::make_unique<Balancer>();
        QString error;
        if (!m_balancer->start(ports, m_environment, &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return true;
    }

    void stopCluster()
    {
        m_balancer.reset();
        for (auto &server : m_servers) {
            if (server->running())
                QCOMPARE(server->terminate(), 0);
        }
        m_servers.clear();
    }

    void closeDatabase()
    {
        if (!m_connection.isEmpty()) {
            QSqlDatabase::database(m_connection).close();
            QSqlDatabase::removeDatabase(m_connection);
            m_connection.clear();
        }
    }

    // The database with the load's clients and the big calculation, the cluster on it, and the
    // load running (screens that list and cancel); null when any of it did not start.
    std::unique_ptr<Load> loadedCluster(const QString &tag)
    {
        if (!prepareDatabase(tag, kLoadClients, kLoadCalcs, true) || !startCluster())
            return nullptr;
        auto load = std::make_unique<Load>(m_balancer->port(), m_token, kLoadClients,
                                           Load::Mix::ReadsAndCancellations, kLoadCalcs);
        load->start();
        return load;
    }

    int serverIndex(const QString &name) const
    {
        for (int i = 0; i < int(m_servers.size()); ++i) {
            if (Balancer::serverName(i) == name)
                return i;
        }
        return -1;
    }

    // Requests through the balancer, each on a connection of its own, until one is answered;
    // the milliseconds from `since` to that answer, or -1.
    qint64 firstAnswerAfter(const QElapsedTimer &since, int waitMs)
    {
        const QByteArray request = withToken(requestFor(QStringLiteral("GetCtrlApurFat"),
                                                        {textArg(kBranch), textArg(loadClient(0))}),
                                             m_token);
        while (since.elapsed() < waitMs) {
            RawClient client;
            if (client.connectTo(m_balancer->port(), 1000)
                && parseAnswer(client.exchange(request, 2000)).contains(QLatin1String("result")))
                return since.elapsed();
        }
        return -1;
    }

    QString logs()
    {
        QString out = QStringLiteral("haproxy:\n") + m_balancer->lastLines(20);
        for (int i = 0; i < int(m_servers.size()); ++i)
            out += QStringLiteral("\n%1:\n%2")
                       .arg(Balancer::serverName(i), m_servers[i]->lastLines(15));
        return out;
    }

private Q_SLOTS:
    void initTestCase_data() { addKindRows(); }

    void initTestCase()
    {
        m_token = QString::number(QRandomGenerator::system()->generate64(), 16)
            + QString::number(QRandomGenerator::system()->generate64(), 16);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("ZEB_APPSERVER_TOKEN"), m_token);
        m_environment.remove(QStringLiteral("ZEB_APPSERVER_TOKEN_FILE"));
    }

    void init()
    {
        QFETCH_GLOBAL(int, kind);
        m_kind = DbKind(kind);
        if (m_kind == DbKind::SQLite || !DbDialect::of(m_kind).served)
            QSKIP("several application servers share a database server; SQLite is the file of "
                  "one machine");
        const QString reason = skipReason(m_kind);
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        const QString balancer = Balancer::unavailable();
        if (!balancer.isEmpty())
            QSKIP(qPrintable(balancer));
    }

    void cleanup()
    {
        stopCluster();
        closeDatabase();
    }

    // The check is a real request: it passes with the token HAProxy read from its environment
    // (the configuration holds only the variable), each server logs it as a lookup it answered
    // from the database, and a server that stops answering leaves the round although its port
    // still takes connections, and comes back when it answers again. A check without the token
    // is refused by every server, and none is taken.
    void healthCheckAsksTheServer()
    {
        QVERIFY(prepareDatabase(QStringLiteral("health"), 1, 1, false));
        QVERIFY(startCluster());
        QFile config(m_balancer->configPath());
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QByteArray text = config.readAll();
        QVERIFY2(!text.contains(m_token.toLatin1()), "the token was written in the configuration");
        QVERIFY(text.contains("${ZEB_APPSERVER_TOKEN}"));
        for (auto &server : m_servers) {
            QTRY_VERIFY2(
                server->log().contains(QLatin1String("Zeb08800.rdmCancelApurac.VdCtrlApurFat ok")),
                qPrintable(server->lastLines()));
        }

        const QString held = Balancer::serverName(1);
        m_servers[1]->pause();
        QVERIFY2(m_balancer->waitForState(held, QStringLiteral("DOWN"), 10000) >= 0,
                 qPrintable(logs()));
        for (int i = 0; i < 6; ++i) {
            RawClient client;
            QVERIFY(client.connectTo(m_balancer->port()));
            QVERIFY2(parseAnswer(client.exchange(withToken(
                                     requestFor(QStringLiteral("GetCtrlApurFat"),
                                                {textArg(kBranch), textArg(loadClient(0))}),
                                     m_token)))
                         .contains(QLatin1String("result")),
                     "a call was sent to the server that does not answer");
        }
        m_servers[1]->resume();
        QVERIFY2(m_balancer->waitForState(held, QStringLiteral("UP"), 10000) >= 0,
                 qPrintable(logs()));

        QProcessEnvironment without = m_environment;
        without.remove(QStringLiteral("ZEB_APPSERVER_TOKEN"));
        QList<quint16> ports;
        for (auto &server : m_servers)
            ports << server->port();
        Balancer untokened;
        QString error;
        QVERIFY2(untokened.start(ports, without, &error, false), qPrintable(error));
        for (int i = 0; i < kServers; ++i) {
            QVERIFY2(untokened.waitForState(Balancer::serverName(i), QStringLiteral("DOWN"), 10000)
                         >= 0,
                     qPrintable(untokened.lastLines()));
        }
        QVERIFY2(untokened.log().contains(QLatin1String("Layer7 invalid response")),
                 qPrintable(untokened.lastLines()));
    }

    // Twenty clients, connected through the balancer to the three servers, cancel the same
    // calculation at the same moment, each with the summary of the list it was shown: exactly
    // one gets "OK" and the others are told there is nothing to cancel, every server had some
    // of them, and only the listed invoices went (104, outside the period, stays), archived once
    // with one audit row; nothing else changed.
    void oneOkAmongTwentyClients()
    {
        QVERIFY(prepareDatabase(QStringLiteral("twenty"), 0, 0, false));
        QVERIFY(startCluster());
        const QStringList before = everyRow();
        QString summary;
        {
            RawClient lister;
            QVERIFY(lister.connectTo(m_balancer->port()));
            summary = summaryOf(lister.exchange(withToken(
                requestFor(QStringLiteral("GetNotasApur"),
                           {textArg(kBranch), textArg(QStringLiteral("C1")),
                            dateArg(fixture::kJan1), dateArg(fixture::kJan31),
                            refArg(fixture::calculation(1)), refArg(QStringLiteral("N"))}),
                m_token)));
        }
        QVERIFY(summary.startsWith(QStringLiteral("3;35075;")));
        QJsonArray args{textArg(kBranch),
                        textArg(QStringLiteral("C1")),
                        textArg(QStringLiteral("0001")),
                        textArg(QStringLiteral("N")),
                        dateArg(fixture::kJan1),
                        dateArg(fixture::kJan31),
                        refArg(fixture::calculation(1)),
                        refArg(QStringLiteral("N")),
                        textArg(summary)};
        const QByteArray request
            = withToken(requestFor(QStringLiteral("CancelaApurac"), args), m_token);

        constexpr int kClients = 20;
        std::vector<QString> answers(kClients);
        std::barrier start(kClients);
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                RawClient client;
                const bool connected = client.connectTo(m_balancer->port());
                start.arrive_and_wait();
                answers[std::size_t(c)] = connected ? textOf(client.exchange(request, 30000))
                                                    : QStringLiteral("<no connection>");
            });
        }
        for (std::thread &client : clients)
            client.join();
        QCOMPARE(std::count(answers.begin(), answers.end(), QStringLiteral("OK")), 1);
        QCOMPARE(std::count(answers.begin(), answers.end(), kNothing), kClients - 1);
        for (int i = 0; i < kServers; ++i) {
            QVERIFY2(m_servers[i]->log().contains(QLatin1String("CancelaApurac")),
                     qPrintable(Balancer::serverName(i) + QStringLiteral(" had none of them")));
        }

        // The three listed invoices went, archived once with one audit row; every other row of
        // the invoices and calculations is as it was, 104 of the same calculation included.
        QStringList expected = before;
        for (const int number : {101, 102, 103})
            expected.removeOne(
                QStringLiteral("NOTAAPURADA 0001/C1/%1").arg(fixture::invoice(number)));
        QCOMPARE(everyRow(), expected);
        QSqlDatabase database = db();
        QCOMPARE(
            fixture::column(database,
                            QStringLiteral("SELECT NRLANCTONF FROM NOTAAPURCANC ORDER BY "
                                           "NRLANCTONF")),
            (QStringList{fixture::invoice(101), fixture::invoice(102), fixture::invoice(103)}));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC")), 1);
    }

    // A server killed (SIGKILL) in the middle of a run, while it deletes a big calculation. The
    // cancellation's caller, on the screen's own connection, gets the error that says the
    // request may have been carried out; the clients of the load lose only requests under way on
    // that server's connections, each ended at once rather than left hanging; the calculation is
    // whole (the balancer sent it to no other server), and so is each calculation the load
    // cancelled or not. The next calls go to the other servers, and the big calculation cancelled
    // again through the balancer is deleted whole, once.
    void killedServerCostsOnlyItsRequests()
    {
        const std::unique_ptr<Load> running = loadedCluster(QStringLiteral("kill"));
        QVERIFY(running);
        Load &load = *running;
        QTest::qWait(1000);

        TNetConnection net;
        SetupNetCancelApurac(&net);
        const quint16 port = m_balancer->port();
        net.BeforeConnect = [&net, port](QObject *) {
            net.setHost(QStringLiteral("127.0.0.1"));
            net.setPort(port);
        };
        net.setToken(m_token);
        net.setTimeout(60000);
        net.Open();
        QString calculation = fixture::calculation(kBigCalc);
        QString all = QStringLiteral("N");
        net.Call(QStringLiteral("GetCtrlApurFat"), {kBranch, kBigClient});
        auto *socket = net.findChild<QTcpSocket *>();
        QVERIFY(socket);
        const QString name = m_balancer->serverOf(socket->localPort());
        const int victim = serverIndex(name);
        QVERIFY2(victim >= 0, qPrintable(QStringLiteral("no server for the connection: ") + name));

        QElapsedTimer sinceKill;
        qint64 killedAtMs = -1;
        net.setProgressHandler([&](qint64 done, qint64 total) {
            if (killedAtMs >= 0 || total == 0 || done >= total)
                return;
            killedAtMs = load.elapsedMs();
            sinceKill.start();
            m_servers[std::size_t(victim)]->kill();
        });
        QString failure;
        bool unanswered = false;
        try {
            net.Call(QStringLiteral("CancelaApurac"),
                     {kBranch, kBigClient, "0001", "N", firstDay(kBigCalc), lastDay(kBigCalc),
                      &calculation, &all});
        } catch (const ENetUnanswered &error) {
            unanswered = true;
            failure = error.Message();
        } catch (const Exception &error) {
            failure = error.Message();
        }
        const qint64 failedAfterMs = sinceKill.isValid() ? sinceKill.elapsed() : -1;
        QVERIFY2(killedAtMs >= 0, "the big cancellation ended before its server could be killed");
        QVERIFY2(unanswered, qPrintable(failure));
        QVERIFY2(failure.contains(QStringLiteral("foi interrompida")), qPrintable(failure));
        const qint64 firstAnswerMs = firstAnswerAfter(sinceKill, 10000);
        const qint64 markedDownMs
            = m_balancer->waitForState(name, QStringLiteral("DOWN"), 10000) >= 0
            ? sinceKill.elapsed()
            : -1;
        QVERIFY2(firstAnswerMs >= 0 && markedDownMs >= 0, qPrintable(logs()));
        QTest::qWait(1500);
        load.stop();
        qInfo("failover (%s): the killed server's caller was told after %lld ms; the first call "
              "through the balancer answered %lld ms after the kill; HAProxy marked the server "
              "down %lld ms after it",
              qPrintable(DbDialect::of(m_kind).label.toString()), failedAfterMs, firstAnswerMs,
              markedDownMs);

        // Nothing of the big cancellation was carried out, by the killed server or another.
        QCOMPARE(wholeOrCancelledOnce(kBigClient, kBigCalc, bigInvoices(m_kind)), QString());

        // The load lost only requests under way on the killed server's connections (sent before
        // the kill, or into such a connection before the balancer had closed it), each ended at
        // once; every other call was answered, before the kill and after it.
        int lost = 0, afterKill = 0;
        for (const Call &call : load.calls) {
            const QString where
                = QStringLiteral("%1 of %2 at %3 ms (kill at %4 ms)")
                      .arg(QString::fromLatin1(call.method), loadClient(call.client))
                      .arg(call.sentMs)
                      .arg(killedAtMs);
            if (call.sentMs > killedAtMs + 1000)
                ++afterKill;
            if (!call.answered) {
                ++lost;
                QVERIFY2(call.sentMs <= killedAtMs + 1000, qPrintable(where + " lost"));
                QVERIFY2(call.tookMs < 5000, qPrintable(where + QStringLiteral(" hung")));
                continue;
            }
            QVERIFY2(call.result, qPrintable(where + " answered with an error"));
            if (call.calc)
                QVERIFY2(call.text == QLatin1String("OK"), qPrintable(where + ": " + call.text));
        }
        QVERIFY2(afterKill > 50,
                 qPrintable(QStringLiteral("only %1 calls after the kill").arg(afterKill)));
        qInfo("killed server: %d of %zu calls of the load lost, all under way on it", lost,
              load.calls.size());
        // Each calculation the load cancelled, was cancelling or never reached is whole or
        // cancelled once, and each "OK" is a calculation cancelled.
        for (const Call &call : load.calls) {
            if (!call.calc)
                continue;
            bool cancelled = false;
            QCOMPARE(wholeOrCancelledOnce(loadClient(call.client), call.calc, kInvoicesPerCalc,
                                          &cancelled),
                     QString());
            QVERIFY(cancelled || !call.answered);
        }

        // Cancelled again through the balancer, on a new connection that goes to a live server.
        net.setProgressHandler({});
        const OleVariant again = net.Call(QStringLiteral("CancelaApurac"),
                                          {kBranch, kBigClient, "0001", "N", firstDay(kBigCalc),
                                           lastDay(kBigCalc), &calculation, &all});
        QCOMPARE(again.toString(), QStringLiteral("OK"));
        bool cancelled = false;
        QCOMPARE(wholeOrCancelledOnce(kBigClient, kBigCalc, bigInvoices(m_kind), &cancelled),
                 QString());
        QVERIFY(cancelled);
    }

    // A rolling restart: each server in turn stopped with SIGTERM and started again on its port,
    // the next one only once the balancer has it back in the round. Meanwhile the load lists and
    // cancels, and a long cancellation is under way on the first server stopped. No request is
    // lost or refused: the long cancellation is answered "OK" before its server ends, every call
    // of the load is answered, and every calculation it cancelled is cancelled once.
    void rollingRestartLosesNoRequest()
    {
        const std::unique_ptr<Load> running = loadedCluster(QStringLiteral("rolling"));
        QVERIFY(running);
        Load &load = *running;
        QTest::qWait(500);

        // The long cancellation asks for progress: its first line says it is under way.
        RawClient big;
        QVERIFY(big.connectTo(m_balancer->port()));
        big.socket().write(withProgress(withToken(requestFor(QStringLiteral("CancelaApurac"),
                                                             cancelArgs(kBigClient, kBigCalc)),
                                                  m_token))
                           + '\n');
        const QByteArray first = big.readLine(30000);
        QVERIFY2(first.contains("\"method\":\"progress\""), first.constData());
        const int holding = serverIndex(m_balancer->serverOf(big.socket().localPort()));
        QVERIFY(holding >= 0);

        std::vector<int> order{holding};
        for (int i = 0; i < kServers; ++i) {
            if (i != holding)
                order.push_back(i);
        }
        for (const int i : order) {
            const QString name = Balancer::serverName(i);
            const quint16 port = m_servers[std::size_t(i)]->port();
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(m_servers[std::size_t(i)]->terminate(120000), 0);
            const qint64 stoppedMs = clock.elapsed();
            QCOMPARE(m_servers[std::size_t(i)]->restart(), port);
            QVERIFY2(m_balancer->waitForState(name, QStringLiteral("UP"), 10000) >= 0,
                     qPrintable(logs()));
            qInfo("rolling restart (%s): %s ended %lld ms after its SIGTERM%s and was back in the "
                  "round %lld ms after it",
                  qPrintable(DbDialect::of(m_kind).label.toString()), qPrintable(name), stoppedMs,
                  i == holding ? " (the long cancellation finished first)" : "", clock.elapsed());
        }
        QTest::qWait(500);
        load.stop();

        QByteArray answer = first;
        while (answer.contains("\"method\":\"progress\""))
            answer = big.readLine(5000);
        QCOMPARE(textOf(answer), QStringLiteral("OK"));
        bool cancelled = false;
        QCOMPARE(wholeOrCancelledOnce(kBigClient, kBigCalc, bigInvoices(m_kind), &cancelled),
                 QString());
        QVERIFY(cancelled);

        QCOMPARE(load.connectFailures, 0);
        int cancellations = 0;
        for (const Call &call : load.calls) {
            const QString where
                = QStringLiteral("%1 of %2 at %3 ms")
                      .arg(QString::fromLatin1(call.method), loadClient(call.client))
                      .arg(call.sentMs);
            if (!call.answered || !call.result)
                QFAIL(qPrintable(where + (call.answered ? " answered with an error\n" : " lost\n")
                                 + logs()));
            if (!call.calc)
                continue;
            ++cancellations;
            QCOMPARE(call.text, QStringLiteral("OK"));
            QCOMPARE(wholeOrCancelledOnce(loadClient(call.client), call.calc, kInvoicesPerCalc,
                                          &cancelled),
                     QString());
            QVERIFY(cancelled);
        }
        qInfo("rolling restart (%s): %zu calls of the load on %d connections, %d of them "
              "cancellations, all answered",
              qPrintable(DbDialect::of(m_kind).label.toString()), load.calls.size(),
              load.connections, cancellations);
    }

    // Throughput and latency of one server against three behind the balancer, 24 clients at
    // once without pause: the read mix of a screen (the calculations of a company, the check of
    // one, its invoices, every invoice of the month) for four seconds, then twenty cancellations
    // each. Printed for docs/deployment.md, never judged; every call must be answered.
    void measuresOneAgainstThree()
    {
        constexpr int kClients = 24, kCancelsEach = 20, kReadMs = 4000;
        QVERIFY(prepareDatabase(QStringLiteral("throughput"), kClients, 2 * kCancelsEach, false));
        int firstCalc = 1;
        for (const int servers : {1, kServers}) {
            QVERIFY(startCluster(servers));
            for (const Load::Mix mix : {Load::Mix::Reads, Load::Mix::Cancellations}) {
                const bool reads = mix == Load::Mix::Reads;
                Load load(m_balancer->port(), m_token, kClients, mix,
                          reads ? 2 * kCancelsEach : kCancelsEach, reads ? 1 : firstCalc);
                load.start();
                if (reads) {
                    QTest::qWait(kReadMs);
                    load.stop();
                } else {
                    load.wait();
                }
                double seconds = 0; // to the last answer
                std::vector<double> latencies;
                for (const Call &call : load.calls) {
                    seconds = std::max(seconds, (double(call.sentMs) + call.tookMs) / 1000);
                    QVERIFY2(call.answered && call.result,
                             qPrintable(QString::fromLatin1(call.method) + " failed"));
                    if (call.calc)
                        QCOMPARE(call.text, QStringLiteral("OK"));
                    latencies.push_back(call.tookMs);
                }
                QCOMPARE(load.connectFailures, 0);
                qInfo("throughput (%s, %d server%s, %d clients): %s %.0f requests/s, p50 %lld ms, "
                      "p99 %lld ms (%zu requests in %.1f s)",
                      qPrintable(DbDialect::of(m_kind).label.toString()), servers,
                      servers > 1 ? "s" : "", kClients, reads ? "read mix" : "cancellations",
                      double(load.calls.size()) / seconds, percentile(latencies, 0.5),
                      percentile(latencies, 0.99), load.calls.size(), seconds);
            }
            firstCalc += kCancelsEach;
            stopCluster();
        }
    }

    // The screen, pointed at the balancer (--appserver-host, --appserver-port), walks the road
    // of one cancellation (zeb-road, in the host's window, with real keys and clicks) on a
    // demonstration database served by the three servers: the pictures are made, calculation
    // 0000000001 of TELSP is cancelled whole and once, the calculation beside it is untouched,
    // and the balancer's log tells which screen the audit row's address stands for.
    void screenWalksTheRoadThroughTheBalancer()
    {
        m_url = m_databases.freshUrl(m_kind, QStringLiteral("road"));
        QVERIFY(!m_url.isEmpty());
        zebdb::initDatabase(m_url, true);
        m_connection = QStringLiteral("cluster-road");
        openDatabase(m_url, m_connection);
        QVERIFY(startCluster());

        QTemporaryDir dir;
        const QString pictures = dir.filePath(QStringLiteral("docs"));
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path()); // no machine settings
        QProcess road;
        road.setProcessEnvironment(environment);
        road.start(qEnvironmentVariable("ZEB_BINARY_DIR") + QStringLiteral("/bin/zeb-road"),
                   {QStringLiteral("--database"), m_url, QStringLiteral("--module"),
                    qEnvironmentVariable("ZEB_MODULE_FILE"), QStringLiteral("--appserver-host"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("--appserver-port"),
                    QString::number(m_balancer->port()), pictures});
        QVERIFY(road.waitForFinished(120000));
        const QString said = QString::fromUtf8(road.readAllStandardOutput());
        QVERIFY2(road.exitStatus() == QProcess::NormalExit && road.exitCode() == 0,
                 qPrintable(QString::fromUtf8(road.readAllStandardError()) + logs()));
        QCOMPARE(said.count(QStringLiteral("imagem gravada em")), 3);
        for (const char *picture : {"road-1-list.png", "road-2-question.png", "road-3-emptied.png"})
            QVERIFY2(!QImage(QDir(pictures).filePath(QLatin1String(picture))).isNull(), picture);

        const QString telsp = QStringLiteral("000000000000000010001");
        bool cancelled = false;
        QCOMPARE(wholeOrCancelledOnce(telsp, 1, 3, &cancelled), QString());
        QVERIFY(cancelled);
        QCOMPARE(invoices("NOTAAPURADA", telsp, 2), 7);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC")), 1);
        QSqlDatabase database = db();
        const QStringList origin
            = fixture::column(database, QStringLiteral("SELECT NMORIGEM FROM CANCAPURAC"));
        QCOMPARE(origin.size(), 1);
        // The audit row names the balancer's end of the screen's connection; the balancer's log
        // line of that connection (docs/haproxy.cfg's format) names the screen's address first.
        const QRegularExpression line(QStringLiteral("^127\\.0\\.0\\.1:\\d+ \\[[^]]+\\] zeb "
                                                     "zeb-appservers/app\\d ")
                                          + QRegularExpression::escape(origin.front())
                                          + QLatin1Char(' '),
                                      QRegularExpression::MultilineOption);
        QTRY_VERIFY2(line.match(m_balancer->log()).hasMatch(),
                     qPrintable(origin.front() + QLatin1Char('\n') + m_balancer->lastLines()));
    }
};

QTEST_MAIN(TestCluster)
#include "tst_cluster.moc"
