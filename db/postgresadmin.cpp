/*
 * Creates and drops a PostgreSQL database by sending one statement over a short-lived connection
 * to the server's `postgres` database. The two public functions only build the SQL and the error
 * text; a shared helper connects under a random name, runs the statement, closes the connection
 * and raises a failure last.
 */
#include "postgresadmin.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace zebdb {

namespace {

QString quotedIdentifier(const QString &name)
{
    // Doubling an inner quote keeps the name one identifier: a"b becomes "a""b".
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Runs `sql` on the server's maintenance database; a failure is raised as `what` (with %1 the
// database) followed by the server's own text.
void runOnServer(const DbUrl &url, const QString &sql, const QString &what)
{
    DbUrl maintenance = url;
    maintenance.path = QStringLiteral("postgres");
    const QString name
        = QStringLiteral("zeb-db-admin-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString failure;
    try {
        QSqlDatabase db = openDatabase(maintenance, name);
        QSqlQuery query(db);
        if (!query.exec(sql))
            failure = query.lastError().databaseText().trimmed();
    } catch (const EDatabaseError &e) {
        failure = e.Message();
    }
    // The handle and the query died with the try block; Qt wants no live copies when a connection
    // is removed.
    closeDatabase(name);
    if (!failure.isEmpty())
        throw EDatabaseError(what.arg(url.displayText()) + QLatin1Char('\n') + failure);
}

} // namespace

void createPostgresDatabase(const DbUrl &url)
{
    runOnServer(url,
                QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0")
                    .arg(quotedIdentifier(url.path)),
                QStringLiteral("Não foi possível criar o banco de dados %1."));
}

void dropPostgresDatabase(const DbUrl &url)
{
    runOnServer(
        url,
        QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quotedIdentifier(url.path)),
        QStringLiteral("Não foi possível apagar o banco de dados %1."));
}

} // namespace zebdb
