/*
 * Builds and reads the lines of a JSON-RPC 2.0 exchange, one line per message. On the asking side
 * requestLine writes the call, parseProgress and PacketParts::read take the notices that may come
 * ahead of the answer, and parseResponse reads the answer and adds its last packet to the rows
 * gathered from parts. On the answering side parseRequestLine turns a line into one item per
 * request, and the writers produce results, errors, progress and part lines. Reading uses simdjson
 * on demand, which goes forward through the text once, so the order of steps in the readers
 * matters.
 */
#include "rpcmessage.h"

#include "datapacket.h"
#include "packetdecoder_p.h"
#include "rotgeralbase/base/datetime.h"
#include "rotgeralbase/base/exceptions.h"

#include <cmath>

namespace Rpc {

namespace {

QString fromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

namespace od = simdjson::ondemand;

// Bytes readable after a buffer's end, within its allocation. Not capacity() less size(): the
// capacity counts the room before the start too, left there by a removal from the front.
qsizetype roomAfter(const QByteArray &bytes)
{
    // An array that does not own its bytes, as one made by fromRawData, reports no room, and the
    // callers then copy it.
    return const_cast<QByteArray &>(bytes).data_ptr().freeSpaceAtEnd(); // reads only
}

// The raw token of a number reaches up to the next token, so a 12 followed by a blank and a comma
// comes with the blank still on.
std::string_view withoutBlanks(std::string_view text)
{
    while (!text.empty()
           && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'
               || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A number as JSON writes it. Its value may be beyond what a double holds (1e400,
// 18446744073709551616): that is still JSON, and the id echoes its text unchanged.
bool isJsonNumber(std::string_view text)
{
    // Follows the JSON grammar from left to right: sign, whole part, fraction, exponent. It
    // accepts -0 and 1e400; 01 fails because after a first zero only a point or an exponent may
    // come, which leaves the 1 unread, and "1." fails for lack of digits.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i > from;
    };
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == text.size();
}

// Nesting deeper than this is refused as a parse error. A request needs five levels; the limit
// keeps the walk below well within the reader's own (1024), past which it must not go.
constexpr int kMaxDepth = 128;

// Reads every value of a text once, so that a fault anywhere in it is found before any
// member is used: the text is JSON or it is answered -32700 as a whole.
bool wellFormed(od::value value, int depth = 1)
{
    od::json_type type;
    // A simdjson error code is nonzero on failure, so get() in a condition reads as "failed" and
    // !get() as "succeeded", here and below. The levels of a batch are the list 1, the request 2,
    // its params 3, an argument 4 and its text 5.
    if (depth > kMaxDepth || value.type().get(type))
        return false;
    switch (type) {
    case od::json_type::object: {
        od::object object;
        if (value.get_object().get(object))
            return false;
        for (auto field : object) {
            std::string_view key;
            od::value inner;
            if (field.unescaped_key().get(key) || field.value().get(inner)
                || !wellFormed(inner, depth + 1))
                return false;
        }
        return true;
    }
    case od::json_type::array: {
        od::array array;
        if (value.get_array().get(array))
            return false;
        for (auto element : array) {
            od::value inner;
            if (element.get(inner) || !wellFormed(inner, depth + 1))
                return false;
        }
        return true;
    }
    case od::json_type::string: {
        std::string_view text;
        return !value.get_string().get(text);
    }
    case od::json_type::number:
        // Judged by its spelling and not converted, since a conversion would refuse 1e400.
        return isJsonNumber(withoutBlanks(value.raw_json_token()));
    case od::json_type::boolean: {
        bool flag = false;
        return !value.get_bool().get(flag);
    }
    case od::json_type::null: {
        bool isNull = false;
        // The type is told from the first letter alone, so the word itself still has to be
        // checked.
        return !value.is_null().get(isNull) && isNull;
    }
    }
    return false;
}

bool wellFormed(od::document &document)
{
    // simdjson does not hand out a lone scalar document as a value, so it is read through the
    // document itself, by the same rules as above.
    bool scalar = false;
    if (document.is_scalar().get(scalar))
        return false;
    // Stays false until a value has been read through. The closing check then needs
    // current_location to fail, which is how simdjson says that the text is at its end: in "[1]
    // [2]" a second list is left, so the text is refused.
    bool ok = false;
    if (!scalar) {
        od::value root;
        ok = !document.get_value().get(root) && wellFormed(root);
    } else {
        od::json_type type;
        if (document.type().get(type))
            return false;
        std::string_view text;
        bool flag = false;
        switch (type) {
        case od::json_type::string:
            ok = !document.get_string().get(text);
            break;
        case od::json_type::number:
            ok = !document.raw_json_token().get(text) && isJsonNumber(withoutBlanks(text));
            if (ok) {
                // Moves past the number, wherever its value lies.
                [[maybe_unused]] const auto value = document.get_double();
            }
            break;
        case od::json_type::boolean:
            ok = !document.get_bool().get(flag);
            break;
        case od::json_type::null:
            ok = !document.is_null().get(flag) && flag;
            break;
        default:
            break;
        }
    }
    // Nothing may follow the value.
    return ok && document.current_location().error();
}

// Throws on each call, so the code after a call can rely on the check having passed; the detail
// completes the Portuguese sentence.
[[noreturn]] void badResponse(const QString &detail)
{
    throw ENetError(QStringLiteral("Resposta inválida do servidor de aplicação: %1.").arg(detail));
}

// Reads one typed argument; on failure returns the reason.
QString readArg(od::value element, int position, Arg *arg)
{
    const QString expected
        = QStringLiteral("parâmetro %1: esperado {\"text\": texto}, {\"date\": número} ou "
                         "{\"byref\": texto}")
              .arg(position);
    od::object object;
    if (element.get_object().get(object))
        return expected;
    int members = 0;
    // Starts as a failure and is emptied when a known member has been read, so {} and {"other":1}
    // both end with the reason. A second member fails at once, whatever its name. An empty result
    // means success; after a failure arg may be half filled and must be dropped.
    QString outcome = expected;
    for (auto field : object) {
        if (++members > 1)
            return expected;
        std::string_view key;
        od::value value;
        if (field.unescaped_key().get(key) || field.value().get(value))
            return expected;
        if (key == "text" || key == "byref") {
            std::string_view text;
            if (value.get_string().get(text))
                return expected;
            arg->kind = key == "text" ? ArgKind::Text : ArgKind::TextRef;
            arg->text = fromUtf8(text);
            outcome.clear();
        } else if (key == "date") {
            od::json_type type;
            if (value.type().get(type) || type != od::json_type::number)
                return expected;
            // A number beyond a double's range is JSON still, and a date out of range.
            double days = 0;
            if (value.get_double().get(days) || !DateTimeValue::isValid(days))
                return QStringLiteral("parâmetro %1: data fora do intervalo").arg(position);
            arg->kind = ArgKind::Date;
            arg->date = days;
            outcome.clear();
        }
    }
    return outcome;
}

Incoming readRequest(od::value element)
{
    Incoming incoming;
    // Drops the request and keeps the id as it stands at that moment: empty until the id has been
    // accepted, for which writeError writes null, and the sender's own after that.
    const auto invalid = [&incoming](const QString &why) {
        incoming.errorCode = InvalidRequest;
        incoming.errorMessage = QStringLiteral("Requisição inválida: %1.").arg(why);
        incoming.request.reset();
        return incoming;
    };
    od::object object;
    if (element.get_object().get(object))
        return invalid(QStringLiteral("esperado um objeto JSON-RPC 2.0"));

    // One pass over the members, each read where it stands; a member named twice counts the
    // first time, as a reader that looks members up by name finds it.
    Request request;
    // The has flags make the first of two equal names count. The ok flags hold each verdict until
    // the loop ends, so that errors come in a fixed order and carry the id even when it is the
    // last member.
    bool hasId = false, idOk = false, hasVersion = false, versionOk = false, hasMethod = false;
    bool methodOk = false, hasToken = false, hasParams = false, paramsOk = true;
    bool hasProgress = false, hasParts = false;
    for (auto field : object) {
        std::string_view key;
        od::value value;
        if (field.unescaped_key().get(key) || field.value().get(value))
            return invalid(QStringLiteral("esperado um objeto JSON-RPC 2.0"));
        od::json_type type;
        if (value.type().get(type))
            return invalid(QStringLiteral("esperado um objeto JSON-RPC 2.0"));
        if (key == "id" && !hasId) {
            hasId = true;
            idOk = type == od::json_type::string || type == od::json_type::number
                || type == od::json_type::null;
            if (idOk) {
                // The id's own text, as sent: -0, 1e3 or 18446744073709551616 come back so.
                const std::string_view text = withoutBlanks(value.raw_json_token());
                // The text is copied with its quotes, if it has them, so that it is valid JSON for
                // JsonWriter::raw to echo: the id "a1" is kept as four characters.
                request.id = QByteArray(text.data(), qsizetype(text.size()));
            }
        } else if (key == "jsonrpc" && !hasVersion) {
            hasVersion = true;
            std::string_view version;
            versionOk = !value.get_string().get(version) && version == "2.0";
        } else if (key == "method" && !hasMethod) {
            hasMethod = true;
            std::string_view method;
            methodOk = !value.get_string().get(method);
            if (methodOk)
                request.method = fromUtf8(method);
        } else if (key == "token" && !hasToken) {
            // A token that is not a text does not make the request invalid; it is flagged and left
            // for the caller to judge.
            hasToken = true;
            std::string_view text;
            if (value.get_string().get(text))
                request.tokenMalformed = true;
            else
                request.token = fromUtf8(text);
        } else if (key == "progress" && !hasProgress) {
            // Anything but true asks for nothing, as an unknown member does.
            hasProgress = true;
            bool wanted = false;
            request.wantsProgress = !value.get_bool().get(wanted) && wanted;
        } else if (key == "parts" && !hasParts) {
            hasParts = true;
            bool wanted = false;
            request.wantsParts = !value.get_bool().get(wanted) && wanted;
        } else if (key == "params" && !hasParams) {
            hasParams = true;
            od::array list;
            // Named params and a bad argument are recorded in paramsError and the request is still
            // handed over; params that are neither an object nor a list make the whole request
            // invalid.
            if (type == od::json_type::object) {
                request.paramsError = QStringLiteral("parâmetros por nome não são aceitos; "
                                                     "envie uma lista posicional");
            } else if (value.get_array().get(list)) {
                paramsOk = false;
            } else {
                int position = 0;
                for (auto item : list) {
                    od::value inner;
                    Arg arg;
                    // Positions count from 1. The second branch steps the count and the first does
                    // not, so both name the same argument: with two read, a fault in the next is
                    // reported for number 3.
                    const QString error = item.get(inner)
                        ? QStringLiteral("parâmetro %1 ilegível").arg(position + 1)
                        : readArg(inner, ++position, &arg);
                    if (!error.isEmpty()) {
                        request.paramsError = error;
                        request.params.clear();
                        break;
                    }
                    request.params.push_back(std::move(arg));
                }
            }
        }
    }
    if (hasId && !idOk)
        return invalid(QStringLiteral("\"id\" deve ser texto, número ou null"));
    incoming.id = hasId ? request.id : QByteArrayLiteral("null");
    if (!versionOk)
        return invalid(QStringLiteral("\"jsonrpc\" deve ser \"2.0\""));
    if (!methodOk)
        return invalid(QStringLiteral("\"method\" deve ser um texto"));
    if (!paramsOk)
        return invalid(QStringLiteral("\"params\" deve ser uma lista"));
    incoming.request = std::move(request);
    return incoming;
}
} // namespace

QByteArray requestLine(qint64 id, const QString &method, const std::vector<Arg> &params,
                       const QString &token, bool progress, bool parts)
{
    // The writer sits in a block of its own because its destructor cuts the buffer to the text;
    // read before that, the buffer would still hold spare bytes. textValue and progressLine do the
    // same.
    QByteArray out;
    {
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
        // Each argument is an object with one member whose name gives the type, as readArg expects
        // it: {"text":"a"}, {"date":45000.5} or {"byref":"b"}. A NaN date would go out as null,
        // which readArg refuses.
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
        if (!token.isEmpty()) {
            writer.key("token");
            writer.string(token);
        }
        if (progress) {
            writer.key("progress");
            writer.boolean(true);
        }
        if (parts) {
            writer.key("parts");
            writer.boolean(true);
        }
        writer.endObject();
        writer.newline();
    }
    return out;
}

namespace {

namespace od = simdjson::ondemand;

// Fills response.value from null, a tagged text or a tagged packet. When parts is given, its rows
// came ahead and the answer has to end them with a packet, so null or a text is an error then.
void readValue(od::value value, Response &response, const DataTablePtr &parts)
{
    bool isNull = false;
    if (!value.is_null().get(isNull) && isNull) {
        if (parts)
            badResponse(QStringLiteral("partes de um pacote sem o pacote que as termina"));
        return;
    }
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
        if (++members > 1)
            badResponse(QStringLiteral("valor de tipo desconhecido"));
        if (key == "text" && !inner.get_string().get(text))
            response.value = fromUtf8(text);
        else if (key == "packet" && parts) {
            // The last packet adds whatever rows it holds to those of the parts and goes through
            // the same check of fields; the finished table is then the value itself.
            decodePacketInto(inner, *parts);
            parts->squeeze(); // grown a part at a time
            response.value = packetVariant(parts);
        } else if (key == "packet")
            response.value = packetVariant(decodePacketValue(inner));
        else
            badResponse(QStringLiteral("valor de tipo desconhecido"));
    }
    if (members != 1)
        badResponse(QStringLiteral("valor de tipo desconhecido"));
    if (parts && !holdsPacket(response.value))
        badResponse(QStringLiteral("partes de um pacote sem o pacote que as termina"));
}

void readResult(od::value value, Response &response, bool *hasRefs, const DataTablePtr &parts)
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
            readValue(inner, response, parts);
            hasValue = true;
        } else if (key == "byref") {
            od::array refs;
            if (inner.get_array().get(refs))
                badResponse(QStringLiteral("\"byref\" não é uma lista"));
            for (auto ref : refs) {
                std::string_view text;
                if (ref.get_string().get(text))
                    badResponse(QStringLiteral("argumento por referência que não é texto"));
                response.byRef.push_back(fromUtf8(text));
            }
            *hasRefs = true;
        }
    }
    if (!hasValue)
        badResponse(QStringLiteral("resultado sem \"value\""));
}

} // namespace

