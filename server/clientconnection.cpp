#include "clientconnection.h"

#include "rotgeralbase/net/jsonwriter.h"
#include "rotgeralbase/net/rpcmessage.h"
#include "serverlog.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long a refused client may go on sending before the socket is cut: long enough for it
// to read the refusal instead of meeting a reset.
constexpr int kDrainMs = 2000;
constexpr qsizetype kReadChunk = 64 * 1024;

} // namespace

ClientConnection::ClientConnection(quint64 id, int fd, const QString &address, quint16 port,
                                   const ConnectionLimits &limits, QObject *parent)
    : QObject(parent), m_id(id), m_fd(fd), m_address(address),
      m_peer(QStringLiteral("%1:%2").arg(address).arg(port)), m_limits(limits),
      m_reader(fd, QSocketNotifier::Read), m_writer(fd, QSocketNotifier::Write)
{
    // Each write is a whole line or more: the end of an answer goes out at once instead of
    // waiting for the client to acknowledge what went before it (tens of milliseconds).
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_writer.setEnabled(false);
    connect(&m_reader, &QSocketNotifier::activated, this, &ClientConnection::onReadable);
    connect(&m_writer, &QSocketNotifier::activated, this, &ClientConnection::flush);

    // Precise: a coarse timer may fire a twentieth early, and a limit is a promise to clients.
    for (QTimer *timer : {&m_first, &m_idle, &m_io}) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
    }
    m_idle.setInterval(m_limits.idleMs);
    m_io.setInterval(m_limits.ioMs);
    connect(&m_first, &QTimer::timeout, this, [this] {
        // A request under way is judged when it is answered.
        if (m_greeted || m_inFlight || m_closing)
            return;
        if (!m_in.isEmpty())
            slowLine();
        else
            closeNow(QStringLiteral("%1 encerrada: nenhuma requisição válida em %2 s")
                         .arg(m_peer)
                         .arg(m_limits.ioMs / 1000));
    });
    connect(&m_idle, &QTimer::timeout, this, [this] {
        if (!m_inFlight && m_out.isEmpty() && m_in.isEmpty())
            closeNow(QStringLiteral("%1 encerrada por inatividade").arg(m_peer));
    });
    connect(&m_io, &QTimer::timeout, this, [this] {
        if (m_draining)
            closeNow(QString()); // the drain after the last answer is over
        else if (m_written < m_out.size())
            closeNow(QStringLiteral("%1 encerrada: o cliente não recebe a resposta").arg(m_peer));
        else if (!m_inFlight && !m_in.isEmpty())
            slowLine();
    });
    m_first.start(m_limits.ioMs);
}

ClientConnection::~ClientConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ClientConnection::onReadable()
{
    if (m_closed)
        return;
    if (m_draining) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got > 0)
                continue;
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                closeNow(QString());
            return;
        }
    }
    // The line under way plus its line break: beyond that nothing more is read and the client's
    // sending waits, so a connection holds at most one request's worth of memory.
    const qsizetype cap = m_limits.maxRequestBytes + 2;
    char buffer[kReadChunk];
    while (m_in.size() < cap) {
        const ssize_t got
            = ::recv(m_fd, buffer, std::size_t(qMin(kReadChunk, cap - m_in.size())), 0);
        if (got > 0) {
            m_in.append(buffer, qsizetype(got));
            continue;
        }
        if (got == 0) {
            m_inputEnded = true;
            m_reader.setEnabled(false);
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        // Reset: a request under way still finishes, and its answer has nowhere to go.
        closeNow(QString());
        return;
    }
    if (m_in.size() >= cap)
        m_reader.setEnabled(false);
    readLines();
}

void ClientConnection::readLines()
{
    if (m_closed || m_closing || m_inFlight)
        return;
    const qsizetype max = m_limits.maxRequestBytes;
    const auto tooLarge = [this, max] {
        refuse(Rpc::InvalidRequest,
               QStringLiteral("Requisição inválida: maior que o limite de %1 bytes.").arg(max),
               QStringLiteral("%1 encerrada: requisição grande demais").arg(m_peer));
    };
    for (qsizetype end = m_in.indexOf('\n'); end >= 0; end = m_in.indexOf('\n')) {
        QByteArray line = m_in.left(end);
        m_in.remove(0, end + 1);
        while (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > max)
            return tooLarge();
        if (line.trimmed().isEmpty())
            continue;
        if (!m_inputEnded)
            m_reader.setEnabled(true);
        m_inFlight = true;
        m_idle.stop();
        m_io.stop();
        Q_EMIT request(m_id, line, m_peer);
        return;
    }
    if (m_in.size() > max)
        return tooLarge();
    if (m_inputEnded) {
        if (!m_in.trimmed().isEmpty()) {
            // Cut off by the end: the client did not finish it, so it is not carried out.
            return refuse(Rpc::InvalidRequest,
                          QStringLiteral("Requisição inválida: a conexão terminou antes do fim "
                                         "da linha; nada foi feito."),
                          QStringLiteral("%1 encerrada no meio de uma requisição").arg(m_peer));
        }
        if (m_written == m_out.size())
            closeNow(QString());
        return;
    }
    m_reader.setEnabled(true);
    if (!m_in.trimmed().isEmpty()) {
        m_idle.stop();
        if (!m_io.isActive())
            m_io.start(m_limits.ioMs);
    } else {
        m_io.stop();
        if (m_greeted && !m_idle.isActive())
            m_idle.start();
    }
}

