// zeb-db as a user runs it, on fresh SQLite files and Firebird databases, and the database
// objects the InterBase texts rely on.

#include "enginefixture.h"

#include "db/firebirdadmin.h"
#include "db/postgresadmin.h"
#include "db/schema.h"
#include "rotgeralbase/db/dbdialect.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run zebDb(const QStringList &args)
{
    QProcess p;
    p.start(qEnvironmentVariable("ZEB_DB_TOOL"), args);
    Run run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        run.err = QStringLiteral("zeb-db did not finish");
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

QStringList rows(QSqlDatabase db, const QString &sql)
{
    QStringList result;
    QSqlQuery q(db);
    if (!q.exec(sql))
        return {QStringLiteral("error: ") + q.lastError().text()};
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < q.record().count(); ++i)
            cells.append(q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
        result.append(cells.join(QLatin1Char('|')));
    }
    return result;
}

const DbKind kKinds[] = {DbKind::SQLite, DbKind::Firebird, DbKind::PostgreSQL};

} // namespace

class TestZebDb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void initTwiceWithDemo_data();
    void initTwiceWithDemo();
    void refusedInput_data();
    void refusedInput();
    void firebirdRoutines();
    void postgresRoutines();
    void sqliteKeepsLengthsAndTheLog();
    void sqliteIndexesThePeriod();
    void sqliteRebuildsAnOlderArchive();

private:
    // A fresh SQLite file that `init --demo` made; `init` is that command again.
    QString demoSqlite(const QString &label, QStringList *init);

    TestDatabases m_databases;
};

void TestZebDb::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("ZEB_DB_TOOL")).isExecutable(),
             "ZEB_DB_TOOL must name the zeb-db program");
}

void TestZebDb::initTwiceWithDemo_data()
{
    QTest::addColumn<int>("kind");
    for (DbKind kind : kKinds)
        QTest::newRow(DbDialect::of(kind).scheme.data()) << int(kind);
}

