/*
 * Fills a database with invoices drawn from a pseudo-random sequence, so that the same options
 * give the same rows on SQLite and Firebird. generate() has the schema made, then either inserts
 * rows from InvoiceStream or lets Firebird do the same arithmetic in an EXECUTE BLOCK. Each
 * invoice takes three draws in a fixed order: total, IDSTATUS, IDSTATUSNFE. That order and the
 * formulas are written once for each engine, so a change to one must be made to the other.
 * addSmallCalculations() adds to a database that already exists, and the counting functions read
 * rows back.
 */
#include "datagen.h"

#include "selection.h"

#include "db/schema.h"
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/db/dbconnection.h"
#include "rotgeralbase/db/dbdialect.h"
#include "rotgeralbase/db/writetransaction.h"

#include <QDateTime>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <sqlite3.h>

#include <cstdio>
#include <memory>

namespace bench {

namespace {

// MINSTD: small enough for PSQL's 64-bit arithmetic, good enough for a mix of statuses.
constexpr qint64 kModulus = 2147483647;
// A draw stays below 2^31, so its product with this is at most about 1.04e14, far inside 64 bits.
constexpr qint64 kMultiplier = 48271;
// A seed must lie between 1 and kModulus - 1, since from 0 the sequence would stay at 0. A seed
// for each client keeps their rows from being copies.
constexpr qint64 kSeedMain = 20240101;
constexpr qint64 kSeedOther = 19991231;

// One step of a cumulative table. The steps must rise and end at 1000, so that each remainder from
// 0 to 999 finds one: in kStatus, 860 to 874 gives 'A', 15 in a thousand.
struct Share
{
    int below; // per mille, cumulative
    char value; // 0 for null
};

// IDSTATUS: pending, new, cancelled, lower-case (no block), issued 'A' / 'E' (block), null.
const Share kStatus[] = {{700, 'P'}, {800, 'N'}, {850, 'C'}, {855, 'a'},
                         {860, 'e'}, {875, 'A'}, {880, 'E'}, {1000, 0}};
// IDSTATUSNFE: not sent, rejected, authorised/denied/transmitted (block), lower-case, null.
const Share kNfe[] = {{600, 'N'}, {700, 'R'}, {720, 'A'}, {725, 'D'},
                      {730, 'T'}, {740, 'd'}, {750, 't'}, {1000, 0}};

// Takes the first step above the draw's last three digits: a draw of 5865 gives 865 and so 'A' in
// kStatus. With `cancellable`, a blocking value is swapped after the draw, here for 'P', so the
// sequence and all other values stay the same. `nfe` tells which letters block, because 'A' is in
// both tables.
char pick(const Share *shares, std::size_t count, qint64 draw, bool cancellable, bool nfe)
{
    const int r = int(draw % 1000);
    for (std::size_t i = 0; i < count; ++i) {
        if (r < shares[i].below) {
            const char v = shares[i].value;
            if (!cancellable)
                return v;
            if (!nfe && (v == 'A' || v == 'E'))
                return 'P';
            if (nfe && (v == 'A' || v == 'D' || v == 'T'))
                return 'N';
            return v;
        }
    }
    return 0;
}

// Writes pick() as a CASE over R, which tests its arms in the same order as the loop there; the
// first arm of kStatus reads WHEN R < 700 THEN 'P'. generateFirebird() searches for the exact text
// "WHEN R <" to put its own expression in, so a change of spacing here would leave the R
// unreplaced.
QString pickSql(const Share *shares, std::size_t count, bool cancellable, bool nfe)
{
    QString sql = QStringLiteral("CASE");
    for (std::size_t i = 0; i < count; ++i) {
        char v = shares[i].value;
        if (cancellable && !nfe && (v == 'A' || v == 'E'))
            v = 'P';
        if (cancellable && nfe && (v == 'A' || v == 'D' || v == 'T'))
            v = 'N';
        const QString value
            = v ? QStringLiteral("'%1'").arg(QLatin1Char(v)) : QStringLiteral("NULL");
        sql += QStringLiteral(" WHEN R < %1 THEN %2").arg(shares[i].below).arg(value);
    }
    return sql + QStringLiteral(" ELSE NULL END");
}

// One row before it is bound. The number is terminated text; a status of 0 stands for null, and
// the total counts only when totalNull is false.
struct Invoice
{
    char number[16];
    bool totalNull;
    double total;
    int day; // from 2024-01-01
    char status;
    char nfe;
};

// Holds the running state of the sequence. Each call of at() moves it on by three draws whatever
// index is passed, so the calls must go once through 0, 1, 2 and so on to give the rows the PSQL
// loop gives.
class InvoiceStream
{
public:
    InvoiceStream(qint64 count, qint64 firstNumber, qint64 seed, bool cancellable)
        : m_count(count), m_first(firstNumber), m_x(seed), m_cancellable(cancellable)
    {}

