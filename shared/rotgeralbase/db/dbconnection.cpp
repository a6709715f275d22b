/*
 * Turns a database URL into an open Qt SQL connection, or into an EDatabaseOpenError that carries
 * a classified reason and a Portuguese message. The URL text is parsed and checked first, the
 * password comes separately from the environment or a file, and the per-kind settings are then put
 * on a named connection. When the attempt fails, the driver's own text is matched against a table
 * to choose the reason, and the half-made connection is removed before the exception leaves.
 * SQLite connections get extra set-up after opening, and that step can still turn a successful
 * open into a failure. The connection name is the shared state: opening a name that already exists
 * replaces that connection.
 */
#include "dbconnection.h"

#include "dbdialect.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Qt's SQL module (6.4) registers its exit clean-up behind a first-use flag that no lock guards.
// Two threads that reach the driver registry for the first time together register it twice,
// and the clean-up then registers itself again each time it runs, so QCoreApplication's
// destructor never returns (a server with many workers hung now and then when stopped). The
// first use happens here, in one thread, before any connection is opened.
void useDriverRegistryOnce()
{
    static std::once_flag once;
    // A thread that arrives while another is inside the call waits for it to finish, so no caller
    // goes on to use the registry half registered.
    std::call_once(once, [] { (void)QSqlDatabase::drivers(); });
}

// How the drivers word the usual failures of a connection attempt. Matched case-insensitively
// against the database's own text; the first match wins.
struct FailurePattern
{
    DbKind kind;
    QLatin1StringView needle;
    DbOpenFailure failure;
};

// Order matters only among the rows of one kind. A text such as 'database "x" does not exist'
// reaches the broad "does not exist" row because no earlier PostgreSQL row matches it; a new,
// narrower pattern has to stand above a broader one.
constexpr FailurePattern kFailurePatterns[] = {
    {DbKind::Firebird, QLatin1StringView("Unable to complete network request"),
     DbOpenFailure::Unreachable},
    {DbKind::Firebird, QLatin1StringView("Failed to establish a connection"),
     DbOpenFailure::Unreachable},
    {DbKind::Firebird, QLatin1StringView("user name and password are not defined"),
     DbOpenFailure::LoginRefused},
    {DbKind::Firebird, QLatin1StringView("No such file or directory"), DbOpenFailure::NotFound},
    {DbKind::Firebird, QLatin1StringView("not a valid database"), DbOpenFailure::NotADatabase},
    {DbKind::MSSQL, QLatin1StringView("08001"), DbOpenFailure::Unreachable},
    {DbKind::MSSQL, QLatin1StringView("HYT00"), DbOpenFailure::Unreachable},
    {DbKind::MSSQL, QLatin1StringView("28000"), DbOpenFailure::LoginRefused},
    {DbKind::MSSQL, QLatin1StringView("4060"), DbOpenFailure::NotFound},
    {DbKind::Oracle, QLatin1StringView("ORA-12541"), DbOpenFailure::Unreachable},
    {DbKind::Oracle, QLatin1StringView("ORA-12545"), DbOpenFailure::Unreachable},
    {DbKind::Oracle, QLatin1StringView("ORA-12170"), DbOpenFailure::Unreachable},
    {DbKind::Oracle, QLatin1StringView("ORA-01017"), DbOpenFailure::LoginRefused},
    {DbKind::Oracle, QLatin1StringView("ORA-12514"), DbOpenFailure::NotFound},
    // libpq's own texts, and the server's in its default (English) messages.
    {DbKind::PostgreSQL, QLatin1StringView("Connection refused"), DbOpenFailure::Unreachable},
    {DbKind::PostgreSQL, QLatin1StringView("could not translate host name"),
     DbOpenFailure::Unreachable},
    {DbKind::PostgreSQL, QLatin1StringView("timeout expired"), DbOpenFailure::Unreachable},
    {DbKind::PostgreSQL, QLatin1StringView("password authentication failed"),
     DbOpenFailure::LoginRefused},
    {DbKind::PostgreSQL, QLatin1StringView("no password supplied"), DbOpenFailure::LoginRefused},
    {DbKind::PostgreSQL, QLatin1StringView("no pg_hba.conf entry"), DbOpenFailure::LoginRefused},
    {DbKind::PostgreSQL, QLatin1StringView("does not exist"), DbOpenFailure::NotFound},
    {DbKind::SQLite, QLatin1StringView("not a database"), DbOpenFailure::NotADatabase},
    {DbKind::SQLite, QLatin1StringView("unable to open"), DbOpenFailure::NotFound},
};

