/*
 * Runs HAProxy in front of several loopback servers, with a configuration generated for each
 * start. The log format and the backend's settings are taken from the sample configuration, so
 * tests exercise those lines, while ports, timeouts and servers are written here. start launches
 * the process, waits until its admin socket answers and, if asked, until each server passes its
 * health check. The query methods send commands over that same socket and pick values out of the
 * text that comes back, so they need a running HAProxy.
 */
#include "balancer.h"

#include "appserver.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace {

// Used in three places that must agree: the sample's section header, the generated configuration
// and the proxy column that statValue compares.
constexpr char kBackend[] = "zeb-appservers";

// The lines of the sample's section `section` (its first line, as written) that begin with one
// of `words`, or, with no words, all of them but those beginning with one of `except`.
QStringList sampleLines(const QString &section, const QStringList &words, const QStringList &except,
                        QString *error)
{
    // `error` is written without a null check, so callers must pass a valid pointer.
    QFile file(QStringLiteral(ZEB_HAPROXY_SAMPLE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read %1").arg(file.fileName());
        return {};
    }
    QStringList lines;
    bool inside = false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const QString word = line.trimmed().section(QLatin1Char(' '), 0, 0);
        // An unindented line that is neither blank nor a comment opens a section. The whole line
        // must equal `section`: "defaults" does not match "defaults tcp".
        if (!line.isEmpty() && !line.front().isSpace() && !line.startsWith(QLatin1Char('#'))) {
            inside = line == section;
            continue;
        }
        // With no words given, blank lines and comments inside the section are copied too, unless
        // their first word is in `except`.
        if (inside && (words.isEmpty() ? !except.contains(word) : words.contains(word)))
            lines << line;
    }
    if (lines.isEmpty())
        *error = QStringLiteral("%1 has nothing of \"%2\" for the tests")
                     .arg(file.fileName(), section);
    return lines;
}

} // namespace

Balancer::Balancer() = default;

Balancer::~Balancer()
{
    stop();
}

QString Balancer::program()
{
    // The variable wins over the search and is returned unchecked; unavailable tests whether it
    // can be run.
    const QString set = qEnvironmentVariable("ZEB_HAPROXY");
    if (!set.isEmpty())
        return set;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("haproxy"));
    if (!found.isEmpty())
        return found;
    // /usr/sbin is often not in an ordinary user's PATH.
    return QStandardPaths::findExecutable(QStringLiteral("haproxy"), {QStringLiteral("/usr/sbin")});
}

QString Balancer::unavailable()
{
    const QString path = program();
    if (path.isEmpty())
        return QStringLiteral("haproxy is not installed (apt-get install haproxy) and "
                              "ZEB_HAPROXY names no program");
    // findExecutable returns only executable files, so in practice just a path from ZEB_HAPROXY
    // fails here.
    if (!QFileInfo(path).isExecutable())
        return QStringLiteral("ZEB_HAPROXY names %1, which is not a program").arg(path);
    return QString();
}

QString Balancer::serverName(int index)
{
    // Index 0 is "app1". Tests must use these names when they ask for a server's state, as they
    // are the ones written to the configuration.
    return QStringLiteral("app%1").arg(index + 1);
}

bool Balancer::start(const QList<quint16> &ports, const QProcessEnvironment &environment,
                     QString *error, bool waitUp)
{
    QString why;
    const QStringList logFormat
        = sampleLines(QStringLiteral("defaults"), {QStringLiteral("log-format")}, {}, &why);
    // The servers are this run's own.
    const QStringList backend
        = sampleLines(QStringLiteral("backend ") + QLatin1String(kBackend), {},
                      {QStringLiteral("server"), QStringLiteral("default-server")}, &why);
    if (logFormat.isEmpty() || backend.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    m_configPath = m_dir.filePath(QStringLiteral("haproxy.cfg"));
    m_socketPath = m_dir.filePath(QStringLiteral("admin.sock"));
    m_logPath = m_dir.filePath(QStringLiteral("haproxy.log"));
    // A free port can be taken by another program before HAProxy binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Ends a previous run or the last failed attempt, since one QProcess can hold only one
        // running child.
        stop();
        m_port = freePort();
        QString config;
        QTextStream out(&config);
        out << "global\n"
            << "    stats socket " << m_socketPath << " mode 600 level admin\n"
            << "    log stdout format raw local0 info\n"
            << "    nbthread 4\n"
            << "defaults\n"
            << "    mode tcp\n"
            << "    log global\n"
            << "    timeout connect 1s\n"
            << "    timeout client 31m\n"
            << "    timeout server 31m\n"
            << "    timeout check 1s\n"
            << logFormat.join(QLatin1Char('\n')) << "\n"
            << "frontend zeb\n"
            << "    bind 127.0.0.1:" << m_port << "\n"
            << "    default_backend " << kBackend << "\n"
            << "backend " << kBackend << "\n";
        for (const QString &line : backend)
            out << line << "\n";
        // Must stand before the server lines, as it applies to those that follow it. With checks
        // every 500 ms, two failures, so roughly a second, mark a server down, and one success
        // brings it back.
        out << "    default-server inter 500ms fall 2 rise 1\n";
        for (int i = 0; i < ports.size(); ++i)
            out << "    server " << serverName(i) << " 127.0.0.1:" << ports[i] << " check\n";
        out.flush();
        QFile file(m_configPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(config.toUtf8()) < 0) {
            if (error)
                *error = QStringLiteral("cannot write %1").arg(m_configPath);
            return false;
        }
        file.close();

        m_process.setProgram(program());
        // -W runs a master with a worker, and -db keeps it in the foreground. Without -db the
        // process could detach, and m_process would no longer follow the one to be signalled.
        m_process.setArguments(
            {QStringLiteral("-W"), QStringLiteral("-db"), QStringLiteral("-f"), m_configPath});
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(m_logPath, QIODevice::Append);
        m_process.setStandardErrorFile(m_logPath, QIODevice::Append);
        // HAProxy's master goes with the test, even a killed one, and its worker ends when the
        // master is gone.
        dieWithThisProcess(m_process);
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            if (error)
                *error = QStringLiteral("haproxy did not start: ") + m_process.errorString();
            return false;
        }
        QDeadlineTimer deadline(15000);
        // command returns nothing while the socket does not exist yet, so "Pid:" in the answer
        // shows that HAProxy is up and serving commands.
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running
               && !command(QByteArrayLiteral("show info")).contains("Pid:"))
            QThread::msleep(20);
        if (m_process.state() != QProcess::Running) {
            // A lost race for the port is worth another attempt with a new one; an exit with no
            // such message in the log ends the loop at once.
            if (log().contains(QLatin1String("cannot bind socket")))
                continue;
            break;
        }
        for (int i = 0; waitUp && i < ports.size(); ++i) {
            // The 15 s cover startup and all servers together: if HAProxy answers after 3 s and
            // app1 is up 2 s later, app2 has 10 s left.
            if (waitForState(serverName(i), QStringLiteral("UP"),
                             int(qMax<qint64>(1, deadline.remainingTime())))
                < 0) {
                if (error)
                    *error = QStringLiteral("%1 did not pass its health check; haproxy said:\n%2")
                                 .arg(serverName(i), lastLines());
                return false;
            }
        }
        return true;
    }
    if (error)
        *error = QStringLiteral("haproxy did not come up; it said:\n") + lastLines();
    return false;
}

