/*
 * Creates throwaway databases on SQLite, Firebird or PostgreSQL, fills them with a fixed set of
 * rows and drops the server ones at the end. An environment variable per server decides whether
 * its kind can run; the same check gives tests their skip reason and makes freshUrl return an
 * empty URL. freshServerDatabase builds on freshUrl: it opens the new database, creates the
 * schema, loads the rows and closes the connection again, so callers get only a URL. The fixture
 * helpers work on an open connection, binding values by position and converting dates for the
 * database kind.
 */
#include "enginefixture.h"

#include "db/firebirdadmin.h"
#include "db/postgresadmin.h"
#include "db/schema.h"
#include "db/schema_server.h"
#include "rotgeralbase/base/exceptions.h"
#include "rotgeralbase/db/dbdialect.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

TestDatabases::TestDatabases() = default;

// Drops what freshUrl recorded in the two server lists. SQLite files need no step here, because
// m_dir removes its folder when the members are destroyed, after this body has run.
TestDatabases::~TestDatabases()
{
    QString password;
    QString error;
    if (!readDbPassword(&password, &error))
        return;
    for (const DbUrl &url : std::as_const(m_firebird)) {
        // A destructor is noexcept by default, so an exception leaving it would end the test
        // program; each drop has its own try so that one failure does not keep the others from
        // being dropped.
        try {
            zebdb::dropFirebirdDatabase(url, password);
        } catch (const EDatabaseError &) {
            // A database left behind lives in the throwaway server's folder.
        }
    }
    for (const DbUrl &url : std::as_const(m_postgres)) {
        try {
            zebdb::dropPostgresDatabase(url);
        } catch (const EDatabaseError &) {
            // Left in the throwaway server's folder, as above.
        }
    }
}

namespace {

// Why the server that `variable` names (started by scripts/SCRIPT) cannot be used; empty when
// it can.
QString serverUnavailable(const char *variable, DbKind kind, const char *script)
{
    const QString name = QLatin1String(variable);
    // An unset variable and one set to an empty text both arrive here as empty.
    const QString url = qEnvironmentVariable(variable);
    if (url.isEmpty()) {
        return QStringLiteral("%1 is not set: start a server with scripts/%2 start DIR and "
                              "source DIR/env")
            .arg(name, QLatin1String(script));
    }
    DbUrl parsed;
    QString error;
    // The kind is compared only once parsing has succeeded, so a PostgreSQL URL in the Firebird
    // variable is refused too.
    if (!DbUrl::parse(url, &parsed, &error) || parsed.kind != kind)
        return QStringLiteral("%1 is not a %2:// URL: ")
                   .arg(name, QString(DbDialect::of(kind).scheme))
            + error;
    return QString();
}

} // namespace

QString TestDatabases::postgresUnavailable()
{
    return serverUnavailable("ZEB_TEST_POSTGRES_URL", DbKind::PostgreSQL, "postgres");
}

QString TestDatabases::firebirdUnavailable()
{
    return serverUnavailable("ZEB_TEST_FIREBIRD_URL", DbKind::Firebird, "firebird");
}

QString TestDatabases::freshUrl(DbKind kind, const QString &tag)
{
    // Shared by every TestDatabases object in the process, while the process id keeps parallel
    // test programs apart. With tag "list" in process 4242 the first name is "list-4242-1" and the
    // next call with that tag gives "list-4242-2".
    static int counter = 0;
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(tag)
                             .arg(QCoreApplication::applicationPid())
                             .arg(++counter);
    // Only the path is made up here; no file is created yet.
    if (kind == DbKind::SQLite)
        return QStringLiteral("sqlite:") + m_dir.filePath(name + QStringLiteral(".db"));
    if (kind == DbKind::PostgreSQL) {
        if (!postgresUnavailable().isEmpty())
            return QString();
        DbUrl url;
        // The result can be ignored, since postgresUnavailable has just parsed the same text
        // successfully.
        DbUrl::parse(qEnvironmentVariable("ZEB_TEST_POSTGRES_URL"), &url, nullptr);
        url.path = name;
        zebdb::createPostgresDatabase(url);
        // Recorded only after creation succeeded, so the destructor never tries to drop a database
        // whose creation threw.
        m_postgres.append(url);
        return url.displayText();
    }
    if (kind != DbKind::Firebird || !firebirdUnavailable().isEmpty())
        return QString();
    DbUrl url;
    DbUrl::parse(qEnvironmentVariable("ZEB_TEST_FIREBIRD_URL"), &url, nullptr);
    // Keeps the folder of the configured database and replaces the file name: /data/base.fdb
    // becomes /data/list-4242-1.fdb.
    url.path = QFileInfo(url.path).path() + QLatin1Char('/') + name + QStringLiteral(".fdb");
    QString password;
    QString error;
    if (!readDbPassword(&password, &error))
        throw EDatabaseError(error);
    zebdb::createFirebirdDatabase(url, password);
    m_firebird.append(url);
    return url.displayText();
}

