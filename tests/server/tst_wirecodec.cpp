// The wire codec on its own: data packets both ways, malformed packets, and the answers a caller
// must refuse.
#include "base/exceptions.h"
#include "base/variant.h"
#include "net/datapacket.h"
#include "net/jsonwriter.h"
#include "net/rpcmessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

class TestWireCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void packetRoundTrip()
    {
        DataTable table;
        table.addColumn(QStringLiteral("CODIGO"), FieldKind::String, 12);
        table.addColumn(QStringLiteral("VALOR"), FieldKind::Float);
        table.addColumn(QStringLiteral("DATA"), FieldKind::DateTime);
        const QStringList texts = {QStringLiteral("0001"),
                                   QStringLiteral("Nº Apuração"),
                                   QStringLiteral("a\"b\\c\n\t"),
                                   QString(QChar(0x1F)),
                                   QString(),
                                   QStringLiteral("😀 fim")};
        const double values[] = {0.1, -0.0, 1e300, 150.25, 3, std::nan("")};
        const double dates[] = {45292, 45306.4375, -1.25, 0, 2958465.5, std::nan("")};
        for (int i = 0; i < 6; ++i) {
            table.column(0).appendString(texts[i]);
            table.column(1).appendNumber(values[i]);
            table.column(2).appendNumber(dates[i]);
        }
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
            if (std::isnan(values[i]))
                QVERIFY(back->column(1).isNull(i));
            else
                QCOMPARE(back->column(1).number(i), values[i]);
            if (std::isnan(dates[i]))
                QVERIFY(back->column(2).isNull(i));
            else
                QCOMPARE(back->column(2).number(i), dates[i]);
        }
        QVERIFY(std::signbit(back->column(1).number(1)));
        QVERIFY(back->column(0).isNull(6));
    }

    void malformedPackets_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("complaint");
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
        QTest::newRow("field twice") << QByteArray(
            R"({"fields":[{"name":"A","type":"float"},{"name":"a","type":"float"}],"rows":[]})")
                                     << "repetido";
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
        QTest::newRow("accented text too long") << fields + R"([["çãé",1,2]]})"
                                                << "maior que 2";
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
            JsonWriter writer(&out);
            writer.beginArray();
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
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(line.count('\n'), 1);
        QCOMPARE(QJsonDocument::fromJson(line).object(),
                 QJsonDocument::fromJson(
                     R"({"jsonrpc":"2.0","id":5,"method":"M.x","params":[{"text":"0001"},)"
                     R"({"date":45292.5},{"byref":"T"}],"token":"segredo"})")
                     .object());
    }

    // A request asks for progress with "progress": true and nothing else; the server's progress
    // line is read back as it was written, and only as the progress of the request it names.
    void progressAskedFor_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<bool>("asks");
        QTest::newRow("true") << QByteArray(R"(,"progress":true)") << true;
        QTest::newRow("false") << QByteArray(R"(,"progress":false)") << false;
        QTest::newRow("a text") << QByteArray(R"(,"progress":"true")") << false;
        QTest::newRow("a number") << QByteArray(R"(,"progress":1)") << false;
        QTest::newRow("null") << QByteArray(R"(,"progress":null)") << false;
        QTest::newRow("absent") << QByteArray() << false;
        QTest::newRow("twice, the first counts")
            << QByteArray(R"(,"progress":true,"progress":false)") << true;
    }

    void progressAskedFor()
    {
        QFETCH(QByteArray, member);
        QFETCH(bool, asks);
        const QByteArray line = R"({"jsonrpc":"2.0","id":1,"method":"M.x","params":[])" + member
            + "}";
        const Rpc::IncomingLine parsed = Rpc::parseRequestLine(line);
        QCOMPARE(parsed.items.size(), std::size_t(1));
        QVERIFY(parsed.items[0].request.has_value());
        QCOMPARE(parsed.items[0].request->wantsProgress, asks);

        const QByteArray asked = Rpc::requestLine(1, QStringLiteral("M.x"), {}, QString(), true);
        QVERIFY(Rpc::parseRequestLine(asked.chopped(1)).items[0].request->wantsProgress);
        QVERIFY(!Rpc::requestLine(1, QStringLiteral("M.x"), {}).contains("progress"));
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
        QTest::newRow("a negative count reads as none")
            << QByteArray(R"({"jsonrpc":"2.0","method":"progress","params":{"id":7,"done":-5,)"
                          R"("total":9}})")
            << true << qint64(0) << qint64(9);
        QTest::newRow("another request's")
            << Rpc::progressLine("8", 1, 2).chopped(1) << false << qint64(0) << qint64(0);
        QTest::newRow("an id as text")
            << Rpc::progressLine("\"7\"", 1, 2).chopped(1) << false << qint64(0) << qint64(0);
        QTest::newRow("another method")
            << QByteArray(R"({"jsonrpc":"2.0","method":"log","params":{"id":7,"done":1,)"
                          R"("total":2}})")
            << false << qint64(0) << qint64(0);
        QTest::newRow("an answer")
            << QByteArray(R"({"jsonrpc":"2.0","id":7,"result":{"value":null,"byref":[]}})")
            << false << qint64(0) << qint64(0);
        QTest::newRow("a request from the server")
            << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"progress","params":{"id":7}})")
            << false << qint64(0) << qint64(0);
        QTest::newRow("a long answer that names a method")
            << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{\"value\":{\"text\":"
                          "\"\\\"method\\\"" + QByteArray(5000, 'x') + "\"},\"byref\":[]}}")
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
        Rpc::Progress progress {-1, -1};
        QCOMPARE(Rpc::parseProgress(line, 7, &progress), isProgress);
        if (isProgress) {
            QCOMPARE(progress.done, done);
            QCOMPARE(progress.total, total);
        }
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("line");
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
        QTest::newRow("error") << QByteArray(
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Ruim."}})")
                               << 2 << "error:-32602";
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

QTEST_GUILESS_MAIN(TestWireCodec)
#include "tst_wirecodec.moc"