// Text that matches no row of the given kind gives Other, whose message is the general one. The
// kind test comes first, so a phrase listed for one database is not applied to the text of
// another.
DbOpenFailure classify(DbKind kind, const QString &text)
{
    for (const FailurePattern &p : kFailurePatterns) {
        if (p.kind == kind && text.contains(p.needle, Qt::CaseInsensitive))
            return p.failure;
    }
    return DbOpenFailure::Other;
}

// Builds the text from the URL's parts alone; what the driver said is appended by the callers. The
// port shown is the one in effect: a URL without a port shows the dialect's default, since that is
// where the connection was tried.
QString failureMessage(DbOpenFailure failure, const DbUrl &url)
{
    const QString where = url.displayText();
    switch (failure) {
    case DbOpenFailure::Unreachable:
        return QStringLiteral("Não foi possível conectar ao servidor do banco de dados %1:%2.")
            .arg(url.host)
            .arg(url.port > 0 ? url.port : DbDialect::of(url.kind).defaultPort);
    case DbOpenFailure::LoginRefused:
        return QStringLiteral("O banco de dados recusou o usuário ou a senha (usuário %1).")
            .arg(url.user);
    case DbOpenFailure::NotFound:
        return QStringLiteral("Banco de dados não encontrado: %1.").arg(where);
    case DbOpenFailure::NotADatabase:
        return QStringLiteral("O arquivo não é um banco de dados %1 válido: %2.")
            .arg(dbKindName(url.kind), url.path);
    default:
        return QStringLiteral("Não foi possível abrir o banco de dados %1.").arg(where);
    }
}

// Removes the password from a text that a driver produced, in case it ever echoes one.
QString scrubbed(QString text, const QString &password)
{
    // The length limit keeps the message readable: replacing a one-letter password would put
    // asterisks all through ordinary words, and an empty search text would match at every
    // position.
    if (password.size() >= 3)
        text.replace(password, QStringLiteral("***"));
    return text;
}

bool validHost(const QString &host)
{
    if (host.isEmpty())
        return false;
    // An IPv6 address is accepted only in brackets, as in "[::1]", because its colons would
    // otherwise be confused with the one before a port. Only digits, a to f, colons and dots may
    // stand inside.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        for (qsizetype i = 1; i < host.size() - 1; ++i) {
            const QChar c = host.at(i);
            if (!(c.isDigit() || c == QLatin1Char(':') || c == QLatin1Char('.')
                  || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))))
                return false;
        }
        // The loop does not run for "[]", so the length test is what refuses empty brackets.
        return host.size() > 2;
    }
    // Everything outside letters, digits, dot, hyphen and underscore is refused, because the host
    // is later pasted into connection strings where characters such as ";" or "/" have a meaning.
    for (const QChar c : host) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c.isDigit()
            || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!ok)
            return false;
    }
    return true;
}

// Looks for characters below the space (0x20), which include line breaks, tabs and NUL, and for
// DEL (0x7f).
bool hasControl(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// Declared here because openDatabase calls it before its definition. The unnamed namespace
// reopened at the end of the source is the same one, so both refer to one function.
void registerSqliteFunctions(const QSqlDatabase &db);

} // namespace

QString dbKindName(DbKind kind)
{
    return QString(DbDialect::of(kind).label);
}

