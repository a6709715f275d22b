/*
 * Gives the reliability tests a direct view of the server's database, beside the server itself: it
 * fills the database with invoices in bulk, reduces its four tables to one comparable hash and
 * asks the engine whether its storage is sound. SQL goes through one helper that prepares, binds,
 * executes and throws EDatabaseError with the statement's text, so a returned query has always
 * been executed. Where the engines differ, the code branches on the kind and treats what is left
 * as Firebird. Firebird's own check does not use the shared connection: it starts an outside
 * program on the URL and reports its failures as text.
 */
#include "reliabilityserver.h"

#include "db/firebirdadmin.h"
#include "rotgeralbase/base/exceptions.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

namespace reliability {

namespace {

// Values are bound by position, so their order must be that of the question marks in the text.
// Results are forward-only: a caller can walk the rows once with next() and cannot go back.
QSqlQuery run(QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw EDatabaseError(query.lastError().text() + QStringLiteral(" [") + sql + u']');
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw EDatabaseError(query.lastError().text() + QStringLiteral(" [") + sql + u']');
    return query;
}

} // namespace

qint64 scalar(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    // No row at all gives -1, while a row whose first column is NULL gives 0, because a null
    // QVariant converts to 0.
    QSqlQuery query = run(db, sql, values);
    return query.next() ? query.value(0).toLongLong() : -1;
}

QByteArray serverDigest(QSqlDatabase &db)
{
    static const char *const kTables[][2] = {
        {"CTRLAPURFAT", "CDFILIAL, CDCLIENTE, NRAPURACFAT"},
        {"NOTAAPURADA", "CDFILIAL, NRLANCTONF"},
        {"CANCAPURAC", "NRCANCAPUR"},
        {"NOTAAPURCANC", "NRCANCAPUR, CDFILIAL, NRLANCTONF"},
    };
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The table's name goes into the hash ahead of its rows, so the same rows in another table
    // give another digest. Without the ORDER BY, SQL promises no order and equal data could hash
    // differently.
    for (const auto &table : kTables) {
        hash.addData(table[0]);
        QSqlQuery query = run(db,
                              QStringLiteral("SELECT * FROM %1 ORDER BY %2")
                                  .arg(QLatin1String(table[0]), QLatin1String(table[1])));
        while (query.next()) {
            const int columns = query.record().count();
            for (int c = 0; c < columns; ++c) {
                const QVariant value = query.value(c);
                // NULL and an empty text both convert to an empty string, so a marker that differs
                // goes in first to keep them apart.
                hash.addData(value.isNull() ? QByteArrayView("\x01null") : QByteArrayView("\x02"));
                hash.addData(value.toString().toUtf8());
            }
            hash.addData("\n");
        }
    }
    return hash.result().toHex();
}

void addBulkInvoices(QSqlDatabase &db, DbKind kind, const QString &branch, const QString &client,
                     const QString &calculation, qint64 firstNumber, qint64 count, QDate day)
{
    if (kind == DbKind::SQLite) {
        // The series starts at 0 and grows while i + 1 < count: a count of 3 gives 0, 1 and 2. The
        // first row exists before that test, so count must be at least 1. Amounts cycle from 1.00
        // to 10.96, and number 1000000 is stored as 0001000000.
        run(db,
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?)"
                " INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID, IDSTATUS,"
                " IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                " SELECT ?, printf('%010d', ? + i), 1 + (i % 997) / 100.0,"
                " date(?, '+' || (i % 28) || ' days') || ' 00:00:00', 'P', 'N', ?, ? FROM n"),
            {count, branch, firstNumber, day.toString(Qt::ISODate), calculation, client});
        return;
    }
    if (kind == DbKind::PostgreSQL) {
        // PostgreSQL needs the casts to give each bound parameter its type. The count comes last
        // here because its question mark does.
        run(db,
            QStringLiteral(
                "INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID, IDSTATUS,"
                " IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                " SELECT CAST(? AS VARCHAR(4)), LPAD(CAST(CAST(? AS BIGINT) + I AS VARCHAR(18)),"
                " 10, '0'), 1 + MOD(I, 997) / 100.0, CAST(? AS TIMESTAMP) + MOD(I, 28) * INTERVAL"
                " '1 day', 'P', 'N', CAST(? AS VARCHAR(10)), CAST(? AS VARCHAR(21))"
                " FROM generate_series(0, CAST(? AS BIGINT) - 1) AS S (I)"),
            {branch, firstNumber, day.toString(Qt::ISODate), calculation, client, count});
        return;
    }
    // A block takes parameters only in its header; the body refers to them by name.
    run(db,
        QStringLiteral(
            "EXECUTE BLOCK (N BIGINT = ?, FIRSTNR BIGINT = ?, BR VARCHAR(4) = ?,"
            " CL VARCHAR(21) = ?, CALC VARCHAR(10) = ?, DAY0 TIMESTAMP = ?) AS"
            " DECLARE I BIGINT = 0;"
            " BEGIN"
            "  WHILE (I < N) DO BEGIN"
            "   INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC, DTENTRSAID, IDSTATUS,"
            "    IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
            "   VALUES (:BR, LPAD(CAST(:FIRSTNR + :I AS VARCHAR(18)), 10, '0'),"
            "    1 + MOD(:I, 997) / 100.0, DATEADD(MOD(:I, 28) DAY TO :DAY0), 'P', 'N', :CALC, "
            ":CL);"
            "   I = I + 1;"
            "  END"
            " END"),
        {count, firstNumber, branch, client, calculation, QDateTime(day, QTime(0, 0))});
}

