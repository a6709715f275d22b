#include "serversql.h"

#include "packetpipeline.h"
#include "workprogress.h"

#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/db/writetransaction.h"

#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <sqlite3.h>

#include <cmath>
#include <mutex>

namespace {

const ServerDialect kSQLite{
    DbDialect::of(DbKind::SQLite),
    "(SUBSTR(NOTAAPURADA.IDSTATUS, 1, 1) IN ('A', 'E')"
    " OR SUBSTR(NOTAAPURADA.IDSTATUSNFE, 1, 1) IN ('A', 'D', 'T'))",
    // SQLite keeps dates as text in whatever ISO form the program that wrote them chose; its
    // own julianday() reads every form, for the period and for the value sent alike. A text
    // it cannot read comes back as it is, and writePacketNative refuses it.
    "COALESCE(julianday(%1), %1)",
    // One call a row (BETWEEN evaluates its left side once); the end is the last millisecond
    // of the period, the unit julianday() counts in.
    "julianday(NOTAAPURADA.DTENTRSAID) BETWEEN :PERIODOINI AND :PERIODOFIM",
};

const ServerDialect kFirebird{
    DbDialect::of(DbKind::Firebird),
    "(LEFT(NOTAAPURADA.IDSTATUS, 1) IN ('A', 'E')"
    " OR LEFT(NOTAAPURADA.IDSTATUSNFE, 1) IN ('A', 'D', 'T'))",
    // The driver makes a local QDateTime of every timestamp, the dearest part of a long list;
    // a number of days costs nothing.
    "CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1899-12-30 00:00:00' TO %1)"
    " AS DOUBLE PRECISION) / 86400000 AS %1",
    "NOTAAPURADA.DTENTRSAID >= :PERIODOINI AND NOTAAPURADA.DTENTRSAID < :PERIODOFIM",
};

const ServerDialect kPostgreSQL{
    DbDialect::of(DbKind::PostgreSQL),
    "(LEFT(NOTAAPURADA.IDSTATUS, 1) IN ('A', 'E')"
    " OR LEFT(NOTAAPURADA.IDSTATUSNFE, 1) IN ('A', 'D', 'T'))",
    // As on Firebird: a number of days is read for nothing, a timestamp is parsed from text.
    "CAST(EXTRACT(EPOCH FROM (%1 - TIMESTAMP '1899-12-30 00:00:00')) AS DOUBLE PRECISION)"
    " / 86400 AS %1",
    "NOTAAPURADA.DTENTRSAID >= :PERIODOINI AND NOTAAPURADA.DTENTRSAID < :PERIODOFIM",
};

constexpr qint64 kMsPerDay = 86400000;
// 1899-12-30 00:00, the platform's day 0, as SQLite's Julian day in milliseconds.
constexpr qint64 kEpochJulianMs = DateTimeValue::kEpochJulianDay * kMsPerDay - kMsPerDay / 2;

ServerDbError failure(sqlite3 *db)
{
    return ServerDbError(QString::fromUtf8(sqlite3_errmsg(db)),
                         sqliteBusyCode(sqlite3_errcode(db)));
}

// A text cell of a field `size` units long, straight from SQLite's UTF-8.
void writeTextCell(CellBlock &block, const char *data, int bytes, int size)
{
    // No more bytes than units: it fits as it is (the usual case, checked without a scan).
    if (bytes <= size) {
        block.text(data, bytes);
        return;
    }
    bool ascii = true;
    for (int i = 0; i < bytes && ascii; ++i)
        ascii = static_cast<unsigned char>(data[i]) < 0x80;
    if (ascii) {
        block.text(data, size);
        return;
    }
    // Counted as the reader counts it, after the writer's own decoding (which replaces what
    // is not UTF-8).
    const QString text = QString::fromUtf8(data, bytes);
    const QByteArray fitted = fittedText(text, size).toUtf8();
    block.text(fitted.constData(), fitted.size());
}

void bindAll(QSqlQuery &query, const SqlParams &params)
{
    for (const auto &[name, value] : params)
        query.bindValue(name, value);
}

struct StatementGuard
{
    sqlite3_stmt *statement = nullptr;
    ~StatementGuard() { sqlite3_finalize(statement); }
};

void prepareNative(sqlite3 *db, const QString &sql, const SqlParams &params, StatementGuard &guard)
{
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &guard.statement, nullptr)
        != SQLITE_OK)
        throw ServerDbError(QString::fromUtf8(sqlite3_errmsg(db)));
    for (const auto &[name, value] : params) {
        const int index = sqlite3_bind_parameter_index(guard.statement, name.toUtf8().constData());
        if (index == 0)
            throw ServerDbError(QStringLiteral("parâmetro %1 ausente do texto").arg(name));
        int rc;
        if (value.isNull()) {
            rc = sqlite3_bind_null(guard.statement, index);
        } else if (value.typeId() == QMetaType::Double) {
            rc = sqlite3_bind_double(guard.statement, index, value.toDouble());
        } else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong) {
            rc = sqlite3_bind_int64(guard.statement, index, value.toLongLong());
        } else {
            const QByteArray utf8 = value.toString().toUtf8();
            rc = sqlite3_bind_text(guard.statement, index, utf8.constData(), int(utf8.size()),
                                   SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            throw failure(db);
    }
}

} // namespace