void TestZebDb::initTwiceWithDemo()
{
    QFETCH(int, kind);
    if (const QString why = skipReason(DbKind(kind)); !why.isEmpty())
        QSKIP(qPrintable(why));

    QString url = m_databases.freshUrl(DbKind(kind), QStringLiteral("zebdb"));
    if (DbKind(kind) == DbKind::Firebird) {
        // zeb-db must create a database that is not there yet: drop the fresh one first.
        DbUrl parsed;
        DbUrl::parse(url, &parsed, nullptr);
        QString password;
        QString error;
        QVERIFY2(readDbPassword(&password, &error), qPrintable(error));
        zebdb::dropFirebirdDatabase(parsed, password);
    } else if (DbKind(kind) == DbKind::PostgreSQL) {
        DbUrl parsed;
        DbUrl::parse(url, &parsed, nullptr);
        zebdb::dropPostgresDatabase(parsed);
    } else {
        QVERIFY(!QFileInfo::exists(url.mid(7)));
    }

    const QString counts
        = QStringLiteral("SELECT (SELECT COUNT(*) FROM FILIAL), (SELECT COUNT(*) FROM COMPANHIA), "
                         "(SELECT COUNT(*) FROM CIAFILI) FROM %1")
              .arg(DbKind(kind) == DbKind::Firebird ? QStringLiteral("RDB$DATABASE")
                                                    : QStringLiteral("(SELECT 1) UM"));
    QStringList first;
    for (int pass = 0; pass < 2; ++pass) {
        const Run run = zebDb(
            {QStringLiteral("init"), QStringLiteral("--database"), url, QStringLiteral("--demo")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.out.startsWith(QLatin1String("Banco de dados pronto: ")), qPrintable(run.out));

        const QString name = QStringLiteral("tst-zebdb-check");
        {
            QSqlDatabase db = openDatabase(url, name);
            const QStringList now = rows(db, counts);
            if (pass == 0) {
                first = now;
                QVERIFY2(!now.isEmpty() && !now.first().startsWith(QLatin1String("error")),
                         qPrintable(now.join(QLatin1Char('\n'))));
                // What the demonstration promises: closed and never-closed links, both
                // indicators, a fifty-character name, acronyms out of code order.
                QCOMPARE(rows(db,
                              QStringLiteral("SELECT COUNT(*) FROM CIAFILI "
                                             "WHERE DTULTFECH IS NULL"))
                                 .value(0)
                                 .toInt()
                             > 0,
                         true);
                QCOMPARE(rows(db,
                              QStringLiteral("SELECT DISTINCT IDPERCANAPUFUT FROM CIAFILI "
                                             "ORDER BY IDPERCANAPUFUT")),
                         (QStringList{"N", "S"}));
                QVERIFY(rows(db, QStringLiteral("SELECT MAX(CHAR_LENGTH(NMCIA)) FROM COMPANHIA"))
                                .value(0)
                                .toInt()
                            == 50
                        || rows(db, QStringLiteral("SELECT MAX(LENGTH(NMCIA)) FROM COMPANHIA"))
                                .value(0)
                                .toInt()
                            == 50);
                QVERIFY(rows(db, QStringLiteral("SELECT CDCIA FROM COMPANHIA ORDER BY CDCIA"))
                        != rows(db, QStringLiteral("SELECT CDCIA FROM COMPANHIA ORDER BY SGCIA")));
                QVERIFY(rows(db, QStringLiteral("SELECT CDFILIAL FROM FILIAL ORDER BY CDFILIAL"))
                            .contains(QLatin1String("0010")));
            } else {
                QCOMPARE(now, first); // a second run adds nothing
            }
        }
        closeDatabase(name);
    }
}

// What the SQL Server texts call, where PostgreSQL runs them.
void TestZebDb::postgresRoutines()
{
    if (const QString why = skipReason(DbKind::PostgreSQL); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString url = m_databases.freshUrl(DbKind::PostgreSQL, QStringLiteral("routines"));
    const QString name = QStringLiteral("tst-zebdb-routines");
    {
        QSqlDatabase db = openDatabase(url, name);
        zebdb::createSchema(db, DbKind::PostgreSQL);
        zebdb::createSchema(db, DbKind::PostgreSQL); // again: nothing fails, nothing doubles
        QCOMPARE(rows(db,
                      QStringLiteral("SELECT ISNULL(NULL, 'b'), ISNULL('a', 'b'), ISNULL('', 'b'),"
                                     " ISNULL(CAST(NULL AS VARCHAR), NULL)")),
                 QStringList{"b|a||<null>"});
        // Of the type the two share: a short column beside a longer text.
        zebdb::exec(db,
                    QStringLiteral("INSERT INTO FILIAL (CDFILIAL, NMFILIAL) VALUES ('0001',"
                                   " 'Matriz')"));
        QCOMPARE(rows(db, QStringLiteral("SELECT ISNULL(CDFILIAL, 'mais longo') FROM FILIAL")),
                 QStringList{"0001"});
    }
    closeDatabase(name);
}

void TestZebDb::refusedInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("password in the url")
        << QStringList{"init", "--database", "firebird://SYSDBA:s3nhaSecreta@127.0.0.1//x.fdb"} << 1
        << "A senha não pode constar da URL";
    QTest::newRow("no database") << QStringList{"init"} << 2 << "--database URL";
    QTest::newRow("unknown command")
        << QStringList{"apagar", "--database", "sqlite:x.db"} << 2 << "Uso: zeb-db init";
    QTest::newRow("restore without a number")
        << QStringList{"restore", "--database", "sqlite:x.db"} << 2 << "--cancellation N";
    QTest::newRow("restore of no number")
        << QStringList{"restore", "--database", "sqlite:x.db", "--cancellation", "1x"} << 2
        << "Número de cancelamento inválido: 1x";
    QTest::newRow("password in the url of a restore")
        << QStringList{"restore", "--database", "firebird://SYSDBA:s3nhaSecreta@127.0.0.1//x.fdb",
                       "--cancellation", "1"}
        << 1 << "A senha não pode constar da URL";
    QTest::newRow("missing folder")
        << QStringList{"init", "--database", "sqlite:/nao/existe/zeb.db"} << 1
        << "/nao/existe/zeb.db";
}

void TestZebDb::refusedInput()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Run run = zebDb(args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(!run.err.contains(QLatin1String("s3nhaSecreta")));
}

void TestZebDb::firebirdRoutines()
{
    if (const QString why = skipReason(DbKind::Firebird); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString url = m_databases.freshUrl(DbKind::Firebird, QStringLiteral("routines"));
    const QString name = QStringLiteral("tst-zebdb-routines");
    {
        QSqlDatabase db = openDatabase(url, name);
        zebdb::createSchema(db, DbKind::Firebird);
        zebdb::createSchema(db, DbKind::Firebird); // again: nothing fails, nothing doubles
        // PARAM gives exactly one row holding its input, null included.
        QCOMPARE(rows(db, QStringLiteral("SELECT PARAM FROM PARAM(NULL)")), QStringList{"<null>"});
        QCOMPARE(rows(db, QStringLiteral("SELECT PARAM FROM PARAM('0001')")), QStringList{"0001"});
        QCOMPARE(rows(db,
                      QStringLiteral("SELECT NVLSTR(NULL, 'b'), NVLSTR('a', 'b'), "
                                     "NVLSTR('', 'b'), NVLSTR(NULL, NULL) FROM RDB$DATABASE")),
                 QStringList{"b|a||<null>"});
    }
    closeDatabase(name);
}

// SQLite takes a text of any length whatever the declared type: on a database zeb-db made,
// every VARCHAR(n) column of every table refuses n + 1 characters and takes n (counted in
// characters, not bytes). The archive of cancelled invoices, which only receives copies of
// checked rows, is the one table without the checks. The file is in write-ahead log mode, which stays for every connection.
void TestZebDb::sqliteKeepsLengthsAndTheLog()
{
    const QString url = m_databases.freshUrl(DbKind::SQLite, QStringLiteral("lengths"));
    const Run run = zebDb(
        {QStringLiteral("init"), QStringLiteral("--database"), url, QStringLiteral("--demo")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QString name = QStringLiteral("tst-zebdb-lengths");
    {
        QSqlDatabase db = openDatabase(url, name);
        QCOMPARE(rows(db, QStringLiteral("PRAGMA journal_mode")), QStringList{"wal"});
        // A row in each table the demonstration leaves empty.
        zebdb::exec(db,
                    QStringLiteral("INSERT INTO CANCAPURAC VALUES (1, '2024-06-01 10:00:00',"
                                   " '127.0.0.1:1', '0001', 'C1', '0001', 'N', '2024-01-01',"
                                   " '2024-01-31', '', 'T', 1, 10)"));
        zebdb::exec(db,
                    QStringLiteral("INSERT INTO NOTAAPURCANC VALUES (1, '0001', '0000000999',"
                                   " 10, '2024-01-05', 'P', 'N', '0000000001', 'C1')"));
        zebdb::exec(db,
                    QStringLiteral("INSERT INTO RESTAPURAC VALUES (1, '2024-06-02', 'zeb@h',"
                                   " 1, 1, 10)"));
        int columns = 0;
        static const QRegularExpression varchar(QStringLiteral("^VARCHAR\\((\\d+)\\)$"));
        for (const QString &table : rows(db,
                                         QStringLiteral("SELECT name FROM sqlite_master"
                                                        " WHERE type = 'table'"))) {
            // The first row by its row number, or by its key in a table kept in its key's tree.
            QStringList keys;
            QSqlQuery info(db);
            QVERIFY(info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)));
            while (info.next()) {
                if (info.value(5).toInt() > 0)
                    keys.append(info.value(1).toString());
            }
            const bool withoutRowid
                = !rows(db,
                        QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = '%1'"
                                       " AND sql LIKE '%WITHOUT ROWID'")
                            .arg(table))
                       .isEmpty();
            const QString key = withoutRowid ? keys.join(u',') : QStringLiteral("rowid");
            const QString first
                = QStringLiteral("(%2) = (SELECT %2 FROM %1 ORDER BY %2 LIMIT 1)").arg(table, key);
            QVERIFY(info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)));
            while (info.next()) {
                const QString column = info.value(1).toString();
                const QRegularExpressionMatch match = varchar.match(info.value(2).toString());
                if (!match.hasMatch())
                    continue;
                ++columns;
                const int size = match.captured(1).toInt();
                const QString where = QStringLiteral("%1.%2").arg(table, column);
                const auto update = [&](const QString &value) {
                    QSqlQuery query(db);
                    query.prepare(
                        QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3").arg(table, column, first));
                    query.addBindValue(value);
                    if (!query.exec())
                        return query.lastError().databaseText();
                    return query.numRowsAffected() == 1 ? QString() : QStringLiteral("no row");
                };
                QVERIFY(db.transaction());
                const QString current
                    = rows(db,
                           QStringLiteral("SELECT %2 FROM %1 WHERE %3").arg(table, column, first))
                          .value(0);
                const QString tooLong = update(QString(size + 1, QChar(0xE7)));
                if (table == QLatin1String("NOTAAPURCANC")) {
                    QVERIFY2(tooLong.isEmpty(), qPrintable(where + u' ' + tooLong));
                } else {
                    QVERIFY2(tooLong.contains(QLatin1String("CHECK constraint failed")),
                             qPrintable(where + u' ' + tooLong));
                }
                // Its own value made as long as the column allows: no length check fails (a
                // key or a list of values may).
                const QString fits = current.size() < size
                    ? current + QString(size - current.size(), QChar(0xE7))
                    : current;
                const QString fitted = update(fits);
                QVERIFY2(fitted != QLatin1String("no row")
                             && !fitted.contains(QLatin1String("CHECK")),
                         qPrintable(where + u' ' + fitted));
                QVERIFY(db.rollback());
            }
        }
        QCOMPARE(columns, 36); // every VARCHAR column of the eight tables
    }
    closeDatabase(name);
}

