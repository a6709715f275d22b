#include "db/schema_server.h"

#include "db/lengthchecks.h"
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/db/dbdialect.h"

#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace zebdb {

namespace {

void requireSupported(DbKind kind)
{
    if (!DbDialect::of(kind).served)
        throw EDatabaseError(QStringLiteral("As tabelas do servidor de aplicação existem só para "
                                            "SQLite, Firebird e PostgreSQL."));
}

void run(QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query(db);
    // A statement without values is sent as it is: PostgreSQL prepares no CREATE.
    if (values.isEmpty()) {
        if (!query.exec(sql))
            throw EDatabaseError(QStringLiteral("Erro ao executar \"%1\": %2")
                                     .arg(sql.left(60), query.lastError().text()));
        return;
    }
    if (!query.prepare(sql))
        throw EDatabaseError(QStringLiteral("Erro ao preparar \"%1\": %2")
                                 .arg(sql.left(60), query.lastError().text()));
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw EDatabaseError(QStringLiteral("Erro ao executar \"%1\": %2")
                                 .arg(sql.left(60), query.lastError().text()));
}

bool exists(QSqlDatabase &db, DbKind kind, const char *what, const QString &name)
{
    const DbDialect &dialect = DbDialect::of(kind);
    const char *sql = qstrcmp(what, "table") == 0 ? dialect.tableExists
        : qstrcmp(what, "index") == 0             ? dialect.indexExists
                                                  : dialect.sequenceExists;
    if (!sql)
        return false;
    QSqlQuery query(db);
    query.prepare(QString::fromLatin1(sql));
    query.addBindValue(name);
    if (!query.exec())
        throw EDatabaseError(QStringLiteral("Erro ao consultar o catálogo do banco: %1")
                                 .arg(query.lastError().text()));
    return query.next();
}

bool has(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw EDatabaseError(QStringLiteral("Erro ao consultar \"%1\": %2")
                                 .arg(sql.left(60), query.lastError().text()));
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw EDatabaseError(QStringLiteral("Erro ao consultar \"%1\": %2")
                                 .arg(sql.left(60), query.lastError().text()));
    return query.next();
}

QString typed(const char *ddl, DbKind kind)
{
    const DbDialect &dialect = DbDialect::of(kind);
    QString text = QString::fromLatin1(ddl);
    text.replace(QLatin1String("%DATE%"), QLatin1String(dialect.dateType));
    text.replace(QLatin1String("%REAL%"), QLatin1String(dialect.realType));
    return text;
}

QString withTypes(const char *ddl, DbKind kind)
{
    const QString text = typed(ddl, kind);
    return kind == DbKind::SQLite ? withLengthChecks(text) : text;
}

struct Table
{
    const char *name;
    const char *ddl;
};

const Table kTables[] = {
    {"CTRLAPURFAT",
     "CREATE TABLE CTRLAPURFAT ("
     " NRAPURACFAT VARCHAR(10) NOT NULL,"
     " CDFILIAL VARCHAR(4) NOT NULL,"
     " DTINIAPURAC %DATE% NOT NULL,"
     " DTFIMAPURAC %DATE% NOT NULL,"
     " CDCLIENTE VARCHAR(21) NOT NULL,"
     " CDFILIAPUR VARCHAR(4),"
     " IDSITUACAO VARCHAR(1) DEFAULT 'A' NOT NULL,"
     " CONSTRAINT PK_CTRLAPURFAT PRIMARY KEY (CDFILIAL, CDCLIENTE, NRAPURACFAT),"
     " CONSTRAINT CK_CTRLAPURFAT_SITUACAO CHECK (IDSITUACAO IN ('A', 'C')))"},
    {"NOTAAPURADA",
     "CREATE TABLE NOTAAPURADA ("
     " CDFILIAL VARCHAR(4) NOT NULL,"
     " NRLANCTONF VARCHAR(10) NOT NULL,"
     " VRNOTAFISC %REAL%,"
     " DTENTRSAID %DATE% NOT NULL,"
     " IDSTATUS VARCHAR(1),"
     " IDSTATUSNFE VARCHAR(1),"
     " NRAPURACFAT VARCHAR(10) NOT NULL,"
     " CDCLIENTE VARCHAR(21) NOT NULL,"
     " CONSTRAINT PK_NOTAAPURADA PRIMARY KEY (CDFILIAL, NRLANCTONF),"
     " CONSTRAINT FK_NOTAAPURADA_CTRLAPURFAT FOREIGN KEY (CDFILIAL, CDCLIENTE, NRAPURACFAT)"
     "  REFERENCES CTRLAPURFAT (CDFILIAL, CDCLIENTE, NRAPURACFAT))"},
    {"CANCAPURAC",
     "CREATE TABLE CANCAPURAC ("
     " NRCANCAPUR INTEGER NOT NULL,"
     " DTCANCAPUR %DATE% NOT NULL,"
     " NMORIGEM VARCHAR(80) NOT NULL,"
     " CDFILIAL VARCHAR(4) NOT NULL,"
     " CDCLIENTE VARCHAR(21) NOT NULL,"
     " CDCIA VARCHAR(4) NOT NULL,"
     " IDNACCIA VARCHAR(1) NOT NULL,"
     " DTINIAPURAC %DATE% NOT NULL,"
     " DTFIMAPURAC %DATE% NOT NULL,"
     " NRAPURACFAT VARCHAR(10) NOT NULL,"
     " IDTODOS VARCHAR(1) NOT NULL,"
     " QTNOTAS INTEGER NOT NULL,"
     " VRTOTALNOTAS %REAL%,"
     " CONSTRAINT PK_CANCAPURAC PRIMARY KEY (NRCANCAPUR))"},
    {"NOTAAPURCANC",
     "CREATE TABLE NOTAAPURCANC ("
     " NRCANCAPUR INTEGER NOT NULL,"
     " CDFILIAL VARCHAR(4) NOT NULL,"
     " NRLANCTONF VARCHAR(10) NOT NULL,"
     " VRNOTAFISC %REAL%,"
     " DTENTRSAID %DATE% NOT NULL,"
     " IDSTATUS VARCHAR(1),"
     " IDSTATUSNFE VARCHAR(1),"
     " NRAPURACFAT VARCHAR(10) NOT NULL,"
     " CDCLIENTE VARCHAR(21) NOT NULL,"
     " CONSTRAINT PK_NOTAAPURCANC PRIMARY KEY (NRCANCAPUR, CDFILIAL, NRLANCTONF),"
     " CONSTRAINT FK_NOTAAPURCANC_CANCAPURAC FOREIGN KEY (NRCANCAPUR)"
     "  REFERENCES CANCAPURAC (NRCANCAPUR))"},
    // Kept apart from CANCAPURAC, whose numbers the server assigns (MAX + 1 on SQLite), and
    // without a key to it, so that nothing the server or its tests do there is constrained.
    // One restore per cancellation at most.
    {"RESTAPURAC",
     "CREATE TABLE RESTAPURAC ("
     " NRRESTAPUR INTEGER NOT NULL,"
     " DTRESTAPUR %DATE% NOT NULL,"
     " NMORIGEM VARCHAR(80) NOT NULL,"
     " NRCANCAPUR INTEGER NOT NULL,"
     " QTNOTAS INTEGER NOT NULL,"
     " VRTOTALNOTAS %REAL%,"
     " CONSTRAINT PK_RESTAPURAC PRIMARY KEY (NRRESTAPUR),"
     " CONSTRAINT UK_RESTAPURAC_CANCAPUR UNIQUE (NRCANCAPUR))"},
};

const char kRestoreTable[] = "RESTAPURAC";

// The invoices of each cancellation, copied before they are deleted. On SQLite the rows live in
// the key's own tree: a cancellation writes one tree per invoice where a table with row numbers
// writes two. Nor are the lengths checked again: the rows are copies of invoices that passed
// those checks, and only the cancellation writes them.
const char kArchiveTable[] = "NOTAAPURCANC";

const Table kIndexes[] = {
    // The invoices of a branch and client in number order, the period checked in the index
    // itself: the list needs no sort and reads only the rows it returns.
    {"IX_NOTAAPURADA_CLIENTE",
     "CREATE INDEX IX_NOTAAPURADA_CLIENTE ON NOTAAPURADA"
     " (CDFILIAL, CDCLIENTE, NRLANCTONF, DTENTRSAID)"},
};

// On SQLite the client's index holds every column the list reads too: the list of a big
// calculation is then read from the index alone, in number order, without a lookup of each row
// in the table. An older database's index on the four columns is made again so at init.
const Table kListIndex = {"IX_NOTAAPURADA_CLIENTE",
                          "CREATE INDEX IX_NOTAAPURADA_CLIENTE ON NOTAAPURADA"
                          " (CDFILIAL, CDCLIENTE, NRLANCTONF, DTENTRSAID, NRAPURACFAT, VRNOTAFISC,"
                          " IDSTATUS, IDSTATUSNFE)"};

// One calculation's invoices within a period, and whether a calculation has any left.
const Table kCalculationIndex = {"IX_NOTAAPURADA_APURAC",
                                 "CREATE INDEX IX_NOTAAPURADA_APURAC ON NOTAAPURADA"
                                 " (CDFILIAL, CDCLIENTE, NRAPURACFAT, DTENTRSAID)"};

// SQLite keeps dates as text in whatever ISO form was written, so the period is read through
// julianday(), which an index on the column cannot serve: on SQLite the calculation's index
// holds that value instead. The invoices of some calculations within a period are then found
// without reading the client's others, so a short list stays short beside a big calculation of
// another month; and a cancellation keeps one index fewer up to date. A database made with the
// index on the column keeps it and gets this one too.
const Table kPeriodIndex = {"IX_NOTAAPURADA_PERIODO",
                            "CREATE INDEX IX_NOTAAPURADA_PERIODO ON NOTAAPURADA"
                            " (CDFILIAL, CDCLIENTE, NRAPURACFAT, julianday(DTENTRSAID))"};

QVariant dateValue(DbKind kind, QDate date)
{
    return DbDialect::of(kind).dateTimeValue(QDateTime(date, QTime(0, 0)));
}

struct DemoCalculation
{
    const char *branch;
    const char *client;
    const char *number;
    QDate start;
    QDate end;
    char situation;
};

struct DemoInvoice
{
    const char *branch;
    const char *number;
    double total;
    QDate date;
    const char *status; // nullptr for null
    const char *nfeStatus; // nullptr for null
    const char *calculation;
    const char *client;
};

} // namespace

