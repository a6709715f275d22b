// Database URLs, the password settings, and opening connections to real databases: what a user
// is told when it fails, and what every SQLite connection gets.

#include "enginefixture.h"

#include "db/schema.h"
#include "rotgeralbase/db/dbconnection.h"
#include "rotgeralbase/db/dtmdbgeral.h"

#include <QFile>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Sets an environment variable for one scope, restoring what was there.
class EnvScope
{
public:
    // A null value removes the variable for the scope; otherwise the pointed-to bytes are set. The
    // name is kept as a bare pointer and not copied, so it must outlive the object, which holds
    // for the literals passed here.
    EnvScope(const char *name, const QByteArray *value) : m_name(name)
    {
        // Presence is recorded apart from the value because qgetenv gives an empty array both for
        // an unset variable and for one set to nothing, and the destructor has to restore the
        // right one.
        m_had = qEnvironmentVariableIsSet(name);
        m_old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Scopes on the same variable may be nested, since locals are destroyed in reverse order: the
    // inner one puts back the outer one's value before the outer one puts back the original.
    ~EnvScope()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// Yields a loopback port on which nothing listens. Port 0 lets the system pick a free one, the
// number is read while the server is still bound, and the server's destructor closes it on return,
// so a later connection is refused at once instead of timing out.
int closedLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs each name with its `_data` twin,
// which fills the rows before the test runs once per row. Tests that need a server skip
// themselves, or leave out the row, when none is configured.
class TestDbConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseValid_data();
    void parseValid();
    void parseInvalid_data();
    void parseInvalid();
    void passwordFile_data();
    void passwordFile();
    void passwordFromEnvironmentWins();
    void odbcConnectionStringBracesEveryValue();
    void openFailures_data();
    void openFailures();
    void postgresLooksForItsClient();
    void loginRefused_data();
    void loginRefused();
    void sqliteConnectionSettings();
    void sharedModuleNamesOneConnection();

private:
    // Lives as long as the test object, so a file written under dir() by a data function is still
    // there when the rows run.
    TestDatabases m_databases;
};

void TestDbConnection::parseValid_data()
{
    QTest::addColumn<QString>("url");
    // Enum values travel through the table as int and are cast back or compared as int in the
    // tests.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    // 0 means that the URL named no port. The parser leaves it at that, and the default is filled
    // in later, as odbcConnectionString does with 1433.
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");

    QTest::newRow("sqlite relative") << "sqlite:dados/zeb.db" << int(DbKind::SQLite) << ""
                                     << "" << 0 << "dados/zeb.db";
    QTest::newRow("sqlite absolute") << "sqlite:/var/lib/zeb/zeb.db" << int(DbKind::SQLite) << ""
                                     << "" << 0 << "/var/lib/zeb/zeb.db";
    QTest::newRow("sqlite slashes") << "sqlite:///var/lib/zeb.db" << int(DbKind::SQLite) << ""
                                    << "" << 0 << "/var/lib/zeb.db";
    // The first slash after the port only ends the server part, so `3051//srv/zeb.fdb` gives the
    // absolute path `/srv/zeb.fdb`, while the single slash in the next row gives the bare alias
    // `ZEB`.
    QTest::newRow("firebird file")
        << "firebird://SYSDBA@127.0.0.1:3051//srv/zeb.fdb" << int(DbKind::Firebird) << "SYSDBA"
        << "127.0.0.1" << 3051 << "/srv/zeb.fdb";
    QTest::newRow("firebird alias, no port")
        << "firebird://zeb@dbhost/ZEB" << int(DbKind::Firebird) << "zeb"
        << "dbhost" << 0 << "ZEB";
    QTest::newRow("postgresql") << "postgresql://zeb@pg-01.interno:5433/zeb_prod"
                                << int(DbKind::PostgreSQL) << "zeb"
                                << "pg-01.interno" << 5433 << "zeb_prod";
    QTest::newRow("postgresql, no port")
        << "postgresql://faturamento@10.0.0.7/zeb" << int(DbKind::PostgreSQL) << "faturamento"
        << "10.0.0.7" << 0 << "zeb";
    QTest::newRow("mssql") << "mssql://sa@sql-01.interno:1433/ZEBPROD" << int(DbKind::MSSQL) << "sa"
                           << "sql-01.interno" << 1433 << "ZEBPROD";
    // The brackets keep the colons of the address apart from the one before the port, and they
    // stay in the parsed host: `[::1]` and 1521.
    QTest::newRow("oracle ipv6") << "oracle://zeb@[::1]:1521/XEPDB1" << int(DbKind::Oracle) << "zeb"
                                 << "[::1]" << 1521 << "XEPDB1";
}

void TestDbConnection::parseValid()
{
    QFETCH(QString, url);
    QFETCH(int, kind);
    DbUrl parsed;
    QString error;
    QVERIFY2(DbUrl::parse(url, &parsed, &error), qPrintable(error));
    QCOMPARE(int(parsed.kind), kind);
    // QTEST compares with the column of that name in the current row, so these columns need no
    // QFETCH.
    QTEST(parsed.user, "user");
    QTEST(parsed.host, "host");
    QTEST(parsed.port, "port");
    QTEST(parsed.path, "path");
    // What is shown of a URL reads back as the same connection.
    DbUrl again;
    // For the IPv6 row this also requires the brackets to survive display, or the second parse
    // could not tell host from port.
    QVERIFY(DbUrl::parse(parsed.displayText(), &again, &error));
    QCOMPARE(again.path, parsed.path);
    QCOMPARE(again.host, parsed.host);
}

void TestDbConnection::parseInvalid_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message"); // a fragment of the message

