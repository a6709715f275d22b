// Clients that end their connection right after a request, as stock clients do, on plain
// sockets: a half-close (the sending side shut right after the line, how node's JSON-RPC client
// sends notifications) or a reset (SO_LINGER 0). After a half-close every whole line is carried
// out exactly once and answered, and a line the end cut off is not carried out. After a reset a
// cancellation is carried out whole or not at all, and its audit row names the client's address
// and port, taken when the connection was accepted. On SQLite and, when ZEB_TEST_FIREBIRD_URL
// names a server, Firebird.
//
// Tries: ZEB_NETFAULT_TRIES, 100 by default. A long run: ZEB_NETFAULT_TRIES=1000.
#include "appserver.h"
#include "db/schema.h"
#include "db/schema_server.h"
#include "enginefixture.h"
#include "reliabilityserver.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace reliability;

namespace {

const QString kBranch = QStringLiteral("0001");
const QString kClient = QStringLiteral("CE");
constexpr double kJun1 = 45444, kJun30 = 45473;
constexpr int kInvoicesEach = 2;

int tries()
{
    bool ok = false;
    const int set = qEnvironmentVariableIntValue("ZEB_NETFAULT_TRIES", &ok);
    return ok && set > 0 ? set : 100;
}

// A stock client's socket, blocking, connected to the server on loopback.
struct Plain
{
    int fd = -1;
    quint16 localPort = 0;

    ~Plain()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool connectTo(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        sockaddr_in local = {};
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
        localPort = ntohs(local.sin_port);
        return true;
    }

    bool send(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t sent = ::send(fd, bytes.constData() + done,
                                        std::size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            done += sent;
        }
        return true;
    }

    // Everything the server sends until it closes; false when it has not closed in time.
    bool readToEnd(QByteArray *out, int waitMs)
    {
        QDeadlineTimer deadline(waitMs);
        char buffer[65536];
        for (;;) {
            pollfd ready = {fd, POLLIN, 0};
            if (::poll(&ready, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
                return false;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got == 0)
                return true;
            if (got < 0)
                return false;
            out->append(buffer, qsizetype(got));
        }
    }

    // Gone with a reset instead of an orderly close.
    void reset()
    {
        const linger abrupt = {1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        ::close(fd);
        fd = -1;
    }

    QString peer() const { return QStringLiteral("127.0.0.1:%1").arg(localPort); }
};

QByteArray cancelLine(int calculation, int id)
{
    QJsonObject request{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("method"), QStringLiteral("Zeb08800.rdmCancelApurac.CancelaApurac")},
        {QStringLiteral("params"),
         QJsonArray{textArg(kBranch), textArg(kClient), textArg(QStringLiteral("0001")),
                    textArg(QStringLiteral("N")), dateArg(kJun1), dateArg(kJun30),
                    refArg(fixture::calculation(calculation)), refArg(QStringLiteral("N"))}}};
    if (id > 0) // else a notification
        request.insert(QStringLiteral("id"), id);
    return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
}

// What the database holds of one calculation.
struct State
{
    qint64 left = 0;
    qint64 archived = 0;
    QStringList origins; // of its audit rows
    QString situation;

    bool whole() const
    {
        return left == kInvoicesEach && archived == 0 && origins.isEmpty()
            && situation == QLatin1String("A");
    }
    bool cancelledOnce() const
    {
        return left == 0 && archived == kInvoicesEach && origins.size() == 1
            && situation == QLatin1String("C");
    }
    QString shown() const
    {
        return QStringLiteral("%1 left, %2 archived, audit rows from [%3], situation '%4'")
            .arg(left)
            .arg(archived)
            .arg(origins.join(QStringLiteral(", ")), situation);
    }
};

} // namespace

class TestConnectionEnd : public QObject
{
    Q_OBJECT

private:
    TestDatabases m_databases;
    DbKind m_kind = DbKind::SQLite;
    QString m_url;
    QString m_connection;
    std::unique_ptr<AppServer> m_server;
    int m_next = 1; // the next calculation not used yet

    QSqlDatabase db() { return QSqlDatabase::database(m_connection); }