QString ServerDialect::nextAuditNumber() const
{
    return base.nextNumberSql("CANCAPURAC", "NRCANCAPUR", "GEN_CANCAPURAC");
}

const ServerDialect *ServerDialect::forKind(DbKind kind)
{
    switch (kind) {
    case DbKind::SQLite:
        return &kSQLite;
    case DbKind::Firebird:
        return &kFirebird;
    case DbKind::PostgreSQL:
        return &kPostgreSQL;
    default:
        return nullptr;
    }
}

bool julianDayToDateTime(double julianDay, TDateTime *value)
{
    if (!std::isfinite(julianDay) || std::fabs(julianDay) > 1e9)
        return false;
    // julianday() divides whole milliseconds by a day's: multiplied back, they come out exact.
    // Whole days plus the time of day, as the platform counts a date before 1899 too.
    const qint64 ms = std::llround(julianDay * double(kMsPerDay)) - kEpochJulianMs;
    qint64 days = ms / kMsPerDay;
    qint64 rest = ms % kMsPerDay;
    if (rest < 0) {
        --days;
        rest += kMsPerDay;
    }
    const TDateTime result = double(days) + double(rest) / double(kMsPerDay);
    if (!DateTimeValue::isValid(result))
        return false;
    *value = result;
    return true;
}

QStringView fittedText(QStringView text, int size)
{
    if (text.size() <= size)
        return text;
    qsizetype cut = qMax(0, size);
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

QVariant ServerSql::dateParam(const QDateTime &value) const
{
    if (m_dialect.base.datesAsText) {
        // The day after 31/12/9999, the end of a period that runs to the last day: its text in
        // year 10000 would sort before every other date, so the end of that day is written.
        if (value.date().year() > 9999)
            return QStringLiteral("9999-12-31 24:00:00");
        return value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // A timestamp stops at 31/12/9999 23:59:59.9999: the last moment the type holds stands
    // for the day after.
    if (value.date().year() > 9999)
        return m_dialect.base.dateTimeValue(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)));
    return m_dialect.base.dateTimeValue(value);
}

QString ServerSql::dateColumn(const char *column) const
{
    if (!m_dialect.dateColumn)
        return QString::fromLatin1(column);
    return QString::fromLatin1(m_dialect.dateColumn).arg(QLatin1String(column));
}

