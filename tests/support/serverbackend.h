#pragma once

// One database of a kind with the application server's tables and a zeb-appserver on it, made by
// a test class at its first test of that kind and kept for the others.
#include "appserver.h"
#include "db/schema.h"
#include "db/schema_server.h"
#include "enginefixture.h"

#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>

struct ServerBackend
{
    DbKind kind = DbKind::SQLite;
    QString url;
    QString connection;
    std::unique_ptr<AppServer> server;
    QSqlDatabase db() const { return QSqlDatabase::database(connection); }
};

// Makes `backend` for `kind`: a fresh database named after `tag`, opened as the connection
// "TAG-KIND", with the server's tables; `prepare`, when given, runs on it before the server
// starts on it. False, with what went wrong in `*error`, when the server does not start.
inline bool startServerBackend(ServerBackend &backend, TestDatabases &databases, DbKind kind,
                               const QString &tag,
                               const std::function<void(QSqlDatabase &)> &prepare, QString *error)
{
    backend.kind = kind;
    backend.url = databases.freshUrl(kind, tag);
    backend.connection = QStringLiteral("%1-%2").arg(tag).arg(int(kind));
    QSqlDatabase db = zebdb::openOrCreate(backend.url, backend.connection);
    zebdb::createServerSchema(db, kind);
    if (prepare)
        prepare(db);
    backend.server = std::make_unique<AppServer>();
    return backend.server->start(backend.url, {}, QProcessEnvironment::systemEnvironment(), error);
}
