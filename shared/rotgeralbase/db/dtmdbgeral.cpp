/*
 * Keeps one named Qt connection open and re-establishes it after a server failure. Open parses the
 * URL and remembers it for later reconnects, and the TDbLink components forward to the same
 * module. ReopenIfLost probes the server and sets a broken flag, which ReopenIfBroken clears only
 * once a new connection stands.
 */
#include "dtmdbgeral.h"

#include "dbdialect.h"

#include <QCoreApplication>
#include <QSqlQuery>

bool TDbLink::Connected() const
{
    return m_module->Connected();
}

DbKind TDbLink::Kind() const
{
    return m_module->Kind();
}

QSqlDatabase TDbLink::Database() const
{
    return m_module->Database();
}

TdtmDBGeral::TdtmDBGeral(const QString &connectionName, QObject *parent)
    : QObject(parent), m_connectionName(connectionName)
{
    setObjectName(QStringLiteral("dtmDBGeral"));
}

TdtmDBGeral::~TdtmDBGeral()
{
    Close();
}

void TdtmDBGeral::Open(const QString &url)
{
    Close();
    DbUrl parsed;
    QString error;
    if (!DbUrl::parse(url, &parsed, &error))
        throw EDatabaseOpenError(DbOpenFailure::BadUrl, error);
    openDatabase(parsed, m_connectionName);
    // Stored only after openDatabase returned, so a failed Open leaves the earlier URL and kind in
    // place.
    m_url = parsed;
    m_kind = parsed.kind;
}

void TdtmDBGeral::Close()
{
    m_broken = false;
    closeDatabase(m_connectionName);
}

bool TdtmDBGeral::ReopenIfLost()
{
    // A SQLite file has no server to lose: its failures are the statement's own.
    if (!Connected() || m_kind == DbKind::SQLite)
        return false;
    {
        // The inner block destroys the query before the connection is removed; Qt warns about a
        // connection still in use otherwise.
        QSqlQuery probe(Database());
        if (probe.exec(QLatin1String(DbDialect::of(m_kind).probe)))
            return false;
    }
    // Set before reopening: if openDatabase throws, the flag survives and the next ReopenIfBroken
    // tries again.
    m_broken = true;
    ReopenIfBroken();
    return true;
}

void TdtmDBGeral::ReopenIfBroken()
{
    if (!m_broken)
        return;
    closeDatabase(m_connectionName);
    openDatabase(m_url, m_connectionName);
    m_broken = false;
}

bool TdtmDBGeral::Connected() const
{
    return QSqlDatabase::contains(m_connectionName)
        && QSqlDatabase::database(m_connectionName, false).isOpen();
}

QSqlDatabase TdtmDBGeral::Database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

namespace {
TdtmDBGeral *g_module = nullptr;

void closeModule()
{
    delete g_module;
    g_module = nullptr;
}
} // namespace

TdtmDBGeral *dtmDBGeral()
{
    if (!g_module) {
        g_module = new TdtmDBGeral();
        // Connections must go before the SQL plugins are unloaded with the application.
        qAddPostRoutine(closeModule);
    }
    return g_module;
}
