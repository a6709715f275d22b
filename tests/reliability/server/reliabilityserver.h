#pragma once

#include "db/dbconnection.h"

#include <QByteArray>
#include <QDate>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What the reliability tests of the application server share: a server process that can be
// killed, a digest of the server's tables, bulk invoices, and the databases' own integrity
// checks.
namespace reliability {

// A zeb-appserver on a free loopback port that can also be killed outright. Its log goes to a
// file, so that a test that sends thousands of requests never blocks it on a full pipe.
class KillableServer
{
public:
    KillableServer() = default;
    ~KillableServer();
    KillableServer(const KillableServer &) = delete;
    KillableServer &operator=(const KillableServer &) = delete;

    bool start(const QString &databaseUrl, const QStringList &extraArgs = {},
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
        QString *error = nullptr);
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    void kill(); // SIGKILL, then waits for the process to be gone
    int terminate(); // SIGTERM; the exit code, or -1
    QByteArray output(); // standard output and the log so far

private:
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_output;
    QTemporaryDir m_logDir;
};

// A hash of every row of the server's four tables in key order: equal digests, equal data.
QByteArray serverDigest(QSqlDatabase &db);

// Adds `count` free invoices, numbered from `firstNumber`, to a calculation; all dated `day`
// plus up to 27 days. In one statement on SQLite, one block on Firebird.
void addBulkInvoices(QSqlDatabase &db, DbKind kind, const QString &branch, const QString &client,
    const QString &calculation, qint64 firstNumber, qint64 count, QDate day);

// What the database's own check finds wrong: SQLite's integrity and foreign-key checks, or
// Firebird's full validation (gfix -v -full, read only). Empty when nothing. The connection
// `db` is used for SQLite; Firebird's check runs against `url` with the test password, and
// needs the database free of other attachments (it waits up to 20 s for a killed client's to
// go).
QString integrityProblems(QSqlDatabase *db, DbKind kind, const QString &url);

// A QStringList of one column, values bound in order.
qint64 scalar(QSqlDatabase &db, const QString &sql, const QVariantList &values = {});

} // namespace reliability
