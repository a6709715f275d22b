/*
 * Opens a listening TCP socket on the raw system calls and hands each client over through
 * accepted(). listen() creates the socket and a notifier; whenever the event loop reports it
 * readable, onReadable() empties the queue of waiting clients. close() undoes all of it and also
 * serves the failed listen() and the destructor.
 */
#include "listener.h"

#include "serverlog.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// Ports are kept in network byte order, hence ntohs. Serves both the clients' addresses and the
// socket's own; whatever is not IPv6 is read as IPv4.
quint16 portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
}

} // namespace

Listener::Listener(QObject *parent) : QObject(parent) {}

Listener::~Listener()
{
    close();
}

bool Listener::listen(const QHostAddress &address, quint16 port, QString *error)
{
    // Takes the error number as an argument because errno must be read before close() or another
    // call can change it.
    const auto fail = [&](int number) {
        *error = QStringLiteral("Não foi possível escutar em %1:%2: %3")
                     .arg(address.toString())
                     .arg(port)
                     .arg(systemError(number));
        close();
        return false;
    };
    sockaddr_storage local = {};
    socklen_t length = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(local);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6.sin6_addr, bytes.c, sizeof bytes.c);
        in6.sin6_scope_id = address.scopeId().toUInt();
        length = sizeof in6;
    } else {
        auto &in4 = reinterpret_cast<sockaddr_in &>(local);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        in4.sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof in4;
    }
    m_fd = ::socket(local.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return fail(errno);
    // Lets a restarted server bind while connections of the previous run still linger in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Keeps an IPv6 socket from also taking IPv4 clients, who would otherwise appear under mapped
    // addresses like ::ffff:10.0.0.1.
    if (local.ss_family == AF_INET6)
        ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), length) != 0
        || ::listen(m_fd, 128) != 0)
        return fail(errno);
    // Port 0 asks the system to choose, so the real port is known only after bind and is read back
    // here.
    sockaddr_storage bound = {};
    socklen_t boundLength = sizeof bound;
    ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    m_address = address;
    m_port = portOf(bound);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Listener::onReadable);
    return true;
}

void Listener::close()
{
    // The notifier goes before its descriptor: a closed number can be reused by the next socket,
    // which it would then be watching. Calling close() again does nothing.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void Listener::onReadable()
{
    // m_fd is tested on every turn because a slot run by accepted() may call close() in between.
    while (m_fd >= 0) {
        sockaddr_storage peer = {};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr *>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            const QHostAddress address(reinterpret_cast<const sockaddr *>(&peer));
            Q_EMIT accepted(fd, address.toString(), portOf(peer));
            continue;
        }
        const int number = errno;
        // Interrupted by a signal, or that client gave up while queued: neither says anything
        // about the next one.
        if (number == EINTR || number == ECONNABORTED)
            continue;
        if (number == EAGAIN || number == EWOULDBLOCK)
            return;
        // Out of descriptors, most likely: the waiting client stays queued, and the notifier
        // would fire at once again, so look again a little later.
        serverLog(QStringLiteral("conexão não aceita: %1").arg(systemError(number)));
        m_notifier->setEnabled(false);
        // close() may run within these 100 ms, hence the test of m_notifier; if the Listener
        // itself is destroyed, the timer is dropped with it.
        QTimer::singleShot(100, this, [this] {
            if (m_notifier)
                m_notifier->setEnabled(true);
        });
        return;
    }
}
