#include "dbdialect.h"

namespace {

constexpr DbDialect kDialects[] = {
    {
        .kind = DbKind::SQLite,
        .scheme = QLatin1StringView("sqlite"),
        .driver = QLatin1StringView("QSQLITE"),
        .label = QLatin1StringView("SQLite"),
        .defaultPort = 0,
        .served = true,
        .beginWrite = "BEGIN IMMEDIATE",
        .commit = "COMMIT",
        .rollback = "ROLLBACK",
        .dateType = "TEXT",
        .realType = "REAL",
        .datesAsText = true,
        .nextNumber = "SELECT COALESCE(MAX(%2), 0) + 1 FROM %1",
        .numbersBySequence = false,
        .tableExists = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
        .indexExists = "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?",
    },
    {
        .kind = DbKind::Firebird,
        .scheme = QLatin1StringView("firebird"),
        .driver = QLatin1StringView("QIBASE"),
        .label = QLatin1StringView("Firebird"),
        .defaultPort = 3050,
        .probe = "SELECT 1 FROM RDB$DATABASE",
        .served = true,
        // The driver commits every statement on its own unless a transaction is opened.
        .beginWrite = nullptr,
        .commit = nullptr,
        .rollback = nullptr,
        .dateType = "TIMESTAMP",
        .realType = "DOUBLE PRECISION",
        .datesAsText = false,
        .nextNumber = "SELECT NEXT VALUE FOR %3 FROM RDB$DATABASE",
        .numbersBySequence = true,
        .tableExists = "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?",
        .indexExists = "SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?",
        .sequenceExists = "SELECT 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?",
    },
    {
        .kind = DbKind::PostgreSQL,
        .scheme = QLatin1StringView("postgresql"),
        .driver = QLatin1StringView("QPSQL"),
        .label = QLatin1StringView("PostgreSQL"),
        .defaultPort = 5432,
        .served = true,
        // Statements run as the driver sends them, never prepared (the server prepares no
        // BEGIN). One snapshot for the whole transaction, as on Firebird: a row another writer
        // changed or deleted since makes the change fail with a serialization failure, whose
        // next try reads the change.
        .beginWrite = "BEGIN ISOLATION LEVEL REPEATABLE READ",
        .commit = "COMMIT",
        .rollback = "ROLLBACK",
        .dateType = "TIMESTAMP",
        .realType = "DOUBLE PRECISION",
        .datesAsText = false,
        .datesSentAsText = true,
        .nextNumber = "SELECT nextval('%3')",
        .numbersBySequence = true,
        // Names are folded to lower case as the schema's unquoted names are.
        .tableExists = "SELECT 1 FROM pg_catalog.pg_class c WHERE c.oid = to_regclass(CAST(? AS "
                       "TEXT)) AND c.relkind IN ('r', 'p')",
        .indexExists = "SELECT 1 FROM pg_catalog.pg_class c WHERE c.oid = to_regclass(CAST(? AS "
                       "TEXT)) AND c.relkind = 'i'",
        .sequenceExists = "SELECT 1 FROM pg_catalog.pg_class c WHERE c.oid = to_regclass(CAST(? "
                          "AS TEXT)) AND c.relkind = 'S'",
    },
    // Connected to only: the administrator makes their tables, and the driver its transactions.
    {
        .kind = DbKind::MSSQL,
        .scheme = QLatin1StringView("mssql"),
        .driver = QLatin1StringView("QODBC"),
        .label = QLatin1StringView("SQL Server"),
        .defaultPort = 1433,
    },
    {
        .kind = DbKind::Oracle,
        .scheme = QLatin1StringView("oracle"),
        .driver = QLatin1StringView("QOCI"),
        .label = QLatin1StringView("Oracle"),
        .defaultPort = 1521,
        .probe = "SELECT 1 FROM DUAL",
    },
};

} // namespace

const DbDialect &DbDialect::of(DbKind kind)
{
    for (const DbDialect &dialect : kDialects) {
        if (dialect.kind == kind)
            return dialect;
    }
    return kDialects[0];
}

std::span<const DbDialect> DbDialect::all()
{
    return kDialects;
}

QVariant DbDialect::dateTimeValue(const QDateTime &value) const
{
    if (datesAsText)
        return value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (datesSentAsText)
        return value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    return value;
}

QString DbDialect::nextNumberSql(const char *table, const char *column, const char *sequence) const
{
    if (!nextNumber)
        return QString();
    return QString::fromLatin1(nextNumber)
        .replace(QLatin1String("%1"), QLatin1String(table))
        .replace(QLatin1String("%2"), QLatin1String(column))
        .replace(QLatin1String("%3"), QLatin1String(sequence));
}
