// The screen's branch and company queries on real databases: the same table of cases on a fresh
// SQLite file (Oracle texts), a fresh Firebird database (InterBase texts) and a fresh PostgreSQL
// database (SQL Server texts, or the generic one where that is empty).

#include "enginefixture.h"

#include "data/queries.h"
#include "db/schema.h"
#include "rotgeralbase/db/adoibquery.h"
#include "rotgeralbase/db/dbdialect.h"

#include <QtTest>

#include <map>
#include <memory>

namespace {

const QString kNull = QStringLiteral("<null>");

const QString kLongName = QStringLiteral("Cooperativa Agroindústria dos Produtores do Paraná");

// Rows are inserted out of order, so that only ORDER BY can give the order expected.
void fillFixture(QSqlDatabase &db, DbKind kind)
{
    const struct
    {
        const char *code, *name;
    } branches[] = {
        {"0010", "Filial Curitiba"},
        {"0001", "Matriz São Paulo"},
        {"0003", "Filial Sem Companhia"},
        {"0002", "Filial Campinas"},
    };
    for (const auto &b : branches) {
        zebdb::exec(db, QStringLiteral("INSERT INTO FILIAL (CDFILIAL, NMFILIAL) VALUES (?, ?)"),
                    {QString::fromUtf8(b.code), QString::fromUtf8(b.name)});
    }
    const struct
    {
        const char *code, *acronym, *name, *national, *client;
    } companies[] = {
        {"0001", "TELSP", "Telecomunicações de São Paulo S.A.", "N", "000000000000000010001"},
        {"0002", "AGUAS", "Águas do Interior Ltda.", "E", "000000000000000010002"},
        {"0003", "MVERD", "Mineração Vale Verde S.A.", "N", "000000000000000010003"},
        {"0004", "BRFIB", "Brasil Fibra Óptica Ltda.", "N", "000000000000000010004"},
        {"0005", "COOPA", "Cooperativa Agroindústria dos Produtores do Paraná", "N",
         "000000000000000010005"},
    };
    for (const auto &c : companies) {
        zebdb::exec(db,
                    QStringLiteral("INSERT INTO COMPANHIA (CDCIA, SGCIA, NMCIA, IDNACCIA, "
                                   "CDCLIENTE) VALUES (?, ?, ?, ?, ?)"),
                    {QString::fromUtf8(c.code), QString::fromUtf8(c.acronym),
                     QString::fromUtf8(c.name), QString::fromUtf8(c.national),
                     QString::fromUtf8(c.client)});
    }
    const struct
    {
        const char *branch, *company;
        QDateTime closing;
        const char *noFuture, *calcNext;
    } links[] = {
        {"0001", "0001", QDateTime(QDate(2024, 5, 31), QTime(0, 0)), "N", "S"},
        {"0001", "0002", QDateTime(QDate(2024, 4, 30), QTime(13, 45, 30)), "S", "N"},
        {"0001", "0003", QDateTime(QDate(2024, 5, 31), QTime(0, 0)), "S", "S"},
        {"0001", "0004", QDateTime(), "S", "N"}, // linked, never closed
        {"0002", "0005", QDateTime(QDate(2024, 3, 31), QTime(0, 0)), "N", "N"},
        {"0002", "0001", QDateTime(QDate(2024, 5, 31), QTime(0, 0)), "S", "S"},
        {"0010", "0002", QDateTime(QDate(2024, 2, 29), QTime(0, 0)), "N", "N"},
    };
    for (const auto &l : links) {
        const QVariant closing = l.closing.isValid() ? zebdb::dateTimeValue(kind, l.closing)
                                                     : QVariant(QMetaType::fromType<QString>());
        zebdb::exec(db,
                    QStringLiteral("INSERT INTO CIAFILI (CDFILIAL, CDCIA, DTULTFECH, "
                                   "IDPERCANAPUFUT, IDCALCPROXFAT) VALUES (?, ?, ?, ?, ?)"),
                    {QString::fromUtf8(l.branch), QString::fromUtf8(l.company), closing,
                     QString::fromUtf8(l.noFuture), QString::fromUtf8(l.calcNext)});
    }
}

void setParam(TADOIBQuery *q, const char *name, const QString &value)
{
    TParam *p = q->ParamByName(QString::fromLatin1(name));
    if (value == kNull)
        p->Clear();
    else
        p->SetAsVariant(value);
}

QStringList column(TADOIBQuery *q, QStringView field)
{
    QStringList values;
    TDataSet *ds = q->Query();
    const TField *f = ds->FieldByName(field);
    for (ds->First(); !ds->Eof(); ds->Next())
        values.append(f->AsString());
    ds->First();
    return values;
}

const DbKind kKinds[] = {DbKind::SQLite, DbKind::Firebird, DbKind::PostgreSQL};

QString tagOf(DbKind kind)
{
    return QString(DbDialect::of(kind).scheme);
}

} // namespace