// Reads the answer to request id and throws ENetError when it breaks the protocol. An error sent
// by the server does not throw: it comes back as a Response with isError set. parts holds the rows
// that came ahead, or is null when none did, and byRefCount is the number of by-reference texts
// expected.
Response parseResponse(const QByteArray &line, qint64 id, int byRefCount, const DataTablePtr &parts)
{
    od::parser parser;
    // A line with room for the padding after it is read where it lies; another is copied.
    std::optional<simdjson::padded_string> copy;
    simdjson::padded_string_view view;
    // simdjson reads in blocks and may touch up to SIMDJSON_PADDING bytes after the text, so those
    // must be readable. The third argument of the view counts the text as well as the room after
    // it. copy is declared outside the branch since the view points into it until the function
    // ends.
    if (roomAfter(line) > qsizetype(simdjson::SIMDJSON_PADDING)) {
        view = simdjson::padded_string_view(line.constData(), std::size_t(line.size()),
                                            std::size_t(line.size() + roomAfter(line)));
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
            versionOk = !value.get_string().get(version) && version == "2.0";
        } else if (key == "id") {
            bool isNull = false;
            hasId = true;
            // A null id is noted and judged later: it is accepted with an error, as when the
            // server could not read the request's id, and refused with a result.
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
            readResult(value, response, &hasRefs, parts);
            hasResult = true;
        }
    }
    if (!document.current_location().error())
        badResponse(QStringLiteral("texto a mais depois da resposta"));
    if (!versionOk)
        badResponse(QStringLiteral("\"jsonrpc\" ausente ou diferente de \"2.0\""));
    if (!hasId)
        badResponse(QStringLiteral("sem \"id\""));
    if (!nullId && answered != id)
        badResponse(QStringLiteral("resposta a outra requisição"));
    // Equal flags mean both members or neither; exactly one is required.
    if (response.isError == hasResult)
        badResponse(QStringLiteral("esperado \"result\" ou \"error\""));
    if (response.isError) {
        response.value = OleVariant();
        response.byRef.clear();
        return response;
    }
    if (nullId)
        badResponse(QStringLiteral("resultado sem \"id\""));
    // With no by-reference argument in the call, the answer may leave the list out or send it
    // empty. With two expected, a missing list fails as 0 against 2.
    if (int(response.byRef.size()) != byRefCount && (hasRefs || byRefCount > 0))
        badResponse(QStringLiteral("%1 argumentos por referência, esperados %2")
                        .arg(response.byRef.size())
                        .arg(byRefCount));
    return response;
}