    // `count` calculations with their invoices, free to cancel; returns the first number.
    int freshCalculations(int count)
    {
        QSqlDatabase database = db();
        const int first = m_next;
        for (int k = first; k < first + count; ++k) {
            fixture::addCalculation(database, m_kind, kBranch, kClient, k, QDate(2024, 6, 1),
                                    QDate(2024, 6, 30));
            addBulkInvoices(database, m_kind, kBranch, kClient, fixture::calculation(k),
                            qint64(k) * 10, kInvoicesEach, QDate(2024, 6, 1));
        }
        m_next += count;
        return first;
    }

    State stateOf(int calculation)
    {
        QSqlDatabase database = db();
        const QVariantList key{kBranch, kClient, fixture::calculation(calculation)};
        const QString where
            = QStringLiteral(" WHERE CDFILIAL = ? AND CDCLIENTE = ? AND NRAPURACFAT = ?");
        State state;
        state.left
            = scalar(database, QStringLiteral("SELECT COUNT(*) FROM NOTAAPURADA") + where, key);
        state.archived
            = scalar(database, QStringLiteral("SELECT COUNT(*) FROM NOTAAPURCANC") + where, key);
        state.origins = fixture::column(
            database, QStringLiteral("SELECT NMORIGEM FROM CANCAPURAC") + where, key);
        const QStringList situation = fixture::column(
            database, QStringLiteral("SELECT IDSITUACAO FROM CTRLAPURFAT") + where, key);
        state.situation = situation.value(0);
        return state;
    }