QString integrityProblems(QSqlDatabase *db, DbKind kind, const QString &url)
{
    if (kind == DbKind::SQLite) {
        QStringList problems;
        QSqlQuery integrity = run(*db, QStringLiteral("PRAGMA integrity_check"));
        while (integrity.next()) {
            if (integrity.value(0).toString() != QLatin1String("ok"))
                problems << integrity.value(0).toString();
        }
        QSqlQuery keys = run(*db, QStringLiteral("PRAGMA foreign_key_check"));
        while (keys.next())
            problems << QStringLiteral("foreign key broken in %1").arg(keys.value(0).toString());
        // An empty list joins to an empty string, which is the answer for a sound database.
        return problems.join(QLatin1Char('\n'));
    }
    // The PostgreSQL server itself is never killed: it holds what it committed, which the
    // callers check row by row.
    if (kind == DbKind::PostgreSQL)
        return QString();
    DbUrl parsed;
    QString error;
    if (!DbUrl::parse(url, &parsed, &error))
        return error;
    QString password;
    if (!readDbPassword(&password, &error))
        return error;
    // The password reaches gfix through its environment, never its command line.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ISC_USER"), parsed.user);
    environment.insert(QStringLiteral("ISC_PASSWORD"), password);
    // Limits the retries, not one gfix run, which may itself take 120 seconds: the deadline is
    // looked at only after a run has ended.
    QDeadlineTimer deadline(20000);
    for (;;) {
        QProcess gfix;
        gfix.setProcessEnvironment(environment);
        gfix.setProcessChannelMode(QProcess::MergedChannels);
        gfix.start(QStringLiteral("gfix"),
                   {QStringLiteral("-v"), QStringLiteral("-full"), QStringLiteral("-n"),
                    zebdb::firebirdAttachment(parsed)});
        // Also false when gfix could not be started; errorString() then tells why.
        if (!gfix.waitForFinished(120000))
            return QStringLiteral("gfix did not finish: ") + gfix.errorString();
        const QString said = QString::fromLocal8Bit(gfix.readAll()).trimmed();
        // Exit code 0 alone is not enough: anything printed, on either channel, counts as a
        // finding.
        if (gfix.exitStatus() == QProcess::NormalExit && gfix.exitCode() == 0 && said.isEmpty())
            return QString();
        // Only the complaint about other attachments is worth another try; any other message is
        // returned at once.
        if (!said.contains(QLatin1String("secondary server attachments")) || deadline.hasExpired())
            return QStringLiteral("gfix -v -full (exit %1): %2").arg(gfix.exitCode()).arg(said);
        QThread::msleep(200);
    }
}

} // namespace reliability
