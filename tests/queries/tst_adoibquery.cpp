// The query component on its own: finding parameters in a text, parameter values, picking the
// text of a database kind, and opening on a real SQLite file (binding, conversion of date-times,
// the before-open event, failures).

#include "enginefixture.h"

#include "data/queries.h"
#include "db/schema.h"
#include "rotgeralbase/db/adoibquery.h"

#include <QtTest>

#include <cmath>

// The tests share one module, opened on one SQLite file, but build their own query objects.
// Nothing carries over between them except the DATAS table, which sqliteDateTimes empties before
// use, so they can run alone or in another order.
class TestAdoIbQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void splitParams_data();
    void splitParams();
    void paramValues();
    void effectiveText_data();
    void effectiveText();
    void paramsFromEveryText();

    void everyOccurrenceBound();
    void sqliteDateTimes_data();
    void sqliteDateTimes();
    void undeclaredFieldsFollowTheResult();
    void beforeOpenAndReopen();
    void failuresLeaveTheQueryClosed();

private:
    TADOIBQuery *newQuery(const QStringList &sql);

    TestDatabases m_databases;
    TdtmDBGeral *m_module = nullptr;
};

// Uses two connections in turn: a short-lived one that creates the table, then the module's own,
// which the queries run on.
void TestAdoIbQuery::initTestCase()
{
    const QString url = m_databases.freshUrl(DbKind::SQLite, QStringLiteral("adoib"));
    {
        // The handle lives in its own block because Qt expects no QSqlDatabase copy to remain when
        // a connection is removed by name; without the braces db would still be alive at
        // closeDatabase.
        QSqlDatabase db = zebdb::openOrCreate(url, QStringLiteral("tst-adoib-create"));
        zebdb::exec(db, QStringLiteral("CREATE TABLE DATAS (K INTEGER, D TIMESTAMP)"));
    }
    closeDatabase(QStringLiteral("tst-adoib-create"));
    m_module = new TdtmDBGeral(QStringLiteral("tst-adoib"), this);
    m_module->Open(url);
}

// Runs while m_databases still exists, so the file is released before its folder is removed.
// Leaving this to the destructors would depend on their order.
void TestAdoIbQuery::cleanupTestCase()
{
    m_module->Close();
}

// Sets all three connection properties, so the tests need not know which of them a database kind
// uses. The name qryTeste matters: failuresLeaveTheQueryClosed compares messages that contain it.
TADOIBQuery *TestAdoIbQuery::newQuery(const QStringList &sql)
{
    auto *q = new TADOIBQuery(this, QStringLiteral("qryTeste"));
    q->SQL = sql;
    q->ADOConnection = &m_module->adcGeral;
    q->DataBase = &m_module->dtbGeral;
    q->Transaction = &m_module->ibtGeral;
    return q;
}

void TestAdoIbQuery::splitParams_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QString>("rest"); // the pieces joined with '?'

    QTest::newRow("plain") << "WHERE A = :P_A AND B = :P_B" << QStringList{"P_A", "P_B"}
                           << "WHERE A = ? AND B = ?";
    // A repeated name is listed once per occurrence, since ? placeholders are filled by position:
    // two marks need two entries.
    QTest::newRow("repeated") << "(:P = 'T') OR (:P IS NULL)" << QStringList{"P", "P"}
                              << "(? = 'T') OR (? IS NULL)";
    // Quoted text is copied unchanged. The doubled quote in it''s must not end the literal, or :Q
    // would be taken for a parameter.
    QTest::newRow("in quotes") << "':P' || 'it''s :Q' || \":R\"" << QStringList{}
                               << "':P' || 'it''s :Q' || \":R\"";
    QTest::newRow("comments") << "A -- :P\n/* :Q */ = :R" << QStringList{"R"}
                              << "A -- :P\n/* :Q */ = ?";
    // Four colons that start no parameter: a cast, a colon inside a literal, one followed by a
    // digit and one followed by a space.
    QTest::newRow("double colon and lone colon")
        << "A::TEXT, ': ', :1, B : C" << QStringList{} << "A::TEXT, ': ', :1, B : C";
    QTest::newRow("inside function")
        << "NVL(:P_CDFILIAL, CDFILIAL)" << QStringList{"P_CDFILIAL"} << "NVL(?, CDFILIAL)";
    // The name ends with the text, with no delimiter after it; digits and $ may follow its first
    // letter.
    QTest::newRow("at the end") << "= :X$1" << QStringList{"X$1"} << "= ?";
    // A quote that is never closed runs to the end of the text, so :P stays literal and the split
    // must still finish.
    QTest::newRow("unterminated quote") << "'abc :P" << QStringList{} << "'abc :P";
}

