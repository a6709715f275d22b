/*
 * Splits what each socket sends into lines, turns each line into a `FakeCall`, records it and
 * picks a `FakeReply` for it. Replies queued with `once` come first, then the lasting script set
 * with `on`, and a method with neither gets an error. The `fakepacket` functions build the JSON
 * for packet replies. It all runs from Qt signals in the thread of the server object, so there is
 * no locking, and a test must let the event loop run for requests to be answered.
 */
#pragma once

// A scriptable application server on loopback: it speaks the real server's line protocol
// (JSON-RPC 2.0, one JSON text a line, typed positional arguments), records every request as it
// arrived and answers each method the way the test scripted it, including the answers the real
// server never gives (a lower-case "ok", garbage, a dropped connection, silence).
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVariant>

#include <functional>

// One request as the server received it.
struct FakeCall
{
    QString method; // without the remote module's name
    // Empty when the request's method name has no dot.
    QString module;
    QJsonArray params;

    // Each argument is an object whose key names its type, as in {"text": "0001"}, so the first
    // key is the kind. An index past the end gives an empty text, not a crash.
    QString kind(int i) const { return params.at(i).toObject().keys().value(0); }
    QString text(int i) const
    {
        // Reads plain and by-reference texts alike, so a test that cares which one was sent must
        // also check `kind`. Other kinds give an empty text.
        const QJsonObject arg = params.at(i).toObject();
        return arg.contains(QLatin1String("text")) ? arg.value(QLatin1String("text")).toString()
                                                   : arg.value(QLatin1String("byref")).toString();
    }
    // An argument of another kind gives 0, which is also a valid date value.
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
            // `QString::number` keeps six significant digits: a whole day such as 45292 gives
            // "date:45292", but 45292.75 becomes "date:45292.8". Compare times of day through
            // `date` instead.
            out << (k == u"date" ? k + QLatin1Char(':') + QString::number(date(i))
                                 : k + QLatin1Char(':') + text(i));
        }
        return out;
    }
};

// What the server answers to one request.
struct FakeReply
{
    // Text, Packet and Null are sent as normal results and Error as a JSON-RPC error. The last
    // three break the protocol on purpose.
    enum Kind { Text, Packet, Null, Error, Garbage, Close, Silence };
    Kind kind = Null;
    QString text;       // Text: the value; Error: the message
    QByteArray packet;  // Packet: the packet's JSON text
    int code = -32000;  // Error
    // Used only when `echoByRef` is false; `withByRef` sets the two together.
    QStringList byRef;  // what the by-reference arguments hold afterwards
    bool echoByRef = true; // leave them as sent

    // These factories fill the members by position, so reordering or inserting a member of the
    // struct means changing them all.
    static FakeReply ofText(const QString &text) { return {Text, text, {}, 0, {}, true}; }
    static FakeReply ofPacket(const QByteArray &json) { return {Packet, {}, json, 0, {}, true}; }
    static FakeReply ofNull() { return {Null, {}, {}, 0, {}, true}; }
    static FakeReply ofError(const QString &message, int code = -32000)
    {
        return {Error, message, {}, code, {}, true};
    }
    static FakeReply garbage() { return {Garbage, {}, {}, 0, {}, true}; }
    static FakeReply close() { return {Close, {}, {}, 0, {}, true}; }
    static FakeReply silence() { return {Silence, {}, {}, 0, {}, true}; }
    // Works on a copy, so it can be chained, as in `ofText("OK").withByRef({"x"})`. An empty list
    // is sent as no values at all, which is different from echoing the arguments.
    FakeReply withByRef(const QStringList &values) const
    {
        FakeReply r = *this;
        r.byRef = values;
        r.echoByRef = false;
        return r;
    }
};

// Packets of the two layouts the screen loads.
namespace fakepacket {

// `freeInvoices` fills the first five members by position, so their order matters.
struct Invoice
{
    QString number;
    double total = 0;
    double date = 0; // days since 30/12/1899
    QVariant status; // null QVariant: a null cell
    QVariant nfeStatus;
    QString calculation = QStringLiteral("0000000001");
};

// A null QVariant becomes a JSON null and anything else a text, so a test can tell a null status
// from an empty one.
inline QJsonValue cell(const QVariant &v)
{
    return v.isNull() ? QJsonValue() : QJsonValue(v.toString());
}

// Rows hold bare values without names, so each must follow the order of `fields`. Without
// `withStatusNfe` the column disappears from both, which imitates a server whose packet lacks it.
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
    // The date wraps after 28 days: invoice 28 falls on `firstDay` + 27 and invoice 29 on
    // `firstDay` again. Totals are 100, 200, 300 and so on.
    QList<Invoice> rows;
    for (int i = 1; i <= count; ++i)
        rows.append({QStringLiteral("%1").arg(i, 10, 10, QLatin1Char('0')), 100.0 * i,
                     firstDay + (i - 1) % 28, QStringLiteral("P"), QStringLiteral("N")});
    return rows;
}

// An empty `number` gives a packet with its fields but no rows, the form of a search that found
// nothing.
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

} // namespace fakepacket

class FakeAppServer : public QObject
{
public:
    using Script = std::function<FakeReply(const FakeCall &)>;

