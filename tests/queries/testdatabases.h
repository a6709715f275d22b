#pragma once

#include "db/dbconnection.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

// Fresh databases for one test run: SQLite files in a temporary folder, and Firebird databases
// created beside the one ZEB_TEST_FIREBIRD_URL names (its server allows that folder), dropped
// when this object goes. Connections to them must be closed before.
class TestDatabases
{
public:
    TestDatabases();
    ~TestDatabases();

    // Why Firebird cannot be used in this run; empty when it can.
    static QString firebirdUnavailable();

    // The URL of a new, empty database of `kind` named after `tag`; empty for a kind this run
    // has no server for. Raises EDatabaseError when the server refuses to create it.
    QString freshUrl(DbKind kind, const QString &tag);

    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QList<DbUrl> m_firebird;
};

// Why rows of `kind` must be skipped in this run; empty when they can run.
QString skipReason(DbKind kind);
