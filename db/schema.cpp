/*
 * Brings a database to the reference schema and, on request, adds demonstration rows, checking
 * what is there first so that another run adds only what is missing. initDatabase drives the
 * steps: openOrCreate yields a connection, createSchema makes the tables and then the routines of
 * the kind, and fillDemo inserts branches, companies and links in one write transaction. Links go
 * in last because their foreign keys point at the other two tables. Writes pass through exec,
 * which turns a driver failure into EDatabaseError, so a failing step stops those after it.
 */
#include "schema.h"

#include "firebirdadmin.h"
#include "lengthchecks.h"
#include "postgresadmin.h"

#include "schema_server.h"

#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/db/dbdialect.h"
#include "rotgeralbase/db/writetransaction.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The tables, in the order their keys need them. The same text serves SQLite and Firebird.
struct TableDef
{
    // Must be the name used inside ddl: tableExists looks for this one, and a mismatch would run
    // CREATE TABLE again on a database that already has the table.
    const char *name;
    const char *ddl;
};

// A change to a text here reaches new tables only, since createSchema skips a table that exists
// and does not alter it.
const TableDef kTables[] = {
    {"FILIAL",
     "CREATE TABLE FILIAL (\n"
     "  CDFILIAL VARCHAR(4) NOT NULL,\n"
     "  NMFILIAL VARCHAR(30) NOT NULL,\n"
     "  CONSTRAINT PK_FILIAL PRIMARY KEY (CDFILIAL)\n"
     ")"},
    {"COMPANHIA",
     "CREATE TABLE COMPANHIA (\n"
     "  CDCIA VARCHAR(4) NOT NULL,\n"
     "  SGCIA VARCHAR(5) NOT NULL,\n"
     "  NMCIA VARCHAR(50) NOT NULL,\n"
     "  IDNACCIA VARCHAR(1),\n"
     "  CDCLIENTE VARCHAR(21),\n"
     "  CONSTRAINT PK_COMPANHIA PRIMARY KEY (CDCIA),\n"
     "  CONSTRAINT UK_COMPANHIA_SGCIA UNIQUE (SGCIA)\n"
     ")"},
    {"CIAFILI",
     "CREATE TABLE CIAFILI (\n"
     "  CDFILIAL VARCHAR(4) NOT NULL,\n"
     "  CDCIA VARCHAR(4) NOT NULL,\n"
     "  DTULTFECH TIMESTAMP,\n"
     "  IDPERCANAPUFUT VARCHAR(1),\n"
     "  IDCALCPROXFAT VARCHAR(1),\n"
     "  CONSTRAINT PK_CIAFILI PRIMARY KEY (CDFILIAL, CDCIA),\n"
     "  CONSTRAINT FK_CIAFILI_FILIAL FOREIGN KEY (CDFILIAL) REFERENCES FILIAL (CDFILIAL),\n"
     "  CONSTRAINT FK_CIAFILI_COMPANHIA FOREIGN KEY (CDCIA) REFERENCES COMPANHIA (CDCIA),\n"
     "  CONSTRAINT CK_CIAFILI_IDPERCANAPUFUT CHECK (IDPERCANAPUFUT IN ('S', 'N')),\n"
     "  CONSTRAINT CK_CIAFILI_IDCALCPROXFAT CHECK (IDCALCPROXFAT IN ('S', 'N'))\n"
     ")"},
};

// What the InterBase texts call. PARAM turns a parameter into a column of exactly one row
// (null stays null); NVLSTR replaces a null text. CREATE OR ALTER keeps them current.
const char *const kFirebirdRoutines[] = {
    "CREATE OR ALTER PROCEDURE PARAM (VALOR VARCHAR(1024))\n"
    "RETURNS (PARAM VARCHAR(1024))\n"
    "AS\n"
    "BEGIN\n"
    "  PARAM = :VALOR;\n"
    "  SUSPEND;\n"
    "END",
    "CREATE OR ALTER FUNCTION NVLSTR (A VARCHAR(1024), B VARCHAR(1024))\n"
    "RETURNS VARCHAR(1024) DETERMINISTIC\n"
    "AS\n"
    "BEGIN\n"
    "  RETURN COALESCE(:A, :B);\n"
    "END",
};

