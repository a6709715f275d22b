#include "netconnection.h"

#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/net/sharedtoken.h"

#include <QEventLoop>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>

#include <cstring>

namespace {

int g_defaultTimeout = 30000;

// An answer larger than this is no answer of ours: stop before memory runs out.
constexpr qsizetype kMaxResponseBytes = qsizetype(1) << 30;

// Marks a connection busy while it waits, so that nothing run meanwhile starts another wait.
struct BusyGuard
{
    explicit BusyGuard(bool &flag) : flag(flag) { flag = true; }
    ~BusyGuard() { flag = false; }
    bool &flag;
};

// A request of which some bytes left may have been carried out; one that never left was not.
[[noreturn]] void failAfterWrite(bool sent, const QString &message)
{
    if (sent)
        throw ENetUnanswered(message);
    throw ENetError(message);
}

QString seconds(int milliseconds)
{
    return QString::number(milliseconds / 1000.0, 'g', 4);
}

} // namespace

Rpc::Arg RemoteArg::toWire() const
{
    switch (m_kind) {
    case Rpc::ArgKind::Text:
        return Rpc::Arg::fromText(m_text);
    case Rpc::ArgKind::Date:
        return Rpc::Arg::fromDate(m_date);
    case Rpc::ArgKind::TextRef:
        return Rpc::Arg::fromRef(m_ref ? *m_ref : QString());
    }
    return {};
}

TNetConnection::TNetConnection(QObject *owner, const QString &name)
    : QObject(owner), m_timeout(g_defaultTimeout)
{
    setObjectName(name);
}

TNetConnection::~TNetConnection()
{
    dropSocket(State::Disconnected);
}

int TNetConnection::DefaultTimeout()
{
    return g_defaultTimeout;
}

void TNetConnection::setDefaultTimeout(int milliseconds)
{
    g_defaultTimeout = qMax(1, milliseconds);
}

void TNetConnection::setToken(const QString &token)
{
    m_token = token;
    m_tokenSet = true;
}

bool TNetConnection::Connected() const
{
    return m_state == State::Connected && m_socket
        && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TNetConnection::setConnected(bool connected)
{
    if (connected)
        Open();
    else
        Close();
}

void TNetConnection::Open()
{
    if (Connected() || m_busy)
        return;
    BusyGuard busy(m_busy);
    try {
        connectNow();
    } catch (const ENetError &) {
        dropSocket(State::Disconnected);
        if (m_throwException)
            throw;
    }
}

void TNetConnection::Close()
{
    if (m_busy) {
        // From a handler run while a call waits: the call ends, and the socket goes with it.
        m_closeRequested = true;
        if (m_socket)
            m_socket->abort();
        return;
    }
    dropSocket(State::Disconnected);
}

QString TNetConnection::address() const
{
    return QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

QString TNetConnection::socketErrorText() const
{
    if (!m_socket)
        return QStringLiteral("sem conexão");
    switch (m_socket->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("conexão recusada");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("o servidor encerrou a conexão");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("endereço não encontrado");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("tempo esgotado");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("falha de rede");
    default:
        return QStringLiteral("falha de comunicação");
    }
}

void TNetConnection::dropSocket(State next)
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_buffer.clear();
    m_scanned = 0;
    m_lineEnd = -1;
    m_state = next;
}

void TNetConnection::readAvailable()
{
    if (m_lineEnd >= 0 || m_failed || !m_socket)
        return;
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return;
    if (m_buffer.size() + available > kMaxResponseBytes) {
        m_failed = true;
        m_tooLarge = true;
        m_failure
            = QStringLiteral("resposta maior que o limite de %1 MiB").arg(kMaxResponseBytes >> 20);
        return;
    }
    const qsizetype old = m_buffer.size();
    m_buffer.resize(old + available);
    const qint64 got = m_socket->read(m_buffer.data() + old, available);
    m_buffer.resize(old + qMax<qint64>(got, 0));
    // Progress lines and parts come before the answer; each is taken out as it is read, so the
    // buffer holds little else meanwhile.
    qsizetype taken = 0;
    for (;;) {
        const void *newline = std::memchr(m_buffer.constData() + m_scanned, '\n',
                                          std::size_t(m_buffer.size() - m_scanned));
        if (!newline) {
            m_scanned = m_buffer.size();
            break;
        }
        const qsizetype end = static_cast<const char *>(newline) - m_buffer.constData();
        const char *line = m_buffer.constData() + taken;
        const qsizetype length = end - taken;
        Rpc::Progress progress;
        if (m_progressId != 0
            && Rpc::parseProgress(QByteArrayView(line, length), m_progressId, &progress)) {
            if (m_progressHandler)
                m_progressHandler(progress.done, progress.total);
        } else {
            bool part = false;
            if (m_partsId != 0) {
                try {
                    part = m_parts.read(line, length, m_buffer.size() - taken, m_partsId);
                } catch (const Exception &e) {
                    m_failed = true;
                    m_partFailed = true;
                    m_failure = e.Message();
                    break;
                }
            }
            if (!part) {
                m_lineEnd = end;
                m_scanned = m_buffer.size();
                break;
            }
        }
        m_signOfLife = true;
        taken = end + 1;
        m_scanned = taken;
    }
    if (taken > 0) {
        m_buffer.remove(0, taken);
        m_scanned -= taken;
        if (m_lineEnd >= 0)
            m_lineEnd -= taken;
    }
}

TNetConnection::WaitEnd TNetConnection::waitFor(const std::function<bool()> &done)
{
    m_failed = false;
    m_tooLarge = false;
    m_failure.clear();
    if (done())
        return WaitEnd::Done;

    // The caller is blocked; the application keeps painting and running its timers, and
    // nothing the user does reaches a window until the answer is in.
    ModalScope modal;
    InputBlocker blocker;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    bool timedOut = false;
    connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    const auto check = [&] {
        if (m_failed || done())
            loop.quit();
    };
    const QMetaObject::Connection ready = connect(m_socket, &QTcpSocket::readyRead, &loop, [&] {
        readAvailable();
        if (m_signOfLife) {
            // The server is at work on it: the time limit counts from here.
            m_signOfLife = false;
            timer.start(m_timeout);
        }
        check();
    });
    const QMetaObject::Connection connected
        = connect(m_socket, &QTcpSocket::connected, &loop, check);
    const QMetaObject::Connection failed
        = connect(m_socket, &QTcpSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError) {
              if (!done()) {
                  m_failed = true;
                  m_failure = socketErrorText();
              }
              check();
          });
    const QMetaObject::Connection closed = connect(m_socket, &QTcpSocket::disconnected, &loop, [&] {
        if (!done()) {
            m_failed = true;
            m_failure = socketErrorText();
        }
        check();
    });
    timer.start(m_timeout);
    readAvailable(); // what came before the loop started
    m_signOfLife = false;
    if (!m_failed && !done())
        loop.exec();
    QObject::disconnect(ready);
    QObject::disconnect(connected);
    QObject::disconnect(failed);
    QObject::disconnect(closed);

    if (done())
        return WaitEnd::Done;
    if (m_tooLarge)
        return WaitEnd::TooLarge;
    if (m_failed)
        return WaitEnd::Failed;
    return timedOut ? WaitEnd::TimedOut : WaitEnd::Failed;
}

