/*
 * Sends one request line at a time to the application server on this machine and blocks until the
 * newline that ends the answer. connectTo() creates the socket, so it has to succeed before a
 * call. callRaw() stores the request's id and its count of by-reference arguments, and call()
 * parses the answer with both. The buffer and these two values are shared by the calls, so two
 * calls must not overlap on one client.
 */
#include "rpcclient.h"

#include "selection.h"

#include "rotgeralbase/base/datetime.h"
#include "rotgeralbase/base/exceptions.h"

#include <QElapsedTimer>
#include <QTcpSocket>

namespace bench {

RpcClient::RpcClient() = default;
// Defined here because the header only declares QTcpSocket, and unique_ptr needs the complete type
// to delete it.
RpcClient::~RpcClient() = default;

bool RpcClient::connectTo(quint16 port, int timeoutMs)
{
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!m_socket->waitForConnected(timeoutMs)) {
        m_error = m_socket->errorString();
        return false;
    }
    // Turns off Nagle's algorithm, which could hold back a small request and add its delay to the
    // measured time.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

Rpc::Response RpcClient::call(const QString &method, const std::vector<Rpc::Arg> &args,
                              int timeoutMs)
{
    const QByteArray line = callRaw(method, args, timeoutMs);
    return Rpc::parseResponse(line, m_nextId, m_byRef);
}

QByteArray RpcClient::callRaw(const QString &method, const std::vector<Rpc::Arg> &args,
                              int timeoutMs)
{
    m_byRef = 0;
    for (const Rpc::Arg &arg : args)
        m_byRef += arg.kind == Rpc::ArgKind::TextRef;
    const qint64 id = ++m_nextId;
    m_socket->write(
        Rpc::requestLine(id, QStringLiteral("Zeb08800.rdmCancelApurac.") + method, args));
    m_buffer.clear();
    QElapsedTimer clock;
    clock.start();
    qsizetype scanned = 0;
    qsizetype end = -1;
    m_socket->flush();
    while (end < 0) {
        // Waits only when nothing is buffered: waitForReadyRead() waits for new data, not for
        // bytes that are already here. The limit covers the whole answer, so with 10000 ms allowed
        // and 4000 gone the wait is at most 6000.
        if (m_socket->bytesAvailable() == 0) {
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0 || !m_socket->waitForReadyRead(int(left)))
                throw ENetError(QStringLiteral("sem resposta: %1").arg(m_socket->errorString()));
        }
        const qint64 available = m_socket->bytesAvailable();
        const qsizetype old = m_buffer.size();
        m_buffer.resize(old + available);
        const qint64 got = m_socket->read(m_buffer.data() + old, available);
        // read() gives -1 on an error; counting that as 0 keeps the bytes received earlier.
        m_buffer.resize(old + qMax<qint64>(got, 0));
        // Searches only the new bytes, so a long answer is not scanned again for each piece. After
        // "abc" and then "de\n", the search starts at 3 and finds 5, and the truncation below
        // leaves "abcde".
        end = m_buffer.indexOf('\n', scanned);
        scanned = m_buffer.size();
    }
    m_buffer.truncate(end);
    return m_buffer;
}

std::vector<Rpc::Arg> listArgs()
{
    return {Rpc::Arg::fromText(QLatin1String(kBranch)),
            Rpc::Arg::fromText(QLatin1String(kClient)),
            Rpc::Arg::fromDate(DateTimeValue::fromDate(periodStart())),
            Rpc::Arg::fromDate(DateTimeValue::fromDate(periodEnd())),
            Rpc::Arg::fromRef(QLatin1String(kCalculation)),
            Rpc::Arg::fromRef(QStringLiteral("N"))};
}

// Arguments go by position: the company and its flag sit between the client and the dates, where
// listArgs() has nothing.
std::vector<Rpc::Arg> cancelArgs()
{
    return {Rpc::Arg::fromText(QLatin1String(kBranch)),
            Rpc::Arg::fromText(QLatin1String(kClient)),
            Rpc::Arg::fromText(QLatin1String(kCia)),
            Rpc::Arg::fromText(QLatin1String(kNacCia)),
            Rpc::Arg::fromDate(DateTimeValue::fromDate(periodStart())),
            Rpc::Arg::fromDate(DateTimeValue::fromDate(periodEnd())),
            Rpc::Arg::fromRef(QLatin1String(kCalculation)),
            Rpc::Arg::fromRef(QStringLiteral("N"))};
}

} // namespace bench