// What the SQL Server texts call where PostgreSQL runs them: ISNULL(a, b) is a when it is not
// null, else b, of whatever type the two share.
const char *const kPostgresRoutines[] = {
    "CREATE OR REPLACE FUNCTION ISNULL(A anycompatible, B anycompatible)\n"
    "RETURNS anycompatible LANGUAGE sql IMMUTABLE PARALLEL SAFE\n"
    "AS 'SELECT COALESCE(A, B)'",
};

struct DemoBranch
{
    const char *code;
    const char *name;
};

const DemoBranch kDemoBranches[] = {
    {"0001", "Matriz São Paulo"},
    {"0002", "Filial Campinas"},
    {"0003", "Filial Rio de Janeiro"},
    {"0010", "Filial Belo Horizonte"},
    {"0011", "Filial Porto Alegre"},
    {"0020", "Filial Recife"}, // no company: the company lookup has nothing to list
};

struct DemoCompany
{
    const char *code;
    const char *acronym;
    // At most 50 characters. The name of company 0005 fills exactly 50; SQLite's length() counts
    // characters, so its two accented letters count once each although they take two bytes in
    // UTF-8.
    const char *name;
    const char *national;
    // fillServerDemo repeats the values of companies 0001, 0002 and 0006 in its own rows, so a
    // change here has to be made there too.
    const char *client;
};

// Acronyms deliberately sort in another order than the codes.
const DemoCompany kDemoCompanies[] = {
    {"0001", "TELSP", "Telecomunicações de São Paulo S.A.", "N", "000000000000000010001"},
    {"0002", "AGUAS", "Águas e Saneamento do Interior Ltda.", "N", "000000000000000010002"},
    {"0003", "BRFIB", "Brasil Fibra Óptica Ltda.", "N", "000000000000000010003"},
    {"0004", "ENSUL", "Energia do Sul Distribuidora S.A.", "N", "000000000000000010004"},
    {"0005", "COOPA", "Cooperativa Agroindústria dos Produtores do Paraná", "N",
     "000000000000000010005"},
    {"0006", "MVERD", "Mineração Vale Verde S.A.", "N", "000000000000000010006"},
    {"0007", "XAVIE", "Xavante Importação e Exportação Ltda.", "E", "000000000000000010007"},
    {"0008", "GASNE", "Gás Natural do Nordeste S.A.", "N", "000000000000000010008"},
};

struct DemoLink
{
    const char *branch;
    const char *company;
    const char *lastClosing; // yyyy-MM-dd, or null when the company was never closed there
    // S or N: the table's CHECK accepts nothing else but null. The same holds for calcNext.
    const char *noFuture; // IDPERCANAPUFUT
    const char *calcNext; // IDCALCPROXFAT
};

// Branch and company together are the primary key of CIAFILI, so a pair may appear once, and both
// codes must exist in the two lists above.
const DemoLink kDemoLinks[] = {
    {"0001", "0001", "2024-05-31", "N", "S"}, {"0001", "0002", "2024-05-31", "S", "N"},
    {"0001", "0003", "2024-04-30", "S", "S"}, {"0001", "0004", nullptr, "S", "N"},
    {"0001", "0005", "2024-05-31", "N", "N"}, {"0002", "0001", "2024-05-31", "S", "S"},
    {"0002", "0006", "2024-03-31", "N", "S"}, {"0002", "0007", nullptr, "S", "S"},
    {"0003", "0008", "2024-05-31", "S", "N"}, {"0010", "0002", "2024-05-31", "N", "N"},
    {"0010", "0007", "2024-02-29", "S", "S"}, {"0011", "0006", "2024-05-31", "S", "N"},
};

// The literals are UTF-8. Read as Latin-1, each accented letter would become two characters and
// could push a name past its column's length.
QString text(const char *value)
{
    return QString::fromUtf8(value);
}