QTEST_GUILESS_MAIN(TestZebDb)
#include "tst_zebdb.moc"

QString TestZebDb::demoSqlite(const QString &label, QStringList *init)
{
    const QString url = m_databases.freshUrl(DbKind::SQLite, label);
    *init = {QStringLiteral("init"), QStringLiteral("--database"), url, QStringLiteral("--demo")};
    const Run run = zebDb(*init);
    if (run.exitCode != 0) {
        qWarning("%s", qPrintable(run.err));
        return {};
    }
    return url;
}

// On SQLite the calculation's index holds the period as julianday() reads it. A database made
// with the index on the column keeps it and gains the new one; one holding a date SQLite cannot
// index ('now') keeps the old one alone, and init still succeeds, with a warning.
void TestZebDb::sqliteIndexesThePeriod()
{
    QStringList init;
    const QString url = demoSqlite(QStringLiteral("period"), &init);
    QVERIFY(!url.isEmpty());
    Run run;
    const QString name = QStringLiteral("tst-zebdb-period");
    const auto indexes = [&] {
        QSqlDatabase db = openDatabase(url, name);
        const QStringList names = rows(
            db,
            QStringLiteral(
                "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'NOTAAPURADA'"
                " AND sql IS NOT NULL ORDER BY name"));
        db.close();
        return names;
    };
    QCOMPARE(indexes(), (QStringList{"IX_NOTAAPURADA_CLIENTE", "IX_NOTAAPURADA_PERIODO"}));
    // The list in number order, as the server reads a long one: from the index alone.
    const auto listPlan = [&] {
        QSqlDatabase db = openDatabase(url, name);
        const QStringList plan = rows(
            db,
            QStringLiteral(
                "EXPLAIN QUERY PLAN SELECT CDFILIAL, NRLANCTONF, VRNOTAFISC,"
                " COALESCE(julianday(DTENTRSAID), DTENTRSAID), IDSTATUS, IDSTATUSNFE, NRAPURACFAT"
                " FROM NOTAAPURADA INDEXED BY IX_NOTAAPURADA_CLIENTE WHERE CDFILIAL = '0001'"
                " AND CDCLIENTE = 'C' AND julianday(DTENTRSAID) BETWEEN 2460000 AND 2460100"
                " AND NRAPURACFAT IN ('0000000001') ORDER BY NOTAAPURADA.NRLANCTONF"));
        db.close();
        return plan.join(u' ');
    };
    QVERIFY2(listPlan().contains(u"COVERING INDEX IX_NOTAAPURADA_CLIENTE"), qPrintable(listPlan()));

    const auto change = [&](const QString &sql) {
        QSqlDatabase db = openDatabase(url, name);
        zebdb::exec(db, sql);
        db.close();
    };
    // As an older init left it.
    change(QStringLiteral("DROP INDEX IX_NOTAAPURADA_PERIODO"));
    change(QStringLiteral("CREATE INDEX IX_NOTAAPURADA_APURAC ON NOTAAPURADA"
                          " (CDFILIAL, CDCLIENTE, NRAPURACFAT, DTENTRSAID)"));
    change(QStringLiteral("DROP INDEX IX_NOTAAPURADA_CLIENTE"));
    change(QStringLiteral("CREATE INDEX IX_NOTAAPURADA_CLIENTE ON NOTAAPURADA"
                          " (CDFILIAL, CDCLIENTE, NRLANCTONF, DTENTRSAID)"));
    QVERIFY(!listPlan().contains(u"COVERING"));
    run = zebDb(init);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(
        indexes(),
        (QStringList{"IX_NOTAAPURADA_APURAC", "IX_NOTAAPURADA_CLIENTE", "IX_NOTAAPURADA_PERIODO"}));
    QVERIFY2(listPlan().contains(u"COVERING INDEX IX_NOTAAPURADA_CLIENTE"), qPrintable(listPlan()));

    // A date the index refuses, written while it was not there.
    change(QStringLiteral("DROP INDEX IX_NOTAAPURADA_PERIODO"));
    change(QStringLiteral("UPDATE NOTAAPURADA SET DTENTRSAID = 'now' WHERE rowid ="
                          " (SELECT MIN(rowid) FROM NOTAAPURADA)"));
    run = zebDb(init);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QLatin1String("IX_NOTAAPURADA_PERIODO")), qPrintable(run.err));
    QCOMPARE(indexes(), (QStringList{"IX_NOTAAPURADA_APURAC", "IX_NOTAAPURADA_CLIENTE"}));
    QSqlDatabase::removeDatabase(name);
}