    // Blanks alone count as no URL at all.
    QTest::newRow("empty") << "  "
                           << "não foi informada";
    // A near miss of the accepted `postgresql` must be refused, not guessed at.
    QTest::newRow("unknown kind") << "postgres://u@h/db"
                                  << "desconhecido";
    // The marker `s3nhaSecreta` recurs in several rows, and parseInvalid checks for each row that
    // the message does not repeat it.
    QTest::newRow("password in url") << "firebird://SYSDBA:s3nhaSecreta@h//db.fdb"
                                     << "A senha não pode constar da URL";
    QTest::newRow("password in a postgresql url") << "postgresql://zeb:s3nhaSecreta@h/zeb"
                                                  << "A senha não pode constar da URL";
    QTest::newRow("postgresql database with a quote") << "postgresql://zeb@h/zeb\"; DROP"
                                                      << "Nome de banco de dados inválido";
    QTest::newRow("no user") << "firebird://127.0.0.1//db.fdb"
                             << "Informe o usuário";
    // Here the secret stands where the port belongs, as when a password is typed in the wrong
    // place. The message may therefore not quote the text it could not read as a number.
    QTest::newRow("bad port") << "firebird://SYSDBA@h:s3nhaSecreta//db.fdb"
                              << "Porta inválida";
    // 70000 is a proper number but lies above 65535, the highest TCP port.
    QTest::newRow("port out of range") << "oracle://u@h:70000/XE"
                                       << "Porta inválida";
    QTest::newRow("no database") << "mssql://sa@h:1433/"
                                 << "Informe o banco de dados";
    QTest::newRow("sqlite without path") << "sqlite:"
                                         << "Informe o caminho";
    // A semicolon separates the entries of an ODBC connection string, so a host or database name
    // holding one could add a setting of its own, here `Trusted_Connection=yes`. Both are refused
    // at parsing.
    QTest::newRow("host with separator") << "mssql://sa@h;Trusted_Connection=yes/DB"
                                         << "Servidor inválido";
    QTest::newRow("database with separator") << "mssql://sa@h/DB;Trusted_Connection=yes"
                                             << "Nome de banco de dados inválido";
    QTest::newRow("control character") << "firebird://SYSDBA@h//db\n.fdb"
                                       << "caracteres inválidos";
}