class TestQueries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void branchQuery_data();
    void branchQuery();
    void companyQuery_data();
    void companyQuery();
    void companyFieldValues_data();
    void companyFieldValues();
    void openedWithoutParametersReadsEmpty_data();
    void openedWithoutParametersReadsEmpty();
    void lookupFields();
    void missingTables_data();
    void missingTables();

private:
    // Adds one row per database kind: "kind/tag".
    template<class RowFill>
    void rowsForEachKind(const char *tag, RowFill fill);
    TdtmDBGeral *moduleFor(int kind);

    TestDatabases m_databases;
    std::map<DbKind, std::unique_ptr<TdtmDBGeral>> m_modules; // with the fixture
    std::map<DbKind, std::unique_ptr<TdtmDBGeral>> m_bareModules; // with no tables
};

void TestQueries::initTestCase()
{
    for (DbKind kind : kKinds) {
        if (!skipReason(kind).isEmpty())
            continue;
        const QString url = m_databases.freshUrl(kind, QStringLiteral("queries"));
        const QString bareUrl = m_databases.freshUrl(kind, QStringLiteral("queries-bare"));
        const QString setup = QStringLiteral("tst-queries-setup");
        {
            QSqlDatabase db = zebdb::openOrCreate(url, setup);
            zebdb::createSchema(db, kind);
            fillFixture(db, kind);
        }
        closeDatabase(setup);
        {
            QSqlDatabase db = zebdb::openOrCreate(bareUrl, setup);
        }
        closeDatabase(setup);
        auto module = std::make_unique<TdtmDBGeral>(QStringLiteral("tst-queries-") + tagOf(kind));
        module->Open(url);
        m_modules[kind] = std::move(module);
        auto bare = std::make_unique<TdtmDBGeral>(QStringLiteral("tst-bare-") + tagOf(kind));
        bare->Open(bareUrl);
        m_bareModules[kind] = std::move(bare);
    }
}

void TestQueries::cleanupTestCase()
{
    // Before the databases are dropped.
    m_modules.clear();
    m_bareModules.clear();
}

template<class RowFill>
void TestQueries::rowsForEachKind(const char *tag, RowFill fill)
{
    for (DbKind kind : kKinds) {
        QTestData &row
            = QTest::newRow(qPrintable(tagOf(kind) + QLatin1Char('/') + QString::fromUtf8(tag)));
        row << int(kind);
        fill(row);
    }
}

TdtmDBGeral *TestQueries::moduleFor(int kind)
{
    const auto it = m_modules.find(DbKind(kind));
    return it == m_modules.end() ? nullptr : it->second.get();
}

#define SKIP_WITHOUT(kind) \
    do { \
        if (const QString why = skipReason(DbKind(kind)); !why.isEmpty()) \
            QSKIP(qPrintable(why)); \
    } while (false)

void TestQueries::branchQuery_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("expected");

    const QStringList all{"0001", "0002", "0003", "0010"};
    const struct
    {
        const char *tag;
        QString code;
        QStringList expected;
    } cases[] = {
        {"null lists every branch in code order", kNull, all},
        {"a code finds its branch", QStringLiteral("0002"), {"0002"}},
        {"a branch without companies", QStringLiteral("0003"), {"0003"}},
        {"unknown code", QStringLiteral("0099"), {}},
        {"empty text is no code", QString(), {}},
        {"longer code finds nothing", QStringLiteral("00010"), {}},
        {"sql in the value", QStringLiteral("0001' OR '1'='1"), {}},
        {"comment in the value", QStringLiteral("0001' --"), {}},
    };
    for (const auto &c : cases)
        rowsForEachKind(c.tag, [&](QTestData &row) { row << c.code << c.expected; });
}

void TestQueries::branchQuery()
{
    QFETCH(int, kind);
    QFETCH(QString, code);
    QFETCH(QStringList, expected);
    SKIP_WITHOUT(kind);

    TADOIBQuery qryFilial(nullptr, QStringLiteral("qryFilial"));
    SetupQryFilial(&qryFilial, moduleFor(kind));
    setParam(&qryFilial, "P_CDFILIAL", code);
    qryFilial.Open();
    QVERIFY(qryFilial.Active());
    QCOMPARE(column(&qryFilial, u"CDFILIAL"), expected);
    QCOMPARE(qryFilial.IsEmpty(), expected.isEmpty());
    if (expected.contains(QLatin1String("0001"))) {
        QCOMPARE(qryFilial.FieldObject(u"qryFilialNMFILIAL")->AsString(),
                 QStringLiteral("Matriz São Paulo"));
    }
}

