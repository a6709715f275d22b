/*
 * Runs a zeb-appserver as a child process for tests and talks to it over loopback.
 * AppServer::start keeps the URL, arguments and environment it was given, launches the program and
 * reads its standard output until the line naming the port appears; restart replays those stored
 * values. The other process methods act by signal and share m_stdout, which grows over successive
 * starts. RawClient frames requests and answers by newline, and the free functions below build and
 * parse the JSON for them.
 */
#include "appserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

AppServer::AppServer() : m_program(defaultProgram()) {}

AppServer::~AppServer()
{
    stop();
}

QString AppServer::defaultProgram()
{
    return QStringLiteral(ZEB_APPSERVER);
}

bool AppServer::start(const QString &databaseUrl, const QStringList &extraArgs,
                      const QProcessEnvironment &environment, QString *error)
{
    stop();
    m_url = databaseUrl;
    m_extraArgs = extraArgs;
    m_environment = environment;
    m_port = 0;
    m_address.clear();
    // A server killed while paused leaves this flag set; without the reset, stop would skip
    // SIGTERM for the new process.
    m_paused = false;
    QStringList arguments{QStringLiteral("--database"), databaseUrl};
    // Asked port 0 is still passed, as "--port 0"; only kDefaultPort leaves the option out.
    if (m_askedPort != kDefaultPort)
        arguments << QStringLiteral("--port") << QString::number(m_askedPort);
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(m_program);
    m_process.setArguments(arguments + extraArgs);
    m_process.setStandardErrorFile(
        m_logFile.isEmpty() ? m_logDir.filePath(QStringLiteral("appserver.log")) : m_logFile,
        QIODevice::Append);
    // The server dies with its test, also when the test is killed.
    dieWithThisProcess(m_process);
    m_process.start();
    if (!m_process.waitForStarted(30000)) {
        if (error)
            *error = QStringLiteral("zeb-appserver did not start: ") + m_process.errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on (\\S+):(\\d+)\\n"));
    // m_stdout still holds the output of earlier starts. The search begins here, or a restart
    // would match the old announcement.
    const qsizetype from = m_stdout.size();
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        m_process.waitForReadyRead(100);
        m_stdout += m_process.readAllStandardOutput();
        const QRegularExpressionMatch match
            = listening.match(QString::fromUtf8(m_stdout.mid(from)));
        if (match.hasMatch()) {
            m_port = quint16(match.captured(2).toUInt());
            m_address = match.captured(1) + QLatin1Char(':') + match.captured(2);
            return true;
        }
        // Checked after reading, so what a server wrote just before exiting is still matched, or
        // quoted in the error.
        if (m_process.state() == QProcess::NotRunning)
            break;
    }
    if (error)
        *error = QStringLiteral("zeb-appserver did not listen; it said: ") + lastLines();
    return false;
}

quint16 AppServer::startOn(const QString &databaseUrl, quint16 port)
{
    setPort(port);
    return start(databaseUrl) ? m_port : 0;
}

quint16 AppServer::restart()
{
    // Copied first because start sets m_port to 0. The port is then asked for through setPort, so
    // later starts use it too, until setPort is called again.
    const quint16 port = m_port;
    if (port)
        setPort(port);
    return start(m_url, m_extraArgs, m_environment) ? m_port : 0;
}

void AppServer::pause()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGSTOP);
    // stop reads this to go straight to SIGKILL, which ends even a stopped process.
    m_paused = true;
}

void AppServer::resume()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGCONT);
    m_paused = false;
}

void AppServer::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(10000);
    m_stdout += m_process.readAllStandardOutput();
}

int AppServer::terminate(int waitMs)
{
    if (m_process.state() != QProcess::NotRunning)
        ::kill(pid_t(m_process.processId()), SIGTERM);
    return waitForExit(waitMs);
}

int AppServer::waitForExit(int waitMs)
{
    // waitForFinished also returns false when the process has already ended, so only a state that
    // is still not NotRunning counts as a timeout.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(waitMs)
        && m_process.state() != QProcess::NotRunning) {
        qWarning("zeb-appserver did not end within %d ms; it said last:\n%s", waitMs,
                 qPrintable(lastLines()));
        return -1;
    }
    return finished();
}