void TestAdoIbQuery::splitParams()
{
    QFETCH(QString, sql);
    const SqlParamSplit split = splitSqlParams(sql);
    QTEST(split.params, "params");
    // The pieces surround the parameters, so there is one more of them, even when the last is
    // empty: "= :X$1" gives "= " and "" around X$1.
    QCOMPARE(split.pieces.size(), split.params.size() + 1);
    QTEST(split.pieces.join(QLatin1Char('?')), "rest");
}

void TestAdoIbQuery::paramValues()
{
    TParam p(QStringLiteral("P_SGCIA"));
    QVERIFY(p.IsNull());
    QCOMPARE(p.DataType(), TFieldType::ftString);
    QCOMPARE(p.ParamType(), ptUnknown);
    QVERIFY(p.boundValue().isNull());

    // The screen sets an empty field's text: empty text, never null.
    p.SetAsVariant(QVariant(QString()));
    QVERIFY(!p.IsNull());
    QCOMPARE(p.AsString(), QString());
    QVERIFY(!p.boundValue().isNull());
    // Qt tells a null QString from an empty one, and a null one could still reach the driver as
    // SQL NULL. Checking the variant alone would miss that.
    QVERIFY(!p.boundValue().toString().isNull());

    p.SetAsVariant(QStringLiteral("TELSP"));
    QCOMPARE(p.AsString(), QStringLiteral("TELSP"));
    p.SetAsVariant(QVariant());
    QVERIFY(p.IsNull());
    p.SetAsVariant(42);
    QCOMPARE(p.AsString(), QStringLiteral("42"));
    // A variant holding nullptr is valid yet null, unlike the invalid QVariant() above; both must
    // clear the parameter.
    p.SetAsVariant(QVariant::fromValue(nullptr));
    QVERIFY(p.IsNull());
    p.SetAsString(QStringLiteral("X"));
    p.Clear();
    QVERIFY(p.IsNull());
    QCOMPARE(p.AsString(), QString());
}

// The line count tells texts apart where the fragment cannot: the company rows all contain ORDER
// BY CO.SGCIA, but the generic text has 9 lines and the Firebird one 8.
void TestAdoIbQuery::effectiveText_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("fragment");

    const struct
    {
        const char *tag;
        const char *query;
        DbKind kind;
        int lines;
        const char *fragment;
    } rows[] = {
        {"branch sqlite", "filial", DbKind::SQLite, 6, "NVL(:P_CDFILIAL, CDFILIAL)"},
        {"branch oracle", "filial", DbKind::Oracle, 6, "NVL(:P_CDFILIAL, CDFILIAL)"},
        {"branch mssql", "filial", DbKind::MSSQL, 4, "ISNULL(:P_CDFILIAL, CDFILIAL)"},
        {"branch firebird", "filial", DbKind::Firebird, 4, "PARAM(:P_CDFILIAL) P_CDFILIAL"},
        {"company sqlite", "cia", DbKind::SQLite, 8, "ORDER BY CO.SGCIA"},
        {"company firebird", "cia", DbKind::Firebird, 8, "ORDER BY CO.SGCIA"},
        // No SQL Server text: the generic one, with its blank last line.
        {"company mssql", "cia", DbKind::MSSQL, 9, "ORDER BY CO.SGCIA\n "},
        {"blank lines only", "blank", DbKind::Firebird, 1, "SELECT 1 FROM RDB$DATABASE"},
    };
    for (const auto &r : rows) {
        // The kind travels as an int, which QtTest can store without registering the enum, and is
        // turned back into DbKind by the test.
        QTest::newRow(r.tag) << QString::fromLatin1(r.query) << int(r.kind) << r.lines
                             << QString::fromLatin1(r.fragment);
    }
}

