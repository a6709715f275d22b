// Request lines as a client may send them, through the server's own dispatcher, argument checks
// and queries on an in-memory SQLite database. Whatever comes in, the answer must be one line
// of valid JSON (or nothing, for notifications), and nothing may crash or leak.
#include "db/schema_server.h"
#include "dispatcher.h"
#include "serversql.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <simdjson.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QSqlDatabase *g_db = nullptr;

void run(const char *sql)
{
    QSqlQuery query(*g_db);
    if (!query.exec(QString::fromUtf8(sql))) {
        std::fprintf(stderr, "fuzz_request: setup failed: %s\n", sql);
        std::abort();
    }
}

// Two clients' calculations, free and blocked invoices, a cancelled calculation.
void loadRows()
{
    for (const char *table : {"NOTAAPURCANC", "CANCAPURAC", "NOTAAPURADA", "CTRLAPURFAT"})
        run(qPrintable(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table))));
    run("INSERT INTO CTRLAPURFAT VALUES ('0000000001', '0001', '2024-01-01 00:00:00',"
        " '2024-01-31 00:00:00', 'C1', '0001', 'A'),"
        " ('0000000002', '0001', '2024-02-01 00:00:00', '2024-02-29 00:00:00', 'C1', '0001', 'A'),"
        " ('0000000003', '0001', '2024-01-01 00:00:00', '2024-01-31 00:00:00', 'C1', '0001', 'C'),"
        " ('0000000001', '0002', '2024-01-01 00:00:00', '2024-01-31 00:00:00', 'C2', '0002', "
        "'A')");
    run("INSERT INTO NOTAAPURADA VALUES"
        " ('0001', '0000000101', 100.5, '2024-01-05 00:00:00', 'P', 'N', '0000000001', 'C1'),"
        " ('0001', '0000000102', NULL, '2024-01-15 10:30:00', NULL, NULL, '0000000001', 'C1'),"
        " ('0001', '0000000201', 7, '2024-02-03 00:00:00', 'A', 'N', '0000000002', 'C1'),"
        " ('0001', '0000000202', 8, '2024-02-04 00:00:00', 'P', 't', '0000000002', 'C1'),"
        " ('0001', '0000000301', 9, '2024-01-09 00:00:00', 'P', 'N', '0000000003', 'C1'),"
        " ('0002', '0000000101', 1e300, '2024-01-10 00:00:00', 'é', 'ç', '0000000001', 'C2')");
}

bool isOneJsonLine(const QByteArray &response)
{
    if (response.isEmpty())
        return true; // notifications only
    if (!response.endsWith('\n') || response.indexOf('\n') != response.size() - 1)
        return false;
    // The server's own reading: an id beyond a double (1e400) comes back as sent, still JSON.
    return Rpc::isJsonText(response.chopped(1));
}

void check(bool ok, const char *what, const QByteArray &line, const QByteArray &response)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_request: %s\nrequest: %s\nresponse: %s\n", what,
                 line.left(400).constData(), response.left(400).constData());
    std::abort();
}

void handle(Dispatcher &dispatcher, const QByteArray &line)
{
    const Dispatcher::Outcome outcome = dispatcher.handle(line, QStringLiteral("127.0.0.1:1"));
    check(isOneJsonLine(outcome.response), "the answer is not one line of JSON", line,
          outcome.response);
    // The server's token must never reach the log; a client that writes the same text into,
    // say, the method name has only itself to blame.
    QByteArray rest = line;
    rest.replace("\"token\":\"fuzz-secret\"", "");
    if (rest.contains("fuzz-secret"))
        return;
    for (const QString &entry : outcome.log)
        check(!entry.contains(QLatin1String("fuzz-secret")), "the token reached the log", line,
              entry.toUtf8());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QSqlDatabase db
        = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fuzz"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    if (!db.open()) {
        std::fprintf(stderr, "fuzz_request: no SQLite\n");
        std::abort();
    }
    g_db = &db;
    run("PRAGMA foreign_keys = ON");
    zebdb::createServerSchema(db, DbKind::SQLite);
    loadRows();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ServerSql sql(*g_db, *ServerDialect::forKind(DbKind::SQLite));
    Dispatcher open(sql, QString());
    Dispatcher guarded(sql, QStringLiteral("fuzz-secret"));
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool withToken = input.contains("\"token\"");
    // Cut into lines as the connection does: the line break and a carriage return before it
    // go, blank lines are skipped.
    for (QByteArray line : input.split('\n')) {
        while (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        handle(open, line);
        if (withToken)
            handle(guarded, line);
    }
    QSqlQuery cancelled(*g_db);
    if (cancelled.exec(QStringLiteral("SELECT COUNT(*) FROM CANCAPURAC")) && cancelled.next()
        && cancelled.value(0).toInt() > 0)
        loadRows(); // each input starts from the same rows
    return 0;
}