int AppServer::finished()
{
    m_stdout += m_process.readAllStandardOutput();
    // A crash or a fatal signal has no meaningful exit code and becomes -1, the same value
    // waitForExit gives for a timeout.
    const int code = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    if (code != 0)
        qWarning("zeb-appserver ended with %d; it said last:\n%s", code, qPrintable(lastLines()));
    return code;
}

void AppServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // A paused server cannot act on SIGTERM.
    if (!m_paused) {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (m_process.waitForFinished(5000))
            return;
    }
    kill();
}

QByteArray AppServer::output()
{
    if (m_process.state() != QProcess::NotRunning)
        m_stdout += m_process.readAllStandardOutput();
    QFile log(m_logFile.isEmpty() ? m_logDir.filePath(QStringLiteral("appserver.log")) : m_logFile);
    // Standard output comes first and the log after it, so the order of the text is not the order
    // in time.
    return m_stdout + (log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray());
}

QString AppServer::lastLines(int count)
{
    const QStringList lines = log().split(u'\n');
    // A final newline yields an empty last element that counts as a line: 100 lines split into 101
    // elements, and count 40 keeps elements 61 to 100, which is 39 lines and the empty one.
    return lines.mid(qMax(0, int(lines.size()) - count)).join(u'\n');
}

void dieWithThisProcess(QProcess &process)
{
    // Taken before the fork, so the child can compare it with its actual parent. The kernel ties
    // the death signal to the thread that forked: start the process from a thread that outlives
    // it.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl ran, no signal will come; a changed parent pid reveals
        // that. _exit skips the exit handlers copied from the parent.
        if (::getppid() != parent)
            ::_exit(127);
    });
}

bool RawClient::connectTo(quint16 port, int waitMs)
{
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return m_socket.waitForConnected(waitMs);
}

QByteArray RawClient::readLine(int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    for (;;) {
        // Bytes after the newline stay for the next call: "a\nb\n" returns "a" and keeps "b\n".
        const qsizetype newline = m_pending.indexOf('\n');
        if (newline >= 0) {
            const QByteArray line = m_pending.left(newline);
            m_pending.remove(0, newline + 1);
            return line;
        }
        if (deadline.hasExpired() || m_socket.state() != QAbstractSocket::ConnectedState) {
            // Data that arrived with the close or at the deadline may complete a line, so it is
            // read before giving up.
            m_pending += m_socket.readAll();
            if (m_pending.indexOf('\n') >= 0)
                continue;
            return QByteArray();
        }
        if (m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            m_pending += m_socket.readAll();
    }
}

QByteArray RawClient::exchange(const QByteArray &line, int waitMs)
{
    m_socket.write(line + '\n');
    m_socket.flush();
    // Answers are not matched by id: a line left unread from an earlier request is returned first.
    return readLine(waitMs);
}

bool RawClient::closedByServer(int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        m_socket.waitForReadyRead(50);
        // Bytes received while waiting are kept, so readLine can still return them after the
        // close.
        m_pending += m_socket.readAll();
    }
    return m_socket.state() != QAbstractSocket::ConnectedState;
}

QJsonObject textArg(const QString &text)
{
    return QJsonObject{{QStringLiteral("text"), text}};
}

QJsonObject dateArg(double days)
{
    return QJsonObject{{QStringLiteral("date"), days}};
}

QJsonObject refArg(const QString &text)
{
    return QJsonObject{{QStringLiteral("byref"), text}};
}

QByteArray requestFor(const QString &method, const QJsonArray &params, int id)
{
    const QJsonObject request{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("method"), QStringLiteral("Zeb08800.rdmCancelApurac.") + method},
        {QStringLiteral("params"), params}};
    // Compact output has no line breaks, and those inside strings are escaped, so a request stays
    // one line.
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

QJsonObject parseAnswer(const QByteArray &line)
{
    // Anything but a JSON object, an empty line included, gives an empty object.
    return QJsonDocument::fromJson(line).object();
}

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. Nothing reserves the port after close, so a caller must cope
    // with losing it, as Balancer::start does by retrying.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