void TestAdoIbQuery::effectiveText()
{
    QFETCH(QString, query);
    QFETCH(int, kind);
    QFETCH(int, lines);
    QFETCH(QString, fragment);
    TADOIBQuery q;
    if (query == QLatin1String("filial")) {
        SetupQryFilial(&q, m_module);
    } else if (query == QLatin1String("cia")) {
        SetupQryCia(&q, m_module);
    } else {
        q.SQL = {QStringLiteral("SELECT 1 FROM RDB$DATABASE")};
        // Lines holding just spaces or nothing count as no text, so the Firebird kind falls back
        // to SQL and yields its single line.
        q.SQL_IB = {QStringLiteral("  "), QString()};
    }
    const QString text = q.effectiveSqlText(DbKind(kind));
    QCOMPARE(text.split(QLatin1Char('\n')).size(), lines);
    QVERIFY2(text.contains(fragment), qPrintable(text));
}

void TestAdoIbQuery::paramsFromEveryText()
{
    TADOIBQuery q;
    q.SQL = {QStringLiteral("SELECT :A FROM T")};
    q.SQL_IB = {QStringLiteral("SELECT :B, :a FROM T")};
    // Names are gathered from SQL first and then SQL_IB, compared without regard to case: :a adds
    // nothing to A, and the first spelling is kept.
    QCOMPARE(q.ParamNames(), (QStringList{"A", "B"}));
    q.ParamByName(QStringLiteral("b"))->SetAsString(QStringLiteral("kept"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, q.ParamByName(QStringLiteral("C")));
    // A changed text brings its parameters in and keeps the values already set.
    q.SQL_MSSQL = {QStringLiteral("SELECT :C")};
    QCOMPARE(q.ParamByName(QStringLiteral("B"))->AsString(), QStringLiteral("kept"));
    QVERIFY(q.ParamByName(QStringLiteral("C"))->IsNull());
}

// The text has four real placeholders, two of them for A, so the bound values are valor, valor,
// null and empty text in that order. B is never set and must arrive as null, while C was given
// empty text and must not.
void TestAdoIbQuery::everyOccurrenceBound()
{
    TADOIBQuery *q = newQuery({QStringLiteral("SELECT :A AS X, :A AS Y, ':A' AS Z, :B AS W,"),
                               QStringLiteral("       :C AS V")});
    q->ParamByName(QStringLiteral("A"))->SetAsVariant(QStringLiteral("valor"));
    q->ParamByName(QStringLiteral("C"))->SetAsVariant(QString());
    q->Open();
    const TDataSet *ds = q->Query();
    QCOMPARE(ds->RecordCount(), 1);
    QCOMPARE(ds->FieldByName(u"X")->AsString(), QStringLiteral("valor"));
    QCOMPARE(ds->FieldByName(u"Y")->AsString(), QStringLiteral("valor"));
    QCOMPARE(ds->FieldByName(u"Z")->AsString(), QStringLiteral(":A"));
    QVERIFY(ds->FieldByName(u"W")->IsNull());
    QVERIFY(!ds->FieldByName(u"V")->IsNull());
}

void TestAdoIbQuery::sqliteDateTimes_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QDateTime>("expected"); // invalid: the open fails

    const QDate d(2024, 3, 31);
    QTest::newRow("date") << "2024-03-31" << QDateTime(d, QTime(0, 0));
    QTest::newRow("date and time") << "2024-03-31 13:45:30" << QDateTime(d, QTime(13, 45, 30));
    QTest::newRow("as Qt writes it")
        << "2024-03-31T13:45:30.250" << QDateTime(d, QTime(13, 45, 30, 250));
    QTest::newRow("minutes only") << "2024-03-31 07:05" << QDateTime(d, QTime(7, 5));
    // The suffix is dropped without conversion: 23:00 stays 23:00 whatever the time zone of the
    // machine.
    QTest::newRow("zone ignored") << "2024-03-31T23:00:00Z" << QDateTime(d, QTime(23, 0));
    QTest::newRow("leap day") << "2024-02-29" << QDateTime(QDate(2024, 2, 29), QTime(0, 0));
    QTest::newRow("before 1899") << "1850-01-01" << QDateTime(QDate(1850, 1, 1), QTime(0, 0));
    // 2023 is no leap year, so the day is refused and not rolled over to 1 March.
    QTest::newRow("no such day") << "2023-02-29" << QDateTime();
    QTest::newRow("dd/mm/yyyy") << "31/03/2024" << QDateTime();
    QTest::newRow("not a date") << "ontem" << QDateTime();
}