SqlParams ServerSql::periodParams(QDate first, QDate last) const
{
    if (m_dialect.kind() != DbKind::SQLite)
        return {{QStringLiteral(":PERIODOINI"), dateParam(first)},
                {QStringLiteral(":PERIODOFIM"), dateParam(last.addDays(1))}};
    const auto julianMs = [](QDate day) {
        return day.toJulianDay() * kMsPerDay - kMsPerDay / 2;
    };
    return {
        {QStringLiteral(":PERIODOINI"), double(julianMs(first)) / double(kMsPerDay)},
        {QStringLiteral(":PERIODOFIM"), double(julianMs(last.addDays(1)) - 1) / double(kMsPerDay)}};
}

ServerDbError ServerSql::failed(const QSqlQuery &query, const QString &sql) const
{
    const QSqlError error = query.lastError();
    return ServerDbError(QStringLiteral("%1 [%2]").arg(error.text(), sql.simplified().left(120)),
                         busyError(m_dialect.kind(), error));
}

double ServerSql::dateOf(const QVariant &value) const
{
    switch (value.typeId()) {
    case QMetaType::Double:
        if (m_dialect.kind() == DbKind::SQLite) {
            TDateTime days = 0;
            if (!julianDayToDateTime(value.toDouble(), &days))
                throw ServerDbError(QStringLiteral("data fora do intervalo no banco: %1")
                                        .arg(value.toDouble(), 0, 'f', 8));
            return days;
        }
        return value.toDouble();
    case QMetaType::QDateTime:
        return DateTimeValue::fromDateTime(value.toDateTime());
    case QMetaType::QDate:
        return DateTimeValue::fromDate(value.toDate());
    default:
        throw ServerDbError(QStringLiteral("data ilegível no banco: %1").arg(value.toString()));
    }
}

namespace {

// The progress of the statement this thread runs, for ZEB_PASSO().
thread_local WorkProgress *t_progress = nullptr;

// ZEB_PASSO(): true, and one step of the work under way. Put last in a WHERE clause, it is
// read for each row the other terms kept, so it counts the rows the statement touches.
void progressStep(sqlite3_context *context, int, sqlite3_value **)
{
    if (t_progress)
        t_progress->step();
    sqlite3_result_int(context, 1);
}

} // namespace

qint64 ServerSql::execCounted(const QString &head, const QString &condition,
                              const SqlParams &params)
{
    if (!m_progress)
        return exec(head + condition, params);
    if (m_dialect.kind() != DbKind::SQLite) {
        const qint64 rows = exec(head + condition, params);
        m_progress->step(rows);
        return rows;
    }
    t_progress = m_progress;
    const auto reset = qScopeGuard([] { t_progress = nullptr; });
    // The term is true for every row: the statement touches the rows `condition` names.
    return exec(head + QLatin1Char('(') + condition + QStringLiteral(") AND ZEB_PASSO()"), params);
}

qint64 ServerSql::exec(const QString &sql, const SqlParams &params)
{
    QSqlQuery query(m_db);
    if (!query.prepare(sql))
        throw failed(query, sql);
    bindAll(query, params);
    if (!query.exec())
        throw failed(query, sql);
    return query.numRowsAffected();
}

std::vector<QVariant> ServerSql::firstRow(const QString &sql, const SqlParams &params)
{
    std::vector<std::vector<QVariant>> first = rows(sql, params, 1);
    return first.empty() ? std::vector<QVariant>() : std::move(first.front());
}

std::vector<std::vector<QVariant>> ServerSql::rows(const QString &sql, const SqlParams &params,
                                                   qsizetype limit)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw failed(query, sql);
    bindAll(query, params);
    if (!query.exec())
        throw failed(query, sql);
    std::vector<std::vector<QVariant>> result;
    const int columns = query.record().count();
    while ((limit < 0 || qsizetype(result.size()) < limit) && query.next()) {
        std::vector<QVariant> &row = result.emplace_back();
        for (int c = 0; c < columns; ++c)
            row.push_back(query.value(c));
    }
    if (query.lastError().isValid())
        throw failed(query, sql);
    return result;
}