QString TestDatabases::freshServerDatabase(DbKind kind, const QString &tag, bool rows)
{
    const QString url = freshUrl(kind, tag);
    if (url.isEmpty())
        return url;
    // The block ends the life of the local handle before removeDatabase, which Qt requires: a
    // connection must not be removed while a QSqlDatabase for it is still in scope.
    const QString connection = QStringLiteral("fresh-") + tag;
    {
        QSqlDatabase db = zebdb::openOrCreate(url, connection);
        zebdb::createServerSchema(db, kind);
        if (rows)
            fixture::load(db, kind);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return url;
}

QString skipReason(DbKind kind)
{
    switch (kind) {
    case DbKind::Firebird:
        return TestDatabases::firebirdUnavailable();
    case DbKind::PostgreSQL:
        return TestDatabases::postgresUnavailable();
    // SQLite runs without a server, so it is never skipped.
    default:
        return QString();
    }
}

void addKindRows()
{
    // The column must exist before the rows are added, and its type must match the streamed
    // values, hence the casts to int.
    QTest::addColumn<int>("kind");
    QTest::newRow("sqlite") << int(DbKind::SQLite);
    QTest::newRow("firebird") << int(DbKind::Firebird);
    QTest::newRow("postgresql") << int(DbKind::PostgreSQL);
}

namespace fixture {

QString invoice(int number)
{
    // Pads to ten digits in base 10; the largest int, 2147483647, has exactly ten, so no
    // non-negative number outgrows the width.
    return QStringLiteral("%1").arg(number, 10, 10, QLatin1Char('0'));
}

QString calculation(int number)
{
    return invoice(number);
}

void clear(QSqlDatabase &db)
{
    // Invoices carry the number of their calculation, so NOTAAPURADA is emptied before
    // CTRLAPURFAT.
    for (const char *table : {"NOTAAPURCANC", "CANCAPURAC", "NOTAAPURADA", "CTRLAPURFAT"})
        zebdb::exec(db, QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
}

void addCalculation(QSqlDatabase &db, DbKind kind, const QString &branch, const QString &client,
                    int number, QDate start, QDate end, const QString &situation)
{
    // The branch is bound twice, for CDFILIAL and CDFILIAPUR. QDateTime turns the empty time into
    // midnight, so the end date is stored as the start of its last day.
    zebdb::exec(db,
                QStringLiteral("INSERT INTO CTRLAPURFAT (NRAPURACFAT, CDFILIAL, DTINIAPURAC,"
                               " DTFIMAPURAC, CDCLIENTE, CDFILIAPUR, IDSITUACAO)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {calculation(number), branch, zebdb::dateTimeValue(kind, QDateTime(start, {})),
                 zebdb::dateTimeValue(kind, QDateTime(end, {})), client, branch, situation});
}

void addInvoice(QSqlDatabase &db, DbKind kind, const QString &branch, const QString &client,
                int calculationNumber, int number, const QDateTime &date, double total,
                const QVariant &status, const QVariant &nfeStatus)
{
    zebdb::exec(db,
                QStringLiteral("INSERT INTO NOTAAPURADA (CDFILIAL, NRLANCTONF, VRNOTAFISC,"
                               " DTENTRSAID, IDSTATUS, IDSTATUSNFE, NRAPURACFAT, CDCLIENTE)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                {branch, invoice(number), total, zebdb::dateTimeValue(kind, date), status,
                 nfeStatus, calculation(calculationNumber), client});
}

void load(QSqlDatabase &db, DbKind kind)
{
    const QString b1 = QStringLiteral("0001"), b2 = QStringLiteral("0002");
    const QString c1 = QStringLiteral("C1"), c2 = QStringLiteral("C2");
    // A null QVariant that still has the string type, so the status columns receive NULL rather
    // than an empty text.
    const QVariant none(QMetaType::fromType<QString>());
    const auto at = [](int month, int day, int h = 0, int m = 0, int s = 0) {
        return QDateTime(QDate(2024, month, day), QTime(h, m, s));
    };
    const QString p = QStringLiteral("P"), n = QStringLiteral("N");

    // Invoices 101 and 103 sit on the edges of January, the latter in its last second, and 104
    // falls one day past the end. All four total 390.75, those dated in January 350.75; the
    // fractions .5 and .25 are exact in binary, so sums compare exactly.
    addCalculation(db, kind, b1, c1, 1, QDate(2024, 1, 1), QDate(2024, 1, 31));
    addInvoice(db, kind, b1, c1, 1, 101, at(1, 1), 100.0, p, n);
    addInvoice(db, kind, b1, c1, 1, 102, at(1, 15, 10, 30), 250.5, p, none);
    addInvoice(db, kind, b1, c1, 1, 103, at(1, 31, 23, 59, 59), 0.25, none, none);
    addInvoice(db, kind, b1, c1, 1, 104, at(2, 1), 40.0, p, n);

    addCalculation(db, kind, b1, c1, 2, QDate(2024, 2, 1), QDate(2024, 2, 29));
    // The two statuses differ only in case, which tells a case-sensitive comparison from one that
    // ignores case.
    addInvoice(db, kind, b1, c1, 2, 201, at(2, 10), 1000.0, QStringLiteral("A"), n);
    addInvoice(db, kind, b1, c1, 2, 202, at(2, 20), 2000.0, QStringLiteral("a"), n);

    addCalculation(db, kind, b1, c1, 3, QDate(2024, 1, 1), QDate(2024, 1, 31), QStringLiteral("C"));
    addInvoice(db, kind, b1, c1, 3, 301, at(1, 10), 5.0, p, n);

    addCalculation(db, kind, b1, c1, 4, QDate(2024, 4, 1), QDate(2024, 4, 30));

    addCalculation(db, kind, b1, c1, 5, QDate(2024, 3, 1), QDate(2024, 3, 31));
    addInvoice(db, kind, b1, c1, 5, 501, at(3, 5), 10.0, p, n);
    addInvoice(db, kind, b1, c1, 5, 502, at(3, 20), 20.0, p, n);

    // Calculation number 1 recurs for another client here and another branch below, where invoice
    // 101 recurs as well, so a query that filters by number alone picks up foreign rows.
    addCalculation(db, kind, b1, c2, 1, QDate(2024, 1, 1), QDate(2024, 1, 31));
    addInvoice(db, kind, b1, c2, 1, 601, at(1, 10), 60.0, p, n);

    addCalculation(db, kind, b2, c1, 1, QDate(2024, 1, 1), QDate(2024, 1, 31));
    addInvoice(db, kind, b2, c1, 1, 101, at(1, 10), 70.0, p, n);
}

qint64 count(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    const QStringList values_ = column(db, sql, values);
    // No row at all gives -1, which keeps it apart from a count of 0; a NULL or non-numeric first
    // value reads as 0.
    return values_.isEmpty() ? -1 : values_.front().toLongLong();
}

QStringList column(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw EDatabaseError(query.lastError().text());
    // Values fill the question marks in list order, so their order must follow the SQL text.
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw EDatabaseError(query.lastError().text());
    QStringList out;
    // Only the first selected column is read, and a NULL in it becomes an empty string.
    while (query.next())
        out << query.value(0).toString();
    return out;
}

} // namespace fixture