QByteArray Balancer::command(const QByteArray &line)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(2000))
        return QByteArray();
    socket.write(line + '\n');
    socket.flush();
    // Without "prompt", the socket answers one command and closes.
    QByteArray answer;
    QDeadlineTimer deadline(5000);
    // HAProxy closing the connection marks the end of the answer; there is no terminator to look
    // for. The deadline bounds a socket that stays open, and then what has arrived so far is
    // returned.
    while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

QString Balancer::statValue(const QString &server, const QString &column)
{
    const QList<QByteArray> lines = command(QByteArrayLiteral("show stat")).split('\n');
    if (lines.isEmpty() || !lines.front().startsWith("# "))
        return QString();
    // The answer is CSV whose first line names the columns after "# ". Looking the column up by
    // name avoids fixed positions: in "# pxname,svname,status", "status" is at 2, and the row
    // "zeb-appservers,app1,UP" gives "UP".
    const QList<QByteArray> header = lines.front().mid(2).split(',');
    const qsizetype at = header.indexOf(column.toUtf8());
    for (const QByteArray &line : lines) {
        const QList<QByteArray> cells = line.split(',');
        // An unknown column leaves `at` at -1 and matches no row. The size check skips the short
        // or empty lines at the end of the answer.
        if (at >= 0 && cells.size() > at && cells[0] == kBackend && cells[1] == server.toUtf8())
            return QString::fromUtf8(cells[at]);
    }
    return QString();
}

QString Balancer::state(const QString &server)
{
    return statValue(server, QStringLiteral("status"));
}

qint64 Balancer::waitForState(const QString &server, const QString &state, int waitMs)
{
    QElapsedTimer clock;
    clock.start();
    QDeadlineTimer deadline(waitMs);
    // The state is looked up at least once, even with waitMs 0. The result is the elapsed
    // milliseconds, where 0 is a success, so callers must test for a negative value.
    do {
        // The text must be equal: a transitional status such as "UP 1/2" does not count as "UP".
        if (this->state(server) == state)
            return clock.elapsed();
        QThread::msleep(10);
    } while (!deadline.hasExpired());
    return -1;
}

QString Balancer::serverOf(quint16 clientPort)
{
    static const QRegularExpression session(
        QStringLiteral("src=[^ ]*:(\\d+) fe=\\S+ be=\\S+ srv=(\\S+)"));
    const QString sessions = QString::fromUtf8(command(QByteArrayLiteral("show sess")));
    for (auto match = session.globalMatch(sessions); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        if (found.captured(1).toUInt() == clientPort)
            return found.captured(2);
    }
    return QString();
}

qint64 Balancer::connectionsTo(const QString &server)
{
    // A server that is not found, or a socket that does not answer, gives an empty value and so 0,
    // the same as no connections.
    return statValue(server, QStringLiteral("stot")).toLongLong();
}

QString Balancer::log()
{
    QFile file(m_logPath);
    // A log that cannot be opened, as before the first start, reads as empty.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString Balancer::lastLines(int count)
{
    const QStringList lines = log().split(u'\n');
    return lines.mid(qMax(0, int(lines.size()) - count)).join(u'\n');
}

void Balancer::stop()
{
    // Lets start and the destructor call this whether or not anything was launched.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The master stops its worker on SIGTERM ("hard stop" with SIGINT would be the same here).
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