void TestQueries::companyQuery_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("acronym");
    QTest::addColumn<QString>("all");
    QTest::addColumn<QStringList>("expected");

    const struct
    {
        const char *tag;
        QString branch, acronym, all;
        QStringList expected;
    } cases[] = {
        // BRFIB is linked to 0001 without a closing date; acronyms sort unlike their codes.
        {"T lists the closed companies by acronym", "0001", "", "T", {"AGUAS", "MVERD", "TELSP"}},
        {"T ignores the acronym", "0001", "TELSP", "T", {"AGUAS", "MVERD", "TELSP"}},
        {"another branch", "0002", "", "T", {"COOPA", "TELSP"}},
        {"branch without companies", "0003", "", "T", {}},
        {"N finds the acronym", "0001", "TELSP", "N", {"TELSP"}},
        {"N without closing date", "0001", "BRFIB", "N", {}},
        {"N company of another branch", "0001", "COOPA", "N", {}},
        {"N compares as sent", "0001", "telsp", "N", {}},
        {"N longer acronym finds nothing", "0001", "AGUASX", "N", {}},
        {"longer all flag is no T", "0001", "", "TX", {}},
        {"longer branch finds nothing", "00010", "", "T", {}},
        {"empty branch", "", "", "T", {}},
        {"null acronym and flag", "0001", kNull, kNull, {}},
        {"null branch", kNull, "", "T", {}},
        {"sql in the acronym", "0001", "X' OR '1'='1", "N", {}},
        {"sql in the branch", "0001' OR '1'='1", "", "T", {}},
    };
    for (const auto &c : cases) {
        rowsForEachKind(
            c.tag, [&](QTestData &row) { row << c.branch << c.acronym << c.all << c.expected; });
    }
}

void TestQueries::companyQuery()
{
    QFETCH(int, kind);
    QFETCH(QString, branch);
    QFETCH(QString, acronym);
    QFETCH(QString, all);
    QFETCH(QStringList, expected);
    SKIP_WITHOUT(kind);

    TADOIBQuery qryCia(nullptr, QStringLiteral("qryCia"));
    SetupQryCia(&qryCia, moduleFor(kind));
    // As the screen's before-open handler: the branch is set at every open.
    qryCia.BeforeOpen = [&](TDataSet *) {
        setParam(&qryCia, "P_CDFILIAL", branch);
    };
    setParam(&qryCia, "P_SGCIA", acronym);
    setParam(&qryCia, "P_TODOS", all);
    qryCia.Open();
    QCOMPARE(column(&qryCia, u"SGCIA"), expected);
    QCOMPARE(qryCia.IsEmpty(), expected.isEmpty());
}

void TestQueries::companyFieldValues_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("acronym");
    QTest::addColumn<QStringList>("values"); // CDCIA NMCIA IDNACCIA CDCLIENTE IDPER.. IDCALC..
    QTest::addColumn<QDateTime>("closing");

    rowsForEachKind("closing with time of day", [](QTestData &row) {
        row << "0001"
            << "AGUAS"
            << QStringList{"0002", "Águas do Interior Ltda.", "E", "000000000000000010002", "S",
                           "N"}
            << QDateTime(QDate(2024, 4, 30), QTime(13, 45, 30));
    });
    rowsForEachKind("fifty-character name", [](QTestData &row) {
        row << "0002"
            << "COOPA" << QStringList{"0005", kLongName, "N", "000000000000000010005", "N", "N"}
            << QDateTime(QDate(2024, 3, 31), QTime(0, 0));
    });
}

void TestQueries::companyFieldValues()
{
    QFETCH(int, kind);
    QFETCH(QString, branch);
    QFETCH(QString, acronym);
    QFETCH(QStringList, values);
    QFETCH(QDateTime, closing);
    SKIP_WITHOUT(kind);
    QCOMPARE(kLongName.size(), 50);

    TADOIBQuery qryCia(nullptr, QStringLiteral("qryCia"));
    SetupQryCia(&qryCia, moduleFor(kind));
    setParam(&qryCia, "P_CDFILIAL", branch);
    setParam(&qryCia, "P_SGCIA", acronym);
    setParam(&qryCia, "P_TODOS", QStringLiteral("N"));
    qryCia.Open();
    QCOMPARE(qryCia.Query()->RecordCount(), 1);
    const char *const names[] = {"qryCiaCDCIA",     "qryCiaNMCIA",          "qryCiaIDNACCIA",
                                 "qryCiaCDCLIENTE", "qryCiaIDPERCANAPUFUT", "qryCiaIDCALCPROXFAT"};
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(qryCia.FieldObject(QString::fromLatin1(names[i]))->AsString(), values.at(i));
    }
    QCOMPARE(qryCia.FieldObject(u"qryCiaSGCIA")->AsString(), acronym);
    const TField *dtUltFech = qryCia.FieldObject(u"qryCiaDTULTFECH");
    QCOMPARE(dtUltFech->DataType(), TFieldType::ftDateTime);
    QCOMPARE(DateTimeValue::toDateTime(dtUltFech->AsDateTime()), closing);
}

