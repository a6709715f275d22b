#include "serversql.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

#include <cmath>

namespace {

const ServerDialect kSQLite {
    DbKind::SQLite,
    // A deferred BEGIN would fail at once with SQLITE_BUSY when another writer came first.
    "BEGIN IMMEDIATE", "COMMIT", "ROLLBACK",
    "SELECT COALESCE(MAX(NRCANCAPUR), 0) + 1 FROM CANCAPURAC",
    "(SUBSTR(NOTAAPURADA.IDSTATUS, 1, 1) IN ('A', 'E')"
    " OR SUBSTR(NOTAAPURADA.IDSTATUSNFE, 1, 1) IN ('A', 'D', 'T'))",
    true,
    nullptr, // read straight from the file's text (writePacketNative)
};

const ServerDialect kFirebird {
    DbKind::Firebird,
    nullptr, // the driver commits every statement on its own unless a transaction is opened
    nullptr,
    nullptr,
    "SELECT NEXT VALUE FOR GEN_CANCAPURAC FROM RDB$DATABASE",
    "(LEFT(NOTAAPURADA.IDSTATUS, 1) IN ('A', 'E')"
    " OR LEFT(NOTAAPURADA.IDSTATUSNFE, 1) IN ('A', 'D', 'T'))",
    false,
    // The driver makes a local QDateTime of every timestamp, the dearest part of a long list;
    // a number of days costs nothing.
    "CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1899-12-30 00:00:00' TO %1)"
    " AS DOUBLE PRECISION) / 86400000 AS %1",
};

inline bool digits(const char *p, int count, int *value)
{
    int v = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        v = v * 10 + (p[i] - '0');
    }
    *value = v;
    return true;
}

QString describe(const QSqlQuery &query, const QString &sql)
{
    return QStringLiteral("%1 [%2]").arg(query.lastError().text(), sql.simplified().left(120));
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

void prepareNative(sqlite3 *db, const QString &sql, const SqlParams &params,
                   StatementGuard &guard)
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
            throw ServerDbError(QString::fromUtf8(sqlite3_errmsg(db)));
    }
}

} // namespace

const ServerDialect *ServerDialect::forKind(DbKind kind)
{
    switch (kind) {
    case DbKind::SQLite:
        return &kSQLite;
    case DbKind::Firebird:
        return &kFirebird;
    default:
        return nullptr;
    }
}

