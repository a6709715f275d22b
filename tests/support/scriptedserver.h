#pragma once

// A stand-in application server on loopback that speaks the real server's line protocol
// (JSON-RPC 2.0, one JSON text a line, typed positional arguments). It runs on the test's own
// thread, so it answers while the screen waits in its call, which is also when the busy
// animation is up. It records every request as it arrived, and answers each one in the first
// way that applies:
//   - `reply`, when set: the raw answer line for any request (empty: silence; "CLOSE" first:
//     what follows is written and the connection closed);
//   - a fault armed for the next call of that method (failNext), or the one fault every call
//     meets (the constructor's): garbage, a JSON-RPC error, the wrong kind of value, nothing at
//     all, a dropped connection, the real answer too late, or half of it and a closed connection;
//   - the replies scripted for that method (once, then on), including the answers the real
//     server never gives;
//   - the real server's answer, when an upstream server was given (setUpstream);
//   - a JSON-RPC error saying the method was not scripted.
// Lines nobody asked for can be pushed to every connection (push, answerInPieces).
#include "rotgeral/core/routines.h"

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
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

// One request as the server received it.
struct ScriptedCall
{
    QString method; // without the remote module's name
    QString module;
    QJsonArray params;
    QJsonObject request; // the whole request as it arrived
    int connection = 0; // which accepted connection it came on, from 0
    bool busy = false; // the busy animation was up when it arrived
    int busyKind = -1;

    QString fullMethod() const { return module.isEmpty() ? method : module + u'.' + method; }

    QString kind(int i) const { return params.at(i).toObject().keys().value(0); }
    QString text(int i) const
    {
        const QJsonObject arg = params.at(i).toObject();
        return arg.contains(QLatin1String("text")) ? arg.value(QLatin1String("text")).toString()
                                                   : arg.value(QLatin1String("byref")).toString();
    }
    double date(int i) const
    {
        return params.at(i).toObject().value(QLatin1String("date")).toDouble();
    }
    // The arguments as "kind:value" texts, for comparing a whole call at once.
    QStringList shape() const
    {
        QStringList out;
        for (int i = 0; i < params.size(); ++i) {
            const QString k = kind(i);
            out << (k == u"date" ? k + QLatin1Char(':') + QString::number(date(i))
                                 : k + QLatin1Char(':') + text(i));
        }
        return out;
    }
};

// What the server answers to one request.
struct ScriptedReply
{
    enum Kind { Text, Packet, Null, Error, Garbage, Close, Silence };
    Kind kind = Null;
    QString text; // Text: the value; Error: the message
    QByteArray packet; // Packet: the packet's JSON text
    int code = -32000; // Error
    QStringList byRef; // what the by-reference arguments hold afterwards
    bool echoByRef = true; // leave them as sent

    static ScriptedReply ofText(const QString &text) { return {Text, text, {}, 0, {}, true}; }
    static ScriptedReply ofPacket(const QByteArray &json)
    {
        return {Packet, {}, json, 0, {}, true};
    }
    static ScriptedReply ofNull() { return {Null, {}, {}, 0, {}, true}; }
    static ScriptedReply ofError(const QString &message, int code = -32000)
    {
        return {Error, message, {}, code, {}, true};
    }
    static ScriptedReply garbage() { return {Garbage, {}, {}, 0, {}, true}; }
    static ScriptedReply close() { return {Close, {}, {}, 0, {}, true}; }
    static ScriptedReply silence() { return {Silence, {}, {}, 0, {}, true}; }
    ScriptedReply withByRef(const QStringList &values) const
    {
        ScriptedReply r = *this;
        r.byRef = values;
        r.echoByRef = false;
        return r;
    }
};