void TNetConnection::connectNow()
{
    dropSocket(State::Disconnected);
    if (BeforeConnect)
        BeforeConnect(this);
    if (m_host.isEmpty() || m_port <= 0 || m_port > 65535)
        throw ENetError(
            QStringLiteral("Endereço do servidor de aplicação inválido: %1.").arg(address()));
    if (!m_tokenSet) {
        QString error;
        if (!SharedToken::fromEnvironment(&m_token, &error))
            throw ENetError(error);
    }

    m_socket = new QTcpSocket(this);
    // Taken out as it comes: a bounded socket buffer spares a second copy of a large answer.
    m_socket->setReadBufferSize(4 * 1024 * 1024);
    m_socket->connectToHost(m_host, quint16(m_port));
    const WaitEnd end
        = waitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; });
    if (m_closeRequested) {
        m_closeRequested = false;
        dropSocket(State::Disconnected);
        throw ENetError(QStringLiteral("A conexão com o servidor de aplicação foi fechada."));
    }
    if (end == WaitEnd::Done) {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_state = State::Connected;
        return;
    }
    const QString why = end == WaitEnd::TimedOut
        ? QStringLiteral("sem resposta em %1 s").arg(seconds(m_timeout))
        : m_failure;
    dropSocket(State::Disconnected);
    throw ENetError(QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1 (%2).")
                        .arg(address(), why));
}

OleVariant TNetConnection::Call(const QString &method, std::initializer_list<RemoteArg> args)
{
    return Call(method, std::vector<RemoteArg>(args));
}

// Qt learns that the peer closed only when it handles the socket's events, and none may have
// run since the last call. So the socket is looked at now, without waiting: an end of stream or
// a reset closes it, and bytes nobody asked for mean the stream is out of step.
bool TNetConnection::reusable()
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0)
        return false;
    m_socket->waitForReadyRead(0);
    return m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesAvailable() == 0;
}

void TNetConnection::startRead()
{
    m_buffer.clear();
    m_scanned = 0;
    m_lineEnd = -1;
}

