/*
 * Hands out uniquely named databases and remembers the Firebird ones, which sit on a server and
 * would outlast the process unless dropped. The URL in the environment variable is checked first
 * and then serves as the pattern for new ones: same server and folder, another file name. SQLite
 * files need no list, because the temporary folder takes them along when it is removed.
 */
#include "testdatabases.h"

#include "db/firebirdadmin.h"

#include <QCoreApplication>
#include <QFileInfo>

TestDatabases::TestDatabases() = default;

TestDatabases::~TestDatabases()
{
    QString password;
    QString error;
    if (!readDbPassword(&password, &error))
        return;
    for (const DbUrl &url : std::as_const(m_firebird)) {
        try {
            zebdb::dropFirebirdDatabase(url, password);
        } catch (const EDatabaseError &) {
            // A database left behind lives in the throwaway server's folder.
        }
    }
}

QString TestDatabases::firebirdUnavailable()
{
    const QString url = qEnvironmentVariable("ZEB_TEST_FIREBIRD_URL");
    if (url.isEmpty()) {
        return QStringLiteral("ZEB_TEST_FIREBIRD_URL is not set: start a server with "
                              "scripts/firebird start DIR and source DIR/env");
    }
    DbUrl parsed;
    QString error;
    if (!DbUrl::parse(url, &parsed, &error) || parsed.kind != DbKind::Firebird)
        return QStringLiteral("ZEB_TEST_FIREBIRD_URL is not a firebird:// URL: ") + error;
    return QString();
}

QString TestDatabases::freshUrl(DbKind kind, const QString &tag)
{
    // Shared by all instances, so names differ within a process: tag adoib in process 700 gives
    // adoib-700-1, then adoib-700-2, even from another object.
    static int counter = 0;
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(tag)
                             .arg(QCoreApplication::applicationPid())
                             .arg(++counter);
    if (kind == DbKind::SQLite)
        return QStringLiteral("sqlite:") + m_dir.filePath(name + QStringLiteral(".db"));
    if (kind != DbKind::Firebird || !firebirdUnavailable().isEmpty())
        return QString();
    DbUrl url;
    DbUrl::parse(qEnvironmentVariable("ZEB_TEST_FIREBIRD_URL"), &url, nullptr);
    // Replaces the file name alone: /tmp/z/base.fdb becomes /tmp/z/adoib-700-1.fdb.
    url.path = QFileInfo(url.path).path() + QLatin1Char('/') + name + QStringLiteral(".fdb");
    QString password;
    QString error;
    if (!readDbPassword(&password, &error))
        throw EDatabaseError(error);
    zebdb::createFirebirdDatabase(url, password);
    // Listed after creation succeeds, so the destructor skips databases that were refused.
    m_firebird.append(url);
    return url.displayText();
}

QString skipReason(DbKind kind)
{
    return kind == DbKind::Firebird ? TestDatabases::firebirdUnavailable() : QString();
}
