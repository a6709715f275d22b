// Answer lines as a server may send them, through the client's decoder into the value a server
// method returns (a text or a data packet) and the by-reference arguments. A line it accepts
// must come back the same after being written out again.
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/net/datapacket.h"
#include "rotgeralbase/net/jsonwriter.h"
#include "rotgeralbase/net/rpcmessage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fault(const char *what, const QByteArray &line)
{
    std::fprintf(stderr, "fuzz_variant: %s\nanswer: %s\n", what, line.left(400).constData());
    std::abort();
}

bool sameTable(const DataTable &a, const DataTable &b)
{
    if (a.columnCount() != b.columnCount() || a.rowCount() != b.rowCount())
        return false;
    for (int c = 0; c < a.columnCount(); ++c) {
        if (a.def(c).name != b.def(c).name || a.def(c).kind != b.def(c).kind
            || a.def(c).size != b.def(c).size)
            return false;
        for (qsizetype r = 0; r < a.rowCount(); ++r) {
            const DataColumn &x = a.column(c), &y = b.column(c);
            if (x.isNull(r) != y.isNull(r) || x.string(r) != y.string(r))
                return false;
            if (x.kind() != FieldKind::String && !x.isNull(r) && x.number(r) != y.number(r))
                return false;
        }
    }
    return true;
}

// Writes the decoded answer again, the way the server writes one.
QByteArray rewrite(const Rpc::Response &response, qint64 id)
{
    QByteArray out;
    {
        JsonWriter writer(&out);
        const QByteArray idText = QByteArray::number(id);
        if (response.isError) {
            Rpc::writeError(writer, idText, response.errorCode, response.errorMessage);
        } else {
            Rpc::beginResult(writer, idText);
            if (holdsPacket(response.value)) {
                writer.beginObject();
                writer.key("packet");
                writePacket(writer, *response.value.value<DataTablePtr>());
                writer.endObject();
            } else if (response.value.isValid()) {
                writer.raw(Rpc::textValue(response.value.toString()));
            } else {
                writer.null();
            }
            Rpc::endResult(writer, response.byRef);
        }
    }
    return out;
}

void compare(const Rpc::Response &a, const Rpc::Response &b, const QByteArray &line)
{
    if (a.isError != b.isError || a.errorCode != b.errorCode || a.errorMessage != b.errorMessage
        || a.byRef != b.byRef || a.value.isValid() != b.value.isValid()
        || holdsPacket(a.value) != holdsPacket(b.value))
        fault("the answer changed when written again", line);
    if (holdsPacket(a.value)) {
        if (!sameTable(*a.value.value<DataTablePtr>(), *b.value.value<DataTablePtr>()))
            fault("the packet changed when written again", line);
    } else if (a.value.toString() != b.value.toString()) {
        fault("the text changed when written again", line);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks how many by-reference arguments the caller sent (0 to 3), and whether
    // the line is read in place (room for the parser's padding) or copied.
    const int byRefs = data[0] & 3;
    const bool roomy = data[0] & 4;
    QByteArray line;
    line.reserve(qsizetype(size) + (roomy ? 128 : 0));
    line.append(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    for (const qint64 id : {qint64(1), qint64(7)}) {
        Rpc::Response first;
        try {
            first = Rpc::parseResponse(line, id, byRefs);
        } catch (const Exception &) {
            continue; // refused with a message: what a bad answer should get
        }
        const QByteArray again = rewrite(first, id);
        Rpc::Response second;
        try {
            second = Rpc::parseResponse(again, id, byRefs);
        } catch (const Exception &e) {
            std::fprintf(stderr, "rewritten: %s\nrefused: %s\n", again.left(400).constData(),
                         e.what());
            fault("an answer written by the server's own writer was refused", line);
        }
        compare(first, second, line);
    }
    return 0;
}