std::vector<QVariant> ServerSql::firstColumn(const QString &sql, const SqlParams &params)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw failed(query, sql);
    bindAll(query, params);
    if (!query.exec())
        throw failed(query, sql);
    std::vector<QVariant> values;
    while (query.next())
        values.push_back(query.value(0));
    if (query.lastError().isValid())
        throw failed(query, sql);
    return values;
}

QVariant ServerSql::scalar(const QString &sql, const SqlParams &params)
{
    const std::vector<QVariant> row = firstRow(sql, params);
    return row.empty() ? QVariant() : row.front();
}

void *ServerSql::sqliteHandle() const
{
    // SQLite is read through its own interface: Qt's would make a variant and a string of
    // every cell, several times slower on a million invoices.
    const QVariant handle = m_db.driver()->handle();
    if (m_dialect.kind() == DbKind::SQLite && handle.isValid()
        && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(handle.data());
    return nullptr;
}

void ServerSql::writePacket(JsonWriter &writer, const std::vector<ColumnDef> &fields,
                            const QString &sql, const SqlParams &params)
{
    PacketWriter packet(writer, fields, m_stream);
    if (void *handle = sqliteHandle()) {
        writePacketNative(packet, fields, sql, params, handle);
        packet.finish();
        return;
    }

    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw failed(query, sql);
    bindAll(query, params);
    if (!query.exec())
        throw failed(query, sql);
    const int columns = int(fields.size());
    while (query.next()) {
        packet.beginRow();
        for (int c = 0; c < columns; ++c) {
            const QVariant value = query.value(c);
            if (value.isNull())
                packet.cellNull();
            else if (fields[std::size_t(c)].kind == FieldKind::String)
                packet.cellText(fittedText(value.toString(), fields[std::size_t(c)].size));
            else if (fields[std::size_t(c)].kind == FieldKind::DateTime)
                packet.cellNumber(dateOf(value));
            else
                packet.cellNumber(value.toDouble());
        }
        packet.endRow();
    }
    if (query.lastError().isValid())
        throw failed(query, sql);
    packet.finish();
}

void ServerSql::summarize(InvoiceListSummary &summary, const QString &sql, const SqlParams &params,
                          int branchSize, int numberSize, ListTotals *totals)
{
    const auto count = [totals](std::optional<double> value, bool blocked) {
        if (!totals)
            return;
        ++totals->count;
        if (value)
            totals->total += *value;
        totals->blocked += blocked;
    };
    // Rows of one calculation come one after another in a long list: only a change of
    // calculation is looked up among those seen.
    QByteArray lastCalculation;
    bool anyCalculation = false;
    const auto calculation = [&](const char *bytes, qsizetype size) {
        if (anyCalculation && QByteArrayView(bytes, size) == lastCalculation)
            return;
        anyCalculation = true;
        lastCalculation = QByteArray(bytes, size);
        const QString text = QString::fromUtf8(lastCalculation);
        if (!totals->calculations.contains(text))
            totals->calculations.append(text);
    };
    if (void *handle = sqliteHandle()) {
        sqlite3 *db = static_cast<sqlite3 *>(handle);
        StatementGuard guard;
        prepareNative(db, sql, params, guard);
        if (sqlite3_column_count(guard.statement) != (totals ? 5 : 3))
            throw ServerDbError(QStringLiteral("a consulta não tem as colunas do resumo"));
        sqlite3_stmt *st = guard.statement;
        const auto text = [st](int c) {
            return reinterpret_cast<const char *>(sqlite3_column_text(st, c));
        };
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::optional<double> value;
            if (sqlite3_column_type(st, 2) != SQLITE_NULL)
                value = sqlite3_column_double(st, 2);
            count(value, totals && sqlite3_column_int(st, 3) != 0);
            if (totals)
                calculation(text(4), sqlite3_column_bytes(st, 4));
            // The keys' bytes are read straight: a million rows are summed while they are read.
            // A key that may be longer than its field (a database made before the length
            // checks) is cut as the packet cuts it.
            const char *filial = text(0);
            const qsizetype filialBytes = sqlite3_column_bytes(st, 0);
            const char *lancto = text(1);
            const qsizetype lanctoBytes = sqlite3_column_bytes(st, 1);
            if (filialBytes <= branchSize && lanctoBytes <= numberSize) {
                summary.addUtf8(filial, filialBytes, lancto, lanctoBytes, value);
            } else {
                QString branch = QString::fromUtf8(filial, filialBytes);
                branch.truncate(fittedText(branch, branchSize).size());
                QString number = QString::fromUtf8(lancto, lanctoBytes);
                number.truncate(fittedText(number, numberSize).size());
                summary.add(branch, number, value);
            }
        }
        if (rc != SQLITE_DONE)
            throw failure(db);
        return;
    }

    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw failed(query, sql);
    bindAll(query, params);
    if (!query.exec())
        throw failed(query, sql);
    const auto key = [&query](int c, int size) {
        QString text = query.value(c).toString();
        text.truncate(fittedText(text, size).size());
        return text;
    };
    while (query.next()) {
        const QVariant value = query.value(2);
        const std::optional<double> number
            = value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
        count(number, totals && query.value(3).toInt() != 0);
        if (totals) {
            const QByteArray stored = query.value(4).toString().toUtf8();
            calculation(stored.constData(), stored.size());
        }
        summary.add(key(0, branchSize), key(1, numberSize), number);
    }
    if (query.lastError().isValid())
        throw failed(query, sql);
}