// Works from left to right: scheme, then user, host and port, then path. `out` is written only on
// success, so a caller's earlier value survives a failure; `error` may be null. Nothing is
// percent-decoded: user and path are taken as typed.
bool DbUrl::parse(const QString &url, DbUrl *out, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    const QString text = url.trimmed();
    if (text.isEmpty())
        return fail(QStringLiteral("A URL do banco de dados não foi informada."));
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // A text with no colon, or one that begins with it, leaves the scheme empty. Lowering the case
    // lets "SQLite:" and "sqlite:" mean the same.
    const QString scheme = colon > 0 ? text.left(colon).toLower() : QString();
    const DbDialect *info = nullptr;
    for (const DbDialect &k : DbDialect::all()) {
        if (scheme == k.scheme)
            info = &k;
    }
    // Nothing of the URL is quoted back: a misplaced password must not reach a message.
    if (!info) {
        return fail(QStringLiteral("Tipo de banco de dados desconhecido na URL; use sqlite:, "
                                   "firebird://, postgresql://, mssql:// ou oracle://."));
    }
    if (hasControl(text))
        return fail(QStringLiteral("A URL do banco de dados contém caracteres inválidos."));

    DbUrl result;
    result.kind = info->kind;
    QString rest = text.mid(colon + 1);
    if (info->kind == DbKind::SQLite) {
        if (rest.startsWith(QLatin1String("//")))
            rest = rest.mid(2);
        if (rest.isEmpty()) {
            return fail(QStringLiteral("Informe o caminho do arquivo na URL do banco de dados "
                                       "(sqlite:CAMINHO)."));
        }
        result.path = rest;
        *out = result;
        return true;
    }

    if (!rest.startsWith(QLatin1String("//"))) {
        return fail(QStringLiteral("URL do banco de dados malformada; o formato é "
                                   "%1://USUÁRIO@SERVIDOR[:PORTA]/BANCO.")
                        .arg(info->scheme));
    }
    rest = rest.mid(2);
    // The first slash ends the server part and is dropped. An absolute Firebird path therefore
    // needs two: "srv//data/x.fdb" gives "/data/x.fdb", and "srv/data/x.fdb" gives "data/x.fdb".
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString authority = slash < 0 ? rest : rest.left(slash);
    const QString path = slash < 0 ? QString() : rest.mid(slash + 1);
    // The last "@" is the separator, so a user name may contain one: "a@b@srv:5432" splits into
    // user "a@b" and server "srv:5432". Without an "@" the whole text becomes the server and the
    // empty user is refused below.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString userInfo = at < 0 ? QString() : authority.left(at);
    const QString hostPort = authority.mid(at + 1);
    // Refusing a colon here keeps passwords out of DbUrl, which is why displayText can be put into
    // messages without masking.
    if (userInfo.contains(QLatin1Char(':'))) {
        return fail(QStringLiteral("A senha não pode constar da URL do banco de dados; use "
                                   "ZEB_DB_PASSWORD ou ZEB_DB_PASSWORD_FILE."));
    }
    if (userInfo.isEmpty()) {
        return fail(QStringLiteral("Informe o usuário na URL do banco de dados "
                                   "(%1://USUÁRIO@SERVIDOR/...).")
                        .arg(info->scheme));
    }
    QString host = hostPort;
    const qsizetype portColon = hostPort.lastIndexOf(QLatin1Char(':'));
    // A colon followed by "]" belongs to an IPv6 address and not to a port. "[::1]" stays whole,
    // while "[::1]:5432" splits into "[::1]" and 5432. An address without brackets such as
    // "fe80::1" splits into "fe80:" and 1, and the host check then refuses it.
    if (portColon >= 0 && !hostPort.mid(portColon).contains(QLatin1Char(']'))) {
        host = hostPort.left(portColon);
        bool ok = false;
        const int port = hostPort.mid(portColon + 1).toInt(&ok);
        // Port 0 is refused, so the later `port > 0` tests can read any other value as "no port
        // given".
        if (!ok || port < 1 || port > 65535)
            return fail(QStringLiteral("Porta inválida na URL do banco de dados."));
        result.port = port;
    }
    if (!validHost(host))
        return fail(QStringLiteral("Servidor inválido ou ausente na URL do banco de dados."));
    if (path.isEmpty()) {
        return fail(QStringLiteral("Informe o banco de dados na URL (%1://USUÁRIO@SERVIDOR/BANCO).")
                        .arg(info->scheme));
    }
    if (info->kind != DbKind::Firebird) {
        // A database or service name, never a path: keep it to plain name characters.
        for (const QChar c : path) {
            // A second slash fails here too: "srv/a/b" leaves the path "a/b". Firebird is exempt
            // because its path may name a file.
            if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-')
                  || c == QLatin1Char('.') || c == QLatin1Char('$') || c == QLatin1Char('#')))
                return fail(QStringLiteral("Nome de banco de dados inválido na URL."));
        }
    }
    result.host = host;
    result.user = userInfo;
    result.path = path;
    *out = result;
    return true;
}