OleVariant TNetConnection::Call(const QString &method, const std::vector<RemoteArg> &args)
{
    if (m_busy)
        throw ENetError(QStringLiteral("Já há uma chamada ao servidor de aplicação em andamento."));
    BusyGuard busy(m_busy);

    const auto reconnect = [this] {
        try {
            connectNow();
        } catch (const ENetError &) {
            m_state = State::Reconnect;
            throw;
        }
    };
    bool fresh = false;
    switch (m_state) {
    case State::Disconnected:
        m_state = State::Reconnect;
        throw ENetError(
            QStringLiteral("Sem conexão com o servidor de aplicação em %1.").arg(address()));
    case State::Reconnect:
        reconnect();
        fresh = true;
        break;
    case State::Connected:
        if (!reusable()) {
            reconnect();
            fresh = true;
        }
        break;
    }

    std::vector<Rpc::Arg> wire;
    wire.reserve(args.size());
    int byRefCount = 0;
    for (const RemoteArg &arg : args) {
        wire.push_back(arg.toWire());
        if (arg.kind() == Rpc::ArgKind::TextRef)
            ++byRefCount;
    }
    const qint64 id = ++m_nextId;
    const QString fullName
        = m_serverName.isEmpty() ? method : m_serverName + QLatin1Char('.') + method;
    const QByteArray request
        = Rpc::requestLine(id, fullName, wire, m_token, bool(m_progressHandler), true);
    m_progressId = m_progressHandler ? id : 0;
    m_partsId = id;
    m_parts.clear();
    m_partFailed = false;
    const auto noProgress = qScopeGuard([this] {
        m_progressId = 0;
        m_partsId = 0;
        m_parts.clear(); // the caller holds the packet, if it is one
    });

    // What reached the system counts as sent: from then on the request is never written again.
    qint64 sent = 0;
    QMetaObject::Connection counter;
    const auto stopCounting = qScopeGuard([&counter] { QObject::disconnect(counter); });
    for (;;) {
        startRead();
        counter = connect(m_socket, &QTcpSocket::bytesWritten, this,
                          [&sent](qint64 bytes) { sent += bytes; });
        m_socket->write(request);
        m_socket->flush();
        if (sent > 0 || m_socket->state() == QAbstractSocket::ConnectedState)
            break;
        // The first write failed at once, the peer being gone: nothing of the request left.
        QObject::disconnect(counter);
        if (fresh) {
            dropSocket(State::Reconnect);
            throw ENetError(
                QStringLiteral("A conexão com o servidor de aplicação em %1 foi perdida.")
                    .arg(address()));
        }
        reconnect();
        fresh = true;
    }

    const WaitEnd end = waitFor([this] { return m_lineEnd >= 0; });
    if (m_closeRequested) {
        m_closeRequested = false;
        dropSocket(State::Disconnected);
        failAfterWrite(sent > 0,
                       QStringLiteral("A conexão com o servidor de aplicação foi fechada."));
    }
    if (end == WaitEnd::TimedOut) {
        dropSocket(State::Reconnect);
        // The server may still finish the work: say so, so that no one repeats it blindly.
        failAfterWrite(sent > 0,
                       QStringLiteral("O servidor de aplicação não respondeu em %1 s. Se a "
                                      "operação alterava dados, confira o resultado antes de "
                                      "repeti-la.")
                           .arg(seconds(m_timeout)));
    }
    if (m_partFailed) {
        // A part that is no part: the stream can no longer be trusted.
        const QString message = m_failure;
        dropSocket(State::Reconnect);
        throw EPacketError(message);
    }
    if (end != WaitEnd::Done) {
        const QString message = QStringLiteral("A conexão com o servidor de aplicação em %1 foi "
                                               "interrompida (%2).")
                                    .arg(address(), m_failure);
        dropSocket(State::Reconnect);
        // An answer too large did come: the server answered, it is not a lost request.
        failAfterWrite(sent > 0 && end != WaitEnd::TooLarge, message);
    }

    QByteArray line = std::move(m_buffer);
    // Whatever came after the answer stays, so that the next call finds the stream out of step.
    m_buffer = line.mid(m_lineEnd + 1);
    line.truncate(m_lineEnd);
    m_scanned = 0;
    m_lineEnd = -1;
    Rpc::Response response;
    try {
        response = Rpc::parseResponse(line, id, byRefCount, m_parts.table());
    } catch (const ENetError &) {
        // The stream can no longer be trusted.
        dropSocket(State::Reconnect);
        throw;
    }
    if (response.isError) {
        if (response.errorCode == Rpc::AccessDenied)
            dropSocket(State::Reconnect);
        if (response.errorMessage.trimmed().isEmpty())
            throw ENetError(QStringLiteral("O servidor de aplicação recusou a chamada (código %1).")
                                .arg(response.errorCode));
        throw ENetError(response.errorMessage);
    }
    std::size_t next = 0;
    for (const RemoteArg &arg : args) {
        if (arg.kind() == Rpc::ArgKind::TextRef) {
            if (arg.ref())
                *arg.ref() = response.byRef[next];
            ++next;
        }
    }
    return response.value;
}