    bool startServer()
    {
        m_server = std::make_unique<AppServer>();
        QString error;
        if (!m_server->start(m_url, {}, QProcessEnvironment::systemEnvironment(), &error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase_data() { addKindRows(); }

    void init()
    {
        QFETCH_GLOBAL(int, kind);
        const QString reason = skipReason(DbKind(kind));
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        if (m_url.isEmpty() || m_kind != DbKind(kind)) {
            if (!m_connection.isEmpty()) {
                m_server.reset();
                QSqlDatabase::database(m_connection).close();
                QSqlDatabase::removeDatabase(m_connection);
            }
            m_kind = DbKind(kind);
            m_url = m_databases.freshUrl(m_kind, QStringLiteral("connend"));
            m_connection = QStringLiteral("connend-%1").arg(kind);
            m_next = 1;
            QSqlDatabase database = zebdb::openOrCreate(m_url, m_connection);
            zebdb::createServerSchema(database, m_kind);
            QVERIFY(startServer());
        }
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && m_server) {
            qWarning("server log, last lines:\n%s", qPrintable(m_server->lastLines(15)));
        }
    }

    void cleanupTestCase()
    {
        if (m_server)
            QCOMPARE(m_server->terminate(), 0);
        m_server.reset();
        if (!m_connection.isEmpty()) {
            QSqlDatabase::database(m_connection).close();
            QSqlDatabase::removeDatabase(m_connection);
        }
    }

    // Lines sent, then the sending side shut: "R" a request, "N" a notification, "C" a line
    // cut off (no line break before the end). Many clients at once for the plain cases.
    void halfClose_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("clientsAtOnce");
        const int n = tries();
        QTest::newRow("a request") << QStringLiteral("R") << n << 4;
        QTest::newRow("a notification") << QStringLiteral("N") << n << 4;
        QTest::newRow("two requests") << QStringLiteral("RR") << qMax(5, n / 10) << 1;
        QTest::newRow("a notification and a request")
            << QStringLiteral("NR") << qMax(5, n / 10) << 1;
        QTest::newRow("a request and a line cut off")
            << QStringLiteral("RC") << qMax(5, n / 10) << 1;
        QTest::newRow("a line cut off") << QStringLiteral("C") << qMax(5, n / 10) << 1;
    }

    void halfClose()
    {
        QFETCH(QString, shape);
        QFETCH(int, count);
        QFETCH(int, clientsAtOnce);
        const int width = int(shape.size());
        const int first = freshCalculations(count * width);
        const quint16 port = m_server->port();

        QMutex mutex;
        QStringList problems;
        std::vector<QString> peers(static_cast<std::size_t>(count));
        const auto one = [&](int attempt) {
            const auto problem = [&](const QString &what) {
                const QMutexLocker lock(&mutex);
                problems << QStringLiteral("try %1: %2").arg(attempt).arg(what);
            };
            Plain client;
            if (!client.connectTo(port))
                return problem(QStringLiteral("no connection"));
            peers[std::size_t(attempt)] = client.peer();
            QByteArray sent;
            QList<QByteArray> wanted; // the beginning of each answer, in order
            for (int p = 0; p < width; ++p) {
                const int calculation = first + attempt * width + p;
                const QChar kind = shape[p];
                const QByteArray line = cancelLine(calculation, kind == u'N' ? 0 : calculation);
                if (kind == u'C') {
                    sent += line.left(line.size() / 2);
                    wanted << "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,";
                } else {
                    sent += line;
                    if (kind == u'R')
                        wanted << "{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(calculation)
                                + ",\"result\":{\"value\":{\"text\":\"OK\"}";
                }
            }
            if (!client.send(sent) || ::shutdown(client.fd, SHUT_WR) != 0)
                return problem(QStringLiteral("could not send"));
            QByteArray answers;
            if (!client.readToEnd(&answers, 30000))
                return problem(QStringLiteral("the server did not close; it sent: ")
                               + QString::fromUtf8(answers.left(300)));
            // Each answer wanted, in order, and nothing else.
            const QList<QByteArray> lines = answers.split('\n');
            bool same = lines.size() == wanted.size() + 1 && lines.last().isEmpty();
            for (qsizetype i = 0; same && i < wanted.size(); ++i)
                same = lines[i].startsWith(wanted[i]);
            if (!same)
                problem(QStringLiteral("answered ") + QString::fromUtf8(answers.left(400)));
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < clientsAtOnce; ++t) {
            threads.emplace_back([&, t] {
                for (int attempt = t; attempt < count; attempt += clientsAtOnce)
                    one(attempt);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 5).join(u'\n')));

        // The connections are closed only once their work is done: the database is final.
        for (int attempt = 0; attempt < count; ++attempt) {
            for (int p = 0; p < width; ++p) {
                const int calculation = first + attempt * width + p;
                const State state = stateOf(calculation);
                const QString where = QStringLiteral("try %1, line %2 (%3): %4")
                                          .arg(attempt)
                                          .arg(p)
                                          .arg(shape[p])
                                          .arg(state.shown());
                if (shape[p] == u'C') {
                    QVERIFY2(state.whole(), qPrintable(where));
                } else {
                    QVERIFY2(state.cancelledOnce(), qPrintable(where));
                    QCOMPARE(state.origins.constFirst(), peers[std::size_t(attempt)]);
                }
            }
        }
    }

    // A cancellation sent, and the connection reset at once or a moment later. After the stop,
    // which waits for the work under way, each is in the database whole or cancelled whole,
    // once, and the audit row names the client's address and port.
    void reset()
    {
        const int count = tries();
        const int first = freshCalculations(count);
        std::vector<QString> peers(static_cast<std::size_t>(count));
        for (int attempt = 0; attempt < count; ++attempt) {
            Plain client;
            QVERIFY(client.connectTo(m_server->port()));
            peers[std::size_t(attempt)] = client.peer();
            QVERIFY(client.send(cancelLine(first + attempt, first + attempt)));
            if (attempt % 2)
                QThread::usleep(quint64(attempt % 7) * 1000);
            client.reset();
        }
        QCOMPARE(m_server->terminate(), 0);
        const QByteArray log = m_server->output();
        QVERIFY(startServer());

        int carried = 0;
        for (int attempt = 0; attempt < count; ++attempt) {
            const State state = stateOf(first + attempt);
            const QString where = QStringLiteral("try %1 (%2): %3")
                                      .arg(attempt)
                                      .arg(peers[std::size_t(attempt)], state.shown());
            QVERIFY2(state.whole() || state.cancelledOnce(), qPrintable(where));
            if (state.cancelledOnce()) {
                ++carried;
                QVERIFY2(state.origins.constFirst() == peers[std::size_t(attempt)],
                         qPrintable(where));
            }
        }
        QVERIFY2(!log.contains("zeb-appserver: :0 "), "the log lost a client's address");
        qInfo("%d of %d cancellations reset by their clients were carried out", carried, count);
    }
};

QTEST_GUILESS_MAIN(TestConnectionEnd)
#include "tst_connectionend.moc"