void TestAdoIbQuery::sqliteDateTimes()
{
    QFETCH(QString, stored);
    QFETCH(QDateTime, expected);
    QSqlDatabase db = m_module->Database();
    // The rows of the data function share this table; without the delete, K = 1 would match the
    // texts of earlier rows too.
    zebdb::exec(db, QStringLiteral("DELETE FROM DATAS"));
    // SQLite does not check the text against the declared TIMESTAMP type, so even ontem is stored
    // as it is and the failure comes on reading.
    zebdb::exec(db, QStringLiteral("INSERT INTO DATAS (K, D) VALUES (1, ?)"), {stored});

    TADOIBQuery *q = newQuery({QStringLiteral("SELECT D FROM DATAS WHERE K = 1")});
    // Declared before the open, so the column is read through a date-time field. qryTesteD is the
    // field object's name, D the result column it takes its value from.
    q->Query()->AddField<TADOIBDateTimeField>(QStringLiteral("qryTesteD"), QStringLiteral("D"));
    if (!expected.isValid()) {
        try {
            q->Open();
            // QFAIL leaves the test function here, so an open that wrongly succeeds cannot reach
            // the checks below.
            QFAIL("a text that is no date was read as one");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.Message().startsWith(QStringLiteral("Data inválida no campo D")),
                     qPrintable(e.Message()));
        }
        QVERIFY(!q->Active());
        return;
    }
    q->Open();
    const TField *field = q->FieldObject(u"qryTesteD");
    QCOMPARE(DateTimeValue::toDateTime(field->AsDateTime()), expected);
    // The number itself is compared too, with room for rounding: counted in days, 1e-9 is about
    // 0.09 ms, well under the millisecond the texts can express.
    QVERIFY(std::fabs(field->AsDateTime() - DateTimeValue::fromDateTime(expected)) < 1e-9);
}

void TestAdoIbQuery::undeclaredFieldsFollowTheResult()
{
    TADOIBQuery *q = newQuery({QStringLiteral("SELECT 'abc' AS T, 2.5 AS N, NULL AS Z")});
    // A limit equal to the number of rows must lose none; the second query below has three rows
    // and a limit of two, so it is cut.
    q->ADOMaxRecords = 1;
    q->Open();
    const TDataSet *ds = q->Query();
    QCOMPARE(ds->Fields().size(), std::size_t(3));
    QCOMPARE(ds->FieldByName(u"T")->AsString(), QStringLiteral("abc"));
    QCOMPARE(ds->FieldByName(u"N")->AsFloat(), 2.5);
    QVERIFY(ds->FieldByName(u"Z")->IsNull());

    TADOIBQuery *limited = newQuery({QStringLiteral("SELECT 1 AS A UNION ALL SELECT 2 "
                                                    "UNION ALL SELECT 3")});
    limited->ADOMaxRecords = 2;
    limited->Open();
    QCOMPARE(limited->Query()->RecordCount(), 2);
}

