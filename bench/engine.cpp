/*
 * Runs the invoice list's SELECT and the cancellation's DELETE straight on the SQLite and Firebird
 * C interfaces, giving the times the harness sets beside the application server's. A select opens
 * one connection, then for each repeat prepares, binds, fetches and reads the columns, folding the
 * rows into a ListCheck that shows whether two sides saw the same list. SQLite and Firebird take
 * their SQL text and parameters from the same helpers in selection.h. The Firebird half needs
 * ZEB_BENCH_HAVE_FBCLIENT; without it the same two functions report absence or throw. Failures are
 * raised as EDatabaseError.
 */
#include "engine.h"

#include "selection.h"

#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/db/dbconnection.h"
#include "rotgeralbase/db/dbdialect.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <sqlite3.h>

#ifdef ZEB_BENCH_HAVE_FBCLIENT
#include <ibase.h>
#endif

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace bench {

// Row and blocked counts must match exactly, while the sum may differ by a millionth of this
// side's total, because adding doubles in another order rounds differently. A total of 5,000,000
// allows a difference of 5; totals below 1 allow 0.000001. A NaN total never compares as the same.
bool ListCheck::sameAs(const ListCheck &other) const
{
    return rows == other.rows && blocked == other.blocked
        && std::fabs(totalSum - other.totalSum) <= 1e-6 * qMax(1.0, std::fabs(totalSum));
}

QString ListCheck::text() const
{
    return QStringLiteral("%1 linhas, total %2, %3 bloqueadas")
        .arg(rows)
        .arg(totalSum, 0, 'f', 2)
        .arg(blocked);
}

namespace {

// Takes the first characters of list columns 4 and 5, with 0 standing for NULL. Status A or E
// blocks whatever the second value is; otherwise the second value decides, so (0, 'D') blocks and
// (0, 0) does not.
bool blocks(char status, char nfe)
{
    if (status == 'A' || status == 'E')
        return true;
    return nfe == 'A' || nfe == 'D' || nfe == 'T';
}

using SqliteHandle = std::unique_ptr<sqlite3, int (*)(sqlite3 *)>;

// The text is that of the latest call on this connection, so it must be read while the connection
// is still open and before another call replaces it.
[[noreturn]] void sqliteFail(sqlite3 *db, const QString &what)
{
    throw EDatabaseError(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
}

// The connection as the application server sets its own up: opened as Qt's SQLite driver
// opens it (read-write, no mutex of its own, a private cache), then set up as
// ServerSql::prepareSqlite sets up a reader or the writer.
SqliteHandle openSqlite(const QString &path, bool write)
{
    sqlite3 *raw = nullptr;
    const QByteArray file = QFile::encodeName(path);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    // Without the CREATE flag a missing file is an error, not a new empty database. SQLite usually
    // hands back a handle even when opening fails, so it is closed here; closing a null one does
    // nothing.
    if (sqlite3_open_v2(file.constData(), &raw, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        throw EDatabaseError(QStringLiteral("não foi possível abrir %1").arg(path));
    }
    SqliteHandle db(raw, sqlite3_close);
    // Waits up to 20 seconds on another connection's lock before a call gives up with SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 20000);
    // As ServerSql::prepareSqlite sets up the server's connections; the writer leaves its
    // checkpoint until after its answer.
    sqlite3_exec(raw, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    if (write)
        sqlite3_exec(raw, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    // In WAL mode FULL syncs the log at each commit, so the time of sqliteDelete() includes that
    // sync.
    sqlite3_exec(raw, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    // The writer may map up to 1 GiB of the file; 0 turns mapping off for the reader, which then
    // goes through its page cache alone.
    sqlite3_exec(raw, write ? "PRAGMA mmap_size = 1073741824" : "PRAGMA mmap_size = 0", nullptr,
                 nullptr, nullptr);
    // A negative cache size is in KiB rather than pages: 64 MiB for the writer, about 2 MB for the
    // reader.
    sqlite3_exec(raw, write ? "PRAGMA cache_size = -65536" : "PRAGMA cache_size = -2000", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(raw, "PRAGMA journal_size_limit = 67108864", nullptr, nullptr, nullptr);
    // With automatic checkpoints off, a commit only appends to the log. Whoever needs the pages in
    // the main file must checkpoint, as sqliteAddCoveringIndex() does.
    if (write)
        sqlite3_wal_autocheckpoint(raw, 0);
    return db;
}

// Binds by name whichever of the list's parameters the statement mentions, so one routine serves
// the SELECTs, the DELETE and the plan query. The caller owns the returned statement and must
// finalize it.
sqlite3_stmt *prepareBound(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *statement = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &statement, nullptr)
        != SQLITE_OK)
        sqliteFail(db, QStringLiteral("prepare"));
    for (const Param &p : listParams()) {
        // SQLite numbers parameters from 1 and answers 0 for a name the statement does not use,
        // which is skipped.
        const int index = sqlite3_bind_parameter_index(statement, p.name.toUtf8().constData());
        if (index == 0)
            continue;
        // The non-text values go to SQLite as doubles. firebirdSelect() asks paramValue() with
        // false instead and reads a date-time.
        if (p.kind != ParamKind::Text) {
            sqlite3_bind_double(statement, index, paramValue(p, true).toDouble());
            continue;
        }
        const QByteArray value = p.text.toUtf8();
        // TRANSIENT makes SQLite copy the bytes now; `value` is gone at the end of this iteration,
        // long before the statement is stepped.
        sqlite3_bind_text(statement, index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    }
    return statement;
}

// EXPLAIN QUERY PLAN's lines for `sql`, one per step.
QStringList planOf(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *statement = prepareBound(db, QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
    QStringList steps;
    // Column 3 of the plan's rows is the readable detail; the ones before it are ids.
    while (sqlite3_step(statement) == SQLITE_ROW)
        steps << QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(statement, 3)));
    sqlite3_finalize(statement);
    return steps;
}

} // namespace

// Creates the index first and runs ANALYZE after it, so that the planner has statistics for the
// new index when bestSelect() is planned.
void sqliteAddCoveringIndex(const QString &path)
{
    SqliteHandle db = openSqlite(path, true);
    const QByteArray create = coveringIndex().toUtf8();
    if (sqlite3_exec(db.get(), create.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        sqliteFail(db.get(), QStringLiteral("create index"));
    if (sqlite3_exec(db.get(), "ANALYZE", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqliteFail(db.get(), QStringLiteral("analyze"));
    // Asks for the log's pages to be copied into the main file and the log cut to zero length,
    // since the connection does no checkpoint on its own while open.
    sqlite3_wal_checkpoint_v2(db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

// Opening the connection and checking the plan stay outside the clock. Each repeat is timed from
// prepare to finalize, and the check returned is that of the last one.
EngineRun sqliteSelect(const QString &path, int repeats, bool best)
{
    EngineRun run;
    SqliteHandle db = openSqlite(path, false);
    const QString sql = best ? bestSelect() : listSelect();
    if (best) {
        // One step, the covering index alone: a table lookup per row or a sort of its own
        // would not be the best this schema allows.
        const QStringList plan = planOf(db.get(), sql);
        // The test relies on the wording of SQLite's plan: the index must be named as covering,
        // and a sort would show up as a TEMP B-TREE.
        const QString index
            = QStringLiteral("USING COVERING INDEX ") + QLatin1String(kCoveringIndex);
        if (plan.size() != 1 || !plan[0].contains(index)
            || plan.join(u' ').contains(u"TEMP B-TREE"))
            throw EDatabaseError(QStringLiteral("o plano não é o do índice de cobertura: %1")
                                     .arg(plan.join(QStringLiteral("; "))));
    }
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer clock;
        clock.start();
        sqlite3_stmt *statement = prepareBound(db.get(), sql);
        // Started anew for each repeat, so the check describes one pass over the list and not the
        // sum of them.
        ListCheck check;
        qint64 bytes = 0;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            // Every column read as the server's encoder reads it: texts as UTF-8, numbers.
            char status = 0, nfe = 0;
            for (int c = 0; c < 7; ++c) {
                // A NULL adds nothing; in columns 4 and 5 it leaves the character at 0, which
                // blocks() takes as not blocking.
                if (sqlite3_column_type(statement, c) == SQLITE_NULL)
                    continue;
                if (c == 2) {
                    check.totalSum += sqlite3_column_double(statement, c);
                    continue;
                }
                if (c == 3) {
                    bytes += sqlite3_column_double(statement, c) > 0;
                    continue;
                }
                // Asking for the text before its length makes the length that of the UTF-8 form.
                // The text is zero-terminated, so an empty one gives 0 as its first character.
                const unsigned char *text = sqlite3_column_text(statement, c);
                bytes += sqlite3_column_bytes(statement, c);
                if (c == 4)
                    status = char(text[0]);
                else if (c == 5)
                    nfe = char(text[0]);
            }
            ++check.rows;
            check.blocked += blocks(status, nfe);
        }
        sqlite3_finalize(statement);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        // Stepping must end in SQLITE_DONE, and some bytes must have been read: a list without
        // rows is refused here.
        if (rc != SQLITE_DONE || bytes <= 0)
            sqliteFail(db.get(), QStringLiteral("select"));
        run.ms.push_back(ms);
        run.check = check;
    }
    return run;
}

// The time runs from begin to commit. A throw in between closes the connection, which rolls the
// transaction back and leaves the rows in place.
double sqliteDelete(const QString &path, qint64 *deleted)
{
    SqliteHandle db = openSqlite(path, true);
    QElapsedTimer clock;
    clock.start();
    const DbDialect &dialect = DbDialect::of(DbKind::SQLite);
    if (sqlite3_exec(db.get(), dialect.beginWrite, nullptr, nullptr, nullptr) != SQLITE_OK)
        sqliteFail(db.get(), QStringLiteral("begin"));
    sqlite3_stmt *statement = prepareBound(db.get(), listDelete());
    // A DELETE returns no rows, so a single step does all of its work and ends in SQLITE_DONE.
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        sqliteFail(db.get(), QStringLiteral("delete"));
    *deleted = sqlite3_changes64(db.get());
    if (sqlite3_exec(db.get(), dialect.commit, nullptr, nullptr, nullptr) != SQLITE_OK)
        sqliteFail(db.get(), QStringLiteral("commit"));
    // The value is computed before `db` is destroyed, so the closing of the connection, with any
    // checkpoint it does, is not timed.
    return double(clock.nsecsElapsed()) / 1e6;
}

#ifdef ZEB_BENCH_HAVE_FBCLIENT

namespace {

// fb_interpret moves `vector` one message forward per call and returns 0 after the last, so the
// text grows into "attach: first message: second message". `status` itself stays where it was.
[[noreturn]] void fbFail(const ISC_STATUS *status, const char *what)
{
    char buffer[512];
    const ISC_STATUS *vector = status;
    QString text = QString::fromLatin1(what);
    while (fb_interpret(buffer, sizeof buffer, &vector))
        text += QStringLiteral(": ") + QString::fromUtf8(buffer);
    throw EDatabaseError(text);
}

struct XsqldaDeleter
{
    void operator()(XSQLDA *p) const { std::free(p); }
};
using Xsqlda = std::unique_ptr<XSQLDA, XsqldaDeleter>;

// Zeroed memory for `columns` descriptors, released with free() by the deleter. sqln tells
// Firebird how many fit; sqld is what Firebird fills in with the number the statement really has.
Xsqlda makeXsqlda(int columns)
{
    auto *p = static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(columns)));
    p->version = SQLDA_VERSION1;
    p->sqln = short(columns);
    return Xsqlda(p);
}

// Appends one parameter as tag, length, bytes: "abc" becomes the tag, 3, a, b, c. The length is a
// single byte, so a value must not exceed 255 bytes.
void addDpb(std::string &dpb, char tag, const QByteArray &value)
{
    dpb += tag;
    dpb += char(value.size());
    dpb.append(value.constData(), std::size_t(value.size()));
}

} // namespace

bool firebirdAvailable()
{
    return true;
}

// Attaches once outside the clock, then times each repeat from the start of its transaction to the
// commit, including allocation and preparation. The rows are reduced to the same ListCheck as in
// sqliteSelect().
EngineRun firebirdSelect(const QString &url, int repeats)
{
    DbUrl parsed;
    QString error;
    if (!DbUrl::parse(url, &parsed, &error) || parsed.kind != DbKind::Firebird)
        throw EDatabaseError(QStringLiteral("URL Firebird inválida"));
    QString password;
    if (!readDbPassword(&password, &error))
        throw EDatabaseError(error);
    // Firebird's remote form: host db1 with no port and path /d/b.fdb gives "db1/3050:/d/b.fdb".
    const QByteArray target = QStringLiteral("%1/%2:%3")
                                  .arg(parsed.host)
                                  .arg(parsed.port > 0 ? parsed.port : 3050)
                                  .arg(parsed.path)
                                  .toUtf8();
    std::string dpb(1, char(isc_dpb_version1));
    addDpb(dpb, isc_dpb_user_name, parsed.user.toUtf8());
    addDpb(dpb, isc_dpb_password, password.toUtf8());
    // Makes the connection exchange text as UTF-8, which the bound parameters below are encoded
    // in.
    addDpb(dpb, isc_dpb_lc_ctype, QByteArrayLiteral("UTF8"));

    ISC_STATUS_ARRAY status;
    isc_db_handle db = 0;
    if (isc_attach_database(status, short(target.size()), target.constData(), &db,
                            short(dpb.size()), dpb.data()))
        fbFail(status, "attach");
    // Runs on return and on throw alike. It uses its own status array so that the shared one is
    // left alone.
    struct Detach
    {
        isc_db_handle *db;
        ~Detach()
        {
            ISC_STATUS_ARRAY s;
            isc_detach_database(s, db);
        }
    } detach{&db};

    // The i-th placeholder takes the parameter called names[i]; the binding loop depends on that
    // order.
    const auto [sql, names] = positional(listSelect(true));
    const QByteArray text = sql.toUtf8();
    const std::vector<Param> params = listParams();

    EngineRun run;
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer clock;
        clock.start();
        isc_tr_handle tr = 0;
        // A read-only, read-committed transaction that takes the latest committed version of a row
        // and does not wait on locks.
        static char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                             isc_tpb_rec_version, isc_tpb_nowait};
        if (isc_start_transaction(status, &tr, 1, &db, short(sizeof tpb), tpb))
            fbFail(status, "transaction");
        isc_stmt_handle st = 0;
        if (isc_dsql_allocate_statement(status, &db, &st))
            fbFail(status, "allocate");
        Xsqlda out = makeXsqlda(7);
        // Length 0 says that the text is zero-terminated, and 3 is the SQL dialect.
        if (isc_dsql_prepare(status, &tr, &st, 0, text.constData(), 3, out.get()))
            fbFail(status, "prepare");
        if (out->sqld != 7)
            throw EDatabaseError(QStringLiteral("a consulta não tem 7 colunas"));

        Xsqlda in = makeXsqlda(int(names.size()));
        if (isc_dsql_describe_bind(status, &st, 1, in.get()))
            fbFail(status, "describe_bind");
        // Sized once, before pointers into them go into the descriptors. They must not grow
        // afterwards and must outlive the execute, which reads through those pointers.
        std::vector<QByteArray> texts(std::size_t(names.size()));
        std::vector<ISC_TIMESTAMP> stamps(std::size_t(names.size()));
        std::vector<short> nulls(std::size_t(names.size()), 0);
        for (int i = 0; i < in->sqld; ++i) {
            XSQLVAR &var = in->sqlvar[i];
            const Param *param = nullptr;
            for (const Param &p : params)
                if (p.name == names[i])
                    param = &p;
            var.sqlind = &nulls[std::size_t(i)];
            if (param->kind == ParamKind::Text) {
                texts[std::size_t(i)] = param->text.toUtf8();
                // Adding 1 to a type marks it as nullable, which makes Firebird look at sqlind;
                // the zero there means not null.
                var.sqltype = SQL_TEXT + 1;
                var.sqllen = short(texts[std::size_t(i)].size());
                var.sqldata = texts[std::size_t(i)].data();
            } else {
                const QDate day = paramValue(*param, false).toDateTime().date();
                // struct tm counts years from 1900 and months from 0, so 2024-03-05 becomes 124,
                // 2, 5. The hours stay zero, hence midnight.
                struct tm t = {};
                t.tm_year = day.year() - 1900;
                t.tm_mon = day.month() - 1;
                t.tm_mday = day.day();
                isc_encode_timestamp(&t, &stamps[std::size_t(i)]);
                var.sqltype = SQL_TIMESTAMP + 1;
                var.sqllen = short(sizeof(ISC_TIMESTAMP));
                var.sqldata = reinterpret_cast<char *>(&stamps[std::size_t(i)]);
            }
        }

        std::vector<std::vector<char>> buffers(7);
        std::vector<short> outNulls(7, 0);
        for (int c = 0; c < 7; ++c) {
            XSQLVAR &var = out->sqlvar[c];
            std::size_t size = std::size_t(var.sqllen);
            // A VARYING value has a two-byte length in front that sqllen leaves out: for sqllen 10
            // the buffer gets 12 bytes plus 8 spare. The mask drops the nullable bit.
            if ((var.sqltype & ~1) == SQL_VARYING)
                size += sizeof(short);
            buffers[std::size_t(c)].resize(size + 8);
            var.sqldata = buffers[std::size_t(c)].data();
            var.sqlind = &outNulls[std::size_t(c)];
        }
        if (isc_dsql_execute(status, &tr, &st, 1, in.get()))
            fbFail(status, "execute");

        ListCheck check;
        qint64 bytes = 0;
        ISC_STATUS fetch;
        // Reads the current row's buffers, so it holds only until the next fetch. NULL and an
        // empty VARYING both give 0, as on the SQLite side.
        const auto firstChar = [&](int c) -> char {
            const XSQLVAR &var = out->sqlvar[c];
            if (outNulls[std::size_t(c)] < 0)
                return 0;
            if ((var.sqltype & ~1) == SQL_VARYING) {
                short length;
                std::memcpy(&length, var.sqldata, sizeof length);
                return length > 0 ? var.sqldata[sizeof(short)] : 0;
            }
            return var.sqldata[0];
        };
        while ((fetch = isc_dsql_fetch(status, &st, 1, out.get())) == 0) {
            for (int c = 0; c < 7; ++c) {
                const XSQLVAR &var = out->sqlvar[c];
                if (outNulls[std::size_t(c)] < 0)
                    continue;
                switch (var.sqltype & ~1) {
                case SQL_VARYING: {
                    short length;
                    std::memcpy(&length, var.sqldata, sizeof length);
                    bytes += length;
                    break;
                }
                case SQL_TEXT:
                    bytes += var.sqllen;
                    break;
                case SQL_DOUBLE: {
                    // Copied out with memcpy because a char buffer promises no alignment for a
                    // double.
                    double v;
                    std::memcpy(&v, var.sqldata, sizeof v);
                    if (c == 2)
                        check.totalSum += v;
                    else
                        bytes += v > 0;
                    break;
                }
                case SQL_TIMESTAMP: {
                    ISC_TIMESTAMP stamp;
                    std::memcpy(&stamp, var.sqldata, sizeof stamp);
                    bytes += stamp.timestamp_date != 0;
                    break;
                }
                default:
                    break;
                }
            }
            ++check.rows;
            check.blocked += blocks(firstChar(4), firstChar(5));
        }
        // Fetch answers 0 for a row and 100 after the last one; other values are errors.
        if (fetch != 100)
            fbFail(status, "fetch");
        isc_dsql_free_statement(status, &st, DSQL_drop);
        isc_commit_transaction(status, &tr);
        run.ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        run.check = check;
        // Rows without a single byte mean that the columns were not decoded. An empty list passes
        // here.
        if (bytes <= 0 && check.rows > 0)
            throw EDatabaseError(QStringLiteral("nada lido"));
    }
    return run;
}

#else

bool firebirdAvailable()
{
    return false;
}

// Keeps the signature so that callers compile alike with and without the client library; the
// harness asks firebirdAvailable() before it measures.
EngineRun firebirdSelect(const QString &, int)
{
    throw EDatabaseError(QStringLiteral("zeb-bench sem a biblioteca cliente do Firebird"));
}

#endif

} // namespace bench