// Packets of the two layouts the screen loads.
namespace packets {

struct Invoice
{
    QString number;
    double total = 0;
    double date = 0; // days since 30/12/1899
    QVariant status; // null QVariant: a null cell
    QVariant nfeStatus;
    QString calculation = QStringLiteral("0000000001");
};

inline QJsonValue cell(const QVariant &v)
{
    return v.isNull() ? QJsonValue() : QJsonValue(v.toString());
}

inline QByteArray invoices(const QList<Invoice> &rows, bool withStatusNfe = true)
{
    QJsonArray fields{
        QJsonObject{{"name", "CDFILIAL"}, {"type", "string"}, {"size", 4}},
        QJsonObject{{"name", "NRLANCTONF"}, {"type", "string"}, {"size", 10}},
        QJsonObject{{"name", "VRNOTAFISC"}, {"type", "float"}},
        QJsonObject{{"name", "DTENTRSAID"}, {"type", "datetime"}},
        QJsonObject{{"name", "IDSTATUS"}, {"type", "string"}, {"size", 1}},
    };
    if (withStatusNfe)
        fields.append(QJsonObject{{"name", "IDSTATUSNFE"}, {"type", "string"}, {"size", 1}});
    fields.append(QJsonObject{{"name", "NRAPURACFAT"}, {"type", "string"}, {"size", 10}});
    QJsonArray out;
    for (const Invoice &i : rows) {
        QJsonArray row{QStringLiteral("0001"), i.number, i.total, i.date, cell(i.status)};
        if (withStatusNfe)
            row.append(cell(i.nfeStatus));
        row.append(i.calculation);
        out.append(row);
    }
    return QJsonDocument(QJsonObject{{"fields", fields}, {"rows", out}})
        .toJson(QJsonDocument::Compact);
}

// `count` free invoices numbered from 1, dated from `firstDay` on, one a day.
inline QList<Invoice> freeInvoices(int count, double firstDay)
{
    QList<Invoice> rows;
    for (int i = 1; i <= count; ++i)
        rows.append({QStringLiteral("%1").arg(i, 10, 10, QLatin1Char('0')), 100.0 * i,
                     firstDay + (i - 1) % 28, QStringLiteral("P"), QStringLiteral("N")});
    return rows;
}

inline QByteArray calculations(const QString &number, double start, double end)
{
    const QJsonArray fields{
        QJsonObject{{"name", "NRAPURACFAT"}, {"type", "string"}, {"size", 10}},
        QJsonObject{{"name", "CDFILIAL"}, {"type", "string"}, {"size", 4}},
        QJsonObject{{"name", "DTINIAPURAC"}, {"type", "datetime"}},
        QJsonObject{{"name", "DTFIMAPURAC"}, {"type", "datetime"}},
        QJsonObject{{"name", "CDCLIENTE"}, {"type", "string"}, {"size", 21}},
        QJsonObject{{"name", "CDFILIAPUR"}, {"type", "string"}, {"size", 4}},
    };
    QJsonArray rows;
    if (!number.isEmpty())
        rows.append(QJsonArray{number, QStringLiteral("0001"), start, end,
                               QStringLiteral("000000000000000010001"), QStringLiteral("0001")});
    return QJsonDocument(QJsonObject{{"fields", fields}, {"rows", rows}})
        .toJson(QJsonDocument::Compact);
}

} // namespace packets

class ScriptedServer : public QObject
{
public:
    using Script = std::function<ScriptedReply(const ScriptedCall &)>;

    enum class Fault {
        None,
        Garbage, // a line that is no JSON
        RpcError, // a JSON-RPC error object with errorText
        Silence, // no answer at all
        Close, // the connection dropped at once
        CloseMidAnswer, // the answer cut in half, then the connection closed
        WrongValue, // a text where a packet is due, a packet where a text is due
        Slow, // the answer, `delayMs` late
    };

    QString errorText = QStringLiteral("Banco de dados do servidor de aplicação indisponível.");
    QByteArray garbage = QByteArrayLiteral("isto não é JSON");

    ScriptedServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
        listen();
    }
    // Every call meets `fault`.
    explicit ScriptedServer(Fault always) : ScriptedServer() { m_always = always; }
    ~ScriptedServer() override { closeAll(); }

    // Listens on `port` (0: a free one) instead of the port it took.
    bool listen(quint16 port = 0)
    {
        m_server.close();
        return m_server.listen(QHostAddress::LocalHost, port);
    }
    int port() const { return m_server.serverPort(); }
    // The calls with nothing scripted for them go on to the real server on `port`.
    void setUpstream(quint16 port) { m_upstream = port; }

    // The answer of every later call of `method` (without the module's name).
    void on(const QString &method, Script script) { m_scripts[method] = std::move(script); }
    void on(const QString &method, const ScriptedReply &reply)
    {
        m_scripts[method] = [reply](const ScriptedCall &) {
            return reply;
        };
    }
    // Answers the next calls of `method` with `replies` in turn, then as before.
    void once(const QString &method, const QList<ScriptedReply> &replies)
    {
        m_queued[method] += replies;
    }
    // The next call of `method` meets `fault`.
    void failNext(const QString &method, Fault fault, int delayMs = 0)
    {
        m_armed[method].append({fault, delayMs});
    }
    void disarm() { m_armed.clear(); }

    // The raw answer to every request, before anything else applies.
    std::function<QByteArray(const QJsonObject &)> reply;
    // Runs as each request arrives, before it is answered.
    std::function<void(const QString &method)> onRequest;

    const QList<ScriptedCall> &calls() const { return m_calls; }
    QStringList methods() const
    {
        QStringList out;
        for (const ScriptedCall &c : m_calls)
            out << c.method;
        return out;
    }
    QList<ScriptedCall> callsOf(const QString &method) const
    {
        QList<ScriptedCall> out;
        for (const ScriptedCall &c : m_calls) {
            if (c.method == method)
                out << c;
        }
        return out;
    }
    int countOf(const QString &method) const { return int(callsOf(method).size()); }
    // The requests as they arrived.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> out;
        for (const ScriptedCall &c : m_calls)
            out << c.request;
        return out;
    }
    void clearCalls() { m_calls.clear(); }
    int accepted() const { return int(m_links.size()); }
    // Request lines read on each accepted connection, in order.
    QList<int> requestsOn() const
    {
        QList<int> out(m_links.size(), 0);
        for (const ScriptedCall &c : m_calls)
            ++out[c.connection];
        return out;
    }

    // Writes `bytes` to every open connection at once, unasked.
    void push(const QByteArray &bytes)
    {
        for (const auto &link : m_links) {
            QTcpSocket *socket = link->client;
            if (socket && socket->state() == QAbstractSocket::ConnectedState) {
                socket->write(bytes);
                socket->flush();
            }
        }
    }

    // Answers each request for `method` (any request when empty) with `pieces`, one every
    // `everyMs`, "ID" in each replaced by the request's id; the others by `otherwise`.
    void answerInPieces(const QByteArrayList &pieces, int everyMs, const QString &method = {},
                        std::function<QByteArray(const QJsonObject &)> otherwise = {})
    {
        m_pieces.setInterval(everyMs);
        connect(&m_pieces, &QTimer::timeout, this, [this, pieces] {
            if (m_next >= pieces.size())
                return m_pieces.stop();
            push(QByteArray(pieces[m_next++]).replace("ID", QByteArray::number(m_pieceId)));
        });
        reply = [this, method, otherwise](const QJsonObject &request) {
            if (!method.isEmpty()
                && !request.value(QLatin1String("method")).toString().endsWith(method))
                return otherwise ? otherwise(request) : QByteArray();
            m_pieceId = request.value(QLatin1String("id")).toInteger();
            m_next = 0;
            m_pieces.start();
            return QByteArray();
        };
    }

    void closeAll()
    {
        for (const auto &link : m_links) {
            if (link->client)
                link->client->abort();
            if (link->upstream)
                link->upstream->abort();
        }
    }

