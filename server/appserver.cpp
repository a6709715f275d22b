#include "appserver.h"

#include "rotgeralbase/net/rpcmessage.h"
#include "serverlog.h"
#include "workerpool.h"
#include "workprogress.h"

#include <unistd.h>

namespace {

// Refused clients still being told so: a flood of them is closed without a word.
constexpr std::size_t kMaxRefused = 64;

// How often work past the grace is asked again to stop: an interrupt that falls between two
// statements of a cancellation finds nothing to stop.
constexpr int kInterruptEveryMs = 100;

// How often a client that asked for it hears how far its request has got: its sign that the
// server is still at work, well within any client's time limit.
constexpr int kProgressEveryMs = 1000;

// How long a stop still takes the next request of a connection with nothing under way: enough
// for a client at work to send it, short beside the grace given to work under way.
constexpr int kLastCallMs = 1000;

} // namespace

AppServer::AppServer(AppServerOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_pool(new WorkerPool(m_options.databaseUrl, m_options.token, m_options.workers,
                            m_options.writeWaitMs, this))
{
    connect(&m_listener, &Listener::accepted, this, &AppServer::onAccepted);
    connect(m_pool, &WorkerPool::answered, this, &AppServer::onAnswered);
    connect(m_pool, &WorkerPool::partWritten, this,
            [this](quint64 connection, const QByteArray &line) {
                const auto found = m_clients.find(connection);
                if (found != m_clients.end())
                    found->second->send(line);
            });
    m_grace.setSingleShot(true);
    connect(&m_grace, &QTimer::timeout, this, &AppServer::onGraceOver);
    connect(&m_interrupts, &QTimer::timeout, m_pool, &WorkerPool::abandonWork);
    m_progressTimer.setInterval(kProgressEveryMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &AppServer::tellProgress);
}

AppServer::~AppServer()
{
    m_pool->stop();
}

bool AppServer::start(QString *error)
{
    if (!m_pool->start(error))
        return false;
    if (!m_listener.listen(m_options.address, m_options.port, error)) {
        m_pool->stop();
        return false;
    }
    return true;
}

void AppServer::onAccepted(int fd, const QString &address, quint16 port)
{
    if (m_stopping) {
        ::close(fd);
        return;
    }
    if (int(m_clients.size()) >= m_options.maxConnections) {
        refuse(fd, address, port,
               QStringLiteral("Servidor de aplicação ocupado: limite de conexões atingido."),
               QStringLiteral("%1 recusada: limite de %2 conexões")
                   .arg(address)
                   .arg(m_options.maxConnections));
        return;
    }
    int &fromAddress = m_perAddress[address];
    if (fromAddress >= m_options.maxConnectionsPerAddress) {
        refuse(fd, address, port,
               QStringLiteral("Servidor de aplicação ocupado: limite de %1 conexões deste "
                              "endereço atingido.")
                   .arg(m_options.maxConnectionsPerAddress),
               QStringLiteral("%1 recusada: limite de %2 conexões por endereço")
                   .arg(address)
                   .arg(m_options.maxConnectionsPerAddress));
        return;
    }
    ++fromAddress;
    const quint64 id = ++m_nextId;
    auto *client = new ClientConnection(id, fd, address, port, m_options.limits, this);
    connect(client, &ClientConnection::request, this, &AppServer::onRequest);
    connect(client, &ClientConnection::closed, this, &AppServer::onClosed);
    m_clients.emplace(id, client);
}

void AppServer::onRequest(quint64 connection, const QByteArray &line, const QString &peer)
{
    // A connection has one request under way at a time.
    auto progress = std::make_shared<WorkProgress>();
    m_progress[connection] = progress;
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
    m_pool->submit(connection, line, peer, std::move(progress));
}

void AppServer::tellProgress()
{
    for (const auto &[connection, progress] : m_progress) {
        QByteArray id;
        if (!progress->armed(&id))
            continue;
        const auto client = m_clients.find(connection);
        if (client != m_clients.end())
            client->second->tell(Rpc::progressLine(id, progress->done(), progress->total()));
    }
}

void AppServer::refuse(int fd, const QString &address, quint16 port, const QString &message,
                       const QString &logText)
{
    if (m_refused.size() >= kMaxRefused) {
        ::close(fd);
        return;
    }
    const quint64 id = ++m_nextId;
    auto *client = new ClientConnection(id, fd, address, port, m_options.limits, this);
    connect(client, &ClientConnection::closed, this, &AppServer::onClosed);
    m_refused.emplace(id, client);
    client->refuse(Rpc::ServerError, message, logText);
}

void AppServer::onAnswered(quint64 connection, const QByteArray &response, bool closeAfter,
                           bool accepted)
{
    m_progress.erase(connection);
    if (m_progress.empty())
        m_progressTimer.stop();
    const auto found = m_clients.find(connection);
    if (found != m_clients.end()) // else the client left before its answer
        found->second->deliver(response, closeAfter || m_stopping, accepted);
    finishIfDone();
}

void AppServer::onClosed(quint64 connection)
{
    if (const auto refused = m_refused.find(connection); refused != m_refused.end()) {
        refused->second->deleteLater();
        m_refused.erase(refused);
        return;
    }
    const auto found = m_clients.find(connection);
    if (found == m_clients.end())
        return;
    const auto count = m_perAddress.find(found->second->address());
    if (count != m_perAddress.end() && --count->second <= 0)
        m_perAddress.erase(count);
    found->second->deleteLater();
    m_clients.erase(found);
    finishIfDone();
}

void AppServer::stop()
{
    if (m_stopping)
        return;
    serverLog(QStringLiteral("encerrando"));
    // Clients the system already holds for us (a balancer sends them until it sees the stop)
    // are taken and served as the others below: closing the socket would reset them unheard.
    // After the close a client is refused, and a balancer tries another server.
    m_listener.acceptWaiting();
    m_listener.close();
    m_stopping = true;
    const int lastCall = qMin(kLastCallMs, m_options.stopGraceMs);
    const auto clients = m_clients;
    for (const auto &[id, client] : clients)
        client->shutdown(lastCall);
    m_grace.start(m_options.stopGraceMs);
    finishIfDone();
}

void AppServer::onGraceOver()
{
    serverLog(QStringLiteral("tempo de encerramento esgotado: o trabalho em andamento é "
                             "interrompido e desfeito"));
    // Those with nothing under way are only waiting for a client to take an answer.
    const auto clients = m_clients;
    for (const auto &[id, client] : clients) {
        if (!client->busy())
            client->abandon();
    }
    m_pool->abandonWork();
    m_interrupts.start(kInterruptEveryMs);
    finishIfDone();
}

void AppServer::finishIfDone()
{
    if (!m_stopping || !m_clients.empty() || m_pool->busy() || m_finished)
        return;
    m_finished = true;
    m_grace.stop();
    m_interrupts.stop();
    m_pool->stop();
    serverLog(QStringLiteral("encerrado"));
    Q_EMIT stopped();
}