QString tableDdl(const Table &table, DbKind kind)
{
    if (kind != DbKind::SQLite || qstrcmp(table.name, kArchiveTable) != 0)
        return withTypes(table.ddl, kind);
    return typed(table.ddl, kind) + QLatin1String(" WITHOUT ROWID");
}

// An archive made before it lived in its key's tree is copied into one that does, in one
// transaction; its index by calculation goes with the old table.
void rebuildArchive(QSqlDatabase &db, const Table &table)
{
    const QString name = QLatin1String(table.name);
    const QString fresh = name + QLatin1String("_NOVA");
    WriteTransaction transaction(db, DbKind::SQLite, QDeadlineTimer::Forever,
                                 kServerTransactionWords);
    run(db,
        tableDdl(table, DbKind::SQLite)
            .replace(QStringLiteral("CREATE TABLE %1 (").arg(name),
                     QStringLiteral("CREATE TABLE %1 (").arg(fresh)));
    run(db,
        QStringLiteral("INSERT INTO %1 (NRCANCAPUR, %3) SELECT NRCANCAPUR, %3 FROM %2")
            .arg(fresh, name, QLatin1String(kInvoiceColumns)));
    run(db, QStringLiteral("DROP TABLE %1").arg(name));
    run(db, QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(fresh, name));
    transaction.commit();
}