void TestDbConnection::parseInvalid()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    DbUrl parsed;
    QString error;
    QVERIFY(!DbUrl::parse(url, &parsed, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
    // Error texts end up on screens and in logs, so a rejected URL must not carry its password
    // there.
    QVERIFY2(!error.contains(QLatin1String("s3nhaSecreta")), qPrintable(error));
}

void TestDbConnection::passwordFile_data()
{
    QTest::addColumn<QByteArray>("content");
    // Permission bits, written in octal as for chmod.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("password"); // when accepted; else a fragment of the message

    // Only the line break at the end goes; the blank inside the password belongs to it.
    QTest::newRow("0600 with line break")
        << QByteArray("Pa55 w0rd\n") << 0600 << true << "Pa55 w0rd";
    QTest::newRow("0400 with CRLF") << QByteArray("segredo\r\n") << 0400 << true << "segredo";
    // One final line break is removed and the inner one stays: `a\nb\n` becomes `a\nb`.
    QTest::newRow("inner line breaks kept") << QByteArray("a\nb\n") << 0600 << true << "a\nb";
    QTest::newRow("group readable") << QByteArray("segredo") << 0640 << false << "chmod 600";
    // The expected fragment shows that the message states the mode found, in octal with a leading
    // zero.
    QTest::newRow("others readable") << QByteArray("segredo") << 0604 << false << "(0604)";
    QTest::newRow("group writable") << QByteArray("segredo") << 0620 << false << "(0620)";
    // A lone line break leaves nothing once it is stripped, and an empty password is reported as
    // an error instead of being used.
    QTest::newRow("empty") << QByteArray("\n") << 0600 << false << "está vazio";
}

void TestDbConnection::passwordFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, accepted);
    QFETCH(QString, password);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("senha"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // The mode is set after writing and closing, because the umask would affect the mode at
    // creation.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    const QByteArray pathBytes = QFile::encodeName(path);
    // The inline variable has to be absent, since it takes precedence and the file would then
    // never be looked at.
    EnvScope noInline("ZEB_DB_PASSWORD", nullptr);
    EnvScope fileVar("ZEB_DB_PASSWORD_FILE", &pathBytes);
    QString read;
    QString error;
    QCOMPARE(readDbPassword(&read, &error), accepted);
    if (accepted) {
        QCOMPARE(read, password);
    } else {
        QVERIFY2(error.contains(password), qPrintable(error));
        // A refusal must not hand back the content it read.
        QVERIFY(read.isEmpty());
    }
}

void TestDbConnection::passwordFromEnvironmentWins()
{
    QTemporaryDir dir;
    const QByteArray missing = QFile::encodeName(dir.filePath(QStringLiteral("nao-existe")));
    const QByteArray inline_ = "direto";
    {
        // The file variable points at a file that does not exist, so success here proves that the
        // file is not consulted when the inline password is set.
        EnvScope inlineVar("ZEB_DB_PASSWORD", &inline_);
        EnvScope fileVar("ZEB_DB_PASSWORD_FILE", &missing);
        QString read;
        QString error;
        QVERIFY2(readDbPassword(&read, &error), qPrintable(error));
        QCOMPARE(read, QStringLiteral("direto"));
    }
    {
        // With the same missing file as the only source left, the call must fail instead of
        // falling back to an empty password.
        EnvScope inlineVar("ZEB_DB_PASSWORD", nullptr);
        EnvScope fileVar("ZEB_DB_PASSWORD_FILE", &missing);
        QString read;
        QString error;
        QVERIFY(!readDbPassword(&read, &error));
        QVERIFY2(error.contains(QStringLiteral("Não foi possível ler o arquivo de senha")),
                 qPrintable(error));
        // A directory is no password file either.
        const QByteArray folder = QFile::encodeName(dir.path());
        // Nested over fileVar for the rest of the block. The mode 0700 gives nothing to group or
        // others, so the refusal can only come from the check of the file type, not from that of
        // the permissions.
        EnvScope dirVar("ZEB_DB_PASSWORD_FILE", &folder);
        ::chmod(folder.constData(), 0700);
        QVERIFY(!readDbPassword(&read, &error));
        QVERIFY2(error.contains(QStringLiteral("não é um arquivo comum")), qPrintable(error));
    }
}

