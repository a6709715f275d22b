// Every input of the fuzzing corpora (fuzz/corpus/), the findings included, through the wire
// decoders of the regular build: under the sanitize preset this is where AddressSanitizer and
// UndefinedBehaviorSanitizer see them without clang. A decoder may refuse an input, with its
// own exception and a message, but never crash, hang or take it half.
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/net/datapacket.h"
#include "rotgeralbase/net/rpcmessage.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdlib>

class TestCorpusReplay : public QObject
{
    Q_OBJECT

private:
    static QString corpus(const char *target)
    {
        return qEnvironmentVariable("ZEB_SOURCE_DIR") + QStringLiteral("/fuzz/corpus/")
            + QLatin1String(target);
    }

    static void addFiles(const char *target)
    {
        QTest::addColumn<QString>("path");
        const QDir dir(corpus(target));
        const QStringList files = dir.entryList(QDir::Files, QDir::Name);
        QVERIFY2(!files.isEmpty(), qPrintable(dir.path() + QStringLiteral(" is empty")));
        for (const QString &file : files)
            QTest::newRow(qPrintable(file)) << dir.filePath(file);
    }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void requests_data() { addFiles("request"); }
    void requests()
    {
        QFETCH(QString, path);
        for (QByteArray line : read(path).split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const Rpc::IncomingLine parsed = Rpc::parseRequestLine(line);
            QVERIFY(!parsed.items.empty());
            for (const Rpc::Incoming &item : parsed.items)
                QVERIFY2(item.request.has_value() != (item.errorCode != 0),
                         "an item is both a request and a refusal, or neither");
        }
    }

    void answers_data() { addFiles("variant"); }
    void answers()
    {
        QFETCH(QString, path);
        const QByteArray data = read(path);
        QVERIFY(!data.isEmpty());
        try {
            const Rpc::Response response = Rpc::parseResponse(data.mid(1), 1, data[0] & 3);
            QVERIFY(response.isError || response.value.isValid() || response.byRef.size() < 4);
        } catch (const ENetError &e) {
            QVERIFY(!e.Message().isEmpty());
        } catch (const EPacketError &e) {
            QVERIFY(!e.Message().isEmpty());
        }
    }

    void packets_data() { addFiles("packet"); }
    void packets()
    {
        QFETCH(QString, path);
        const QByteArray data = read(path);
        try {
            const DataTablePtr table = decodePacket(data);
            QVERIFY(table);
            QVERIFY(table->checkConsistent());
            QCOMPARE(encodePacket(*decodePacket(encodePacket(*table))), encodePacket(*table));
        } catch (const EPacketError &e) {
            QVERIFY(!e.Message().isEmpty());
        }
    }

    // The decoder's single pass: rows before fields still read, repeated lists are refused, and
    // a malformed part skipped before a missing list is an error, not undefined behaviour.
    void packetMemberOrder_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("rows"); // -1: refused
        const QByteArray fields = R"("fields":[{"name":"A","type":"string","size":2}])";
        QTest::newRow("fields first") << "{" + fields + R"(,"rows":[["x"],[null]]})" << 2;
        QTest::newRow("rows first") << R"({"rows":[["x"],["yy"]],)" + fields + "}" << 2;
        QTest::newRow("rows first, bad cell") << R"({"rows":[["xyz"]],)" + fields + "}" << -1;
        QTest::newRow("rows first, malformed") << R"({"rows":[["x"1]],)" + fields + "}" << -1;
        QTest::newRow("rows twice") << "{" + fields + R"(,"rows":[],"rows":[["x"]]})" << -1;
        QTest::newRow("fields twice") << "{" + fields + "," + fields + R"(,"rows":[]})" << -1;
        QTest::newRow("no rows, junk before") << R"({"x":[1l,"a"],)" + fields + "}" << -1;
        QTest::newRow("no fields") << QByteArray(R"({"rows":[]})") << -1;
    }

    void packetMemberOrder()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, rows);
        try {
            const DataTablePtr table = decodePacket(json);
            QCOMPARE(int(table->rowCount()), rows);
        } catch (const EPacketError &e) {
            QVERIFY2(rows < 0, qPrintable(e.Message()));
        }
    }

    // Numbers of more than 19 significant digits, valid JSON that other writers send, decode to
    // the double nearest to them, as the C library reads them.
    void longNumbers_data()
    {
        QTest::addColumn<QByteArray>("number");
        for (const char *number :
             {"-0.30777777777777777770", "-0.00600000070000000004389825106000",
              "1500.0000000000000000001", "0.1000000000000000055511151231257827",
              "12345678901234567890123", "4.94065645841246544176568792868e-324",
              "1.7976931348623157081452742373170435679e308", "45292.50000000000000000000001",
              "0.30777777777777777770e1", "320.45"})
            QTest::newRow(number) << QByteArray(number);
    }

    void longNumbers()
    {
        QFETCH(QByteArray, number);
        const DataTablePtr table
            = decodePacket(R"({"fields":[{"name":"V","type":"float"}],"rows":[[)" + number + "]]}");
        QCOMPARE(table->column(0).number(0), std::strtod(number.constData(), nullptr));
    }
};

QTEST_GUILESS_MAIN(TestCorpusReplay)
#include "tst_corpusreplay.moc"
