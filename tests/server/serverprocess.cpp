/*
 * Runs a server executable as a child process and talks to it over a loopback socket, one line of
 * text per message. start() has to succeed before port() is of use: it reads the port the child
 * announces on standard output, and a RawClient then connects to that number. Standard error is
 * gathered piece by piece in m_stderr, so the log stays readable after the process has ended.
 * RawClient holds received bytes in m_pending until a newline completes them, which lets several
 * answers arrive in one read. The functions at the end build and read the JSON those lines carry.
 */
#include "serverprocess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

ServerProcess::~ServerProcess()
{
    // Asks first and kills only a process that is still there after five seconds.
    if (m_process.state() != QProcess::NotRunning) {
        terminate(5000);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool ServerProcess::start(const QString &databaseUrl, const QStringList &extraArgs,
                          const QProcessEnvironment &environment, QString *error)
{
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(QStringLiteral(ZEB_APPSERVER));
    m_process.setArguments(QStringList {QStringLiteral("--database"), databaseUrl,
                                        QStringLiteral("--port"), QStringLiteral("0")}
                           + extraArgs);
    // A test that aborts must not leave its server behind.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("zeb-appserver did not start: ") + m_process.errorString();
        return false;
    }
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    // Gathered over the reads, since the announcement may arrive in pieces.
    QByteArray out;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        m_process.waitForReadyRead(100);
        out += m_process.readAllStandardOutput();
        m_stderr += m_process.readAllStandardError();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            return true;
        }
        // Checked after the output was read, so a process that ended early is not waited for until
        // the deadline.
        if (m_process.state() == QProcess::NotRunning)
            break;
    }
    if (error)
        *error = QStringLiteral("zeb-appserver did not listen; it said: ") + log();
    return false;
}

int ServerProcess::terminate(int waitMs)
{
    // A process that has ended has processId() 0, and kill(0, ...) would signal the test's own
    // process group.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    return waitForExit(waitMs);
}

int ServerProcess::waitForExit(int waitMs)
{
    // waitForFinished() is also false for a process that had ended before the call, so the state
    // decides whether it is a timeout.
    if (!m_process.waitForFinished(waitMs) && m_process.state() != QProcess::NotRunning)
        return -1;
    m_stderr += m_process.readAllStandardError();
    const int code = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    if (code != 0) {
        // The last 40 lines: of 100, mid(60) is shown.
        const QStringList lines = log().split(u'\n');
        qWarning("zeb-appserver ended with %d; it said last:\n%s", code,
                 qPrintable(lines.mid(qMax(0, lines.size() - 40)).join(u'\n')));
    }
    return code;
}

QString ServerProcess::log()
{
    m_stderr += m_process.readAllStandardError();
    return QString::fromUtf8(m_stderr);
}

bool RawClient::connectTo(quint16 port, int waitMs)
{
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return m_socket.waitForConnected(waitMs);
}

// Hands out the first complete line and keeps the rest for the next call.
QByteArray RawClient::readLine(int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    for (;;) {
        const qsizetype newline = m_pending.indexOf('\n');
        if (newline >= 0) {
            const QByteArray line = m_pending.left(newline);
            m_pending.remove(0, newline + 1);
            return line;
        }
        // One last read, because the bytes of an answer can arrive together with the close. A
        // newline among them sends the loop round again to return that line.
        if (deadline.hasExpired() || m_socket.state() != QAbstractSocket::ConnectedState) {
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
    return readLine(waitMs);
}

// Waiting for data is also what lets the socket notice the close without an event loop. Bytes that
// come meanwhile are kept for readLine().
bool RawClient::closedByServer(int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        m_socket.waitForReadyRead(50);
        m_pending += m_socket.readAll();
    }
    return m_socket.state() != QAbstractSocket::ConnectedState;
}

// "C1" becomes {"text":"C1"}: the key names the type of the argument.
QJsonObject textArg(const QString &text)
{
    return QJsonObject {{QStringLiteral("text"), text}};
}

QJsonObject dateArg(double days)
{
    return QJsonObject {{QStringLiteral("date"), days}};
}

QJsonObject refArg(const QString &text)
{
    return QJsonObject {{QStringLiteral("byref"), text}};
}

// Compact JSON has no line breaks, which the newline at the end of a request relies on.
QByteArray requestFor(const QString &method, const QJsonArray &params, int id)
{
    const QJsonObject request {
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("method"), QStringLiteral("Zeb08800.rdmCancelApurac.") + method},
        {QStringLiteral("params"), params}};
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

// A line that is not a JSON object gives an empty object, as does an empty line.
QJsonObject parseAnswer(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object();
}