void createServerSchema(QSqlDatabase &db, DbKind kind)
{
    requireSupported(kind);
    for (const Table &table : kTables) {
        if (!exists(db, kind, "table", QLatin1String(table.name))) {
            run(db, tableDdl(table, kind));
        } else if (kind == DbKind::SQLite && qstrcmp(table.name, kArchiveTable) == 0
                   && !has(db,
                           QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table'"
                                          " AND name = ? AND sql LIKE '%WITHOUT ROWID'"),
                           {QLatin1String(table.name)})) {
            rebuildArchive(db, table);
        }
    }
    for (const Table &table : kIndexes) {
        const Table &index = kind == DbKind::SQLite && qstrcmp(table.name, kListIndex.name) == 0
            ? kListIndex
            : table;
        if (!exists(db, kind, "index", QLatin1String(index.name))) {
            run(db, QString::fromLatin1(index.ddl));
        } else if (&index == &kListIndex
                   && !has(db,
                           QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index'"
                                          " AND name = ? AND sql = ?"),
                           {QLatin1String(index.name), QLatin1String(index.ddl)})) {
            run(db, QStringLiteral("DROP INDEX %1").arg(QLatin1String(index.name)));
            run(db, QString::fromLatin1(index.ddl));
        }
    }
    bool periodIndexed = false;
    if (kind == DbKind::SQLite) {
        periodIndexed = exists(db, kind, "index", QLatin1String(kPeriodIndex.name));
        // Not made on a database that holds a date SQLite reads as the moment it is read
        // ('now'), which it cannot index: the index on the column serves in its place.
        if (!periodIndexed) {
            try {
                run(db, QString::fromLatin1(kPeriodIndex.ddl));
                periodIndexed = true;
            } catch (const EDatabaseError &e) {
                qWarning("%s",
                         qPrintable(QStringLiteral("índice %1 não criado: %2")
                                        .arg(QLatin1String(kPeriodIndex.name), e.Message())));
            }
        }
    }
    if (!periodIndexed && !exists(db, kind, "index", QLatin1String(kCalculationIndex.name)))
        run(db, QString::fromLatin1(kCalculationIndex.ddl));
    // The server's cancellation numbers, where they come from a sequence.
    if (DbDialect::of(kind).numbersBySequence
        && !exists(db, kind, "sequence", QStringLiteral("GEN_CANCAPURAC")))
        run(db, QStringLiteral("CREATE SEQUENCE GEN_CANCAPURAC"));
}

