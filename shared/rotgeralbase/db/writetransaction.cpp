/*
 * Runs a write transaction as a scoped object, through the dialect's SQL texts or, where there are
 * none, the driver's own calls. The constructor applies the deadline and begins, commit() marks
 * the work done, and the destructor rolls back whatever was not marked. Failures become
 * EWriteTransactionError, whose busy flag comes from the database's native error code.
 */
#include "writetransaction.h"

#include "dbdialect.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <climits>
#include <optional>

namespace {

sqlite3 *sqliteOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver()->handle();
    // The handle is a QVariant holding a pointer, so its type name is checked before the cast;
    // another driver's handle gives null.
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(handle.constData());
    return nullptr;
}

// Runs one of the dialect's texts, or the driver's own call when there is none; the failure,
// if it fails, told with `words` first.
template<typename DriverCall>
std::optional<EWriteTransactionError> run(QSqlDatabase &db, DbKind kind, const char *text,
                                          DriverCall driverCall, const char *words)
{
    if (text) {
        // Sent as it is: PostgreSQL prepares no transaction statement.
        QSqlQuery query(db);
        if (query.exec(QString::fromLatin1(text)))
            return std::nullopt;
        const QSqlError error = query.lastError();
        return EWriteTransactionError(
            QString::fromUtf8(words) + error.text(),
            QStringLiteral("%1 [%2]").arg(error.text(), QLatin1String(text)),
            busyError(kind, error));
    }
    if (driverCall())
        return std::nullopt;
    const QString said = db.lastError().text();
    return EWriteTransactionError(QString::fromUtf8(words) + said, said, false);
}

} // namespace

const WriteTransaction::Words WriteTransaction::kWords = {
    "Não foi possível iniciar a transação.\n",
    "Não foi possível gravar a transação.\n",
};

bool sqliteBusyCode(int code)
{
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff gives 5, SQLITE_BUSY.
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

bool busyError(DbKind kind, const QSqlError &error)
{
    switch (kind) {
    case DbKind::SQLite:
        return sqliteBusyCode(error.nativeErrorCode().toInt());
    case DbKind::PostgreSQL:
        return error.nativeErrorCode() == QLatin1String("55P03"); // lock_not_available
    default:
        return false;
    }
}

WriteTransaction::WriteTransaction(QSqlDatabase &db, DbKind kind, QDeadlineTimer deadline,
                                   const Words &words)
    : m_db(db), m_kind(kind), m_words(words)
{
    const DbDialect &dialect = DbDialect::of(kind);
    if (sqlite3 *sqlite = kind == DbKind::SQLite ? sqliteOf(db) : nullptr;
        sqlite && !deadline.isForever()) {
        const qint64 left = deadline.remainingTime();
        // A deadline already past fails as busy before anything is sent, so there is no
        // transaction to undo.
        if (left <= 0) {
            const QString text = QStringLiteral("tempo de espera pela gravação esgotado");
            throw EWriteTransactionError(text, text, true);
        }
        sqlite3_busy_timeout(sqlite, int(qMin<qint64>(left, INT_MAX)));
    }
    if (auto failure = run(
            m_db, kind, dialect.beginWrite, [this] { return m_db.transaction(); }, m_words.begin))
        throw *failure;
    // A row another writer holds is waited for until the deadline, not for ever.
    if (kind == DbKind::PostgreSQL && !deadline.isForever()) {
        // At least 1 ms, because PostgreSQL takes a lock_timeout of 0 as no limit. SET LOCAL ends
        // with the transaction, so it has to follow the BEGIN.
        const qint64 left = qMax<qint64>(1, deadline.remainingTime());
        QSqlQuery query(m_db);
        if (!query.exec(QStringLiteral("SET LOCAL lock_timeout = %1").arg(left))) {
            const QSqlError error = query.lastError();
            // A constructor that throws gets no destructor call, so the transaction just begun is
            // rolled back here.
            QSqlQuery(m_db).exec(QString::fromLatin1(dialect.rollback));
            throw EWriteTransactionError(QString::fromUtf8(m_words.begin) + error.text(),
                                         error.text(), false);
        }
    }
}

WriteTransaction::~WriteTransaction()
{
    if (m_done)
        return;
    if (const char *text = DbDialect::of(m_kind).rollback)
        QSqlQuery(m_db).exec(QString::fromLatin1(text));
    else
        m_db.rollback();
}

void WriteTransaction::commit()
{
    if (auto failure = run(
            m_db, m_kind, DbDialect::of(m_kind).commit, [this] { return m_db.commit(); },
            m_words.commit))
        throw *failure;
    // Reached only when the commit succeeded; after a failed one the destructor still sends the
    // rollback.
    m_done = true;
}