    Invoice at(qint64 i)
    {
        Invoice inv;
        // Ten digits with leading zeros, so that text order is number order: 1 becomes 0000000001.
        std::snprintf(inv.number, sizeof inv.number, "%010lld",
                      static_cast<long long>(m_first + i));
        // The first draw decides both the null and the total. From kSeedMain it is 2052339633: the
        // remainder 633 is not below 2, so the total is not null.
        m_x = m_x * kMultiplier % kModulus;
        inv.totalNull = m_x % 1000 < 2;
        // Totals run from 10.00 to 50009.98. The same first draw leaves 2340043 here, which makes
        // 23410.43.
        inv.total = 10 + double(m_x % 4999999) / 100;
        m_x = m_x * kMultiplier % kModulus;
        inv.status = pick(kStatus, std::size(kStatus), m_x, m_cancellable, false);
        m_x = m_x * kMultiplier % kModulus;
        inv.nfe = pick(kNfe, std::size(kNfe), m_x, m_cancellable, true);
        // Spreads the rows evenly over the 366 days of 2024. Multiplying comes first, as i /
        // m_count alone would be 0: of 1000 rows, 500 falls on day 183 and 999 on day 365.
        inv.day = int(i * 366 / m_count);
        return inv;
    }

private:
    qint64 m_count;
    qint64 m_first;
    qint64 m_x;
    bool m_cancellable;
};

struct Batch
{
    qint64 count;
    qint64 firstNumber;
    qint64 seed;
    const char *client;
};

// The second client's numbers go on where the first's end, so none is used twice: 1000 invoices
// give 1 to 1000 and then 1001 to 1100. It gets at least 10 rows, however few are asked for.
std::vector<Batch> batches(const GenOptions &options)
{
    return {
        {options.invoices, 1, kSeedMain, kClient},
        {qMax<qint64>(10, options.invoices / 10), options.invoices + 1, kSeedOther, kOtherClient}};
}

// Reads the connection's latest error text, so it has to be called before another call on that
// connection replaces it.
[[noreturn]] void sqliteFail(sqlite3 *db, const char *what)
{
    throw EDatabaseError(QStringLiteral("gerador: %1: %2")
                             .arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db))));
}

void sqliteExec(sqlite3 *db, const char *sql)
{
    // For statements whose rows don't matter; the SQL itself names the step in the error.
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        sqliteFail(db, sql);
}

using SqliteFile = std::unique_ptr<sqlite3, int (*)(sqlite3 *)>;