bool parseIsoDateTime(const char *text, qsizetype length, TDateTime *value)
{
    int year, month, day, hour = 0, minute = 0, second = 0, millisecond = 0;
    if (length < 10 || !digits(text, 4, &year) || text[4] != '-' || !digits(text + 5, 2, &month)
        || text[7] != '-' || !digits(text + 8, 2, &day))
        return false;
    if (length > 10) {
        if (length < 19 || (text[10] != ' ' && text[10] != 'T') || !digits(text + 11, 2, &hour)
            || text[13] != ':' || !digits(text + 14, 2, &minute) || text[16] != ':'
            || !digits(text + 17, 2, &second))
            return false;
        if (length > 19) {
            if (text[19] != '.' || length > 23 || length == 20)
                return false;
            int fraction = 0;
            const int places = int(length - 20);
            if (!digits(text + 20, places, &fraction))
                return false;
            millisecond = fraction * (places == 1 ? 100 : places == 2 ? 10 : 1);
        }
    }
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return false;
    *value = DateTimeValue::fromDate(date)
        + (((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / 86400000.0;
    return true;
}

QVariant ServerSql::dateParam(const QDateTime &value) const
{
    if (m_dialect.datesAsText) {
        // The day after 31/12/9999, the end of a period that runs to the last day: its text in
        // year 10000 would sort before every other date, so the end of that day is written.
        if (value.date().year() > 9999)
            return QStringLiteral("9999-12-31 24:00:00");
        return value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // A timestamp stops at 31/12/9999 23:59:59.9999: the last moment the type holds stands
    // for the day after.
    if (value.date().year() > 9999)
        return QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999));
    return value;
}

QString ServerSql::dateColumn(const char *column) const
{
    if (!m_dialect.dateAsDays)
        return QString::fromLatin1(column);
    return QString::fromLatin1(m_dialect.dateAsDays).arg(QLatin1String(column));
}

double ServerSql::dateOf(const QVariant &value) const
{
    switch (value.typeId()) {
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QDateTime:
        return DateTimeValue::fromDateTime(value.toDateTime());
    case QMetaType::QDate:
        return DateTimeValue::fromDate(value.toDate());
    default: {
        const QByteArray text = value.toString().toLatin1();
        TDateTime parsed = 0;
        if (!parseIsoDateTime(text.constData(), text.size(), &parsed))
            throw ServerDbError(
                QStringLiteral("data ilegível no banco: %1").arg(value.toString()));
        return parsed;
    }
    }
}

qint64 ServerSql::exec(const QString &sql, const SqlParams &params)
{
    QSqlQuery query(m_db);
    if (!query.prepare(sql))
        throw ServerDbError(describe(query, sql));
    bindAll(query, params);
    if (!query.exec())
        throw ServerDbError(describe(query, sql));
    return query.numRowsAffected();
}

std::vector<QVariant> ServerSql::firstRow(const QString &sql, const SqlParams &params)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw ServerDbError(describe(query, sql));
    bindAll(query, params);
    if (!query.exec())
        throw ServerDbError(describe(query, sql));
    std::vector<QVariant> row;
    if (query.next()) {
        const int columns = query.record().count();
        for (int c = 0; c < columns; ++c)
            row.push_back(query.value(c));
    } else if (query.lastError().isValid()) {
        throw ServerDbError(describe(query, sql));
    }
    return row;
}

std::vector<QVariant> ServerSql::firstColumn(const QString &sql, const SqlParams &params)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw ServerDbError(describe(query, sql));
    bindAll(query, params);
    if (!query.exec())
        throw ServerDbError(describe(query, sql));
    std::vector<QVariant> values;
    while (query.next())
        values.push_back(query.value(0));
    if (query.lastError().isValid())
        throw ServerDbError(describe(query, sql));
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
    if (m_dialect.kind == DbKind::SQLite && handle.isValid()
        && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        return *static_cast<sqlite3 *const *>(handle.data());
    return nullptr;
}

void ServerSql::writePacket(JsonWriter &writer, const std::vector<ColumnDef> &fields,
                            const QString &sql, const SqlParams &params)
{
    PacketWriter packet(writer, fields);
    if (void *handle = sqliteHandle()) {
        writePacketNative(packet, fields, sql, params, handle);
        packet.finish();
        return;
    }

    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw ServerDbError(describe(query, sql));
    bindAll(query, params);
    if (!query.exec())
        throw ServerDbError(describe(query, sql));
    const int columns = int(fields.size());
    while (query.next()) {
        packet.beginRow();
        for (int c = 0; c < columns; ++c) {
            const QVariant value = query.value(c);
            if (value.isNull())
                packet.cellNull();
            else if (fields[std::size_t(c)].kind == FieldKind::String)
                packet.cellText(value.toString());
            else if (fields[std::size_t(c)].kind == FieldKind::DateTime)
                packet.cellNumber(dateOf(value));
            else
                packet.cellNumber(value.toDouble());
        }
        packet.endRow();
    }
    if (query.lastError().isValid())
        throw ServerDbError(describe(query, sql));
    packet.finish();
}

void ServerSql::summarize(InvoiceListSummary &summary, const QString &sql,
                          const SqlParams &params)
{
    if (void *handle = sqliteHandle()) {
        sqlite3 *db = static_cast<sqlite3 *>(handle);
        StatementGuard guard;
        prepareNative(db, sql, params, guard);
        if (sqlite3_column_count(guard.statement) != 3)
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
            // The keys' bytes are read straight: a million rows are summed while they are read.
            const char *filial = text(0);
            const qsizetype filialBytes = sqlite3_column_bytes(st, 0);
            const char *lancto = text(1);
            summary.addUtf8(filial, filialBytes, lancto, sqlite3_column_bytes(st, 1), value);
        }
        if (rc != SQLITE_DONE)
            throw ServerDbError(QString::fromUtf8(sqlite3_errmsg(db)));
        return;
    }

    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw ServerDbError(describe(query, sql));
    bindAll(query, params);
    if (!query.exec())
        throw ServerDbError(describe(query, sql));
    while (query.next()) {
        const QVariant value = query.value(2);
        summary.add(query.value(0).toString(), query.value(1).toString(),
                    value.isNull() ? std::nullopt : std::optional<double>(value.toDouble()));
    }
    if (query.lastError().isValid())
        throw ServerDbError(describe(query, sql));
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
    int rc;
    while ((rc = sqlite3_step(guard.statement)) == SQLITE_ROW) {
        packet.beginRow();
        for (int c = 0; c < columns; ++c) {
            const int type = sqlite3_column_type(guard.statement, c);
            if (type == SQLITE_NULL) {
                packet.cellNull();
                continue;
            }
            switch (fields[std::size_t(c)].kind) {
            case FieldKind::String: {
                const auto *data
                    = reinterpret_cast<const char *>(sqlite3_column_text(guard.statement, c));
                packet.cellUtf8(data, sqlite3_column_bytes(guard.statement, c));
                break;
            }
            case FieldKind::Float:
                packet.cellNumber(sqlite3_column_double(guard.statement, c));
                break;
            case FieldKind::DateTime: {
                const auto *data
                    = reinterpret_cast<const char *>(sqlite3_column_text(guard.statement, c));
                TDateTime value = 0;
                if (!parseIsoDateTime(data, sqlite3_column_bytes(guard.statement, c), &value))
                    throw ServerDbError(
                        QStringLiteral("data ilegível no banco: %1").arg(QString::fromUtf8(data)));
                packet.cellNumber(value);
                break;
            }
            }
        }
        packet.endRow();
    }
    if (rc != SQLITE_DONE)
        throw ServerDbError(QString::fromUtf8(sqlite3_errmsg(db)));
}

void ServerSql::beginWrite()
{
    if (m_dialect.beginWrite) {
        exec(QString::fromLatin1(m_dialect.beginWrite));
    } else if (!m_db.transaction()) {
        throw ServerDbError(m_db.lastError().text());
    }
}

void ServerSql::commit()
{
    if (m_dialect.commit) {
        exec(QString::fromLatin1(m_dialect.commit));
    } else if (!m_db.commit()) {
        throw ServerDbError(m_db.lastError().text());
    }
}

void ServerSql::rollback()
{
    if (m_dialect.rollback) {
        QSqlQuery query(m_db);
        query.exec(QString::fromLatin1(m_dialect.rollback));
    } else {
        m_db.rollback();
    }
}