bool hasServerTable(QSqlDatabase &db, DbKind kind, const QString &table)
{
    requireSupported(kind);
    return exists(db, kind, "table", table.toUpper());
}

void createRestoreTable(QSqlDatabase &db, DbKind kind)
{
    requireSupported(kind);
    for (const Table &table : kTables) {
        if (qstrcmp(table.name, kRestoreTable) != 0)
            continue;
        QString ddl = withTypes(table.ddl, kind);
        if (kind != DbKind::Firebird) {
            // Two restores at once on a database made before the table: neither fails. Made in
            // the restore's own transaction, it is undone with a refused restore.
            ddl.replace(QLatin1String("CREATE TABLE "),
                        QLatin1String("CREATE TABLE IF NOT EXISTS "));
            run(db, ddl);
            return;
        }
        if (exists(db, kind, "table", QLatin1String(table.name)))
            return;
        try {
            run(db, ddl);
        } catch (const EDatabaseError &) {
            if (!exists(db, kind, "table", QLatin1String(table.name)))
                throw; // not another tool that made it meanwhile
        }
        return;
    }
}

void fillServerDemo(QSqlDatabase &db, DbKind kind)
{
    requireSupported(kind);
    // Branches and clients of the reference demo: TELSP and AGUAS at branch 0001, MVERD at 0002.
    static const char kB1[] = "0001";
    static const char kB2[] = "0002";
    static const char kC1[] = "000000000000000010001";
    static const char kC2[] = "000000000000000010002";
    static const char kC3[] = "000000000000000010006";

    const DemoCalculation calculations[] = {
        // Every invoice free: cancellable whole.
        {kB1, kC1, "0000000001", QDate(2024, 1, 1), QDate(2024, 1, 31), 'A'},
        // Blocked invoices of every kind among free ones.
        {kB1, kC1, "0000000002", QDate(2024, 2, 1), QDate(2024, 2, 29), 'A'},
        // Lower-case statuses, which do not block.
        {kB1, kC1, "0000000003", QDate(2024, 3, 1), QDate(2024, 3, 31), 'A'},
        // No invoice at all.
        {kB1, kC1, "0000000004", QDate(2024, 4, 1), QDate(2024, 4, 30), 'A'},
        // Invoices across the month: a cancellation of part of it leaves the calculation active.
        {kB1, kC1, "0000000005", QDate(2024, 5, 1), QDate(2024, 5, 31), 'A'},
        // Already cancelled: never listed.
        {kB1, kC1, "0000000006", QDate(2023, 12, 1), QDate(2023, 12, 31), 'C'},
        {kB1, kC2, "0000000001", QDate(2024, 1, 1), QDate(2024, 1, 31), 'A'},
        {kB2, kC3, "0000000001", QDate(2024, 1, 1), QDate(2024, 1, 31), 'A'},
    };
    const DemoInvoice invoices[] = {
        {kB1, "0000000101", 1500.00, QDate(2024, 1, 5), "P", "N", "0000000001", kC1},
        {kB1, "0000000102", 320.45, QDate(2024, 1, 15), "P", nullptr, "0000000001", kC1},
        {kB1, "0000000103", 89.90, QDate(2024, 1, 31), nullptr, nullptr, "0000000001", kC1},

        {kB1, "0000000201", 1000.00, QDate(2024, 2, 1), "P", "N", "0000000002", kC1},
        {kB1, "0000000202", 2500.50, QDate(2024, 2, 5), "A", "N", "0000000002", kC1},
        {kB1, "0000000203", 730.00, QDate(2024, 2, 9), "E", "N", "0000000002", kC1},
        {kB1, "0000000204", 410.10, QDate(2024, 2, 13), "P", "A", "0000000002", kC1},
        {kB1, "0000000205", 99.99, QDate(2024, 2, 17), "P", "D", "0000000002", kC1},
        {kB1, "0000000206", 1234.56, QDate(2024, 2, 21), "P", "T", "0000000002", kC1},
        {kB1, "0000000207", 55.00, QDate(2024, 2, 29), "P", "N", "0000000002", kC1},

        {kB1, "0000000301", 600.00, QDate(2024, 3, 4), "a", "N", "0000000003", kC1},
        {kB1, "0000000302", 610.00, QDate(2024, 3, 11), "e", "N", "0000000003", kC1},
        {kB1, "0000000303", 620.00, QDate(2024, 3, 18), "P", "a", "0000000003", kC1},
        {kB1, "0000000304", 630.00, QDate(2024, 3, 25), "P", "d", "0000000003", kC1},
        {kB1, "0000000305", 640.00, QDate(2024, 3, 29), "P", "t", "0000000003", kC1},

        {kB1, "0000000501", 100.00, QDate(2024, 5, 2), "P", "N", "0000000005", kC1},
        {kB1, "0000000502", 200.00, QDate(2024, 5, 14), "P", "N", "0000000005", kC1},
        {kB1, "0000000503", 300.00, QDate(2024, 5, 27), "P", "N", "0000000005", kC1},

        {kB1, "0000000601", 450.00, QDate(2024, 1, 10), "P", "N", "0000000001", kC2},
        {kB1, "0000000602", 550.00, QDate(2024, 1, 20), "P", "N", "0000000001", kC2},

        {kB2, "0000000101", 999.00, QDate(2024, 1, 12), "P", "N", "0000000001", kC3},
    };

    const auto text = [](const char *value) {
        return value ? QVariant(QString::fromLatin1(value))
                     : QVariant(QMetaType::fromType<QString>());
    };
    WriteTransaction transaction(db, kind, QDeadlineTimer::Forever, kServerTransactionWords);
    for (const DemoCalculation &calculation : calculations) {
        // A calculation already there is left as it is, cancelled or not, with its invoices:
        // running the demo again never brings deleted invoices back nor overwrites a row.
        if (has(db,
                QStringLiteral("SELECT 1 FROM CTRLAPURFAT WHERE CDFILIAL = ? AND CDCLIENTE = ?"
                               " AND NRAPURACFAT = ?"),
                {QLatin1String(calculation.branch), QLatin1String(calculation.client),
                 QLatin1String(calculation.number)}))
            continue;
        run(db,
            QStringLiteral("INSERT INTO CTRLAPURFAT (NRAPURACFAT, CDFILIAL, DTINIAPURAC,"
                           " DTFIMAPURAC, CDCLIENTE, CDFILIAPUR, IDSITUACAO)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {QLatin1String(calculation.number), QLatin1String(calculation.branch),
             dateValue(kind, calculation.start), dateValue(kind, calculation.end),
             QLatin1String(calculation.client), QLatin1String(calculation.branch),
             QString(QLatin1Char(calculation.situation))});
        for (const DemoInvoice &invoice : invoices) {
            if (qstrcmp(invoice.branch, calculation.branch) != 0
                || qstrcmp(invoice.client, calculation.client) != 0
                || qstrcmp(invoice.calculation, calculation.number) != 0)
                continue;
            if (has(db,
                    QStringLiteral("SELECT 1 FROM NOTAAPURADA WHERE CDFILIAL = ? AND"
                                   " NRLANCTONF = ?"),
                    {QLatin1String(invoice.branch), QLatin1String(invoice.number)}))
                continue;
            run(db,
                QStringLiteral("INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC,"
                               " DTENTRSAID, IDSTATUS, IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                {QLatin1String(invoice.branch), QLatin1String(invoice.number), invoice.total,
                 dateValue(kind, invoice.date), text(invoice.status), text(invoice.nfeStatus),
                 QLatin1String(invoice.calculation), QLatin1String(invoice.client)});
        }
    }
    transaction.commit();
}

} // namespace zebdb