// Fills the DbUrl by hand instead of parsing it, so that odbcConnectionString is tested on its own
// with a value that needs quoting.
void TestDbConnection::odbcConnectionStringBracesEveryValue()
{
    DbUrl url;
    url.kind = DbKind::MSSQL;
    url.host = QStringLiteral("sql-01");
    url.port = 1444;
    url.path = QStringLiteral("ZEB");
    // Inside braces a closing brace ends the value unless it is doubled. Left as it is, the user
    // would end at `zeb` and the rest would count as a setting; doubled,
    // `{zeb}};Trusted_Connection=yes}` is one value.
    url.user = QStringLiteral("zeb};Trusted_Connection=yes");
    {
        // Cleared so that a driver set on the developer's machine does not replace the default
        // expected below.
        EnvScope driver("ZEB_ODBC_DRIVER", nullptr);
        QCOMPARE(odbcConnectionString(url),
                 QStringLiteral("DRIVER={ODBC Driver 18 for SQL Server};SERVER={tcp:sql-01,1444};"
                                "DATABASE={ZEB};UID={zeb}};Trusted_Connection=yes};Encrypt=yes"));
    }
    const QByteArray other = "FreeTDS";
    EnvScope driver("ZEB_ODBC_DRIVER", &other);
    // Without a port the string must still name one: 0 turns into 1433.
    url.port = 0;
    QVERIFY(odbcConnectionString(url).startsWith(
        QLatin1String("DRIVER={FreeTDS};SERVER={tcp:sql-01,1433};")));
}

void TestDbConnection::openFailures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("message");

    const QString dir = m_databases.dir();
    // Plain text lacks the header that starts every SQLite database. SQLite reads a file only when
    // it first needs it, so opening alone may not reveal the problem.
    QFile notDb(dir + QStringLiteral("/texto.db"));
    if (notDb.open(QIODevice::WriteOnly))
        notDb.write(
            QByteArray("isto não é um banco de dados SQLite, só texto comum.\n").repeated(40));
    notDb.close();

    QTest::newRow("sqlite missing file")
        << "sqlite:" + dir + "/nao-existe.db" << int(DbOpenFailure::NotFound)
        << "Arquivo do banco de dados não encontrado: " + dir + "/nao-existe.db.";
    QTest::newRow("sqlite not a database")
        << "sqlite:" + dir + "/texto.db" << int(DbOpenFailure::NotADatabase)
        << "O arquivo não é um banco de dados SQLite válido";
    // Both unreachable rows share this port, which must also appear in the message. The servers
    // themselves need not be installed for these rows.
    const int port = closedLoopbackPort();
    QTest::newRow("firebird unreachable")
        << QStringLiteral("firebird://SYSDBA@127.0.0.1:%1//tmp/zeb.fdb").arg(port)
        << int(DbOpenFailure::Unreachable)
        << QStringLiteral("Não foi possível conectar ao servidor do banco de dados 127.0.0.1:%1.")
               .arg(port);
    QTest::newRow("postgresql unreachable")
        << QStringLiteral("postgresql://zeb@127.0.0.1:%1/zeb").arg(port)
        << int(DbOpenFailure::Unreachable)
        << QStringLiteral("Não foi possível conectar ao servidor do banco de dados 127.0.0.1:%1.")
               .arg(port);
    // An empty reason means that the server can be used. Otherwise the row is simply not added, so
    // the other rows still run.
    if (TestDatabases::postgresUnavailable().isEmpty()) {
        DbUrl url;
        DbUrl::parse(qEnvironmentVariable("ZEB_TEST_POSTGRES_URL"), &url, nullptr);
        // Host, port and user stay those of the working test server, so the missing database is
        // the only thing that can fail.
        url.path = QStringLiteral("nao_existe");
        QTest::newRow("postgresql missing database")
            << url.displayText() << int(DbOpenFailure::NotFound)
            << "Banco de dados não encontrado: ";
    }
    // The row makes sense only where the driver is absent; with it, the attempt would get as far
    // as the network and fail for another reason.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QOCI"))) {
        QTest::newRow("oracle without driver")
            << "oracle://zeb@127.0.0.1/XE" << int(DbOpenFailure::NoDriver)
            << "Driver do banco de dados não disponível: QOCI (Oracle).";
    }
    if (TestDatabases::firebirdUnavailable().isEmpty()) {
        DbUrl url;
        DbUrl::parse(qEnvironmentVariable("ZEB_TEST_FIREBIRD_URL"), &url, nullptr);
        // Keeps the folder of the real test database and changes only the file name, so the server
        // looks in a place it can already reach.
        url.path = QFileInfo(url.path).path() + QStringLiteral("/nao-existe.fdb");
        QTest::newRow("firebird missing database")
            << url.displayText() << int(DbOpenFailure::NotFound)
            << "Banco de dados não encontrado: ";
    }
}