void ServerSql::writePacketNative(PacketWriter &packet, const std::vector<ColumnDef> &fields,
                                  const QString &sql, const SqlParams &params, void *handle)
{
    sqlite3 *db = static_cast<sqlite3 *>(handle);
    StatementGuard guard;
    prepareNative(db, sql, params, guard);

    const int columns = int(fields.size());
    if (sqlite3_column_count(guard.statement) != columns)
        throw ServerDbError(QStringLiteral("a consulta não tem as colunas do pacote"));
    PacketPipeline pipeline(packet, columns);
    int rc;
    while ((rc = sqlite3_step(guard.statement)) == SQLITE_ROW) {
        CellBlock &block = pipeline.block();
        for (int c = 0; c < columns; ++c) {
            const int type = sqlite3_column_type(guard.statement, c);
            if (type == SQLITE_NULL) {
                block.null();
                continue;
            }
            const ColumnDef &field = fields[std::size_t(c)];
            switch (field.kind) {
            case FieldKind::String: {
                // SQLite keeps whatever length it was given: a text longer than its field
                // would make the client refuse the whole packet.
                const auto *data
                    = reinterpret_cast<const char *>(sqlite3_column_text(guard.statement, c));
                writeTextCell(block, data, sqlite3_column_bytes(guard.statement, c), field.size);
                break;
            }
            case FieldKind::Float:
                block.number(sqlite3_column_double(guard.statement, c));
                break;
            case FieldKind::DateTime: {
                // The dialect's dateColumn: a Julian day number, or the text it could not read.
                TDateTime value = 0;
                if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                    const auto *data
                        = reinterpret_cast<const char *>(sqlite3_column_text(guard.statement, c));
                    throw ServerDbError(
                        QStringLiteral("data ilegível no banco: %1").arg(QString::fromUtf8(data)));
                }
                const double julianDay = sqlite3_column_double(guard.statement, c);
                if (!julianDayToDateTime(julianDay, &value))
                    throw ServerDbError(QStringLiteral("data fora do intervalo no banco: %1")
                                            .arg(julianDay, 0, 'f', 8));
                block.number(value);
                break;
            }
            }
        }
        pipeline.rowDone();
    }
    if (rc != SQLITE_DONE)
        throw failure(db);
    pipeline.finish();
}