// Turns a line into items and reports protocol faults as items too. A line that is not JSON gives
// one ParseError item; [] and a lone scalar give one InvalidRequest item; [1] gives a batch of one
// invalid item, so a bad element does not spoil the others of its batch.
IncomingLine parseRequestLine(const QByteArray &line)
{
    // Requests are small; one parser per thread keeps its buffers between them.
    thread_local od::parser parser;
    IncomingLine parsed;
    const auto single = [&parsed](int code, const QString &message) {
        Incoming incoming;
        incoming.errorCode = code;
        incoming.errorMessage = message;
        parsed.items.push_back(std::move(incoming));
        return parsed;
    };
    // A line with room for the padding after it is read where it lies; another is copied.
    std::optional<simdjson::padded_string> copy;
    simdjson::padded_string_view view;
    if (roomAfter(line) > qsizetype(simdjson::SIMDJSON_PADDING)) {
        view = simdjson::padded_string_view(line.constData(), std::size_t(line.size()),
                                            std::size_t(line.size() + roomAfter(line)));
    } else {
        copy.emplace(line.constData(), std::size_t(line.size()));
        view = simdjson::padded_string_view(*copy);
    }
    od::document document;
    if (parser.iterate(view).get(document) || !wellFormed(document))
        return single(ParseError,
                      QStringLiteral("Erro de análise: o texto recebido não é JSON válido."));
    // wellFormed has read the text to its end, so the document goes back to its start for the
    // reading that uses the members.
    document.rewind();

    bool scalar = false;
    od::value root;
    if (document.is_scalar().get(scalar) || scalar || document.get_value().get(root))
        return single(InvalidRequest,
                      QStringLiteral("Requisição inválida: esperado um objeto JSON-RPC 2.0."));
    od::array batch;
    if (!root.get_array().get(batch)) {
        for (auto element : batch) {
            od::value item;
            if (element.get(item))
                break; // read once already: cannot fail
            parsed.items.push_back(readRequest(item));
        }
        // batch is still false at this point, so the fault of an empty list is reported as a
        // single item and not as a batch of one.
        if (parsed.items.empty())
            return single(InvalidRequest, QStringLiteral("Requisição inválida: lote vazio."));
        parsed.batch = true;
        return parsed;
    }
    parsed.items.push_back(readRequest(root));
    return parsed;
}