bool rowExists(QSqlDatabase &db, const QString &sql, const QVariantList &key)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    bool ok = query.prepare(sql);
    for (const QVariant &v : key)
        query.addBindValue(v);
    // After a failed prepare, exec is not called, so lastError still holds the reason the prepare
    // gave.
    ok = ok && query.exec();
    if (!ok) {
        throw EDatabaseError(QStringLiteral("Erro ao ler o banco de dados.\n")
                             + query.lastError().databaseText());
    }
    return query.next();
}

} // namespace

namespace zebdb {

void exec(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(db);
    bool ok = false;
    if (values.isEmpty()) {
        ok = query.exec(sql);
    } else {
        ok = query.prepare(sql);
        for (const QVariant &v : values)
            query.addBindValue(v);
        ok = ok && query.exec();
    }
    if (!ok) {
        throw EDatabaseError(QStringLiteral("Erro ao executar no banco de dados.\n")
                             + query.lastError().databaseText().trimmed());
    }
}

bool tableExists(const QSqlDatabase &db, const QString &table)
{
    const QStringList tables = db.tables(QSql::Tables);
    for (const QString &t : tables) {
        // Case is ignored because PostgreSQL folds an unquoted FILIAL to filial, and blanks are
        // trimmed because Firebird's catalogue pads names.
        if (t.trimmed().compare(table, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QVariant dateTimeValue(DbKind kind, const QDateTime &value)
{
    return DbDialect::of(kind).dateTimeValue(value);
}

void createSchema(QSqlDatabase &db, DbKind kind)
{
    if (!DbDialect::of(kind).served) {
        throw EDatabaseError(QStringLiteral("O esquema de referência existe só para SQLite, "
                                            "Firebird e PostgreSQL; em %1 ele é criado pelo "
                                            "administrador.")
                                 .arg(dbKindName(kind)));
    }
    for (const TableDef &table : kTables) {
        // For FILIAL on SQLite this appends CHECK (length(CDFILIAL) <= 4) and CHECK
        // (length(NMFILIAL) <= 30) after the primary key. A null still passes, as its length is
        // null.
        if (!tableExists(db, text(table.name)))
            exec(db, kind == DbKind::SQLite ? withLengthChecks(text(table.ddl)) : text(table.ddl));
    }
    // Unlike the tables, the routines are sent on every run: their statements replace an existing
    // definition, so an edited body reaches older databases too.
    if (kind == DbKind::Firebird) {
        for (const char *routine : kFirebirdRoutines)
            exec(db, text(routine));
    }
    if (kind == DbKind::PostgreSQL) {
        for (const char *routine : kPostgresRoutines)
            exec(db, text(routine));
    }
}

void fillDemo(QSqlDatabase &db, DbKind kind)
{
    // The commit at the end is reached only when every row was handled; an exception from
    // rowExists or exec skips it, so the demonstration rows are not committed in part.
    WriteTransaction transaction(db, kind);
    for (const DemoBranch &b : kDemoBranches) {
        // Only the key is compared, so a branch whose name was edited keeps its edit. Companies
        // and links are treated the same way.
        if (!rowExists(db, QStringLiteral("SELECT 1 FROM FILIAL WHERE CDFILIAL = ?"),
                       {text(b.code)})) {
            exec(db, QStringLiteral("INSERT INTO FILIAL (CDFILIAL, NMFILIAL) VALUES (?, ?)"),
                 {text(b.code), text(b.name)});
        }
    }
    for (const DemoCompany &c : kDemoCompanies) {
        if (!rowExists(db, QStringLiteral("SELECT 1 FROM COMPANHIA WHERE CDCIA = ?"),
                       {text(c.code)})) {
            exec(db,
                 QStringLiteral("INSERT INTO COMPANHIA (CDCIA, SGCIA, NMCIA, IDNACCIA, "
                                "CDCLIENTE) VALUES (?, ?, ?, ?, ?)"),
                 {text(c.code), text(c.acronym), text(c.name), text(c.national), text(c.client)});
        }
    }
    for (const DemoLink &l : kDemoLinks) {
        if (rowExists(db, QStringLiteral("SELECT 1 FROM CIAFILI WHERE CDFILIAL = ? AND CDCIA = ?"),
                      {text(l.branch), text(l.company)}))
            continue;
        // "2024-05-31" becomes midnight of that day, which SQLite stores as "2024-05-31 00:00:00".
        // A link without a closing date binds a null variant, so DTULTFECH stays NULL.
        const QVariant closing = l.lastClosing
            ? dateTimeValue(
                kind, QDateTime(QDate::fromString(text(l.lastClosing), Qt::ISODate), QTime(0, 0)))
            : QVariant(QMetaType::fromType<QString>());
        exec(db,
             QStringLiteral("INSERT INTO CIAFILI (CDFILIAL, CDCIA, DTULTFECH, IDPERCANAPUFUT, "
                            "IDCALCPROXFAT) VALUES (?, ?, ?, ?, ?)"),
             {text(l.branch), text(l.company), closing, text(l.noFuture), text(l.calcNext)});
    }
    transaction.commit();
}

QSqlDatabase openOrCreate(const QString &url, const QString &connectionName)
{
    DbUrl parsed;
    QString error;
    if (!DbUrl::parse(url, &parsed, &error))
        throw EDatabaseOpenError(DbOpenFailure::BadUrl, error);
    // SQLite has no server to ask, so opening the file is also what creates it and the steps below
    // are not needed.
    if (parsed.kind == DbKind::SQLite)
        return openDatabase(parsed, connectionName, true);
    try {
        return openDatabase(parsed, connectionName);
    } catch (const EDatabaseOpenError &e) {
        // Only a missing database on Firebird or PostgreSQL leads to creating one. Other failures
        // go on to the caller unchanged, so a refused login, for instance, does not trigger a
        // CREATE DATABASE.
        if ((parsed.kind != DbKind::Firebird && parsed.kind != DbKind::PostgreSQL)
            || e.Reason() != DbOpenFailure::NotFound)
            throw;
    }
    if (parsed.kind == DbKind::PostgreSQL) {
        createPostgresDatabase(parsed);
        return openDatabase(parsed, connectionName);
    }
    // Firebird's database is made by a separate program that must be handed the password, whereas
    // the PostgreSQL path connects through openDatabase with the URL alone.
    QString password;
    if (!readDbPassword(&password, &error))
        throw EDatabaseOpenError(DbOpenFailure::BadPasswordSetting, error);
    createFirebirdDatabase(parsed, password);
    return openDatabase(parsed, connectionName);
}

void initDatabase(const QString &url, bool demo)
{
    const QString name = QStringLiteral("zeb-db");
    DbKind kind = DbKind::SQLite;
    try {
        DbUrl parsed;
        // Must be worked out before openOrCreate, which creates the file and would make the
        // existence test true. A URL that does not parse just gives false here; openOrCreate
        // parses it again and raises the error with its text.
        const bool made = DbUrl::parse(url, &parsed, nullptr) && parsed.kind == DbKind::SQLite
            && !QFileInfo::exists(parsed.path);
        // Declared inside the try so that the handle is gone before closeDatabase runs, on success
        // and on failure alike.
        QSqlDatabase db = openOrCreate(url, name);
        kind = dbKindOf(db);
        // The application server's readers never wait on its writer in this mode; it stays in
        // the file. The server sets it on older files itself.
        if (made)
            exec(db, QStringLiteral("PRAGMA journal_mode = WAL"));
        createSchema(db, kind);
        createServerSchema(db, kind);
        if (demo) {
            // The two fills commit separately: if the second fails, the rows of the first stay,
            // and the next run skips them and goes on.
            fillDemo(db, kind);
            fillServerDemo(db, kind);
        }
    } catch (...) {
        // Unwinding has already destroyed the handle, so the connection can be removed here; the
        // bare throw then passes on the original exception with its type.
        closeDatabase(name);
        throw;
    }
    closeDatabase(name);
}

} // namespace zebdb
