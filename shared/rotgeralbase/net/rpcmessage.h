#pragma once

#include "jsonwriter.h"
#include "rotgeralbase/base/variant.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The messages between the screens and the application server: JSON-RPC 2.0, one JSON text a
// line (docs/protocol.md). Arguments are positional and typed:
//   {"text":"0001"}   text
//   {"date":45292}    date: days since 30 December 1899, the fraction being the time of day
//   {"byref":"T"}     text by reference: the server answers with what it left there
// A result is {"value":V,"byref":[...]} where V is {"text":"OK"}, {"packet":{...}} or null and
// "byref" holds the by-reference arguments, in the order they were sent.
namespace Rpc {

enum ErrorCode : int {
    ParseError = -32700,
    InvalidRequest = -32600,
    MethodNotFound = -32601,
    InvalidParams = -32602,
    InternalError = -32603,
    ServerError = -32000, // the method could not do its work (database, ...)
    AccessDenied = -32001, // missing or wrong token
};

inline constexpr qsizetype kDefaultMaxRequestBytes = 1024 * 1024;
// Where the server listens and the host looks for it unless told otherwise.
inline constexpr quint16 kDefaultPort = 8088;

enum class ArgKind : quint8 { Text, Date, TextRef };

struct Arg
{
    ArgKind kind = ArgKind::Text;
    QString text; // Text, TextRef
    double date = 0; // Date

    static Arg fromText(const QString &text) { return {ArgKind::Text, text, 0}; }
    static Arg fromDate(double date) { return {ArgKind::Date, QString(), date}; }
    static Arg fromRef(const QString &text) { return {ArgKind::TextRef, text, 0}; }
};

// --- the caller's side

// One request line, newline included. An empty token is left out. `progress` asks the server
// for progress lines while it works on the request (see progressLine); `parts` lets it send the
// rows of a long packet ahead of the answer (see PacketParts).
QByteArray requestLine(qint64 id, const QString &method, const std::vector<Arg> &params,
                       const QString &token = QString(), bool progress = false, bool parts = false);

// How far the server has got with a request that asked for it: `done` of `total` items
// (both 0 when the work counts none). A line sent while the request is under way, before
// its answer.
struct Progress
{
    qint64 done = 0;
    qint64 total = 0;
};

// True when `line` is a progress line for request `id`, with what it says in `*progress`.
bool parseProgress(QByteArrayView line, qint64 id, Progress *progress);

// The rows of a packet that come ahead of its answer, in part lines of their own:
//   {"jsonrpc":"2.0","method":"part","params":{"id":7,"packet":{"fields":[...],"rows":[...]}}}
// each a packet with the same fields; the packet in the answer ends them (its rows, if any,
// come last). Put together here as the lines are read.
class PacketParts
{
public:
    PacketParts();
    ~PacketParts();
    PacketParts(const PacketParts &) = delete;
    PacketParts &operator=(const PacketParts &) = delete;

    // True when `line` is a part line for request `id`: its rows are added. Raises
    // EPacketError when its packet is malformed or its fields are not those of the parts
    // before. A line followed by SIMDJSON_PADDING readable bytes is read without a copy.
    bool read(const char *line, qsizetype length, qsizetype readable, qint64 id);
    // The rows so far; null when no part came.
    const DataTablePtr &table() const { return m_table; }
    void clear();

private:
    struct Parser;
    std::unique_ptr<Parser> m_parser; // kept from part to part of one packet
    DataTablePtr m_table;
};

struct Response
{
    bool isError = false;
    int errorCode = 0;
    QString errorMessage;
    OleVariant value; // QString, DataTablePtr, or invalid for none
    std::vector<QString> byRef; // what the server left in the by-reference arguments
};

// Reads the answer to request `id` that carried `byRefCount` by-reference arguments. Raises
// ENetError when the line is not such an answer, EPacketError when its packet is malformed.
// A line with room for simdjson's padding after its end is read without a copy.
// `parts`: the rows that came ahead of the answer, which its packet then ends.
Response parseResponse(const QByteArray &line, qint64 id, int byRefCount,
                       const DataTablePtr &parts = nullptr);

// --- the server's side

struct Request
{
    QByteArray id; // the id's JSON text as sent, echoed back; empty for a notification
    QString method;
    std::vector<Arg> params;
    std::optional<QString> token;
    bool tokenMalformed = false; // a "token" that is not a text
    bool wantsProgress = false; // "progress": true
    bool wantsParts = false; // "parts": true
    QString paramsError; // what is wrong with "params", reported after the method is known

    bool isNotification() const { return id.isEmpty(); }
};

// One element of a request line: a request, or why it is none (with its id when known).
struct Incoming
{
    std::optional<Request> request;
    int errorCode = 0;
    QString errorMessage;
    QByteArray id = QByteArrayLiteral("null");
};

struct IncomingLine
{
    bool batch = false;
    std::vector<Incoming> items;
};

IncomingLine parseRequestLine(const QByteArray &line);

// True for one JSON text as parseRequestLine reads them: numbers beyond what a double holds
// (1e400, 18446744073709551616) are JSON still.
bool isJsonText(const QByteArray &text);

// Response objects, each a complete JSON value (no newline). `value` is the JSON text of the
// method's value ({"text":...}, {"packet":...} or null).
// beginResult and endResult frame a value the caller writes in between, straight into the
// response (a large packet is then never copied).
void beginResult(JsonWriter &writer, const QByteArray &id);
void endResult(JsonWriter &writer, const std::vector<QString> &byRef);
void writeResult(JsonWriter &writer, const QByteArray &id, const QByteArray &value,
                 const std::vector<QString> &byRef);
void writeError(JsonWriter &writer, const QByteArray &id, int code, const QString &message);

QByteArray textValue(const QString &text);

// The progress line of the request whose id's JSON text is `id`, newline included:
//   {"jsonrpc":"2.0","method":"progress","params":{"id":7,"done":450000,"total":1000000}}
// a notification, sent only to a client that asked for it.
QByteArray progressLine(const QByteArray &id, qint64 done, qint64 total);

// The frame of a part line for the request whose id's JSON text is `id`: the packet goes in
// between; endPartLine ends the line.
void beginPartLine(JsonWriter &writer, const QByteArray &id);
void endPartLine(JsonWriter &writer);

} // namespace Rpc