private:
    struct Armed
    {
        Fault fault = Fault::None;
        int delayMs = 0;
    };
    struct Link
    {
        int index = 0;
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray fromClient;
        QByteArray fromUpstream;
        QList<Armed> waiting; // what to do with each answer still due from the real server
    };

    void accept(QTcpSocket *socket)
    {
        auto link = std::make_shared<Link>();
        link->index = int(m_links.size());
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
        while (link.client && (end = link.fromClient.indexOf('\n')) >= 0) {
            const QByteArray request = link.fromClient.left(end + 1);
            link.fromClient.remove(0, end + 1);
            if (!answer(link, request))
                return;
        }
    }

    // False when the connection was dropped.
    bool answer(Link &link, const QByteArray &requestLine)
    {
        QTcpSocket *client = link.client;
        const QJsonObject request = QJsonDocument::fromJson(requestLine).object();
        const QString full = request.value(QLatin1String("method")).toString();
        const qsizetype dot = full.lastIndexOf(QLatin1Char('.'));
        ScriptedCall call;
        call.method = full.mid(dot + 1);
        call.module = full.left(qMax<qsizetype>(dot, 0));
        call.params = request.value(QLatin1String("params")).toArray();
        call.request = request;
        call.connection = link.index;
        call.busy = ShowAviVisible();
        call.busyKind = call.busy ? int(ShowAviKind()) : -1;
        m_calls.append(call);
        if (onRequest)
            onRequest(call.method);

        if (reply) {
            const QByteArray answer = reply(request);
            if (answer.startsWith("CLOSE")) {
                client->write(answer.mid(5));
                client->close();
                return false;
            }
            if (!answer.isEmpty())
                client->write(answer + '\n');
            return true;
        }

        Armed armed{m_always, 0};
        if (!m_armed.value(call.method).isEmpty())
            armed = m_armed[call.method].takeFirst();
        const QJsonValue id = request.value(QLatin1String("id"));
        switch (armed.fault) {
        case Fault::Garbage:
            client->write(garbage + '\n');
            return true;
        case Fault::RpcError:
            client->write(line({{"jsonrpc", "2.0"},
                                {"id", id},
                                {"error", QJsonObject{{"code", -32000}, {"message", errorText}}}}));
            return true;
        case Fault::Silence:
            return true;
        case Fault::Close:
            client->abort();
            return false;
        case Fault::WrongValue: {
            const QJsonObject value = call.method == u"CancelaApurac"
                ? QJsonObject{{"packet",
                               QJsonObject{{"fields", QJsonArray()}, {"rows", QJsonArray()}}}}
                : QJsonObject{{"text", "OK"}};
            client->write(
                line({{"jsonrpc", "2.0"},
                      {"id", id},
                      {"result", QJsonObject{{"value", value}, {"byref", byRefOf(call)}}}}));
            return true;
        }
        case Fault::None:
        case Fault::CloseMidAnswer:
        case Fault::Slow:
            break;
        }

        const bool scripted
            = !m_queued.value(call.method).isEmpty() || m_scripts.contains(call.method);
        if (!scripted && link.upstream) {
            link.waiting.append(armed);
            link.upstream->write(requestLine);
            return true;
        }
        ScriptedReply scriptedReply = ScriptedReply::ofError(
            QStringLiteral("Método não roteirizado: %1").arg(full), -32601);
        if (!m_queued.value(call.method).isEmpty())
            scriptedReply = m_queued[call.method].takeFirst();
        else if (m_scripts.contains(call.method))
            scriptedReply = m_scripts[call.method](call);
        switch (scriptedReply.kind) {
        case ScriptedReply::Silence:
            return true;
        case ScriptedReply::Close:
            client->abort();
            return false;
        case ScriptedReply::Garbage:
            client->write(garbage + '\n');
            return true;
        default:
            break;
        }
        return deliver(link, armed, answerLine(call, id, scriptedReply));
    }

    static QJsonArray byRefOf(const ScriptedCall &call)
    {
        QJsonArray byRef;
        for (const QJsonValue &p : call.params) {
            if (p.toObject().contains(QLatin1String("byref")))
                byRef.append(p.toObject().value(QLatin1String("byref")));
        }
        return byRef;
    }

    static QByteArray answerLine(const ScriptedCall &call, const QJsonValue &id,
                                 const ScriptedReply &reply)
    {
        if (reply.kind == ScriptedReply::Error) {
            return line({{"jsonrpc", "2.0"},
                         {"id", id},
                         {"error", QJsonObject{{"code", reply.code}, {"message", reply.text}}}});
        }
        QJsonArray byRef;
        if (reply.echoByRef) {
            byRef = byRefOf(call);
        } else {
            for (const QString &v : reply.byRef)
                byRef.append(v);
        }
        QByteArray value = "null";
        if (reply.kind == ScriptedReply::Text)
            value = QJsonDocument(QJsonArray{reply.text})
                        .toJson(QJsonDocument::Compact)
                        .mid(1)
                        .chopped(1)
                        .prepend("{\"text\":")
                        .append('}');
        else if (reply.kind == ScriptedReply::Packet)
            value = "{\"packet\":" + reply.packet + '}';
        return "{\"jsonrpc\":\"2.0\",\"id\":"
            + QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
            + ",\"result\":{\"value\":" + value
            + ",\"byref\":" + QJsonDocument(byRef).toJson(QJsonDocument::Compact) + "}}\n";
    }

    // Writes a whole answer line to the client, late or cut when `armed` says so. False when
    // the connection was closed.
    bool deliver(Link &link, const Armed &armed, const QByteArray &answerLine)
    {
        QPointer<QTcpSocket> client = link.client;
        if (!client)
            return false;
        if (armed.fault == Fault::Slow) {
            QTimer::singleShot(armed.delayMs, this, [client, answerLine] {
                if (client && client->state() == QAbstractSocket::ConnectedState)
                    client->write(answerLine);
            });
        } else if (armed.fault == Fault::CloseMidAnswer) {
            client->write(answerLine.left(answerLine.size() / 2));
            client->flush();
            client->disconnectFromHost();
            return false;
        } else {
            client->write(answerLine);
        }
        return true;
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
            deliver(link, armed, answerLine);
        }
    }

    QTcpServer m_server;
    quint16 m_upstream = 0;
    Fault m_always = Fault::None;
    std::vector<std::shared_ptr<Link>> m_links;
    QMap<QString, Script> m_scripts;
    QMap<QString, QList<ScriptedReply>> m_queued;
    QMap<QString, QList<Armed>> m_armed;
    QList<ScriptedCall> m_calls;
    QTimer m_pieces;
    qint64 m_pieceId = 0;
    int m_next = 0;
};