void ClientConnection::deliver(const QByteArray &response, bool closeAfter, bool accepted)
{
    m_inFlight = false;
    if (m_closed)
        return;
    if (accepted) {
        m_greeted = true;
        m_first.stop();
    } else if (!m_greeted && !m_first.isActive()) {
        serverLog(QStringLiteral("%1 encerrada: nenhuma requisição válida em %2 s")
                      .arg(m_peer)
                      .arg(m_limits.ioMs / 1000));
        closeAfter = true;
    }
    if (closeAfter) {
        m_closing = true;
        // The last answer and the end leave in one segment (the end joins the data held back):
        // a client, or a balancer between, that reads the answer sees the end with it, and does
        // not send another request into a connection that is closing.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    }
    m_out.append(response);
    flush();
}

void ClientConnection::tell(const QByteArray &line)
{
    if (m_closed || m_draining || !m_inFlight || !m_out.isEmpty())
        return;
    m_out = line;
    m_written = 0;
    flush();
}

void ClientConnection::send(const QByteArray &line)
{
    if (m_closed || m_draining || !m_inFlight)
        return;
    if (m_written >= qsizetype(1) << 20) {
        // What the client took is let go as the parts keep coming.
        m_out.remove(0, m_written);
        m_written = 0;
    }
    m_out.append(line);
    flush();
}

void ClientConnection::flush()
{
    if (m_closed)
        return;
    bool progressed = false;
    while (m_written < m_out.size()) {
        const ssize_t sent = ::send(m_fd, m_out.constData() + m_written,
                                    std::size_t(m_out.size() - m_written), MSG_NOSIGNAL);
        if (sent > 0) {
            m_written += sent;
            progressed = true;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        closeNow(QString()); // the client is gone
        return;
    }
    if (m_written < m_out.size()) {
        m_writer.setEnabled(true);
        // Restarted on every progress: only a client that stops reading is cut.
        if (progressed || !m_io.isActive())
            m_io.start(m_limits.ioMs);
        return;
    }
    m_writer.setEnabled(false);
    m_out.clear();
    m_written = 0;
    m_io.stop();
    if (m_inFlight)
        return;
    if (m_closing) {
        // No more answers: close our side, and let the client's last bytes drain for a moment
        // so that it reads what we wrote rather than a reset.
        ::shutdown(m_fd, SHUT_WR);
        const int off = 0;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
        m_in.clear();
        if (m_inputEnded)
            return closeNow(QString());
        m_draining = true;
        m_reader.setEnabled(true);
        m_io.start(kDrainMs);
        return;
    }
    if (m_greeted)
        m_idle.start();
    readLines();
}

void ClientConnection::refuse(int code, const QString &message, const QString &logText)
{
    serverLog(logText);
    m_closing = true;
    m_in.clear();
    QByteArray line;
    {
        JsonWriter writer(&line);
        Rpc::writeError(writer, QByteArrayLiteral("null"), code, message);
        writer.newline();
    }
    m_out.append(line);
    flush();
}

void ClientConnection::slowLine()
{
    refuse(Rpc::InvalidRequest,
           QStringLiteral("Requisição inválida: tempo esgotado esperando o fim da linha."),
           QStringLiteral("%1 encerrada: requisição lenta demais").arg(m_peer));
}

void ClientConnection::shutdown(int lastCallMs)
{
    if (m_closed || m_lastCall)
        return;
    const bool idle = !m_inFlight && m_written == m_out.size();
    if (m_closing || !idle || lastCallMs <= 0) {
        m_closing = true;
        // Nothing under way: nothing to protect, close at once. Otherwise the answer goes first.
        if (idle)
            closeNow(QString());
        return;
    }
    // A client cannot tell a close that crossed its request from a request lost half way, and
    // a balancer sends a connection's lines on to the server it chose until that one closes:
    // a line that came just before the stop, or comes a moment after it, is served, and its
    // answer closes the connection (deliver: the server is stopping). Only a connection that
    // stays silent throughout is closed without a word.
    m_lastCall = true;
    QTimer::singleShot(lastCallMs, this, [this] {
        if (m_closed || m_inFlight || m_closing)
            return;
        m_closing = true;
        if (m_written == m_out.size())
            closeNow(QString());
    });
}

void ClientConnection::closeNow(const QString &why)
{
    if (m_closed)
        return;
    m_closed = true;
    m_first.stop();
    m_idle.stop();
    m_io.stop();
    m_reader.setEnabled(false);
    m_writer.setEnabled(false);
    if (!why.isEmpty())
        serverLog(why);
    ::close(m_fd);
    m_fd = -1;
    Q_EMIT closed(m_id);
}