// The text must be one whole JSON value, scalars included, with nothing after it but blanks, and
// nested no deeper than kMaxDepth. The copy supplies the padding.
bool isJsonText(const QByteArray &text)
{
    const simdjson::padded_string copy(text.constData(), std::size_t(text.size()));
    od::parser parser;
    od::document document;
    return !parser.iterate(copy).get(document) && wellFormed(document);
}

// Leaves the message and its result object open right after the name "value". The caller writes
// exactly one value and then calls endResult, which adds the by-reference texts and closes both.
// Neither of them ends the line.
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
    // An empty value becomes null, because raw writes what it gets and a name with nothing after
    // its colon is not JSON.
    writer.raw(value.isEmpty() ? QByteArrayLiteral("null") : value);
    endResult(writer, byRef);
}

void writeError(JsonWriter &writer, const QByteArray &id, int code, const QString &message)
{
    writer.beginObject();
    writer.key("jsonrpc");
    writer.string(u"2.0");
    writer.key("id");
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

// Gives the encoded form that writeResult takes as its value: the text ok becomes {"text":"ok"},
// which readValue reads back.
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

namespace {

// A line the server sends about request `id` before its answer, up to its params' first member.
void beginNotice(JsonWriter &writer, const char16_t *method, const QByteArray &id)
{
    // Two objects stay open, the message and its params, which is why progressLine and endPartLine
    // each close two. The method goes before the params and the id comes first among them, the
    // order PacketParts::read relies on.
    writer.beginObject();
    writer.key("jsonrpc");
    writer.string(u"2.0");
    writer.key("method");
    writer.string(method);
    writer.key("params");
    writer.beginObject();
    writer.key("id");
    writer.raw(id);
}

} // namespace

// For request 7 at 50 of 200 the params are {"id":7,"done":50,"total":200}, with the id as the
// request spelled it.
QByteArray progressLine(const QByteArray &id, qint64 done, qint64 total)
{
    QByteArray out;
    {
        JsonWriter writer(&out);
        beginNotice(writer, u"progress", id);
        writer.key("done");
        writer.integer(done);
        writer.key("total");
        writer.integer(total);
        writer.endObject();
        writer.endObject();
        writer.newline();
    }
    return out;
}

namespace {

// Whether the members of a line make a notification of `method` (JSON-RPC 2.0, no id), its
// params object handed to `readParams`, which says whether it takes them. `methodFirst`: the
// params are read only after the method is known, as a part's packet is read as it comes.
template<typename ReadParams>
bool readNotification(od::object object, std::string_view method, bool methodFirst,
                      ReadParams &&readParams)
{
    bool isMethod = false, versionOk = false, paramsOk = false;
    for (auto member : object) {
        std::string_view key;
        od::value value;
        if (member.unescaped_key().get(key) || member.value().get(value))
            return false;
        std::string_view text;
        if (key == "jsonrpc") {
            versionOk = !value.get_string().get(text) && text == "2.0";
        } else if (key == "method") {
            isMethod = !value.get_string().get(text) && text == method;
        } else if (key == "id") {
            return false; // an answer, or a request
        } else if (key == "params") {
            od::object params;
            // With methodFirst, params that come before the method and version end the reading
            // before readParams can change anything. Without it, readParams may run for another
            // method, so what it collects counts just when the result is true.
            if ((methodFirst && !(isMethod && versionOk)) || value.get_object().get(params)
                || !readParams(params))
                return false;
            paramsOk = true;
        }
    }
    return isMethod && versionOk && paramsOk;
}

} // namespace

void beginPartLine(JsonWriter &writer, const QByteArray &id)
{
    beginNotice(writer, u"part", id);
    writer.key("packet");
}

void endPartLine(JsonWriter &writer)
{
    writer.endObject();
    writer.endObject();
    writer.newline();
}

// Holds the simdjson parser behind a pointer. The destructor below is defined after this type
// because deleting it through unique_ptr needs the complete type.
struct PacketParts::Parser
{
    od::parser parser;
};

PacketParts::PacketParts() = default;

PacketParts::~PacketParts() = default;

void PacketParts::clear()
{
    m_table.reset();
    // The parser's buffers are sized to the longest part: a few megabytes, not kept between
    // calls.
    m_parser.reset();
}

// Adds the rows of a part to m_table and returns true. False means that the line is to be read as
// something else: another kind of message, or a part for another id. An EPacketError means that it
// is a part whose params or packet are malformed. readable counts the bytes that may be read from
// line on, the text included.
bool PacketParts::read(const char *line, qsizetype length, qsizetype readable, qint64 id)
{
    // A part line names its method before its params, as the server writes it; an answer
    // names its id, and is told apart without being read through.
    const std::string_view head(line, std::size_t(qMin<qsizetype>(length, 64)));
    // After {"jsonrpc":"2.0", the name starts at offset 17, well inside the 64 bytes looked at. A
    // chance match is settled by readNotification.
    if (head.find("\"method\"") == std::string_view::npos)
        return false;
    std::optional<simdjson::padded_string> copy;
    simdjson::padded_string_view view;
    if (readable - length >= qsizetype(simdjson::SIMDJSON_PADDING)) {
        view = simdjson::padded_string_view(line, std::size_t(length), std::size_t(readable));
    } else {
        copy.emplace(line, std::size_t(length));
        view = simdjson::padded_string_view(*copy);
    }
    // Made at the first part and kept for the next ones, so that its buffers are not allocated
    // anew for every line; clear frees it.
    if (!m_parser)
        m_parser = std::make_unique<Parser>();
    od::document document;
    od::object object;
    if (m_parser->parser.iterate(view).get(document) || document.get_object().get(object))
        return false;
    // The packet is read as it comes: only once the line is known to be a part.
    return readNotification(object, "part", true, [this, id](od::object params) {
        bool idOk = false, hasPacket = false;
        for (auto field : params) {
            std::string_view name;
            od::value inner;
            if (field.unescaped_key().get(name) || field.value().get(inner))
                throw EPacketError(QStringLiteral("Parte de pacote malformada."));
            int64_t number = 0;
            if (name == "id") {
                idOk = !inner.get_int64().get(number) && number == id;
            } else if (name == "packet") {
                // The id comes first: a part of another request is no part of this one.
                if (!idOk)
                    return false;
                if (!m_table)
                    m_table = std::make_shared<DataTable>();
                decodePacketInto(inner, *m_table);
                hasPacket = true;
            }
        }
        if (!hasPacket)
            throw EPacketError(QStringLiteral("Parte de pacote sem o pacote."));
        return true;
    });
}

// Fills progress and returns true for a progress line about request id. On false, progress is left
// untouched; it may be null when the yes or no is all that matters.
bool parseProgress(QByteArrayView line, qint64 id, Progress *progress)
{
    // A progress line is short and an answer, which may be a packet of many megabytes, never
    // carries "method": the answer is told apart without reading it through.
    if (line.size() > 4096 || !line.contains(QByteArrayView("\"method\"")))
        return false;
    const simdjson::padded_string copy(line.data(), std::size_t(line.size()));
    od::parser parser;
    od::document document;
    od::object object;
    if (parser.iterate(copy).get(document) || document.get_object().get(object))
        return false;
    bool idOk = false;
    Progress read;
    const bool isProgress = readNotification(object, "progress", false, [&](od::object params) {
        // Counts below zero become 0; one that is not a whole number is passed over and leaves its
        // field as it was.
        for (auto field : params) {
            std::string_view name;
            od::value inner;
            if (field.unescaped_key().get(name) || field.value().get(inner))
                return false;
            int64_t number = 0;
            if (name == "id")
                idOk = !inner.get_int64().get(number) && number == id;
            else if (name == "done" && !inner.get_int64().get(number))
                read.done = qMax<int64_t>(number, 0);
            else if (name == "total" && !inner.get_int64().get(number))
                read.total = qMax<int64_t>(number, 0);
        }
        return true;
    });
    if (!isProgress || !idOk)
        return false;
    if (progress)
        *progress = read;
    return true;
}

} // namespace Rpc