QString DbUrl::displayText() const
{
    const DbDialect &info = DbDialect::of(kind);
    if (kind == DbKind::SQLite)
        return QStringLiteral("sqlite:") + path;
    QString text = QString(info.scheme) + QStringLiteral("://") + user + QLatin1Char('@') + host;
    if (port > 0)
        text += QLatin1Char(':') + QString::number(port);
    return text + QLatin1Char('/') + path;
}

// The variable takes precedence over the file. With neither set the result is true and an empty
// password, so logins that need none still work; false means that a configured file could not be
// used.
bool readDbPassword(QString *password, QString *error)
{
    password->clear();
    // The test is whether the variable is set, not whether it has text: set but empty, it still
    // keeps the file from being read.
    if (qEnvironmentVariableIsSet("ZEB_DB_PASSWORD")) {
        *password = qEnvironmentVariable("ZEB_DB_PASSWORD");
        return true;
    }
    const QString file = qEnvironmentVariable("ZEB_DB_PASSWORD_FILE");
    if (file.isEmpty())
        return true;
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    const QByteArray name = QFile::encodeName(file);
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the
    // regular-file test then refuses. O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile, and O_NOCTTY stops a terminal from becoming the controlling one.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return fail(QStringLiteral("Não foi possível ler o arquivo de senha %1: %2.")
                        .arg(file, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // Closes the descriptor on each return below, including the error ones. It is created after
    // the `fd < 0` test, so it holds an open descriptor.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st = {};
    // Type and permissions are asked of the open descriptor, not of the path, so they describe the
    // very file that is read even if the name is pointed elsewhere in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("O arquivo de senha %1 não é um arquivo comum.").arg(file));
    // The mask 077 covers the group's and others' bits. Mode 0640 leaves 040 and is refused; 0600
    // and 0400 leave 0 and pass. The message pads the octal digits to four, as in "0640".
    if ((st.st_mode & 077) != 0) {
        return fail(
            QStringLiteral("O arquivo de senha %1 tem permissões para outros usuários "
                           "(%2); deixe-o legível só pelo dono (chmod 600).")
                .arg(file)
                .arg(QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0'))));
    }
    constexpr qsizetype kMaxBytes = 4096;
    QByteArray bytes;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read is no failure; the read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            return fail(QStringLiteral("Não foi possível ler o arquivo de senha %1: %2.")
                            .arg(file, QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
        // Checked after each block, so an oversized file stops the loop soon after 4096 bytes
        // instead of being read whole. The line ending counts towards the limit.
        if (bytes.size() > kMaxBytes)
            return fail(QStringLiteral("O arquivo de senha %1 é grande demais.").arg(file));
    }
    // At most one line ending goes, the "\n" before the "\r": "abc\r\n" gives "abc", but "abc\n\n"
    // keeps one line break. Spaces stay, since they may be part of the password.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    // A file with nothing but a line ending is refused here, whereas an empty variable is accepted
    // above.
    if (bytes.isEmpty())
        return fail(QStringLiteral("O arquivo de senha %1 está vazio.").arg(file));
    *password = QString::fromUtf8(bytes);
    bytes.fill('\0');
    return true;
}

// Inside braces ";" and "=" lose their meaning in an ODBC connection string; only the closing
// brace has to be doubled. "a}b;c" becomes "{a}}b;c}".
QString odbcQuote(const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + quoted + QLatin1Char('}');
}

// The password is left out and is set on the connection by openDatabase. ZEB_ODBC_DRIVER replaces
// the default driver name.
QString odbcConnectionString(const DbUrl &url)
{
    QString driver = qEnvironmentVariable("ZEB_ODBC_DRIVER");
    if (driver.isEmpty())
        driver = QStringLiteral("ODBC Driver 18 for SQL Server");
    const int port = url.port > 0 ? url.port : DbDialect::of(DbKind::MSSQL).defaultPort;
    // The four values are put in by one arg call, so a "%2" inside a value is not taken for a
    // placeholder. SQL Server separates host and port with a comma, as in "tcp:srv,1433".
    return QStringLiteral("DRIVER=%1;SERVER=%2;DATABASE=%3;UID=%4;Encrypt=yes")
        .arg(odbcQuote(driver), odbcQuote(QStringLiteral("tcp:%1,%2").arg(url.host).arg(port)),
             odbcQuote(url.path), odbcQuote(url.user));
}

QSqlDatabase openDatabase(const QString &url, const QString &connectionName)
{
    DbUrl parsed;
    QString error;
    if (!DbUrl::parse(url, &parsed, &error))
        throw EDatabaseOpenError(DbOpenFailure::BadUrl, error);
    // False means that a mistyped SQLite path raises NotFound instead of leaving a new empty file
    // behind.
    return openDatabase(parsed, connectionName, false);
}

// An unknown name does nothing, so openDatabase can call this both before adding a connection and
// after a failed attempt.
void closeDatabase(const QString &connectionName)
{
    if (!QSqlDatabase::contains(connectionName))
        return;
    {
        // The false argument keeps the lookup from reopening a closed connection. The block ends
        // the local handle before removeDatabase, which expects no handle to be in use; copies
        // held by callers stop working.
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

// The checks of driver, password and file come before the old connection of this name is closed,
// so a failure in one of them leaves that connection as it was. Past that point a failure leaves
// no connection under the name.
QSqlDatabase openDatabase(const DbUrl &url, const QString &connectionName, bool createSQLiteFile)
{
    const DbDialect &info = DbDialect::of(url.kind);
    useDriverRegistryOnce();
    if (!QSqlDatabase::isDriverAvailable(QString(info.driver))) {
        throw EDatabaseOpenError(DbOpenFailure::NoDriver,
                                 QStringLiteral("Driver do banco de dados não disponível: %1 (%2).")
                                     .arg(QString(info.driver), QString(info.label)));
    }
    QString password;
    if (url.kind != DbKind::SQLite) {
        QString error;
        if (!readDbPassword(&password, &error))
            throw EDatabaseOpenError(DbOpenFailure::BadPasswordSetting, error);
    }
    // SQLite creates a missing file when it opens one, so its presence has to be tested
    // beforehand. ":memory:" names no file and is exempt.
    if (url.kind == DbKind::SQLite && !createSQLiteFile && url.path != QLatin1String(":memory:")
        && !QFileInfo::exists(url.path)) {
        throw EDatabaseOpenError(
            DbOpenFailure::NotFound,
            QStringLiteral("Arquivo do banco de dados não encontrado: %1.").arg(url.path));
    }

    closeDatabase(connectionName);
    // The failure is kept in these variables and thrown after the block, because the connection
    // can be removed properly only once `db` has gone out of scope.
    QString failureText;
    DbOpenFailure failure = DbOpenFailure::Other;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QString(info.driver), connectionName);
        switch (url.kind) {
        case DbKind::SQLite:
            db.setDatabaseName(url.path);
            break;
        case DbKind::Firebird:
        case DbKind::PostgreSQL:
            // PostgreSQL's driver quotes every value of its connection string.
            db.setHostName(url.host);
            // With no port set, the driver falls back to its own default.
            if (url.port > 0)
                db.setPort(url.port);
            db.setDatabaseName(url.path);
            db.setUserName(url.user);
            db.setPassword(password);
            // On PostgreSQL a client that is gone (killed, its machine down) leaves no statement
            // running with the rows it holds: the server looks for it every second.
            db.setConnectOptions(
                url.kind == DbKind::Firebird
                    ? QStringLiteral("ISC_DPB_LC_CTYPE=UTF8")
                    : QStringLiteral("connect_timeout=10;application_name=zeb;"
                                     "options='-c client_connection_check_interval=1000'"));
            break;
        case DbKind::MSSQL:
            // The driver appends ";PWD=" and the password as given: braced, it cannot add
            // attributes of its own.
            db.setDatabaseName(odbcConnectionString(url));
            // An empty password has to skip the quoting: "{}" is not empty, and the driver would
            // send it as a password.
            if (!password.isEmpty())
                db.setPassword(odbcQuote(password));
            break;
        case DbKind::Oracle:
            // Easy Connect names a service; Qt's host and port settings would name a SID.
            db.setDatabaseName(QStringLiteral("//%1:%2/%3")
                                   .arg(url.host)
                                   .arg(url.port > 0 ? url.port : info.defaultPort)
                                   .arg(url.path));
            db.setUserName(url.user);
            db.setPassword(password);
            break;
        }
        if (db.open()) {
            try {
                if (url.kind == DbKind::SQLite)
                    registerSqliteFunctions(db);
                // The returned handle shares the connection registered under the name, which stays
                // open after the local `db` ends.
                return db;
            } catch (const EDatabaseOpenError &e) {
                // Set-up failed on an open connection. Its reason and text are kept so that the
                // common path below closes and removes it like one that never opened.
                failure = e.Reason();
                failureText = e.Message();
            }
        } else {
            const QSqlError e = db.lastError();
            const QString detail
                = scrubbed(e.databaseText().isEmpty() ? e.text() : e.databaseText(), password);
            // The native code is added because some patterns, such as "4060", are codes that the
            // message text may lack. The space keeps the two from running together.
            failure = classify(url.kind, detail + QLatin1Char(' ') + e.nativeErrorCode());
            failureText = failureMessage(failure, url);
            if (!detail.trimmed().isEmpty())
                failureText += QLatin1Char('\n') + detail.trimmed();
        }
        db.setPassword(QString());
    }
    closeDatabase(connectionName);
    throw EDatabaseOpenError(failure, failureText);
}

// The reverse of the driver choice in openDatabase, by driver name. A driver that no dialect
// lists, or an invalid connection, counts as SQLite.
DbKind dbKindOf(const QSqlDatabase &db)
{
    const QString driver = db.driverName();
    for (const DbDialect &info : DbDialect::all()) {
        if (driver == info.driver)
            return info.kind;
    }
    return DbKind::SQLite;
}

namespace {

// NVL(a, b): a when it is not null, else b, as the Oracle texts expect.
void sqliteNvl(sqlite3_context *context, int, sqlite3_value **argv)
{
    // Only the NULL type selects the second argument: NVL(0, 5) is 0 and NVL(NULL, 5) is 5. The
    // value keeps its own type. Both arguments exist because the function is registered for
    // exactly two.
    sqlite3_result_value(context, sqlite3_value_type(argv[0]) != SQLITE_NULL ? argv[0] : argv[1]);
}

// Needs a connection that is already open, since it works on the driver's native handle. What it
// sets lasts only as long as that connection, so it has to run after every SQLite open.
void registerSqliteFunctions(const QSqlDatabase &db)
{
    const QVariant handle = db.driver()->handle();
    sqlite3 *sqlite = nullptr;
    // The type name is compared before the cast because the variant gives only an untyped pointer;
    // reading another driver's handle as sqlite3* would be undefined behaviour.
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        sqlite = *static_cast<sqlite3 *const *>(handle.constData());
    if (!sqlite) {
        throw EDatabaseOpenError(DbOpenFailure::Other,
                                 QStringLiteral("Conexão SQLite sem acesso ao banco."));
    }
    // A statement that meets another connection's lock waits up to 5000 ms before it fails as
    // busy. Set first, it also covers the queries below.
    sqlite3_busy_timeout(sqlite, 5000);
    // The deterministic flag promises equal results for equal arguments, which lets SQLite
    // evaluate constant calls once and accept NVL in indexes.
    if (sqlite3_create_function_v2(sqlite, "NVL", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   sqliteNvl, nullptr, nullptr, nullptr)
        != SQLITE_OK) {
        throw EDatabaseOpenError(DbOpenFailure::Other,
                                 QStringLiteral("Não foi possível registrar NVL no SQLite: %1.")
                                     .arg(QString::fromUtf8(sqlite3_errmsg(sqlite))));
    }
    // SQLite leaves foreign keys unenforced unless each connection asks for them. It also opens
    // files lazily, so a text file passes open() and fails only at the schema query.
    QSqlQuery query(db);
    // The first read of the schema tells a database from any other file.
    if (!query.exec(QStringLiteral("PRAGMA foreign_keys = ON"))
        || !query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
        const QString detail = query.lastError().databaseText();
        // SQLite's "file is not a database" contains "not a database" and so gives NotADatabase; a
        // text without a matching pattern gives Other.
        const DbOpenFailure failure = classify(DbKind::SQLite, detail);
        DbUrl url;
        url.path = db.databaseName();
        throw EDatabaseOpenError(failure,
                                 failureMessage(failure, url) + QLatin1Char('\n') + detail);
    }
}

} // namespace