void TestDbConnection::openFailures()
{
    QFETCH(QString, url);
    QFETCH(int, failure);
    QFETCH(QString, message);
    const QString name = QStringLiteral("tst-failure");
    try {
        openDatabase(url, name);
        // Reached only when nothing was thrown; a connection that opens is a failure for every
        // row.
        QFAIL("the connection opened");
    } catch (const EDatabaseOpenError &e) {
        QCOMPARE(int(e.Reason()), failure);
        QVERIFY2(e.Message().startsWith(message), qPrintable(e.Message()));
    }
    // All rows use the same connection name, so one left registered would also get in the way of
    // the next row.
    QVERIFY2(!QSqlDatabase::contains(name), "a failed connection stays registered");
    // SQLite by default creates a missing file on opening. A mistyped path must give an error and
    // not leave an empty database behind.
    QVERIFY(!QFile::exists(m_databases.dir() + QStringLiteral("/nao-existe.db")));
}

// A killed client's statement does not hold its rows until it ends: every connection asks the
// server to look for its client every second.
void TestDbConnection::postgresLooksForItsClient()
{
    if (const QString why = skipReason(DbKind::PostgreSQL); !why.isEmpty())
        QSKIP(qPrintable(why));
    // The inner block ends the query and the database handle before closeDatabase runs, because Qt
    // requires that no copy of a connection is in use when it is removed.
    const QString name = QStringLiteral("tst-check-interval");
    {
        QSqlDatabase db = openDatabase(qEnvironmentVariable("ZEB_TEST_POSTGRES_URL"), name);
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SHOW client_connection_check_interval")));
        QVERIFY(query.next());
        // SHOW gives the setting as text with its unit, so one second reads `1s`.
        QCOMPARE(query.value(0).toString(), QStringLiteral("1s"));
    }
    closeDatabase(name);
}

void TestDbConnection::loginRefused_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("url");
    // The user expected in the message. The configured test URLs have to name these same users,
    // SYSDBA and zeb.
    QTest::addColumn<QString>("user");
    QTest::newRow("firebird") << int(DbKind::Firebird)
                              << qEnvironmentVariable("ZEB_TEST_FIREBIRD_URL") << "SYSDBA";
    QTest::newRow("postgresql") << int(DbKind::PostgreSQL)
                                << qEnvironmentVariable("ZEB_TEST_POSTGRES_URL") << "zeb";
}

void TestDbConnection::loginRefused()
{
    QFETCH(int, kind);
    QFETCH(QString, url);
    QFETCH(QString, user);
    if (const QString why = skipReason(DbKind(kind)); !why.isEmpty())
        QSKIP(qPrintable(why));
    // A distinctive text, so that finding it in the message below could only mean that the
    // password leaked.
    const QByteArray wrong = "senha-errada-7f3a";
    EnvScope password("ZEB_DB_PASSWORD", &wrong);
    try {
        openDatabase(url, QStringLiteral("tst-login"));
        QFAIL("a wrong password was accepted");
    } catch (const EDatabaseOpenError &e) {
        QCOMPARE(int(e.Reason()), int(DbOpenFailure::LoginRefused));
        QVERIFY2(e.Message().startsWith(
                     QStringLiteral("O banco de dados recusou o usuário ou a senha (usuário %1).")
                         .arg(user)),
                 qPrintable(e.Message()));
        QVERIFY(!e.Message().contains(QLatin1String(wrong)));
    }
    // The same name is opened again further down, so the refused attempt must have left nothing
    // registered.
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("tst-login")));

    // An unusable password file stops before anything is sent.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("senha"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("segredo");
    file.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);
    const QByteArray pathBytes = QFile::encodeName(path);
    // Hides the wrong password still set by the outer scope; it would win over the file, and the
    // attempt would end as LoginRefused instead.
    EnvScope noInline("ZEB_DB_PASSWORD", nullptr);
    EnvScope fileVar("ZEB_DB_PASSWORD_FILE", &pathBytes);
    try {
        openDatabase(url, QStringLiteral("tst-login"));
        QFAIL("a password file readable by others was used");
    } catch (const EDatabaseOpenError &e) {
        QCOMPARE(int(e.Reason()), int(DbOpenFailure::BadPasswordSetting));
    }
}