    FakeAppServer()
    {
        // Several connections may be waiting when the signal arrives, so they are taken until none
        // is left. Each socket gets its own buffer, which keeps half-received lines of different
        // clients apart.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_buffers.insert(socket, QByteArray());
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_buffers.remove(socket);
                    // The socket is still emitting this signal, so it must not be deleted until
                    // control is back in the event loop.
                    socket->deleteLater();
                });
            }
        });
        // Port 0 lets the system choose a free port, so servers can run side by side. Listening
        // starts in the constructor, so `port()` is valid as soon as the object exists.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    int port() const { return m_server.serverPort(); }

    // The answer of every later call of `method` (without the module's name).
    void on(const QString &method, Script script) { m_scripts[method] = std::move(script); }
    void on(const QString &method, const FakeReply &reply)
    {
        m_scripts[method] = [reply](const FakeCall &) { return reply; };
    }
    // Answers the next calls of `method` with `replies` in turn, then as before.
    void once(const QString &method, const QList<FakeReply> &replies)
    {
        // Adds to what is still queued, so two calls of `once` are used up one after the other.
        m_queued[method] += replies;
    }

    // Refers to the live list, which later requests and `clearCalls` change; `callsOf` and
    // `methods` return copies.
    const QList<FakeCall> &calls() const { return m_calls; }
    QStringList methods() const
    {
        QStringList out;
        for (const FakeCall &c : m_calls)
            out << c.method;
        return out;
    }
    QList<FakeCall> callsOf(const QString &method) const
    {
        QList<FakeCall> out;
        for (const FakeCall &c : m_calls) {
            if (c.method == method)
                out << c;
        }
        return out;
    }
    // Forgets only the record; scripts and queued replies stay in force.
    void clearCalls() { m_calls.clear(); }

private:
    // TCP keeps no line boundaries: one read may bring half a request or several. With "A\nB" in
    // the buffer, A is answered and B waits for the rest of its line.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        qsizetype end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            // When `answer` drops the connection, the disconnect handler has already removed this
            // socket's entry from `m_buffers`, so `buffer` refers to nothing and must not be
            // touched again.
            if (!answer(socket, line))
                return;
        }
    }

    // False when the connection was dropped.
    bool answer(QTcpSocket *socket, const QByteArray &line)
    {
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        const QString full = request.value(QLatin1String("method")).toString();
        // Splits at the last dot. Without one, `dot` is -1: the whole name becomes the method, and
        // `qMax` makes the module empty.
        const qsizetype dot = full.lastIndexOf(QLatin1Char('.'));
        FakeCall call{full.mid(dot + 1), full.left(qMax<qsizetype>(dot, 0)),
                      request.value(QLatin1String("params")).toArray()};
        // Recorded before the reply is chosen, so requests met with silence or a dropped
        // connection are counted too.
        m_calls.append(call);

        // The default answer, with JSON-RPC's code for an unknown method, makes a call the test
        // forgot to script visible by name.
        FakeReply reply =
            FakeReply::ofError(QStringLiteral("Método não roteirizado: %1").arg(full), -32601);
        if (!m_queued.value(call.method).isEmpty())
            reply = m_queued[call.method].takeFirst();
        else if (m_scripts.contains(call.method))
            reply = m_scripts[call.method](call);

        const QJsonValue id = request.value(QLatin1String("id"));
        switch (reply.kind) {
        case FakeReply::Silence:
            return true;
        case FakeReply::Close:
            // `abort` closes at once, so the client sees the connection end with its request
            // unanswered.
            socket->abort();
            return false;
        case FakeReply::Garbage:
            // The newline makes this a complete line, so the client has to deal with unreadable
            // text and not with a missing end.
            socket->write("isto não é JSON\n");
            return true;
        case FakeReply::Error: {
            const QJsonObject error{{"jsonrpc", "2.0"}, {"id", id},
                                    {"error", QJsonObject{{"code", reply.code},
                                                          {"message", reply.text}}}};
            socket->write(QJsonDocument(error).toJson(QJsonDocument::Compact) + '\n');
            return true;
        }
        default:
            break;
        }
        // Holds values for the by-reference arguments only, in the order they were sent; the other
        // arguments leave no gap.
        QJsonArray byRef;
        if (reply.echoByRef) {
            for (const QJsonValue &p : call.params) {
                if (p.toObject().contains(QLatin1String("byref")))
                    byRef.append(p.toObject().value(QLatin1String("byref")));
            }
        } else {
            for (const QString &v : reply.byRef)
                byRef.append(v);
        }
        // The result is put together as text so that a packet goes out byte for byte as the test
        // gave it, even if it is not valid JSON.
        QByteArray value = "null";
        if (reply.kind == FakeReply::Text)
            value = QJsonDocument(QJsonArray{reply.text}).toJson(QJsonDocument::Compact).mid(1)
                        .chopped(1)
                        .prepend("{\"text\":")
                        .append('}');
        else if (reply.kind == FakeReply::Packet)
            value = "{\"packet\":" + reply.packet + '}';
        // The id is copied back in its own JSON type by the same bracket trick, [7] becoming 7, so
        // the client can match the answer to its request.
        const QByteArray response = "{\"jsonrpc\":\"2.0\",\"id\":"
            + QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
            + ",\"result\":{\"value\":" + value + ",\"byref\":"
            + QJsonDocument(byRef).toJson(QJsonDocument::Compact) + "}}\n";
        socket->write(response);
        return true;
    }

    QTcpServer m_server;
    // One entry for each open socket, holding the bytes after its last complete line.
    QMap<QTcpSocket *, QByteArray> m_buffers;
    QMap<QString, Script> m_scripts;
    QMap<QString, QList<FakeReply>> m_queued;
    QList<FakeCall> m_calls;
};
