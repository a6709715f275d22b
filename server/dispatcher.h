#pragma once

#include "rotgeralbase/net/datapacket.h"
#include "rotgeralbase/net/rpcmessage.h"
#include "serversql.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class WorkProgress;

// Answers one request line: JSON-RPC framing, the token, the routing to the remote module and
// the error objects. One lives on each worker thread, with that thread's database connection.
class Dispatcher
{
public:
    // `abandoned`, when given, says that a stop is interrupting the work (WorkerPool).
    // `progress`, when given, is where the work of a request that asks for progress lines
    // (a single request with an id, its token right) counts how far it has got.
    // `parts`, when given, is where the rows of a long packet go ahead of the answer, for a
    // request that asks for it (a single request with an id): see PartLines.
    Dispatcher(ServerSql &sql, QString token, const std::atomic<bool> *abandoned = nullptr,
               WorkProgress *progress = nullptr, std::function<void(QByteArray)> parts = {})
        : m_sql(sql), m_token(std::move(token)), m_abandoned(abandoned), m_progress(progress),
          m_parts(std::move(parts))
    {}

    struct Outcome
    {
        QByteArray response; // the answer line, newline included; empty for notifications
        bool closeAfter = false; // a refused token: the connection ends after the answer
        bool accepted = false; // a request with its token, to a method the server has
        bool databaseFailed = false;
        QStringList log; // one line for each request, without secrets
    };

    Outcome handle(const QByteArray &line, const QString &peer);
    Outcome handle(const Rpc::IncomingLine &parsed, const QString &peer);

    // Whether a line asks for anything that writes (CancelaApurac, alone or in a batch).
    static bool writes(const Rpc::IncomingLine &parsed);

private:
    void handleOne(const Rpc::Incoming &item, const QString &peer, QByteArray *out,
                   Outcome &outcome, bool single);

    ServerSql &m_sql;
    QString m_token;
    const std::atomic<bool> *m_abandoned;
    WorkProgress *m_progress;
    std::function<void(QByteArray)> m_parts;
};

// The part lines of one request: each goes to `send` as soon as it is written.
class PartLines : public PacketStream
{
public:
    PartLines(QByteArray id, const std::function<void(QByteArray)> &send)
        : m_id(std::move(id)), m_send(send)
    {}
    void openPart(JsonWriter &writer) override { Rpc::beginPartLine(writer, m_id); }
    void closePart(JsonWriter &writer) override { Rpc::endPartLine(writer); }
    void send(QByteArray line) override { m_send(std::move(line)); }

private:
    QByteArray m_id;
    const std::function<void(QByteArray)> &m_send;
};
