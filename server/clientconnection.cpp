#include "clientconnection.h"

#include "net/jsonwriter.h"
#include "net/rpcmessage.h"
#include "serverlog.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <sys/socket.h>

namespace {

// How long a refused client may go on sending before the socket is cut: long enough for it
// to read the refusal instead of meeting a reset.
constexpr int kDrainMs = 2000;

} // namespace

ClientConnection::ClientConnection(quint64 id, QTcpSocket *socket, const ConnectionLimits &limits,
                                   QObject *parent)
    : QObject(parent), m_id(id), m_socket(socket), m_limits(limits)
{
    m_socket->setParent(this);
    m_peer = QStringLiteral("%1:%2")
                 .arg(m_socket->peerAddress().toString())
                 .arg(m_socket->peerPort());
    // The line under way plus its line break: beyond that Qt stops reading and the client's
    // sending waits, so a connection holds at most one request's worth of memory.
    m_socket->setReadBufferSize(m_limits.maxRequestBytes + 2);

    // Precise: a coarse timer may fire a twentieth early, and a limit is a promise to clients.
    m_idle.setTimerType(Qt::PreciseTimer);
    m_io.setTimerType(Qt::PreciseTimer);
    m_idle.setSingleShot(true);
    m_idle.setInterval(m_limits.idleMs);
    m_io.setSingleShot(true);
    m_io.setInterval(m_limits.ioMs);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        if (!m_inFlight && m_socket->bytesToWrite() == 0)
            closeNow(QStringLiteral("%1 encerrada por inatividade").arg(m_peer));
    });
    connect(&m_io, &QTimer::timeout, this, [this] {
        if (m_closing && !m_inFlight && m_socket->bytesToWrite() == 0)
            closeNow(QString()); // the drain after a refusal is over
        else if (m_socket->bytesToWrite() > 0)
            closeNow(QStringLiteral("%1 encerrada: o cliente não recebe a resposta").arg(m_peer));
        else if (!m_inFlight)
            refuse(Rpc::InvalidRequest,
                   QStringLiteral("Requisição inválida: tempo esgotado esperando o fim da linha."),
                   QStringLiteral("%1 encerrada: requisição lenta demais").arg(m_peer));
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientConnection::readLines);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ClientConnection::onWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { closeNow(QString()); });
    m_idle.start();
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ClientConnection::readLines, Qt::QueuedConnection);
}

ClientConnection::~ClientConnection() = default;

void ClientConnection::readLines()
{
    if (m_closed)
        return;
    if (m_closing) {
        if (!m_inFlight)
            m_socket->readAll(); // refused: what it still sends is dropped
        return;
    }
    if (m_inFlight)
        return;
    while (m_socket->canReadLine()) {
        QByteArray line = m_socket->readLine();
        while (!line.isEmpty() && (line.endsWith('\n') || line.endsWith('\r')))
            line.chop(1);
        if (line.size() > m_limits.maxRequestBytes) {
            refuse(Rpc::InvalidRequest,
                   QStringLiteral("Requisição inválida: maior que o limite de %1 bytes.")
                       .arg(m_limits.maxRequestBytes),
                   QStringLiteral("%1 encerrada: requisição grande demais").arg(m_peer));
            return;
        }
        if (line.trimmed().isEmpty())
            continue;
        m_inFlight = true;
        m_idle.stop();
        m_io.stop();
        Q_EMIT request(m_id, line, m_peer);
        return;
    }
    const qint64 pending = m_socket->bytesAvailable();
    if (pending > m_limits.maxRequestBytes) {
        refuse(Rpc::InvalidRequest,
               QStringLiteral("Requisição inválida: maior que o limite de %1 bytes.")
                   .arg(m_limits.maxRequestBytes),
               QStringLiteral("%1 encerrada: requisição grande demais").arg(m_peer));
    } else if (pending > 0) {
        m_idle.stop();
        if (!m_io.isActive())
            m_io.start();
    } else {
        m_io.stop();
        if (!m_idle.isActive())
            m_idle.start();
    }
}

void ClientConnection::deliver(const QByteArray &response, bool closeAfter)
{
    m_inFlight = false;
    if (m_closed)
        return;
    if (closeAfter)
        m_closing = true;
    if (!response.isEmpty())
        m_socket->write(response);
    onWritten();
}

void ClientConnection::onWritten()
{
    if (m_closed || m_inFlight)
        return;
    if (m_socket->bytesToWrite() > 0) {
        m_io.start(); // restarted on every progress: only a client that stops reading is cut
        return;
    }
    m_io.stop();
    if (m_closing) {
        // No more answers: close our side, and let the client's last bytes drain for a moment
        // so that it reads what we wrote rather than a reset.
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        m_socket->readAll();
        m_io.start(kDrainMs);
        return;
    }
    m_idle.start();
    readLines();
}

void ClientConnection::refuse(int code, const QString &message, const QString &logText)
{
    serverLog(logText);
    m_closing = true;
    m_socket->readAll();
    QByteArray line;
    {
        JsonWriter writer(&line);
        Rpc::writeError(writer, QByteArrayLiteral("null"), code, message);
        writer.newline();
    }
    m_socket->write(line);
    onWritten();
}

void ClientConnection::shutdown()
{
    if (m_closed)
        return;
    m_closing = true;
    // Nothing under way: nothing to protect, close at once. Otherwise the answer goes first.
    if (!m_inFlight && m_socket->bytesToWrite() == 0)
        closeNow(QString());
}

void ClientConnection::closeNow(const QString &why)
{
    if (m_closed)
        return;
    m_closed = true;
    m_idle.stop();
    m_io.stop();
    if (!why.isEmpty())
        serverLog(why);
    m_socket->abort();
    Q_EMIT closed(m_id);
}
