#include "postgresadmin.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace zebdb {

namespace {

QString quotedIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Runs `sql` on the server's maintenance database.
void runOnServer(const DbUrl &url, const QString &sql)
{
    DbUrl maintenance = url;
    maintenance.path = QStringLiteral("postgres");
    const QString name
        = QStringLiteral("zeb-db-admin-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString failure;
    {
        QSqlDatabase db = openDatabase(maintenance, name);
        QSqlQuery query(db);
        if (!query.exec(sql))
            failure = query.lastError().databaseText().trimmed();
    }
    closeDatabase(name);
    if (!failure.isEmpty())
        throw EDatabaseError(failure);
}

} // namespace

void createPostgresDatabase(const DbUrl &url)
{
    try {
        runOnServer(url,
                    QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0")
                        .arg(quotedIdentifier(url.path)));
    } catch (const EDatabaseError &e) {
        throw EDatabaseError(QStringLiteral("Não foi possível criar o banco de dados %1.\n%2")
                                 .arg(url.displayText(), e.Message()));
    }
}

void dropPostgresDatabase(const DbUrl &url)
{
    try {
        runOnServer(url,
                    QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)")
                        .arg(quotedIdentifier(url.path)));
    } catch (const EDatabaseError &e) {
        throw EDatabaseError(QStringLiteral("Não foi possível apagar o banco de dados %1.\n%2")
                                 .arg(url.displayText(), e.Message()));
    }
}

} // namespace zebdb
