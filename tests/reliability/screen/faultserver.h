#pragma once

// A stand-in between the screen and the real application server, on loopback. Every request
// goes on to the real server and its answer comes back, unless the test armed a fault for the
// next call of that method: then the stand-in answers garbage, a JSON-RPC error, the wrong kind
// of value, nothing at all, the real answer too late, or half the real answer and a closed
// connection. It runs on the test's thread, so it answers while the screen waits in its call.
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class FaultServer : public QObject
{
public:
    enum class Fault {
        None,
        Garbage,        // a line that is no JSON
        RpcError,       // a JSON-RPC error object with errorText
        Silence,        // no answer at all
        CloseMidAnswer, // the real answer cut in half, then the connection closed
        WrongValue,     // a text where a packet is due, a packet where a text is due
        Slow,           // the real answer, `delayMs` late
    };

    QString errorText = QStringLiteral("Banco de dados do servidor de aplicação indisponível.");

    FaultServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }
    ~FaultServer() override { closeAll(); }

    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return m_server.serverPort(); }
    void setUpstream(quint16 port) { m_upstream = port; }

    // The next call of `method` (its name without the module) meets `fault`.
    void failNext(const QString &method, Fault fault, int delayMs = 0)
    {
        m_armed[method].append({fault, delayMs});
    }
    void disarm() { m_armed.clear(); }

    // The methods called, in the order they arrived.
    const QStringList &requests() const { return m_requests; }
    int countOf(const QString &method) const { return int(m_requests.count(method)); }

    // Runs as each request arrives, before it is answered.
    std::function<void(const QString &method)> onRequest;

    void closeAll()
    {
        for (const auto &link : m_links) {
            if (link->client)
                link->client->abort();
            if (link->upstream)
                link->upstream->abort();
        }
        m_links.clear();
    }

private:
    struct Armed
    {
        Fault fault = Fault::None;
        int delayMs = 0;
    };
    struct Link
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray fromClient;
        QByteArray fromUpstream;
        QList<Armed> waiting; // what to do with each answer still due from the real server
    };

    void accept(QTcpSocket *socket)
    {
        auto link = std::make_shared<Link>();
        link->client = socket;
        socket->setParent(this);
        if (m_upstream) {
            auto *up = new QTcpSocket(this);
            link->upstream = up;
            up->connectToHost(QHostAddress::LocalHost, m_upstream);
            connect(up, &QTcpSocket::readyRead, this, [this, link] { fromUpstream(*link); });
            // The real server gone: so is the connection the screen holds.
            connect(up, &QTcpSocket::disconnected, this, [link] {
                if (link->client)
                    link->client->disconnectFromHost();
            });
            connect(up, &QTcpSocket::errorOccurred, this, [link](QAbstractSocket::SocketError) {
                if (link->client)
                    link->client->disconnectFromHost();
            });
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, link] { fromClient(*link); });
        connect(socket, &QTcpSocket::disconnected, this, [link] {
            if (link->upstream)
                link->upstream->disconnectFromHost();
        });
        m_links.push_back(link);
    }

    static QByteArray line(const QJsonObject &object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }

    void fromClient(Link &link)
    {
        if (!link.client)
            return;
        link.fromClient += link.client->readAll();
        qsizetype end;
        while ((end = link.fromClient.indexOf('\n')) >= 0) {
            const QByteArray request = link.fromClient.left(end + 1);
            link.fromClient.remove(0, end + 1);
            answer(link, request);
        }
    }

    void answer(Link &link, const QByteArray &requestLine)
    {
        const QJsonObject request = QJsonDocument::fromJson(requestLine).object();
        const QString full = request.value(QLatin1String("method")).toString();
        const QString method = full.mid(full.lastIndexOf(QLatin1Char('.')) + 1);
        m_requests.append(method);
        if (onRequest)
            onRequest(method);

        Armed armed;
        if (!m_armed.value(method).isEmpty())
            armed = m_armed[method].takeFirst();
        const QJsonValue id = request.value(QLatin1String("id"));
        switch (armed.fault) {
        case Fault::Garbage:
            link.client->write("<html><body>502 Bad Gateway</body></html>\n");
            return;
        case Fault::RpcError:
            link.client->write(line({{"jsonrpc", "2.0"}, {"id", id},
                                     {"error", QJsonObject{{"code", -32000},
                                                           {"message", errorText}}}}));
            return;
        case Fault::Silence:
            return;
        case Fault::WrongValue: {
            QJsonArray byRef;
            for (const QJsonValue &p : request.value(QLatin1String("params")).toArray()) {
                if (p.toObject().contains(QLatin1String("byref")))
                    byRef.append(p.toObject().value(QLatin1String("byref")));
            }
            const QJsonObject value = method == u"CancelaApurac"
                ? QJsonObject{{"packet", QJsonObject{{"fields", QJsonArray()},
                                                     {"rows", QJsonArray()}}}}
                : QJsonObject{{"text", "OK"}};
            link.client->write(line({{"jsonrpc", "2.0"}, {"id", id},
                                     {"result", QJsonObject{{"value", value},
                                                            {"byref", byRef}}}}));
            return;
        }
        case Fault::None:
        case Fault::CloseMidAnswer:
        case Fault::Slow:
            break;
        }
        if (!link.upstream) {
            link.client->write(line({{"jsonrpc", "2.0"}, {"id", id},
                                     {"error", QJsonObject{{"code", -32601},
                                                           {"message", "Sem servidor real."}}}}));
            return;
        }
        link.waiting.append(armed);
        link.upstream->write(requestLine);
    }

    void fromUpstream(Link &link)
    {
        if (!link.upstream)
            return;
        link.fromUpstream += link.upstream->readAll();
        qsizetype end;
        while ((end = link.fromUpstream.indexOf('\n')) >= 0) {
            const QByteArray answerLine = link.fromUpstream.left(end + 1);
            link.fromUpstream.remove(0, end + 1);
            const Armed armed = link.waiting.isEmpty() ? Armed() : link.waiting.takeFirst();
            QPointer<QTcpSocket> client = link.client;
            if (!client)
                continue;
            if (armed.fault == Fault::Slow) {
                QTimer::singleShot(armed.delayMs, this, [client, answerLine] {
                    if (client && client->state() == QAbstractSocket::ConnectedState)
                        client->write(answerLine);
                });
            } else if (armed.fault == Fault::CloseMidAnswer) {
                client->write(answerLine.left(answerLine.size() / 2));
                client->flush();
                client->disconnectFromHost();
            } else {
                client->write(answerLine);
            }
        }
    }

    QTcpServer m_server;
    quint16 m_upstream = 0;
    std::vector<std::shared_ptr<Link>> m_links;
    QMap<QString, QList<Armed>> m_armed;
    QStringList m_requests;
};
