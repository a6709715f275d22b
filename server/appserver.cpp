#include "appserver.h"

#include "net/jsonwriter.h"
#include "net/rpcmessage.h"
#include "serverlog.h"
#include "workerpool.h"

#include <QTcpSocket>

namespace {

// How long a stop waits for the requests under way before it cuts their clients; the work
// itself always ends (committed or rolled back) before the process does.
constexpr int kGraceMs = 10000;

} // namespace

AppServer::AppServer(AppServerOptions options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_pool(new WorkerPool(m_options.databaseUrl, m_options.token, m_options.workers,
                            m_options.writeWaitMs, this))
{
    connect(&m_server, &QTcpServer::newConnection, this, &AppServer::onNewConnection);
    connect(m_pool, &WorkerPool::answered, this, &AppServer::onAnswered);
    m_grace.setSingleShot(true);
    connect(&m_grace, &QTimer::timeout, this, [this] {
        serverLog(QStringLiteral("tempo de encerramento esgotado: clientes desconectados"));
        const auto clients = m_clients;
        for (const auto &[id, client] : clients)
            client->deleteLater();
        m_clients.clear();
        finishIfDone();
    });
}

AppServer::~AppServer()
{
    m_pool->stop();
}

bool AppServer::start(QString *error)
{
    if (!m_pool->start(error))
        return false;
    m_server.setMaxPendingConnections(64);
    if (!m_server.listen(m_options.address, m_options.port)) {
        *error = QStringLiteral("Não foi possível escutar em %1:%2: %3")
                     .arg(m_options.address.toString())
                     .arg(m_options.port)
                     .arg(m_server.errorString());
        m_pool->stop();
        return false;
    }
    return true;
}

void AppServer::onNewConnection()
{
    while (m_server.hasPendingConnections()) {
        QTcpSocket *socket = m_server.nextPendingConnection();
        if (m_stopping) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (int(m_clients.size()) >= m_options.maxConnections) {
            serverLog(QStringLiteral("%1 recusada: limite de %2 conexões")
                          .arg(socket->peerAddress().toString())
                          .arg(m_options.maxConnections));
            QByteArray line;
            {
                JsonWriter writer(&line);
                Rpc::writeError(writer, QByteArrayLiteral("null"), Rpc::ServerError,
                                QStringLiteral("Servidor de aplicação ocupado: limite de conexões "
                                               "atingido."));
                writer.newline();
            }
            socket->write(line);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            continue;
        }
        const quint64 id = ++m_nextId;
        auto *client = new ClientConnection(id, socket, m_options.limits, this);
        connect(client, &ClientConnection::request, m_pool, &WorkerPool::submit);
        connect(client, &ClientConnection::closed, this, &AppServer::onClosed);
        m_clients.emplace(id, client);
    }
}

void AppServer::onAnswered(quint64 connection, const QByteArray &response, bool closeAfter)
{
    const auto found = m_clients.find(connection);
    if (found == m_clients.end())
        return; // the client left before its answer
    found->second->deliver(response, closeAfter || m_stopping);
}

void AppServer::onClosed(quint64 connection)
{
    const auto found = m_clients.find(connection);
    if (found == m_clients.end())
        return;
    found->second->deleteLater();
    m_clients.erase(found);
    finishIfDone();
}

void AppServer::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    serverLog(QStringLiteral("encerrando"));
    m_server.close();
    const auto clients = m_clients;
    for (const auto &[id, client] : clients)
        client->shutdown();
    m_grace.start(kGraceMs);
    finishIfDone();
}

void AppServer::finishIfDone()
{
    if (!m_stopping || !m_clients.empty() || m_finished)
        return;
    m_finished = true;
    m_grace.stop();
    m_pool->stop(); // waits for the work under way
    serverLog(QStringLiteral("encerrado"));
    Q_EMIT stopped();
}
