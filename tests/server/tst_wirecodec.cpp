// The wire codec on its own: data packets both ways, malformed packets, and the answers a caller
// must refuse.
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/base/variant.h"
#include "rotgeralbase/net/datapacket.h"
#include "rotgeralbase/net/jsonwriter.h"
#include "rotgeralbase/net/rpcmessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Collects the part lines of answer `id`, as the server sends them.
class AnswerParts : public PacketStream
{
public:
    // The id is kept as raw JSON text, so "42" goes into a part line as a number without quotes.
    // openPart and closePart write the envelope around a stretch of the packet, and send receives
    // the finished line.
    explicit AnswerParts(QByteArray id) : m_id(std::move(id)) {}
    void openPart(JsonWriter &writer) override { Rpc::beginPartLine(writer, m_id); }
    void closePart(JsonWriter &writer) override { Rpc::endPartLine(writer); }
    void send(QByteArray line) override { lines << line; }
    // Lines stay in the order they were sent, newline included; packetInParts reads them back in
    // that order, since the rows of the table are rebuilt by appending.
    QList<QByteArray> lines;

private:
    QByteArray m_id;
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name then runs once per row of it. Some tests write with the codec and read the result
// back; others use handwritten JSON, which pins the wire format even if writer and reader were
// changed together. Expected complaints are fragments of the Portuguese messages, so rewording a
// message can break a row here.
class TestWireCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A table goes through encodePacket and decodePacket in memory and is compared cell by cell.
    // Cells are appended column by column, so the three columns must receive the same number of
    // values to form whole rows.
    void packetRoundTrip()
    {
        DataTable table;
        table.addColumn(QStringLiteral("CODIGO"), FieldKind::String, 12);
        table.addColumn(QStringLiteral("VALOR"), FieldKind::Float);
        table.addColumn(QStringLiteral("DATA"), FieldKind::DateTime);
        // These cover what JSON text makes hard: letters outside ASCII, quotes, a backslash,
        // control characters, and an emoji that takes two UTF-16 units. The second text has 11
        // characters but 14 bytes in UTF-8, so it fits the column of 12 only when the size counts
        // characters. The null QString must come back as empty text, not as a null cell.
        const QStringList texts = {QStringLiteral("0001"),
                                   QStringLiteral("Nº Apuração"),
                                   QStringLiteral("a\"b\\c\n\t"),
                                   QString(QChar(0x1F)),
                                   QString(),
                                   QStringLiteral("😀 fim")};
        // 0.1 has no exact binary form and 1e300 needs an exponent, so both test how numbers are
        // printed. NaN stands for null in a numeric column.
        const double values[] = {0.1, -0.0, 1e300, 150.25, 3, std::nan("")};
        // A date-time cell is a plain number that may have a fraction, be negative or be zero;
        // zero must stay a value and not turn into null. 2958465.5 is still within the accepted
        // range, while the 1e9 used in malformedPackets is not.
        const double dates[] = {45292, 45306.4375, -1.25, 0, 2958465.5, std::nan("")};
        for (int i = 0; i < 6; ++i) {
            table.column(0).appendString(texts[i]);
            table.column(1).appendNumber(values[i]);
            table.column(2).appendNumber(dates[i]);
        }
        // The seventh row holds a real null text, to set against the empty text in row 4. The
        // other two columns get a value only to keep the columns the same length.
        table.column(0).appendNull();
        table.column(1).appendNumber(1);
        table.column(2).appendNumber(1);

        const DataTablePtr back = decodePacket(encodePacket(table));
        QCOMPARE(back->columnCount(), 3);
        QCOMPARE(back->def(0).size, 12);
        QCOMPARE(back->def(1).kind, FieldKind::Float);
        QCOMPARE(back->def(2).kind, FieldKind::DateTime);
        QCOMPARE(back->rowCount(), 7);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(back->column(0).string(i), texts[i]);
            QVERIFY(!back->column(0).isNull(i));
            // A NaN is checked through isNull because NaN never equals itself, so a comparison of
            // the numbers could not show that it came back.
            if (std::isnan(values[i]))
                QVERIFY(back->column(1).isNull(i));
            else
                QCOMPARE(back->column(1).number(i), values[i]);
            if (std::isnan(dates[i]))
                QVERIFY(back->column(2).isNull(i));
            else
                QCOMPARE(back->column(2).number(i), dates[i]);
        }
        // The comparison above cannot see a lost sign, because -0.0 equals 0.0; only the sign bit
        // tells them apart.
        QVERIFY(std::signbit(back->column(1).number(1)));
        QVERIFY(back->column(0).isNull(6));
    }

    void malformedPackets_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("complaint");
        // This prefix stops right after "rows": so a row of the table adds just the list of rows
        // and the closing brace. The columns are a text A of at most 2 characters, a float B and a
        // date-time C, which makes ["x",1,2] a good row and leaves one thing wrong in the cases
        // built on it.
        const QByteArray fields
            = R"({"fields":[{"name":"A","type":"string","size":2},{"name":"B","type":"float"},)"
              R"({"name":"C","type":"datetime"}],"rows":)";
        QTest::newRow("not JSON") << QByteArray("{\"fields\":") << "malformado";
        QTest::newRow("not an object") << QByteArray("[1]") << "não é um objeto";
        QTest::newRow("no fields") << QByteArray(R"({"rows":[]})") << "lista de campos";
        QTest::newRow("no rows") << QByteArray(R"({"fields":[]})") << "lista de linhas";
        QTest::newRow("unknown type")
            << QByteArray(R"({"fields":[{"name":"A","type":"blob"}],"rows":[]})")
            << "tipo desconhecido";
        QTest::newRow("text without size")
            << QByteArray(R"({"fields":[{"name":"A","type":"string"}],"rows":[]})") << "tamanho";
        QTest::newRow("nameless field")
            << QByteArray(R"({"fields":[{"type":"float"}],"rows":[]})") << "sem nome";
        // Field names are compared without regard to case, so "A" and "a" count as the same field.
        QTest::newRow("field twice") << QByteArray(
            R"({"fields":[{"name":"A","type":"float"},{"name":"a","type":"float"}],"rows":[]})")
                                     << "repetido";
        // Messages count rows from 1: the first row is "linha 1", and the case with a good row
        // before the bad one must say "linha 2".
        QTest::newRow("row not a list") << fields + R"([{"A":"x"}]})"
                                        << "linha 1";
        QTest::newRow("too few values") << fields + R"([["x",1]]})"
                                        << "2 valores, esperados 3";
        QTest::newRow("too many values") << fields + R"([["x",1,2,3]]})"
                                         << "mais valores";
        QTest::newRow("text in a float") << fields + R"([["x","1",2]]})"
                                         << "campo B";
        QTest::newRow("number in a text") << fields + R"([[1,1,2]]})"
                                          << "campo A";
        QTest::newRow("text too long") << fields + R"([["xyz",1,2]]})"
                                       << "maior que 2";
        // Three accented letters take six bytes in UTF-8. They are refused for being three
        // characters against a size of 2, and the 14-byte text accepted in packetRoundTrip shows
        // that bytes are not what is counted.
        QTest::newRow("accented text too long") << fields + R"([["çãé",1,2]]})"
                                                << "maior que 2";
        // 1e9 is a well-formed number, so it passes the type check and only the range check for
        // dates can refuse it.
        QTest::newRow("date out of range") << fields + R"([["x",1,1e9]]})"
                                           << "data fora";
        QTest::newRow("boolean") << fields + R"([["x",true,2]]})"
                                 << "tipo inválido";
        QTest::newRow("second row wrong") << fields + R"([["x",1,2],["y",1]]})"
                                          << "linha 2";
    }

    void malformedPackets()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, complaint);
        try {
            // Only EPacketError is caught, so a malformed packet that raised another kind of
            // exception would fail the test too. Callers can rely on that one type for bad packet
            // data.
            decodePacket(json);
            QFAIL("a malformed packet was accepted");
        } catch (const EPacketError &e) {
            QVERIFY2(e.Message().startsWith(QStringLiteral("Pacote de dados inválido")),
                     qPrintable(e.Message()));
            QVERIFY2(e.Message().contains(complaint), qPrintable(e.Message()));
        }
    }

    void packetFieldsMayFollowRows()
    {
        // JSON gives no meaning to the order of members, so the reader must cope with rows that
        // arrive before the kinds and sizes of their columns are known.
        const DataTablePtr table = decodePacket(
            R"({"rows":[["ab",null]],"fields":[{"name":"A","type":"string","size":2},)"
            R"({"name":"B","type":"float"}]})");
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->column(0).string(0), QStringLiteral("ab"));
        QVERIFY(table->column(1).isNull(0));
    }

    // Bytes from a database that are not UTF-8 must not make the whole answer unreadable.
    void invalidUtf8IsReplaced()
    {
        QByteArray out;
        {
            // The inner braces end the writer's life before the bytes are read, so nothing it
            // might still write on destruction is missed. The other tests that use a JsonWriter do
            // the same.
            JsonWriter writer(&out);
            writer.beginArray();
            // The length is in bytes: two letters and the two bytes of "ç" make 4. In the next
            // call 0xFF and 0xFE can never occur in UTF-8, so they must turn into U+FFFD while the
            // letters before them survive.
            writer.stringUtf8("ok\xC3\xA7", 4);
            writer.stringUtf8("bad\xFF\xFE", 5);
            writer.endArray();
        }
        QJsonParseError error;
        const QJsonArray array = QJsonDocument::fromJson(out, &error).array();
        QVERIFY2(error.error == QJsonParseError::NoError, out.constData());
        QCOMPARE(array.at(0).toString(), QStringLiteral("okç"));
        QVERIFY(array.at(1).toString().startsWith(QLatin1String("bad")));
        QVERIFY(array.at(1).toString().contains(QChar(0xFFFD)));
    }

    void requestLine()
    {
        const QByteArray line = Rpc::requestLine(5, QStringLiteral("M.x"),
                                                 {Rpc::Arg::fromText(QStringLiteral("0001")),
                                                  Rpc::Arg::fromDate(45292.5),
                                                  Rpc::Arg::fromRef(QStringLiteral("T"))},
                                                 QStringLiteral("segredo"));
        // The newline is what separates messages, so it may stand only at the end; one inside the
        // JSON would split the request in two.
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(line.count('\n'), 1);
        // Both sides are compared as parsed objects, so the order in which members are written is
        // free, but names, types and values are fixed. An argument is an object whose single
        // member, "text", "date" or "byref", tells its kind.
        QCOMPARE(QJsonDocument::fromJson(line).object(),
                 QJsonDocument::fromJson(
                     R"({"jsonrpc":"2.0","id":5,"method":"M.x","params":[{"text":"0001"},)"
                     R"({"date":45292.5},{"byref":"T"}],"token":"segredo"})")
                     .object());
    }

    // A request asks for progress with "progress": true and for a packet in parts with
    // "parts": true, and nothing else asks; the server's progress line is read back as it was
    // written, and only as the progress of the request it names.
    void progressAskedFor_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<bool>("asks");
        for (const QByteArray &name : {QByteArray("progress"), QByteArray("parts")}) {
            // The return type must be spelled out: a lambda would otherwise return the QTestData
            // by value, and that class cannot be copied. The rows are tagged "progress, true",
            // "parts, true" and so on, and the test reads the start of the tag.
            const auto row = [&name](const char *what) -> QTestData & {
                return QTest::addRow("%s, %s", name.constData(), what);
            };
            const QByteArray key = ",\"" + name + "\":";
            row("true") << key + "true" << true;
            row("false") << key + "false" << false;
            row("a text") << key + "\"true\"" << false;
            row("a number") << key + "1" << false;
            row("null") << key + "null" << false;
            row("absent") << QByteArray() << false;
            // A repeated member does not overwrite the earlier one: "progress":true followed by
            // "progress":false still asks for progress.
            row("twice, the first counts") << key + "true" + key + "false" << true;
        }
    }

    void progressAskedFor()
    {
        QFETCH(QByteArray, member);
        QFETCH(bool, asks);
        // The tag tells which of the two flags this row is about, so renaming the tags would make
        // the test check the wrong one.
        const bool parts = QByteArray(QTest::currentDataTag()).startsWith("parts");
        const QByteArray line
            = R"({"jsonrpc":"2.0","id":1,"method":"M.x","params":[])" + member + "}";
        const Rpc::IncomingLine parsed = Rpc::parseRequestLine(line);
        QCOMPARE(parsed.items.size(), std::size_t(1));
        QVERIFY(parsed.items[0].request.has_value());
        const Rpc::Request &request = *parsed.items[0].request;
        QCOMPARE(parts ? request.wantsParts : request.wantsProgress, asks);
        // Asking for one must not switch on the other, whatever value the member has.
        QVERIFY(!(parts ? request.wantsProgress : request.wantsParts));

        // The same flags are now written by requestLine and read back. The newline is chopped off
        // because the parser is given the line without it, and the request is copied since the
        // parsed line is gone at the end of the statement.
        const Rpc::Request asked
            = *Rpc::parseRequestLine(
                   Rpc::requestLine(1, QStringLiteral("M.x"), {}, QString(), !parts, parts)
                       .chopped(1))
                   .items[0]
                   .request;
        QVERIFY(parts ? asked.wantsParts && !asked.wantsProgress
                      : asked.wantsProgress && !asked.wantsParts);
        // With no flags given, the members are left out altogether instead of being written as
        // false.
        const QByteArray plain = Rpc::requestLine(1, QStringLiteral("M.x"), {});
        QVERIFY(!plain.contains("progress") && !plain.contains("parts"));
    }

    // A long packet written with a stream leaves in part lines, and the answer's packet ends
    // it; read back, the parts and the answer make the table that was written. A short one is
    // written as it would be without a stream.
    void packetInParts_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("inParts");
        // A row takes roughly 30 bytes, so 100 rows make about 3 KB and 30000 rows about 900 KB;
        // the two counts must stay on either side of the size at which the writer starts to cut.
        QTest::newRow("short") << 100 << false;
        QTest::newRow("long") << 30000 << true;
    }

    void packetInParts()
    {
        QFETCH(int, rows);
        QFETCH(bool, inParts);
        DataTable table;
        table.addColumn(QStringLiteral("CODIGO"), FieldKind::String, 12);
        table.addColumn(QStringLiteral("VALOR"), FieldKind::Float);
        table.addColumn(QStringLiteral("DATA"), FieldKind::DateTime);
        table.addColumn(QStringLiteral("FILIAL"), FieldKind::String, 4);
        // Nulls, escaped texts and NaN recur with periods 97, 13 and 11, so they fall at changing
        // places relative to the cuts between parts. Row 0 has the text Nº "0" and a null VALOR;
        // row 5 has a null CODIGO and 1.25. The longest text here has 10 characters and fits the
        // 12 of the column.
        for (int i = 0; i < rows; ++i) {
            if (i % 97 == 5)
                table.column(0).appendNull();
            else
                table.column(0).appendString(i % 13 == 0 ? QStringLiteral("Nº \"%1\"").arg(i)
                                                         : QString::number(1000000 + i));
            table.column(1).appendNumber(i % 11 == 0 ? std::nan("") : i * 0.25);
            table.column(2).appendNumber(45292 + i % 366);
            table.column(3).appendString(QStringLiteral("0001"));
        }
        const QByteArray id = "42";
        QByteArray answer;
        AnswerParts parts(id);
        {
            JsonWriter writer(&answer);
            Rpc::beginResult(writer, id);
            writer.beginObject();
            writer.key("packet");
            // Part lines leave through the stream and not through answer, which ends up with the
            // envelope and the rows that were not sent before.
            writePacket(writer, table, &parts);
            writer.endObject();
            Rpc::endResult(writer, {});
        }
        QCOMPARE(parts.lines.isEmpty(), !inParts);
        if (!inParts) {
            QByteArray plain;
            {
                JsonWriter writer(&plain);
                Rpc::beginResult(writer, id);
                writer.beginObject();
                writer.key("packet");
                writePacket(writer, table);
                writer.endObject();
                Rpc::endResult(writer, {});
            }
            QCOMPARE(answer, plain);
        }

        Rpc::PacketParts read;
        for (const QByteArray &line : parts.lines) {
            QVERIFY(line.endsWith('\n'));
            QCOMPARE(line.count('\n'), 1);
            // kPartBytes is not an exact limit for a line: it may be passed, but by less than 4096
            // bytes.
            QVERIFY(line.size() < PacketWriter::kPartBytes + 4096);
            // Both lengths leave out the newline. A true result means that the line was a part of
            // request 42 and its rows were taken in.
            QVERIFY(read.read(line.constData(), line.size() - 1, line.size() - 1, 42));
        }
        // The answer is not a part, so read turns it down and it goes to parseResponse instead,
        // together with the table gathered so far. For the short packet no part has been read by
        // then.
        QVERIFY(!read.read(answer.constData(), answer.size(), answer.size(), 42));
        const Rpc::Response response = Rpc::parseResponse(answer, 42, 0, read.table());
        QVERIFY(holdsPacket(response.value));
        const DataTablePtr back = response.value.value<DataTablePtr>();
        QCOMPARE(back->rowCount(), qsizetype(rows));
        QVERIFY(back->checkConsistent());
        // Encoding both tables again compares the fields, the values and the nulls in one go,
        // without a loop over the cells.
        QCOMPARE(encodePacket(*back), encodePacket(table));
    }

    // What a client must refuse among part lines, and what is no part of its request.
    void partLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("outcome"); // "part", "other" or the error's words
        // The head leaves three objects open once a packet is begun, so the lines built on it end
        // in "}}}": the packet, the params and the message.
        const QByteArray head = R"({"jsonrpc":"2.0","method":"part","params":{"id":7,"packet":)";
        const QByteArray fields = R"({"fields":[{"name":"A","type":"string","size":4}],"rows":)";
        QTest::newRow("a part") << head + fields + R"([["x"],[null]]}}})"
                                << "part";
        QTest::newRow("another request's")
            << QByteArray(R"({"jsonrpc":"2.0","method":"part","params":{"id":8,"packet":)") + fields
                + R"([["x"]]}}})"
            << "other";
        QTest::newRow("a progress line") << Rpc::progressLine("7", 1, 2).chopped(1) << "other";
        QTest::newRow("an answer")
            << QByteArray(R"({"jsonrpc":"2.0","id":7,"result":{"value":null,"byref":[]}})")
            << "other";
        // Later parts must repeat the fields of the first one. Here B comes after A, and the line
        // is refused even though it has no rows.
        QTest::newRow("other fields")
            << head + R"({"fields":[{"name":"B","type":"string","size":4}],"rows":[]}}})"
            << "diferente";
        QTest::newRow("a cell of the wrong type") << head + fields + R"([[1]]}}})"
                                                  << "número";
        QTest::newRow("no packet")
            << QByteArray(R"({"jsonrpc":"2.0","method":"part","params":{"id":7}})") << "sem";
    }

    void partLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, outcome);
        Rpc::PacketParts parts;
        // A first part with the fields the rows above name.
        const QByteArray first = R"({"jsonrpc":"2.0","method":"part","params":{"id":7,"packet":)"
                                 R"({"fields":[{"name":"A","type":"string","size":4}],)"
                                 R"("rows":[["a"]]}}})";
        // This leaves one row in the table. A good part with two rows must bring it to 3, and a
        // line that is not for request 7 must leave it at 1.
        QVERIFY(parts.read(first.constData(), first.size(), first.size(), 7));
        try {
            const bool part = parts.read(line.constData(), line.size(), line.size(), 7);
            // If a line that should be refused is let through, this comparison fails as well,
            // because the expected outcome is then neither "part" nor "other".
            QCOMPARE(part ? QStringLiteral("part") : QStringLiteral("other"), outcome);
            QCOMPARE(parts.table()->rowCount(), part ? 3 : 1);
        } catch (const EPacketError &e) {
            QVERIFY2(e.Message().contains(outcome), qPrintable(e.Message()));
        }
    }

    // Parts end with the answer's packet: an answer without one leaves them unfinished.
    void partsNeedTheirPacket()
    {
        Rpc::PacketParts parts;
        const QByteArray first = R"({"jsonrpc":"2.0","method":"part","params":{"id":3,"packet":)"
                                 R"({"fields":[{"name":"A","type":"string","size":4}],)"
                                 R"("rows":[["a"]]}}})";
        QVERIFY(parts.read(first.constData(), first.size(), first.size(), 3));
        // A text value is a good answer when no parts came before it, as answers_data shows. With
        // parts pending it must raise an error, or the rows already received would be dropped
        // without notice.
        QVERIFY_THROWS_EXCEPTION(
            ENetError,
            Rpc::parseResponse(R"({"jsonrpc":"2.0","id":3,"result":{"value":{"text":"OK"},)"
                               R"("byref":[]}})",
                               3, 0, parts.table()));
        QVERIFY_THROWS_EXCEPTION(
            ENetError,
            Rpc::parseResponse(R"({"jsonrpc":"2.0","id":3,"result":{"value":null}})", 3, 0,
                               parts.table()));
        // An error ends the call whatever came before it.
        const Rpc::Response error = Rpc::parseResponse(
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"falhou"}})", 3, 0,
            parts.table());
        QVERIFY(error.isError);
    }

    void progressLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("isProgress");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total");
        QTest::newRow("as the server writes it")
            << Rpc::progressLine("7", 450000, 1000000).chopped(1) << true << qint64(450000)
            << qint64(1000000);
        QTest::newRow("nothing counted yet")
            << Rpc::progressLine("7", 0, 0).chopped(1) << true << qint64(0) << qint64(0);
        QTest::newRow("members in another order")
            << QByteArray(R"({"params":{"total":9,"done":3,"id":7},"method":"progress",)"
                          R"("jsonrpc":"2.0"})")
            << true << qint64(3) << qint64(9);
        // A negative count is clamped and not refused: -5 is read as 0, while the total of 9 stays
        // as sent.
        QTest::newRow("a negative count reads as none")
            << QByteArray(R"({"jsonrpc":"2.0","method":"progress","params":{"id":7,"done":-5,)"
                          R"("total":9}})")
            << true << qint64(0) << qint64(9);
        QTest::newRow("another request's")
            << Rpc::progressLine("8", 1, 2).chopped(1) << false << qint64(0) << qint64(0);
        // The id is compared with its JSON type, so the text "7" does not match the number 7.
        QTest::newRow("an id as text")
            << Rpc::progressLine("\"7\"", 1, 2).chopped(1) << false << qint64(0) << qint64(0);
        QTest::newRow("another method")
            << QByteArray(R"({"jsonrpc":"2.0","method":"log","params":{"id":7,"done":1,)"
                          R"("total":2}})")
            << false << qint64(0) << qint64(0);
        QTest::newRow("an answer")
            << QByteArray(R"({"jsonrpc":"2.0","id":7,"result":{"value":null,"byref":[]}})") << false
            << qint64(0) << qint64(0);
        // An id at the top level makes the message a request and not a notification, so it is not
        // progress even though its method and inner id match.
        QTest::newRow("a request from the server")
            << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"progress","params":{"id":7}})")
            << false << qint64(0) << qint64(0);
        // The value holds the word method between escaped quotes, followed by 5000 letters.
        // Finding the word somewhere in the line is therefore not enough to take it for progress.
        QTest::newRow("a long answer that names a method")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{\"value\":{\"text\":"
                          "\"\\\"method\\\""
                          + QByteArray(5000, 'x') + "\"},\"byref\":[]}}")
            << false << qint64(0) << qint64(0);
        QTest::newRow("not JSON") << QByteArray(R"({"method":"progress")") << false << qint64(0)
                                  << qint64(0);
    }

    void progressLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, isProgress);
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QVERIFY(!line.contains('\n'));
        // Starting from -1 shows that the parser really writes both counts; with zeros, the row
        // where nothing is counted yet would pass even if they were left untouched.
        Rpc::Progress progress{-1, -1};
        QCOMPARE(Rpc::parseProgress(line, 7, &progress), isProgress);
        if (isProgress) {
            QCOMPARE(progress.done, done);
            QCOMPARE(progress.total, total);
        }
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("line");
        // This is the number of by-reference arguments the request is taken to have had. A result
        // must bring back exactly that many entries in "byref".
        QTest::addColumn<int>("byRefs");
        QTest::addColumn<QString>(
            "outcome"); // "text:...", "packet:ROWS", "error:CODE", "none", or a complaint
        QTest::newRow("text") << QByteArray(
            R"({"jsonrpc":"2.0","id":3,"result":{"value":{"text":"OK"},"byref":["","T"]}})")
                              << 2 << "text:OK";
        QTest::newRow("members in another order")
            << QByteArray(R"({"result":{"byref":[],"value":null},"id":3,"jsonrpc":"2.0"})") << 0
            << "none";
        QTest::newRow("packet") << QByteArray(
            R"({"jsonrpc":"2.0","id":3,"result":{"value":{"packet":{"fields":[{"name":"A",)"
            R"("type":"float"}],"rows":[[1],[2]]}},"byref":[]}})")
                                << 0 << "packet:2";
        // Two references are expected here and none come, yet the answer is accepted: the count
        // applies to results and not to errors.
        QTest::newRow("error") << QByteArray(
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Ruim."}})")
                               << 2 << "error:-32602";
        // A server that could not read the request cannot name its id, so a null id is allowed in
        // an error, while a result with another id is refused.
        QTest::newRow("error without id")
            << QByteArray(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"x"}})")
            << 0 << "error:-32700";
        QTest::newRow("not JSON") << QByteArray("HTTP/1.1 400 Bad Request") << 0
                                  << "Resposta inválida";
        QTest::newRow("another id")
            << QByteArray(R"({"jsonrpc":"2.0","id":4,"result":{"value":null,"byref":[]}})") << 0
            << "outra requisição";
        QTest::newRow("no version")
            << QByteArray(R"({"id":3,"result":{"value":null,"byref":[]}})") << 0 << "jsonrpc";
        QTest::newRow("neither result nor error")
            << QByteArray(R"({"jsonrpc":"2.0","id":3})") << 0 << "result";
        QTest::newRow("references missing")
            << QByteArray(R"({"jsonrpc":"2.0","id":3,"result":{"value":{"text":"OK"}}})") << 2
            << "referência";
        QTest::newRow("one reference short") << QByteArray(
            R"({"jsonrpc":"2.0","id":3,"result":{"value":{"text":"OK"},"byref":[""]}})")
                                             << 2 << "1 argumentos";
        QTest::newRow("unknown value")
            << QByteArray(R"({"jsonrpc":"2.0","id":3,"result":{"value":{"blob":1},"byref":[]}})")
            << 0 << "valor";
        // The first object is complete and valid by itself; what follows it on the line makes the
        // answer invalid.
        QTest::newRow("trailing text")
            << QByteArray(R"({"jsonrpc":"2.0","id":3,"result":{"value":null,"byref":[]}} {})") << 0
            << "a mais";
    }

    void answers()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, byRefs);
        QFETCH(QString, outcome);
        try {
            const Rpc::Response response = Rpc::parseResponse(line, 3, byRefs);
            QString got;
            // The error is tested first because an error answer has no value to look at. A packet
            // comes before the plain value, since it is a valid QVariant too and would otherwise
            // be read as text; a JSON null gives an invalid QVariant and so "none".
            if (response.isError)
                got = QStringLiteral("error:%1").arg(response.errorCode);
            else if (holdsPacket(response.value))
                got = QStringLiteral("packet:%1")
                          .arg(response.value.value<DataTablePtr>()->rowCount());
            else if (response.value.isValid())
                got = QStringLiteral("text:") + response.value.toString();
            else
                got = QStringLiteral("none");
            QCOMPARE(got, outcome);
            if (!response.isError)
                QCOMPARE(int(response.byRef.size()), byRefs);
        } catch (const ENetError &e) {
            QVERIFY2(e.Message().startsWith(QStringLiteral("Resposta inválida")),
                     qPrintable(e.Message()));
            QVERIFY2(e.Message().contains(outcome), qPrintable(e.Message()));
        }
    }
};

// The guiless main needs no display, so the test can run on a plain server. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWireCodec)
#include "tst_wirecodec.moc"
