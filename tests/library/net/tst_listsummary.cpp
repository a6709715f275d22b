// The summary a screen sends with a cancellation and the server computes again: the same set of
// invoices gives the same text whatever order the rows come in, and any other set another text.
#include "rotgeralbase/net/listsummary.h"

#include <QTest>

#include <algorithm>
#include <random>

namespace {

// Checks that InvoiceListSummary turns invoice rows into a text that depends on the set alone. A
// row is a branch, a number and a value that may be missing. One helper adds the rows to a fresh
// summary and returns its text, count;cents;digest, and the tests compare such texts. Two more
// tests give the static toCents and isWellFormed values at the edges of what they take.
struct Row
{
    QString filial;
    QString lancto;
    std::optional<double> valor;
};

QString summaryOf(const QList<Row> &rows)
{
    InvoiceListSummary summary;
    for (const Row &r : rows)
        summary.add(r.filial, r.lancto, r.valor);
    return summary.text();
}

const QList<Row> kJanuary{
    {"0001", "0000000101", 1500.0}, {"0001", "0000000102", 320.45}, {"0001", "0000000103", 89.9}};

} // namespace

// Lets the data tables carry QList<Row>. The macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Row)

class TestListSummary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The worked example of docs/protocol.md, its digest made with sha256sum over
    // "0001/0000000101\n0001/0000000102\n0001/0000000103\n".
    void documentedExample()
    {
        // Three rows, and 1500.00 + 320.45 + 89.90 = 1910.35, hence 191035 cents. The digest
        // covers only the keys, so a changed value shows in the middle part alone.
        QCOMPARE(summaryOf(kJanuary),
                 QStringLiteral("3;191035;cd037139d7f34a26bb1d2f90f9a0c656f7d2e2065a30d816f7e0"
                                "f28c8b6c5f68"));
    }

    void orderDoesNotMatter()
    {
        QList<Row> rows;
        // Every seventh row, from i = 0, has no value, and i * 1.005 leaves fractions of a cent,
        // so a total that depended on the order of adding could show up.
        for (int i = 0; i < 500; ++i)
            rows.append({QStringLiteral("0001"), QStringLiteral("%1").arg(i, 10, 10, QChar(u'0')),
                         i % 7 ? std::optional<double>(i * 1.005) : std::nullopt});
        const QString inOrder = summaryOf(rows);
        std::mt19937 random(12);
        for (int round = 0; round < 5; ++round) {
            std::shuffle(rows.begin(), rows.end(), random);
            QCOMPARE(summaryOf(rows), inOrder);
        }
        QVERIFY(InvoiceListSummary::isWellFormed(inOrder));
    }

    void anotherSetAnotherText_data()
    {
        QTest::addColumn<QList<Row>>("rows");
        QList<Row> more = kJanuary;
        more.append({"0001", "0000000104", 0.0});
        QList<Row> fewer = kJanuary.mid(0, 2);
        QList<Row> value = kJanuary;
        value[1].valor = 320.46;
        QList<Row> key = kJanuary;
        // Count and total stay the same here, so only the digest can tell the lists apart.
        key[2].lancto = QStringLiteral("0000000104");
        QList<Row> branch = kJanuary;
        branch[0].filial = QStringLiteral("0002");
        // The slash keeps the two keys apart: "0001/00…" is not "00010/0…".
        QList<Row> shifted = kJanuary;
        // Joined without a slash, both keys would read 00010000000101.
        shifted[0] = {"00010", "000000101", 1500.0};
        QTest::newRow("one more, of nothing") << more;
        QTest::newRow("one fewer") << fewer;
        QTest::newRow("a cent more") << value;
        QTest::newRow("another number") << key;
        QTest::newRow("another branch") << branch;
        QTest::newRow("the keys' border moved") << shifted;
    }

    void anotherSetAnotherText()
    {
        QFETCH(QList<Row>, rows);
        QVERIFY(summaryOf(rows) != summaryOf(kJanuary));
    }

    void centsRoundHalfAwayFromZero_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<long long>("cents");
        QTest::newRow("0.005") << 0.005 << 1LL;
        QTest::newRow("-0.005") << -0.005 << -1LL;
        QTest::newRow("89.9") << 89.9 << 8990LL;
        QTest::newRow("not a number") << qQNaN() << 0LL;
        // Too large a value is capped at a number that fits a long long and that a double holds
        // exactly.
        QTest::newRow("huge") << 1e300 << 9000000000000000LL;
    }

    void centsRoundHalfAwayFromZero()
    {
        QFETCH(double, value);
        QFETCH(long long, cents);
        QCOMPARE(InvoiceListSummary::toCents(value), cents);
    }

    void wellFormed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        const QString digest(64, u'a');
        QTest::newRow("plain") << "3;191035;" + digest << true;
        QTest::newRow("negative total") << "1;-5;" + digest << true;
        QTest::newRow("leading zero") << "03;1;" + digest << false;
        QTest::newRow("negative count") << "-1;1;" + digest << false;
        QTest::newRow("upper-case hex") << "1;1;" + digest.toUpper() << false;
        QTest::newRow("short digest") << "1;1;" + digest.left(63) << false;
        // In a regular expression a closing $ also matches before a last line break, so a check
        // written that way would accept this row.
        QTest::newRow("trailing line break") << "1;1;" + digest + "\n" << false;
        QTest::newRow("empty") << QString() << false;
    }

    void wellFormed()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QCOMPARE(InvoiceListSummary::isWellFormed(text), ok);
    }
};

QTEST_GUILESS_MAIN(TestListSummary)
#include "tst_listsummary.moc"
