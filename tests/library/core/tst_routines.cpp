// The library routines the screens call directly.
#include "rotgeral/core/messages.h"
#include "rotgeral/core/routines.h"
#include "rotgeralbase/base/datetime.h"

#include <QLocale>
#include <QTest>

// Table-driven checks of text padding, blank tests, message lookup, placeholder filling and date
// conversion. Qt Test calls each function ending in _data first, then runs the function of the
// same name once for each row, which reads its columns back by name with QFETCH. The tests share
// no state except the process-wide default locale, set before the first of them.
class TestRoutines : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }

    void ajusta_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        QTest::newRow("short branch") << "1" << 4 << "0001";
        // The blanks go before the width is measured: "12  " is already four characters long, yet
        // it comes out as "0012".
        QTest::newRow("typed with blanks") << "12  " << 4 << "0012";
        QTest::newRow("full width") << "0010" << 4 << "0010";
        QTest::newRow("letters") << "AB" << 4 << "00AB";
        // The width is a minimum, so a code that is too long stays visible instead of losing
        // digits.
        QTest::newRow("longer never truncated") << "12345" << 4 << "12345";
        QTest::newRow("calculation") << "42" << 10 << "0000000042";
        // Nothing typed must not turn into "0000", which would look like a real code.
        QTest::newRow("empty stays empty") << "" << 4 << "";
        QTest::newRow("blanks only") << "    " << 4 << "";
    }
    void ajusta()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(QString, expected);
        QCOMPARE(Ajusta(text, width), expected);
    }

    void emptyString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("empty");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("blanks") << "   " << true;
        QTest::newRow("text") << " a " << false;
        QTest::newRow("zero") << "0" << false;
        // Blank means the space character here; other white space counts as content.
        QTest::newRow("tab is not a blank") << "\t" << false;
    }
    void emptyString()
    {
        QFETCH(QString, text);
        QFETCH(bool, empty);
        QCOMPARE(EmptyString(text), empty);
    }

    void catalogueIgnoresKeyCaseAndKeepsBlanks()
    {
        TMessages messages;
        // An entry is "key|text". The first key is written with a small d in "deve" and looked up
        // below with a capital D.
        messages.Messages
            = {QStringLiteral("DataIni_deve|Data inicial deve ser informada."),
               QStringLiteral("Data_inva|  não é uma data válida."), QStringLiteral("Pipe|a|b")};
        QCOMPARE(messages.Msg(QStringLiteral("DataIni_Deve")),
                 QStringLiteral("Data inicial deve ser informada."));
        QCOMPARE(messages.Msg(QStringLiteral("data_inva")),
                 QStringLiteral("  não é uma data válida."));
        // Just the first bar separates key from text, so "Pipe|a|b" yields "a|b".
        QCOMPARE(messages.Msg(QStringLiteral("Pipe")), QStringLiteral("a|b"));
    }

    void formatFillsPlaceholdersInOrder()
    {
        QCOMPARE(Format(QStringLiteral("entre %s e %s?"),
                        {QStringLiteral("01/02/2026"), QStringLiteral("28/02/2026")}),
                 QStringLiteral("entre 01/02/2026 e 28/02/2026?"));
        // "%%" gives one percent sign and takes no argument, so "x" is still there for the %s.
        QCOMPARE(Format(QStringLiteral("100%% de %s"), {QStringLiteral("x")}),
                 QStringLiteral("100% de x"));
    }

    void dateValues_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("epoch") << QDate(1899, 12, 30) << 0.0 << "30/12/1899";
        QTest::newRow("2000") << QDate(2000, 1, 1) << 36526.0 << "01/01/2000";
        // 45351 is 36526 for 01/01/2000, plus 8766 days to 01/01/2024, plus 59 to 29 February.
        QTest::newRow("leap day") << QDate(2024, 2, 29) << 45351.0 << "29/02/2024";
    }
    void dateValues()
    {
        QFETCH(QDate, date);
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(DateTimeValue::fromDate(date), value);
        QCOMPARE(DateTimeValue::toDate(value), date);
        QCOMPARE(DateToStr(value), text);
    }

    void dateTimeTextShowsTimeOnlyWhenNotMidnight()
    {
        QCOMPARE(DateTimeToStr(45351.0), QStringLiteral("29/02/2024"));
        // The fraction is the part of the day: 0.5 is twelve hours.
        QCOMPARE(DateTimeToStr(45351.5), QStringLiteral("29/02/2024 12:00:00"));
    }
};

QTEST_MAIN(TestRoutines)
#include "tst_routines.moc"
