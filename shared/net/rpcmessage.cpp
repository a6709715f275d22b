/*
 * Builds and reads the JSON-RPC 2.0 lines for both ends of a call. The calling end makes a line
 * with requestLine and checks the answer with parseResponse, which throws when the answer does not
 * fit the request. The answering end uses parseRequestLine, which reports bad input as items
 * carrying an error code instead of throwing, so that each can be answered. It replies with
 * writeResult or writeError, or streams a value between beginResult and endResult. Requests are
 * parsed into a tree; responses, which may hold large packets, are read in one forward pass.
 */
#include "rpcmessage.h"

#include "base/datetime.h"
#include "base/exceptions.h"
#include "datapacket.h"
#include "packetdecoder_p.h"

#include <cmath>

namespace Rpc {

namespace {

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Gives the element back as JSON, with the quotes of a string kept: 7 stays 7 and "a" stays "a" in
// quotes. That is the form JsonWriter::raw needs to echo an id.
QByteArray jsonText(simdjson::dom::element element)
{
    const std::string text = simdjson::minify(element);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The padding simdjson reads past the end: use the buffer as it is when it has room for it.
simdjson::error_code parseLine(simdjson::dom::parser &parser, const QByteArray &line,
                               simdjson::dom::element *root)
{
    // The spare capacity after the text must exceed the padding; otherwise simdjson is told to
    // make its own padded copy. The root belongs to `parser` and dies with its next parse.
    const bool padded = line.capacity() - line.size() > qsizetype(simdjson::SIMDJSON_PADDING);
    return parser.parse(line.constData(), std::size_t(line.size()), !padded).get(*root);
}

// Used only for what the server sent. `detail` completes the sentence, without its full stop.
[[noreturn]] void badResponse(const QString &detail)
{
    throw ENetError(QStringLiteral("Resposta inválida do servidor de aplicação: %1.").arg(detail));
}

// Reads one typed argument; on failure returns the reason.
QString readArg(simdjson::dom::element element, int position, Arg *arg)
{
    const QString expected
        = QStringLiteral("parâmetro %1: esperado {\"text\": texto}, {\"date\": número} ou "
                         "{\"byref\": texto}")
              .arg(position);
    simdjson::dom::object object;
    // Exactly one member is allowed, which also makes it valid to read the first one below.
    // {"text":"a","date":1} is refused.
    if (element.get_object().get(object) || object.size() != 1)
        return expected;
    const simdjson::dom::key_value_pair member = *object.begin();
    if (member.key == "text" || member.key == "byref") {
        std::string_view text;
        if (member.value.get_string().get(text))
            return expected;
        // Both tags carry a string; only the kind tells a plain text from one passed by reference.
        arg->kind = member.key == "text" ? ArgKind::Text : ArgKind::TextRef;
        arg->text = fromUtf8(text);
        return QString();
    }
    if (member.key == "date") {
        double value = 0;
        // Whole numbers are converted, so {"date":45000} is accepted as well as 45000.5.
        if (member.value.get_double().get(value))
            return expected;
        if (!DateTimeValue::isValid(value))
            return QStringLiteral("parâmetro %1: data fora do intervalo").arg(position);
        arg->kind = ArgKind::Date;
        arg->date = value;
        // An empty string means success here and in the caller's test.
        return QString();
    }
    return expected;
}

// Turns one JSON value into either a request or an error code with its message. The checks run in
// order and the first failure ends the reading, except for bad arguments, which are left in
// paramsError of an otherwise accepted request.
Incoming readRequest(simdjson::dom::element element)
{
    Incoming incoming;
    // Returns a copy of `incoming` as it stands, so an id read before the failure goes back with
    // the error.
    const auto invalid = [&incoming](const QString &why) {
        incoming.errorCode = InvalidRequest;
        incoming.errorMessage = QStringLiteral("Requisição inválida: %1.").arg(why);
        return incoming;
    };
    simdjson::dom::object object;
    if (element.get_object().get(object))
        return invalid(QStringLiteral("esperado um objeto JSON-RPC 2.0"));

    Request request;
    simdjson::dom::element id;
    // Read before everything else, so that the later refusals can name the request they answer.
    // Without an "id" member the id stays empty, which differs from an explicit null, kept as the
    // text null.
    if (!object["id"].get(id)) {
        switch (id.type()) {
        case simdjson::dom::element_type::STRING:
        case simdjson::dom::element_type::INT64:
        case simdjson::dom::element_type::UINT64:
        case simdjson::dom::element_type::DOUBLE:
        case simdjson::dom::element_type::NULL_VALUE:
            request.id = jsonText(id);
            incoming.id = request.id;
            break;
        default:
            // Nothing was stored for an id of this type, so the error goes out without one, and
            // writeError then writes null.
            return invalid(QStringLiteral("\"id\" deve ser texto, número ou null"));
        }
    }
    std::string_view version;
    if (object["jsonrpc"].get_string().get(version) || version != "2.0")
        return invalid(QStringLiteral("\"jsonrpc\" deve ser \"2.0\""));
    std::string_view method;
    if (object["method"].get_string().get(method))
        return invalid(QStringLiteral("\"method\" deve ser um texto"));
    request.method = fromUtf8(method);

    simdjson::dom::element token;
    // An absent token is allowed and leaves the field as it was; a null one is refused, since it
    // is present but not a string.
    if (!object["token"].get(token)) {
        std::string_view text;
        if (token.get_string().get(text))
            return invalid(QStringLiteral("\"token\" deve ser um texto"));
        request.token = fromUtf8(text);
    }

    simdjson::dom::element params;
    if (!object["params"].get(params)) {
        simdjson::dom::array list;
        // Named parameters are valid JSON-RPC, so they are reported as a parameter error and not
        // as an invalid request. Any other value that is not a list, null included, makes the
        // request invalid.
        if (params.type() == simdjson::dom::element_type::OBJECT) {
            request.paramsError = QStringLiteral("parâmetros por nome não são aceitos; envie uma "
                                                 "lista posicional");
        } else if (params.get_array().get(list)) {
            return invalid(QStringLiteral("\"params\" deve ser uma lista"));
        } else {
            int position = 0;
            for (simdjson::dom::element item : list) {
                Arg arg;
                // Positions in messages count from 1.
                const QString error = readArg(item, ++position, &arg);
                if (!error.isEmpty()) {
                    request.paramsError = error;
                    // The arguments read so far are dropped, so a request with paramsError never
                    // carries a partial list.
                    request.params.clear();
                    break;
                }
                request.params.push_back(std::move(arg));
            }
        }
    }
    incoming.request = std::move(request);
    return incoming;
}

} // namespace

// Gives one complete line, newline included. Each argument becomes an object with a single tag,
// the form readArg accepts, and `params` is written even when empty.
QByteArray requestLine(qint64 id, const QString &method, const std::vector<Arg> &params,
                       const QString &token)
{
    QByteArray out;
    {
        // The writer has to end before `out` is returned, since its destructor cuts the buffer to
        // the text written.
        JsonWriter writer(&out);
        writer.beginObject();
        writer.key("jsonrpc");
        writer.string(u"2.0");
        writer.key("id");
        writer.integer(id);
        writer.key("method");
        writer.string(method);
        writer.key("params");
        writer.beginArray();
        for (const Arg &arg : params) {
            writer.beginObject();
            switch (arg.kind) {
            case ArgKind::Text:
                writer.key("text");
                writer.string(arg.text);
                break;
            case ArgKind::Date:
                writer.key("date");
                writer.number(arg.date);
                break;
            case ArgKind::TextRef:
                writer.key("byref");
                writer.string(arg.text);
                break;
            }
            writer.endObject();
        }
        writer.endArray();
        // Left out when empty; readRequest takes a missing token as none given.
        if (!token.isEmpty()) {
            writer.key("token");
            writer.string(token);
        }
        writer.endObject();
        writer.newline();
    }
    return out;
}

namespace {

namespace od = simdjson::ondemand;

// Reads a result's value: null leaves response.value untouched, and anything else must be an
// object with the single member "text" or "packet".
void readValue(od::value value, Response &response)
{
    bool isNull = false;
    if (!value.is_null().get(isNull) && isNull)
        return;
    od::object tagged;
    if (value.get_object().get(tagged))
        badResponse(QStringLiteral("valor de tipo desconhecido"));
    int members = 0;
    for (auto member : tagged) {
        std::string_view key;
        od::value inner;
        if (member.unescaped_key().get(key) || member.value().get(inner))
            badResponse(QStringLiteral("JSON malformado"));
        std::string_view text;
        // The forward reading gives no member count in advance, so a second member is refused when
        // it turns up, and an empty object after the loop.
        if (++members > 1)
            badResponse(QStringLiteral("valor de tipo desconhecido"));
        // A "text" that is not a string falls through to the last branch and is refused. A
        // malformed packet raises EPacketError from decodePacketValue.
        if (key == "text" && !inner.get_string().get(text))
            response.value = fromUtf8(text);
        else if (key == "packet")
            response.value = packetVariant(decodePacketValue(inner));
        else
            badResponse(QStringLiteral("valor de tipo desconhecido"));
    }
    if (members != 1)
        badResponse(QStringLiteral("valor de tipo desconhecido"));
}

// Accepts "value" and "byref" in either order and skips other members. *hasRefs is set only when a
// list was present, so the caller can tell an empty list from none.
void readResult(od::value value, Response &response, bool *hasRefs)
{
    od::object result;
    if (value.get_object().get(result))
        badResponse(QStringLiteral("\"result\" não é um objeto"));
    bool hasValue = false;
    for (auto member : result) {
        std::string_view key;
        od::value inner;
        if (member.unescaped_key().get(key) || member.value().get(inner))
            badResponse(QStringLiteral("JSON malformado"));
        if (key == "value") {
            readValue(inner, response);
            hasValue = true;
        } else if (key == "byref") {
            od::array refs;
            if (inner.get_array().get(refs))
                badResponse(QStringLiteral("\"byref\" não é uma lista"));
            for (auto ref : refs) {
                std::string_view text;
                if (ref.get_string().get(text))
                    badResponse(QStringLiteral("argumento por referência que não é texto"));
                // Converted at once, because `text` is only a view into the parser's memory.
                response.byRef.push_back(fromUtf8(text));
            }
            *hasRefs = true;
        }
    }
    if (!hasValue)
        badResponse(QStringLiteral("resultado sem \"value\""));
}

} // namespace

// `id` is the number sent with requestLine and `byRefCount` the number of references expected
// back. Members may come in any order, so the loop only collects them, and the checks between them
// wait until the whole object has been read.
Response parseResponse(const QByteArray &line, qint64 id, int byRefCount)
{
    od::parser parser;
    // A line with room for the padding after it is read where it lies; another is copied.
    std::optional<simdjson::padded_string> copy;
    simdjson::padded_string_view view;
    // The parser, the view and any copy must all outlive `document`, which reads from them as the
    // loop advances; `copy` is therefore declared outside this branch.
    if (line.capacity() - line.size() > qsizetype(simdjson::SIMDJSON_PADDING)) {
        view = simdjson::padded_string_view(line.constData(), std::size_t(line.size()),
                                            std::size_t(line.capacity()));
    } else {
        copy.emplace(line.constData(), std::size_t(line.size()));
        view = simdjson::padded_string_view(*copy);
    }
    od::document document;
    od::object object;
    if (parser.iterate(view).get(document) || document.get_object().get(object))
        badResponse(QStringLiteral("esperado um objeto JSON-RPC 2.0"));

    Response response;
    bool versionOk = false, hasId = false, nullId = false, hasResult = false, hasRefs = false;
    int64_t answered = 0;
    for (auto member : object) {
        std::string_view key;
        od::value value;
        if (member.unescaped_key().get(key) || member.value().get(value))
            badResponse(QStringLiteral("o texto recebido não é JSON válido"));
        if (key == "jsonrpc") {
            std::string_view version;
            // A wrong type or version leaves this false, to be reported after the loop.
            versionOk = !value.get_string().get(version) && version == "2.0";
        } else if (key == "id") {
            bool isNull = false;
            hasId = true;
            // A null id is noted and judged later, since only an error may carry one.
            if (!value.is_null().get(isNull) && isNull)
                nullId = true;
            else if (value.get_int64().get(answered))
                badResponse(QStringLiteral("\"id\" inválido"));
        } else if (key == "error") {
            od::object error;
            if (value.get_object().get(error))
                badResponse(QStringLiteral("erro sem código ou mensagem"));
            bool hasCode = false, hasMessage = false;
            for (auto part : error) {
                std::string_view name;
                od::value inner;
                if (part.unescaped_key().get(name) || part.value().get(inner))
                    badResponse(QStringLiteral("o texto recebido não é JSON válido"));
                std::string_view message;
                int64_t code = 0;
                // A code or message of the wrong type counts as missing; further members, such as
                // "data", are skipped.
                if (name == "code" && !inner.get_int64().get(code)) {
                    response.errorCode = int(code);
                    hasCode = true;
                } else if (name == "message" && !inner.get_string().get(message)) {
                    response.errorMessage = fromUtf8(message);
                    hasMessage = true;
                }
            }
            if (!hasCode || !hasMessage)
                badResponse(QStringLiteral("erro sem código ou mensagem"));
            response.isError = true;
        } else if (key == "result") {
            readResult(value, response, &hasRefs);
            hasResult = true;
        }
    }
    // At the true end of the text there is no current location and this call gives an error.
    // Success therefore means that something follows the object, as in {...}{}.
    if (!document.current_location().error())
        badResponse(QStringLiteral("texto a mais depois da resposta"));
    if (!versionOk)
        badResponse(QStringLiteral("\"jsonrpc\" ausente ou diferente de \"2.0\""));
    // Tested before the comparison: `answered` starts at 0, and a missing id would otherwise pass
    // as the answer to request 0.
    if (!hasId)
        badResponse(QStringLiteral("sem \"id\""));
    if (!nullId && answered != id)
        badResponse(QStringLiteral("resposta a outra requisição"));
    // Equal flags mean both members came or neither did.
    if (response.isError == hasResult)
        badResponse(QStringLiteral("esperado \"result\" ou \"error\""));
    if (response.isError) {
        response.value = OleVariant();
        response.byRef.clear();
        return response;
    }
    // A server that could not read the request may not know its id, so null is accepted for errors
    // only, which have returned by now.
    if (nullId)
        badResponse(QStringLiteral("resultado sem \"id\""));
    // With 2 expected, a list of 1 or no list at all is refused; with 0 expected, the list may be
    // missing or empty.
    if (int(response.byRef.size()) != byRefCount && (hasRefs || byRefCount > 0))
        badResponse(QStringLiteral("%1 argumentos por referência, esperados %2")
                        .arg(response.byRef.size())
                        .arg(byRefCount));
    return response;
}

// Gives at least one item for any line, so there is something to answer even for broken text. In a
// batch each element is judged by itself, and one invalid request does not spoil the others.
IncomingLine parseRequestLine(const QByteArray &line)
{
    // Requests are small; one parser per thread keeps its buffers between them.
    thread_local simdjson::dom::parser parser;
    IncomingLine parsed;
    simdjson::dom::element root;
    // No id can be taken from text that does not parse, so this item has none.
    if (parseLine(parser, line, &root)) {
        Incoming incoming;
        incoming.errorCode = ParseError;
        incoming.errorMessage
            = QStringLiteral("Erro de análise: o texto recebido não é JSON válido.");
        parsed.items.push_back(std::move(incoming));
        return parsed;
    }
    simdjson::dom::array batch;
    if (!root.get_array().get(batch)) {
        // An empty list is a single error and not a batch, so `batch` is not set for it.
        if (batch.size() == 0) {
            Incoming incoming;
            incoming.errorCode = InvalidRequest;
            incoming.errorMessage = QStringLiteral("Requisição inválida: lote vazio.");
            parsed.items.push_back(std::move(incoming));
            return parsed;
        }
        parsed.batch = true;
        for (simdjson::dom::element element : batch)
            parsed.items.push_back(readRequest(element));
        return parsed;
    }
    // The request keeps no views into the tree, so it stays valid when the next line reuses the
    // parser.
    parsed.items.push_back(readRequest(root));
    return parsed;
}

// Stops right after the "value" key: the caller must write exactly one JSON value, tagged as
// readValue expects, and then call endResult. `id` is written as it is and must already be JSON
// text.
void beginResult(JsonWriter &writer, const QByteArray &id)
{
    writer.beginObject();
    writer.key("jsonrpc");
    writer.string(u"2.0");
    writer.key("id");
    writer.raw(id);
    writer.key("result");
    writer.beginObject();
    writer.key("value");
}

// Closes both the result and the message that beginResult opened. The "byref" list is written even
// when empty, and no newline is added.
void endResult(JsonWriter &writer, const std::vector<QString> &byRef)
{
    writer.key("byref");
    writer.beginArray();
    for (const QString &ref : byRef)
        writer.string(ref);
    writer.endArray();
    writer.endObject();
    writer.endObject();
}

void writeResult(JsonWriter &writer, const QByteArray &id, const QByteArray &value,
                 const std::vector<QString> &byRef)
{
    beginResult(writer, id);
    // An empty value becomes null, since a key with nothing after it would break the JSON.
    writer.raw(value.isEmpty() ? QByteArrayLiteral("null") : value);
    endResult(writer, byRef);
}

void writeError(JsonWriter &writer, const QByteArray &id, int code, const QString &message)
{
    writer.beginObject();
    writer.key("jsonrpc");
    writer.string(u"2.0");
    writer.key("id");
    // An empty id, as left by a parse error, becomes null, which parseResponse accepts for an
    // error.
    writer.raw(id.isEmpty() ? QByteArrayLiteral("null") : id);
    writer.key("error");
    writer.beginObject();
    writer.key("code");
    writer.integer(code);
    writer.key("message");
    writer.string(message);
    writer.endObject();
    writer.endObject();
}

// Encodes a text result in the form readValue takes, ready to be the `value` of writeResult: abc
// gives {"text":"abc"}.
QByteArray textValue(const QString &text)
{
    QByteArray out;
    {
        JsonWriter writer(&out);
        writer.beginObject();
        writer.key("text");
        writer.string(text);
        writer.endObject();
    }
    return out;
}

} // namespace Rpc
