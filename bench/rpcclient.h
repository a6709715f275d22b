#pragma once

#include "rotgeralbase/net/rpcmessage.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class QTcpSocket;

// A plain blocking JSON-RPC client for the load and cancellation figures: one socket, one call
// at a time, usable from any thread (no event loop needed). It reads answers as the screen's
// connection does, packets decoded into tables.
namespace bench {

class RpcClient
{
public:
    RpcClient();
    ~RpcClient();

    // False, with the reason in error(), when the server cannot be reached.
    bool connectTo(quint16 port, int timeoutMs = 10000);
    // Raises ENetError / EPacketError as the screen's connection would.
    Rpc::Response call(const QString &method, const std::vector<Rpc::Arg> &args,
                       int timeoutMs = 15 * 60 * 1000);
    // The answer's line as it came, for callers that check it without decoding it again.
    QByteArray callRaw(const QString &method, const std::vector<Rpc::Arg> &args,
                       int timeoutMs = 15 * 60 * 1000);
    const QString &error() const { return m_error; }
    qint64 lastId() const { return m_nextId; }

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
    qint64 m_nextId = 0;
    int m_byRef = 0;
    QString m_error;
};

// The arguments of GetNotasApur and CancelaApurac for the bench's calculation.
std::vector<Rpc::Arg> listArgs();
std::vector<Rpc::Arg> cancelArgs();

} // namespace bench