void TestAdoIbQuery::beforeOpenAndReopen()
{
    TADOIBQuery *q = newQuery({QStringLiteral("SELECT :P AS V")});
    int runs = 0;
    // The handler runs before the parameters are bound, so the value it sets is used by the same
    // open. It captures runs by reference, which is sound because it is replaced before this
    // function ends.
    q->BeforeOpen = [&](TDataSet *dataSet) {
        // A failed check inside the lambda leaves the lambda alone: QtTest records the failure and
        // the open continues.
        QCOMPARE(dataSet, static_cast<TDataSet *>(q->Query()));
        QVERIFY(!q->Active());
        ++runs;
        q->ParamByName(QStringLiteral("P"))->SetAsVariant(QStringLiteral("run %1").arg(runs));
    };
    // A lookup button opens the data set it shows: that is the query's own open.
    q->Query()->Open();
    QCOMPARE(runs, 1);
    QCOMPARE(q->FieldByName(u"V")->AsString(), QStringLiteral("run 1"));
    q->Open(); // open already: nothing runs
    QCOMPARE(runs, 1);
    q->Close();
    QVERIFY(!q->Active());
    // SetActive(true) takes the same path as Open, so the handler counts a second run and its new
    // value, run 2, replaces the old one.
    q->SetActive(true);
    QCOMPARE(runs, 2);
    QCOMPARE(q->FieldByName(u"V")->AsString(), QStringLiteral("run 2"));

    // A failing before-open handler stops the open.
    q->Close();
    q->BeforeOpen = [](TDataSet *) {
        throw EAbort();
    };
    QVERIFY_THROWS_EXCEPTION(EAbort, q->Open());
    QVERIFY(!q->Active());
}

void TestAdoIbQuery::failuresLeaveTheQueryClosed()
{
    TADOIBQuery *q = newQuery({QStringLiteral("SELECT NADA FROM NAO_EXISTE")});
    try {
        q->Open();
        QFAIL("opened a missing table");
    } catch (const EDatabaseError &e) {
        // The message starts with a fixed sentence naming the query, followed by the driver's own
        // text; the next check finds the missing table's name in that second part.
        QVERIFY2(e.Message().startsWith(
                     QLatin1String("Erro ao consultar o banco de dados (qryTeste).\n")),
                 qPrintable(e.Message()));
        QVERIFY2(e.Message().contains(QLatin1String("NAO_EXISTE")), qPrintable(e.Message()));
    }
    QVERIFY(!q->Active());
    // IsEmpty can be asked of a closed query and answers true.
    QVERIFY(q->IsEmpty());

    TADOIBQuery *noText = newQuery({QStringLiteral(" ")});
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, noText->Open());

    TADOIBQuery *missingField = newQuery({QStringLiteral("SELECT 1 AS A")});
    // The statement itself is valid and runs; the open fails afterwards, when no result column
    // matches the declared field B. The query must then be closed again, not left half open.
    missingField->Query()->AddField<TADOIBStringField>(QStringLiteral("qryTesteB"),
                                                       QStringLiteral("B"), 4);
    try {
        missingField->Open();
        QFAIL("a declared field missing from the result was accepted");
    } catch (const EDatabaseError &e) {
        QCOMPARE(e.Message(), QStringLiteral("A consulta qryTeste não trouxe o campo B."));
    }
    QVERIFY(!missingField->Active());

    TADOIBQuery unconnected(nullptr, QStringLiteral("qrySemConexao"));
    unconnected.SQL = {QStringLiteral("SELECT 1")};
    TdtmDBGeral closedModule(QStringLiteral("tst-closed"));
    // Covers no connection at all and a connection whose module was never opened; both must give
    // the same message. The cast gives the two list entries one type, which a bare nullptr would
    // prevent.
    for (TdtmDBGeral *module : {static_cast<TdtmDBGeral *>(nullptr), &closedModule}) {
        unconnected.ADOConnection = module ? &module->adcGeral : nullptr;
        try {
            unconnected.Open();
            QFAIL("opened without a connection");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.Message(),
                     QStringLiteral("Não há conexão com o banco de dados para a "
                                    "consulta qrySemConexao."));
        }
        QVERIFY(!unconnected.Active());
    }
}

// Creates a QCoreApplication, which Qt needs to load its database drivers, but no GUI, so the
// tests run without a display.
QTEST_GUILESS_MAIN(TestAdoIbQuery)
#include "tst_adoibquery.moc"