void TestDbConnection::sqliteConnectionSettings()
{
    const QString url = m_databases.freshUrl(DbKind::SQLite, QStringLiteral("settings"));
    const QString name = QStringLiteral("tst-settings");
    {
        // openDatabase treats a missing SQLite file as an error, so new databases go through
        // openOrCreate. The settings checked below must hold on this path too.
        QSqlDatabase db = zebdb::openOrCreate(url, name);
        zebdb::createSchema(db, DbKind::SQLite);
        QSqlQuery q(db);
        // SQLite keeps foreign key enforcement per connection and normally off, so it has to be
        // switched on at each opening.
        QVERIFY(q.exec(QStringLiteral("PRAGMA foreign_keys")) && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        // In milliseconds: a statement that meets a lock waits up to five seconds before it
        // reports that the database is busy.
        QVERIFY(q.exec(QStringLiteral("PRAGMA busy_timeout")) && q.next());
        QCOMPARE(q.value(0).toInt(), 5000);
        // SQLite has no NVL of its own, so the connection must supply it. The last case fixes a
        // difference from Oracle: an empty string is a value here, not NULL, and is returned
        // instead of `b`.
        QVERIFY(q.exec(QStringLiteral("SELECT NVL(NULL, 'b'), NVL('a', 'b'), NVL(NULL, NULL), "
                                      "NVL('', 'b')"))
                && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("b"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("a"));
        QVERIFY(q.value(2).isNull());
        QCOMPARE(q.value(3).toString(), QString());
        // Needed beside the comparison above, because a NULL would also read as an empty string
        // through toString().
        QVERIFY(!q.value(3).isNull());
        // The keys hold: a link to a branch that does not exist is refused.
        QVERIFY(!q.exec(QStringLiteral("INSERT INTO CIAFILI (CDFILIAL, CDCIA) "
                                       "VALUES ('9999', '9999')")));
        QCOMPARE(dbKindOf(db), DbKind::SQLite);
    }
    closeDatabase(name);
    QVERIFY(!QSqlDatabase::contains(name));
}

void TestDbConnection::sharedModuleNamesOneConnection()
{
    const QString url = m_databases.freshUrl(DbKind::SQLite, QStringLiteral("module"));
    {
        // This connection only prepares the database and is closed again, so that the module opens
        // an existing file through a connection of its own.
        QSqlDatabase db = zebdb::openOrCreate(url, QStringLiteral("tst-create"));
    }
    closeDatabase(QStringLiteral("tst-create"));

    TdtmDBGeral module(QStringLiteral("tst-module"));
    QVERIFY(!module.Connected());
    QVERIFY(!module.adcGeral.Connected());
    module.Open(url);
    QVERIFY(module.Connected());
    QCOMPARE(module.Kind(), DbKind::SQLite);
    // The casts give the braced list a single element type, so that one loop can check all three
    // links through their common base.
    for (const TDbLink *link : {static_cast<const TDbLink *>(&module.adcGeral),
                                static_cast<const TDbLink *>(&module.dtbGeral),
                                static_cast<const TDbLink *>(&module.ibtGeral)}) {
        QVERIFY2(link->Connected(), qPrintable(link->Name()));
        // Each link must report the module's own connection name: they share one connection
        // instead of opening three.
        QCOMPARE(link->Database().connectionName(), QStringLiteral("tst-module"));
        QCOMPARE(link->Kind(), DbKind::SQLite);
    }
    QCOMPARE(module.adcGeral.Name(), QStringLiteral("adcGeral"));

    // A failed reopen leaves the module closed, not on the old database.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError,
                             module.Open(QStringLiteral("sqlite:") + m_databases.dir()
                                         + QStringLiteral("/nao-existe.db")));
    QVERIFY(!module.Connected());
    // Opening again after the failure shows that the module is still usable, and gives Close an
    // open connection to end.
    module.Open(url);
    module.Close();
    // Closing the module must reach its links as well, not just its own state.
    QVERIFY(!module.dtbGeral.Connected());
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDbConnection)
#include "tst_dbconnection.moc"