void ServerSql::prepareSqlite(QSqlDatabase &db, int busyTimeoutMs, SqliteRole role)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw EDatabaseError(QStringLiteral("Conexão SQLite sem acesso ao banco."));
    sqlite3 *sqlite = *static_cast<sqlite3 *const *>(handle.constData());
    sqlite3_busy_timeout(sqlite, busyTimeoutMs);
    // Not deterministic, so that SQLite calls it for each row rather than once; only in this
    // connection's own statements, never from a view or trigger stored in the file.
    if (sqlite3_create_function_v2(sqlite, "ZEB_PASSO", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                   progressStep, nullptr, nullptr, nullptr)
        != SQLITE_OK)
        throw EDatabaseError(QStringLiteral("Não foi possível configurar o banco SQLite: %1")
                                 .arg(QString::fromUtf8(sqlite3_errmsg(sqlite))));
    QSqlQuery pragma(db);
    // Readers never wait on the writer, nor it on them. The mode stays in the file. Changing
    // it writes: two connections changing it at once would each fail at once, as a deadlock,
    // instead of waiting, so this process's connections take turns, and a clash with another
    // process is tried again while the busy timeout lasts.
    static std::mutex turn;
    const std::lock_guard<std::mutex> lock(turn);
    const QDeadlineTimer deadline(busyTimeoutMs);
    for (;;) {
        if (pragma.exec(QStringLiteral("PRAGMA journal_mode = WAL")) && pragma.next()
            && pragma.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
            break;
        const QSqlError error = pragma.lastError();
        if (!error.isValid() || !sqliteBusyCode(error.nativeErrorCode().toInt())
            || deadline.hasExpired())
            throw EDatabaseError(
                QStringLiteral("Não foi possível pôr o banco SQLite no modo de registro "
                               "antecipado (WAL): %1")
                    .arg(error.isValid() ? error.text() : pragma.value(0).toString()));
        pragma.finish();
        QThread::msleep(20);
    }
    pragma.finish();
    // With NORMAL a committed cancellation could be lost to a power cut before the next
    // checkpoint; FULL syncs the log at every commit. A log emptied after a checkpoint is cut
    // back to 64 MiB.
    // The writer reads the file through a memory map, which spares a system call and a copy
    // for every page, with a larger page cache that keeps a cancellation of a million invoices
    // from spilling to the log half way: both several times faster at that size. The readers
    // read through the system's own file cache instead: a map of each reader's would count
    // the whole file again in the process's resident size for every worker that read it.
    const bool writer = role == SqliteRole::Writer;
    for (const char *setting : {"PRAGMA synchronous = FULL",
                                writer ? "PRAGMA mmap_size = 1073741824" : "PRAGMA mmap_size = 0",
                                writer ? "PRAGMA cache_size = -65536" : "PRAGMA cache_size = -2000",
                                "PRAGMA journal_size_limit = 67108864"}) {
        if (!pragma.exec(QString::fromLatin1(setting)))
            throw EDatabaseError(QStringLiteral("Não foi possível configurar o banco SQLite: %1")
                                     .arg(pragma.lastError().text()));
    }
}

void ServerSql::holdCheckpoints(QSqlDatabase &db, int *frames)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return;
    sqlite3 *sqlite = *static_cast<sqlite3 *const *>(handle.constData());
    // Replaces the automatic checkpoint, which is itself such a hook.
    sqlite3_wal_hook(
        sqlite,
        [](void *target, sqlite3 *, const char *, int pages) {
            *static_cast<int *>(target) = pages;
            return SQLITE_OK;
        },
        frames);
}

void ServerSql::checkpoint(int frames)
{
    sqlite3 *db = static_cast<sqlite3 *>(sqliteHandle());
    // SQLite's own default, 1,000 pages, as the point where a checkpoint pays.
    if (!db || frames < 1000)
        return;
    // A reader still on an older snapshot keeps the log's end: waited for a moment, then left
    // for the next time (what could be copied is copied all the same).
    sqlite3_busy_timeout(db, 1000);
    int logged = 0, copied = 0;
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &copied);
}