// The generated file, opened to be written.
SqliteFile openGenerated(const QString &path)
{
    sqlite3 *raw = nullptr;
    const QByteArray file = QFile::encodeName(path);
    // Without SQLITE_OPEN_CREATE a missing file is an error, so the schema must have been made
    // before.
    if (sqlite3_open_v2(file.constData(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and it has to be closed here
        // because no SqliteFile owns it yet.
        sqlite3_close(raw);
        throw EDatabaseError(QStringLiteral("gerador: não foi possível abrir %1").arg(path));
    }
    return SqliteFile(raw, sqlite3_close);
}

void generateSQLite(const QString &path, const GenOptions &options)
{
    const SqliteFile db = openGenerated(path);
    sqlite3 *raw = db.get();
    // A bulk load: nothing to protect until it is done.
    sqliteExec(raw, "PRAGMA synchronous = OFF");
    // Set before the transaction begins, because SQLite does not change the journal mode inside
    // one.
    sqliteExec(raw, "PRAGMA journal_mode = MEMORY");
    // A negative size counts KiB, so this is 256 MiB.
    sqliteExec(raw, "PRAGMA cache_size = -262144");
    const DbDialect &dialect = DbDialect::of(DbKind::SQLite);
    // One transaction holds all the rows, which spares a commit for each. If an error is thrown
    // before the commit, closing the connection rolls them back.
    sqliteExec(raw, dialect.beginWrite);

    sqlite3_stmt *calc = nullptr;
    if (sqlite3_prepare_v2(
            raw,
            "INSERT INTO CTRLAPURFAT (NRAPURACFAT, CDFILIAL, DTINIAPURAC, DTFIMAPURAC,"
            " CDCLIENTE, CDFILIAPUR, IDSITUACAO) VALUES (?, ?, ?, ?, ?, ?, 'A')",
            -1, &calc, nullptr)
        != SQLITE_OK)
        sqliteFail(raw, "CTRLAPURFAT");
    sqlite3_stmt *ins = nullptr;
    if (sqlite3_prepare_v2(raw,
                           "INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID,"
                           " IDSTATUS, IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                           " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &ins, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(calc);
        sqliteFail(raw, "NOTAAPURADA");
    }
    // These texts are bound with SQLITE_STATIC, so SQLite keeps only the pointer: they must stay
    // alive and unchanged while the statements run.
    const QByteArray start = periodStart().toString(u"yyyy-MM-dd 00:00:00").toLatin1();
    const QByteArray end = periodEnd().toString(u"yyyy-MM-dd 00:00:00").toLatin1();
    // Formatted once instead of for each row. The rows point into these buffers, so the vector
    // must not change after this loop; its index 366 is one past the last day at() gives.
    std::vector<QByteArray> days;
    for (int d = 0; d <= 366; ++d)
        days.push_back(periodStart().addDays(d).toString(u"yyyy-MM-dd 00:00:00").toLatin1());

    bool ok = true;
    for (const Batch &batch : batches(options)) {
        // A statement that has been stepped must be reset before new values can be bound; on its
        // first use this does nothing.
        sqlite3_reset(calc);
        sqlite3_bind_text(calc, 1, kCalculation, -1, SQLITE_STATIC);
        sqlite3_bind_text(calc, 2, kBranch, -1, SQLITE_STATIC);
        sqlite3_bind_text(calc, 3, start.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(calc, 4, end.constData(), -1, SQLITE_STATIC);
        sqlite3_bind_text(calc, 5, batch.client, -1, SQLITE_STATIC);
        sqlite3_bind_text(calc, 6, kBranch, -1, SQLITE_STATIC);
        // An INSERT that succeeds ends with SQLITE_DONE. After a failure `ok` stays false and
        // nothing more is stepped.
        ok = ok && sqlite3_step(calc) == SQLITE_DONE;
        InvoiceStream stream(batch.count, batch.firstNumber, batch.seed, options.cancellable);
        for (qint64 i = 0; ok && i < batch.count; ++i) {
            const Invoice inv = stream.at(i);
            sqlite3_reset(ins);
            sqlite3_bind_text(ins, 1, kBranch, -1, SQLITE_STATIC);
            // The invoice lives for one pass only, so SQLite is told to copy its text, unlike the
            // constants and the day.
            sqlite3_bind_text(ins, 2, inv.number, -1, SQLITE_TRANSIENT);
            if (inv.totalNull)
                sqlite3_bind_null(ins, 3);
            else
                sqlite3_bind_double(ins, 3, inv.total);
            const QByteArray &day = days[std::size_t(inv.day)];
            sqlite3_bind_text(ins, 4, day.constData(), int(day.size()), SQLITE_STATIC);
            // The length of 1 is needed because a single char has no terminator; 0 goes in as a
            // real NULL.
            if (inv.status)
                sqlite3_bind_text(ins, 5, &inv.status, 1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(ins, 5);
            if (inv.nfe)
                sqlite3_bind_text(ins, 6, &inv.nfe, 1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(ins, 6);
            sqlite3_bind_text(ins, 7, kCalculation, -1, SQLITE_STATIC);
            sqlite3_bind_text(ins, 8, batch.client, -1, SQLITE_STATIC);
            ok = sqlite3_step(ins) == SQLITE_DONE;
        }
    }
    // Both are finalized before an error is raised, since sqlite3_close() refuses to close a
    // connection that still has statements.
    sqlite3_finalize(calc);
    sqlite3_finalize(ins);
    if (!ok)
        sqliteFail(raw, "inserção");
    sqliteExec(raw, dialect.commit);
}

// The generator's failures, each followed by the database's own text.
constexpr WriteTransaction::Words kGeneratorWords{"gerador: ", "gerador: "};

// One statement of the generator, its values bound in order.
void execGenerator(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(db);
    if (!query.prepare(sql))
        throw EDatabaseError(QStringLiteral("gerador: %1").arg(query.lastError().text()));
    // Values go to the question marks by position, so the list must follow the order of the
    // columns in the SQL.
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (!query.exec())
        throw EDatabaseError(QStringLiteral("gerador: %1").arg(query.lastError().text()));
}

// Empties the two tables and fills them again inside the server, which spares a round trip for
// each invoice. The block's loop must keep step with InvoiceStream::at().
void generateFirebird(const QString &url, const GenOptions &options)
{
    // A fresh name for each call, so that it can't replace another open connection of the same
    // name.
    const QString name = QStringLiteral("bench-gen-%1").arg(QUuid::createUuid().toString());
    {
        // This scope ends the handle and its queries before closeDatabase() takes the name.
        QSqlDatabase db = openDatabase(url, name);
        const auto run = [&db](const QString &sql, const QVariantList &values) {
            execGenerator(db, sql, values);
        };
        // No file is deleted for Firebird as it is for SQLite, so rows of an earlier run are
        // removed here, the invoices before the calculations they name.
        run(QStringLiteral("DELETE FROM NOTAAPURADA"), {});
        run(QStringLiteral("DELETE FROM CTRLAPURFAT"), {});
        // PSQL names its variables with a colon, which Qt would take for a placeholder: the
        // block runs unprepared, with its few numbers (ours, not anyone's input) written in.
        const QString block = QStringLiteral(
            "EXECUTE BLOCK AS"
            " DECLARE N INTEGER = %7;"
            " DECLARE FIRSTNR BIGINT = %8;"
            " DECLARE X BIGINT = %9;"
            " DECLARE I INTEGER = 0;"
            " DECLARE R INTEGER;"
            " DECLARE T DOUBLE PRECISION;"
            " BEGIN"
            "  WHILE (I < N) DO"
            "  BEGIN"
            "   X = MOD(X * %1, %2);"
            "   T = CASE WHEN MOD(X, 1000) < 2 THEN NULL"
            "       ELSE 10 + CAST(MOD(X, 4999999) AS DOUBLE PRECISION) / 100 END;"
            "   X = MOD(X * %1, %2); R = MOD(X, 1000);"
            "   INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID, IDSTATUS,"
            "    IDSTATUSNFE, NRAPURACFAT, CDCLIENTE) VALUES ('%3',"
            "    LPAD(CAST(:FIRSTNR + :I AS VARCHAR(18)), 10, '0'), :T,"
            "    DATEADD(DAY, CAST((CAST(:I AS BIGINT) * 366) / :N AS INTEGER),"
            "     TIMESTAMP '2024-01-01 00:00:00'),"
            "    %4, %5, '%6', '%10');"
            "   X = MOD(X * %1, %2);"
            "   I = I + 1;"
            "  END"
            " END");
        // The status draws: R for IDSTATUS; IDSTATUSNFE reads the third draw of the invoice,
        // which X then moves past.
        QString status = pickSql(kStatus, std::size(kStatus), options.cancellable, false);
        // The CASE ends up inside the INSERT, where PSQL needs a colon to tell a variable from a
        // column.
        status.replace(QStringLiteral("WHEN R <"), QStringLiteral("WHEN :R <"));
        QString nfe = pickSql(kNfe, std::size(kNfe), options.cancellable, true);
        // Works out the third draw without storing it. The block moves X on by the same formula
        // after the INSERT, so the next invoice starts where at() would.
        nfe.replace(
            QStringLiteral("WHEN R <"),
            QStringLiteral("WHEN MOD(MOD(:X * %1, %2), 1000) <").arg(kMultiplier).arg(kModulus));
        // arg() fills the lowest number left, so the order of these calls is the mapping: %1 and
        // %2 are the arithmetic, the call with four texts fills %3 to %6 in one go, and count,
        // first number, seed and client take %7 to %10. A new placeholder has to fit into that
        // order.
        const auto blockFor = [&](const Batch &batch) {
            return block.arg(kMultiplier)
                .arg(kModulus)
                .arg(QLatin1String(kBranch), status, nfe, QLatin1String(kCalculation))
                .arg(batch.count)
                .arg(batch.firstNumber)
                .arg(batch.seed)
                .arg(QLatin1String(batch.client));
        };
        for (const Batch &batch : batches(options)) {
            run(QStringLiteral("INSERT INTO CTRLAPURFAT (NRAPURACFAT, CDFILIAL, DTINIAPURAC,"
                               " DTFIMAPURAC, CDCLIENTE, CDFILIAPUR, IDSITUACAO)"
                               " VALUES (?, ?, ?, ?, ?, ?, 'A')"),
                {QLatin1String(kCalculation), QLatin1String(kBranch),
                 QDateTime(periodStart(), QTime(0, 0)), QDateTime(periodEnd(), QTime(0, 0)),
                 QLatin1String(batch.client), QLatin1String(kBranch)});
            QSqlQuery generator(db);
            // Executed straight from the text, without prepare(), for the reason given at the
            // block.
            if (!generator.exec(blockFor(batch)))
                throw EDatabaseError(
                    QStringLiteral("gerador: %1").arg(generator.lastError().text()));
        }
        // Fresh index statistics after a bulk load, as a DBA would have them.
        if (options.freshStatistics) {
            for (const char *index :
                 {"PK_NOTAAPURADA", "IX_NOTAAPURADA_CLIENTE", "IX_NOTAAPURADA_APURAC"})
                run(QStringLiteral("SET STATISTICS INDEX %1").arg(QLatin1String(index)), {});
        }
        db.close();
    }
    closeDatabase(name);
}

// The count of a COUNT(*) query on the database of `url`, or -1 when it cannot be read.
qint64 countRows(const QString &url, const QString &sql, const QVariantList &values)
{
    const QString name = QStringLiteral("bench-count-%1").arg(QUuid::createUuid().toString());
    qint64 count = -1;
    try {
        QSqlDatabase db = openDatabase(url, name);
        QSqlQuery query(db);
        query.prepare(sql);
        for (const QVariant &v : values)
            query.addBindValue(v);
        // A statement that fails or returns no row leaves the -1 in place, as an exception from
        // opening does.
        if (query.exec() && query.next())
            count = query.value(0).toLongLong();
        // The result is released before the connection is closed under it.
        query.finish();
        db.close();
    } catch (const Exception &) {
        count = -1;
    }
    // Reached on both ways out, when the handle and the query of the try block are already gone.
    closeDatabase(name);
    return count;
}

} // namespace

void generate(const QString &url, const GenOptions &options)
{
    DbUrl parsed;
    QString error;
    if (!DbUrl::parse(url, &parsed, &error))
        throw EDatabaseError(error);
    if (parsed.kind == DbKind::SQLite) {
        // The old file goes first, then the schema is made, and only then can generateSQLite()
        // open it, as it never creates a file.
        QFile::remove(parsed.path);
        zebdb::initDatabase(url, false);
        generateSQLite(parsed.path, options);
    } else if (parsed.kind == DbKind::Firebird) {
        zebdb::initDatabase(url, false);
        generateFirebird(url, options);
    } else {
        throw EDatabaseError(QStringLiteral("gerador: só SQLite e Firebird"));
    }
}

void addSmallCalculations(const QString &url)
{
    const QString name = QStringLiteral("bench-small-%1").arg(QUuid::createUuid().toString());
    {
        QSqlDatabase db = openDatabase(url, name);
        const DbKind kind = dbKindOf(db);
        // A day as each kind keeps it: the generator's text on SQLite, a timestamp elsewhere.
        const auto day = [kind](QDate date) {
            // Goes through the dialect so that the stored days have the form that the database's
            // other rows use.
            return DbDialect::of(kind).dateTimeValue(QDateTime(date, QTime(0, 0)));
        };
        const auto run = [&db](const QString &sql, const QVariantList &values) {
            execGenerator(db, sql, values);
        };
        // Covers the calculations and invoices of both clients, so that they are committed
        // together.
        WriteTransaction transaction(db, kind, QDeadlineTimer::Forever, kGeneratorWords);
        const char *clients[] = {kClient, kSmallClient};
        for (int c = 0; c < 2; ++c) {
            run(QStringLiteral("INSERT INTO CTRLAPURFAT (NRAPURACFAT, CDFILIAL, DTINIAPURAC,"
                               " DTFIMAPURAC, CDCLIENTE, CDFILIAPUR, IDSITUACAO)"
                               " VALUES (?, ?, ?, ?, ?, ?, 'A')"),
                {QLatin1String(kSmallCalculation), QLatin1String(kBranch), day(smallPeriodStart()),
                 day(smallPeriodEnd()), QLatin1String(clients[c]), QLatin1String(kBranch)});
            // Each client's numbers start 100 apart, at 9000000001 and 9000000101, so
            // kSmallInvoices must not exceed 100. The days run from the third of the period
            // onwards, one for each invoice.
            for (int i = 0; i < kSmallInvoices; ++i) {
                // Numbers after every invoice of the year before, as a later month's would be.
                run(QStringLiteral("INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC,"
                                   " DTENTRSAID, IDSTATUS, IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                                   " VALUES (?, ?, ?, ?, 'P', 'N', ?, ?)"),
                    {QLatin1String(kBranch), QString::number(9000000001LL + c * 100 + i),
                     double(100 + i), day(smallPeriodStart().addDays(2 + i)),
                     QLatin1String(kSmallCalculation), QLatin1String(clients[c])});
            }
        }
        transaction.commit();
        db.close();
    }
    closeDatabase(name);
}

qint64 countSmallInvoices(const QString &url)
{
    // Covers both clients, so one call of addSmallCalculations() on a freshly generated database
    // accounts for twice kSmallInvoices.
    return countRows(url,
                     QStringLiteral("SELECT COUNT(*) FROM NOTAAPURADA WHERE CDFILIAL = ?"
                                    " AND CDCLIENTE IN (?, ?) AND NRAPURACFAT = ?"),
                     {QLatin1String(kBranch), QLatin1String(kClient), QLatin1String(kSmallClient),
                      QLatin1String(kSmallCalculation)});
}

qint64 countInvoices(const QString &url)
{
    // The client is part of the condition because the other client's rows carry the same
    // calculation number: after generating 1000 invoices this gives 1000, not 1100.
    return countRows(url,
                     QStringLiteral("SELECT COUNT(*) FROM NOTAAPURADA WHERE CDFILIAL = ?"
                                    " AND CDCLIENTE = ? AND NRAPURACFAT = ?"),
                     {QLatin1String(kBranch), QLatin1String(kClient), QLatin1String(kCalculation)});
}

} // namespace bench
