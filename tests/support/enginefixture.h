#pragma once

// The databases a test runs on, one kind at a time: fresh SQLite files, fresh Firebird
// databases beside the one ZEB_TEST_FIREBIRD_URL names (the private server scripts/firebird
// starts) and fresh PostgreSQL databases on the server ZEB_TEST_POSTGRES_URL names
// (scripts/postgres); the rows the server tests start from; and the data rows that run a test
// once for each kind.
#include "rotgeralbase/db/dbconnection.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

// Fresh databases for one test run: SQLite files in a temporary folder, Firebird databases
// created beside the one ZEB_TEST_FIREBIRD_URL names (its server allows that folder), and
// PostgreSQL databases on the server of ZEB_TEST_POSTGRES_URL, dropped when this object goes.
// Connections to them must be closed before.
class TestDatabases
{
public:
    TestDatabases();
    ~TestDatabases();

    // Why Firebird, or PostgreSQL, cannot be used in this run; empty when it can.
    static QString firebirdUnavailable();
    static QString postgresUnavailable();

    // The URL of a new, empty database of `kind` named after `tag`; empty for a kind this run
    // has no server for. Raises EDatabaseError when the server refuses to create it.
    QString freshUrl(DbKind kind, const QString &tag);

    // As freshUrl, with the server's tables and, when `rows`, the rows below (fixture::load).
    QString freshServerDatabase(DbKind kind, const QString &tag, bool rows = true);

    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QList<DbUrl> m_firebird;
    QList<DbUrl> m_postgres;
};

// Why rows of `kind` must be skipped in this run; empty when they can run.
QString skipReason(DbKind kind);

// initTestCase_data: a global row per database kind, column "kind" (an int DbKind). Each test
// then skips the kind with skipReason.
void addKindRows();

// The rows the server tests start from, the same on every database kind:
//   branch 0001, client C1
//     0000000001 active  Jan 2024  invoices 101 (01/01 00:00), 102 (15/01 10:30),
//                                           103 (31/01 23:59:59), 104 (01/02 00:00)
//     0000000002 active  Feb 2024  invoices 201 (IDSTATUS "A": blocked), 202 ("a": not)
//     0000000003 cancelled          invoice 301 (10/01): never listed
//     0000000004 active  Apr 2024  no invoice
//     0000000005 active  Mar 2024  invoices 501 (05/03), 502 (20/03)
//   branch 0001, client C2: 0000000001 active, invoice 601 (10/01)
//   branch 0002, client C1: 0000000001 active, invoice 101 (10/01)
// Invoice numbers are written here without their leading zeros (101 is "0000000101").
namespace fixture {

inline constexpr double kJan1 = 45292; // 2024-01-01
inline constexpr double kJan31 = 45322; // 2024-01-31
inline constexpr double kFeb1 = 45323;
inline constexpr double kFeb29 = 45351;
inline constexpr double kMar1 = 45352;
inline constexpr double kMar31 = 45382;

QString invoice(int number); // 101 -> "0000000101"
QString calculation(int number);

void clear(QSqlDatabase &db);
void load(QSqlDatabase &db, DbKind kind);

void addCalculation(QSqlDatabase &db, DbKind kind, const QString &branch, const QString &client,
                    int number, QDate start, QDate end,
                    const QString &situation = QStringLiteral("A"));
void addInvoice(QSqlDatabase &db, DbKind kind, const QString &branch, const QString &client,
                int calculation, int number, const QDateTime &date, double total,
                const QVariant &status, const QVariant &nfeStatus);

qint64 count(QSqlDatabase &db, const QString &sql, const QVariantList &values = {});
QStringList column(QSqlDatabase &db, const QString &sql, const QVariantList &values = {});

} // namespace fixture