void TestQueries::openedWithoutParametersReadsEmpty_data()
{
    QTest::addColumn<int>("kind");
    rowsForEachKind("start-up open", [](QTestData &) {});
}

void TestQueries::openedWithoutParametersReadsEmpty()
{
    QFETCH(int, kind);
    SKIP_WITHOUT(kind);
    // The screen's start-up: only the branch set, by the before-open handler.
    TADOIBQuery qryCia(nullptr, QStringLiteral("qryCia"));
    SetupQryCia(&qryCia, moduleFor(kind));
    qryCia.BeforeOpen = [&](TDataSet *) {
        qryCia.ParamByName(QStringLiteral("P_CDFILIAL"))->SetAsVariant(QStringLiteral("0001"));
    };
    qryCia.Open();
    QVERIFY(qryCia.Active());
    QVERIFY(qryCia.IsEmpty());
    for (const auto &field : qryCia.Query()->Fields()) {
        QVERIFY2(field->AsString().isEmpty(), qPrintable(field->Name()));
        QVERIFY(field->IsNull());
    }
}

void TestQueries::lookupFields()
{
    // What the lookup lists show: the visible fields, under their labels and widths.
    struct Shown
    {
        QString column, label;
        int width;
        bool required;
    };
    auto shown = [](TADOIBQuery &q) {
        QList<Shown> list;
        for (const auto &f : q.Query()->Fields()) {
            if (f->Visible())
                list.append({f->FieldName(), f->DisplayLabel(), f->DisplayWidth(), f->Required()});
        }
        return list;
    };
    TADOIBQuery qryFilial(nullptr, QStringLiteral("qryFilial"));
    SetupQryFilial(&qryFilial, moduleFor(int(DbKind::SQLite)));
    SetupQryFilial(&qryFilial, moduleFor(int(DbKind::SQLite))); // no doubled fields
    const QList<Shown> branches = shown(qryFilial);
    QCOMPARE(qryFilial.Query()->Fields().size(), std::size_t(2));
    QCOMPARE(branches.size(), 2);
    QCOMPARE(branches[0].label, QStringLiteral("Código"));
    QCOMPARE(branches[0].width, 10);
    QVERIFY(branches[0].required);
    QCOMPARE(branches[1].label, QStringLiteral("Nome"));
    QCOMPARE(branches[1].width, 30);

    TADOIBQuery qryCia(nullptr, QStringLiteral("qryCia"));
    SetupQryCia(&qryCia, moduleFor(int(DbKind::SQLite)));
    const QList<Shown> companies = shown(qryCia);
    QCOMPARE(companies.size(), 2);
    QCOMPARE(companies[0].column, QStringLiteral("SGCIA"));
    QCOMPARE(companies[0].label, QStringLiteral("Sigla"));
    QCOMPARE(companies[0].width, 7);
    QCOMPARE(companies[1].column, QStringLiteral("NMCIA"));
    QCOMPARE(companies[1].label, QStringLiteral("Nome"));
    // Hidden fields keep the column name as their label; CDCIA is the one required.
    QCOMPARE(qryCia.FieldObject(u"qryCiaDTULTFECH")->DisplayLabel(), QStringLiteral("DTULTFECH"));
    QVERIFY(qryCia.FieldObject(u"qryCiaCDCIA")->Required());
    QCOMPARE(qryCia.DataSource, QStringLiteral("dtsCia"));
    QCOMPARE(qryCia.ADOLockType, ltReadOnly);
    QCOMPARE(qryFilial.DataSource, QStringLiteral("dtsFilial"));
}

void TestQueries::missingTables_data()
{
    QTest::addColumn<int>("kind");
    rowsForEachKind("branch query on a database without tables", [](QTestData &) {});
}

void TestQueries::missingTables()
{
    QFETCH(int, kind);
    SKIP_WITHOUT(kind);
    TADOIBQuery qryFilial(nullptr, QStringLiteral("qryFilial"));
    SetupQryFilial(&qryFilial, m_bareModules.at(DbKind(kind)).get());
    qryFilial.ParamByName(QStringLiteral("P_CDFILIAL"))->Clear();
    try {
        qryFilial.Open();
        QFAIL("the query opened on a database without its tables");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.Message().startsWith(
                     QLatin1String("Erro ao consultar o banco de dados (qryFilial).\n")),
                 qPrintable(e.Message()));
        QVERIFY2(e.Message().contains(QLatin1String("FILIAL"), Qt::CaseInsensitive)
                     || e.Message().contains(QLatin1String("PARAM")),
                 qPrintable(e.Message()));
    }
    QVERIFY(!qryFilial.Active());
}

QTEST_GUILESS_MAIN(TestQueries)
#include "tst_queries.moc"