// An archive an older init made, with row numbers and an index by calculation, is copied at init
// into one kept in its key's tree: every row as it was, its keys kept, once only.
void TestZebDb::sqliteRebuildsAnOlderArchive()
{
    QStringList init;
    const QString url = demoSqlite(QStringLiteral("archive"), &init);
    QVERIFY(!url.isEmpty());
    Run run;
    const QString name = QStringLiteral("tst-zebdb-archive");
    const auto query = [&](const QString &sql) {
        QSqlDatabase db = openDatabase(url, name);
        const QStringList result = rows(db, sql);
        db.close();
        return result;
    };
    const QString form = QStringLiteral("SELECT sql LIKE '%WITHOUT ROWID' FROM sqlite_master"
                                        " WHERE name = 'NOTAAPURCANC'");
    QCOMPARE(query(form), QStringList{"1"});
    {
        QSqlDatabase db = openDatabase(url, name);
        zebdb::exec(db, QStringLiteral("DROP TABLE NOTAAPURCANC"));
        zebdb::exec(
            db,
            QStringLiteral(
                "CREATE TABLE NOTAAPURCANC ( NRCANCAPUR INTEGER NOT NULL, CDFILIAL VARCHAR(4) NOT "
                "NULL,"
                " NRLANCTONF VARCHAR(10) NOT NULL, VRNOTAFISC REAL, DTENTRSAID TEXT NOT NULL,"
                " IDSTATUS VARCHAR(1), IDSTATUSNFE VARCHAR(1), NRAPURACFAT VARCHAR(10) NOT NULL,"
                " CDCLIENTE VARCHAR(21) NOT NULL,"
                " CONSTRAINT PK_NOTAAPURCANC PRIMARY KEY (NRCANCAPUR, CDFILIAL, NRLANCTONF),"
                " CONSTRAINT FK_NOTAAPURCANC_CANCAPURAC FOREIGN KEY (NRCANCAPUR)"
                "  REFERENCES CANCAPURAC (NRCANCAPUR), CHECK (length(CDFILIAL) <= 4))"));
        zebdb::exec(db,
                    QStringLiteral("CREATE INDEX IX_NOTAAPURCANC_APURAC ON NOTAAPURCANC"
                                   " (NRCANCAPUR, CDFILIAL, CDCLIENTE, NRAPURACFAT)"));
        zebdb::exec(db,
                    QStringLiteral("INSERT INTO CANCAPURAC VALUES (7, '2024-06-01 10:00:00',"
                                   " '127.0.0.1:1', '0001', 'C1', '0001', 'N', '2024-01-01',"
                                   " '2024-01-31', '', 'T', 2, 30.5)"));
        zebdb::exec(db,
                    QStringLiteral("INSERT INTO NOTAAPURCANC VALUES (7, '0001', '0000000002',"
                                   " 20.5, '2024-01-06 00:00:00', NULL, 'N', '0000000001', 'C1'),"
                                   " (7, '0001', '0000000001', 10, '2024-01-05 00:00:00', 'P',"
                                   " NULL, '0000000001', 'C1')"));
        db.close();
    }
    const QString all = QStringLiteral(
        "SELECT NRCANCAPUR || '|' || CDFILIAL || '|' || NRLANCTONF || '|' || VRNOTAFISC || '|'"
        " || DTENTRSAID || '|' || IFNULL(IDSTATUS, '-') || '|' || IFNULL(IDSTATUSNFE, '-') || '|'"
        " || NRAPURACFAT || '|' || CDCLIENTE FROM NOTAAPURCANC ORDER BY NRLANCTONF");
    const QStringList before = query(all);
    QCOMPARE(before.size(), 2);
    QCOMPARE(query(form), QStringList{"0"});

    run = zebDb(init);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(query(form), QStringList{"1"});
    QCOMPARE(query(all), before);
    QCOMPARE(query(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'"
                                  " AND tbl_name = 'NOTAAPURCANC' AND sql IS NOT NULL")),
             QStringList{"0"});
    const QString schema
        = QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'NOTAAPURCANC'");
    const QStringList rebuilt = query(schema);
    QVERIFY2(!rebuilt.value(0).contains(u"CHECK"), qPrintable(rebuilt.join(u' ')));
    // Its key and the key to its cancellation hold as before.
    {
        QSqlDatabase db = openDatabase(url, name);
        QSqlQuery insert(db);
        QVERIFY(
            !insert.exec(QStringLiteral("INSERT INTO NOTAAPURCANC VALUES (7, '0001',"
                                        " '0000000001', 1, '2024-01-05', 'P', 'N', '1', 'C1')")));
        QVERIFY(
            !insert.exec(QStringLiteral("INSERT INTO NOTAAPURCANC VALUES (8, '0001',"
                                        " '0000000003', 1, '2024-01-05', 'P', 'N', '1', 'C1')")));
        db.close();
    }

    run = zebDb(init);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(query(schema), rebuilt);
    QCOMPARE(query(all), before);
    QSqlDatabase::removeDatabase(name);
}
