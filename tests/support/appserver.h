#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

// A real zeb-appserver process on loopback, the one way tests and the bench start it. It starts
// on a free port (or one asked for, or the server's own default), can be started again on the
// port it had, paused, killed outright (SIGKILL, as a crash or an operator would) or stopped with
// SIGTERM. It dies with the process that started it, also when that process is killed. Its log
// (standard error) goes to a file, so that a test that sends thousands of requests never blocks
// it on a full pipe; the file is read back for failure messages.
class AppServer
{
public:
    // The port the server is told: 0 lets it pick a free one; kDefaultPort passes none, so that
    // it listens on its own default.
    static constexpr int kDefaultPort = -1;

    AppServer();
    ~AppServer();
    AppServer(const AppServer &) = delete;
    AppServer &operator=(const AppServer &) = delete;

    // The zeb-appserver of this build.
    static QString defaultProgram();
    void setProgram(const QString &program) { m_program = program; }
    // Its log appended to `path` instead of a private file.
    void setLogFile(const QString &path) { m_logFile = path; }
    void setPort(int port) { m_askedPort = port; }

    // Starts it on `databaseUrl` and waits for the line that says where it listens. On failure
    // returns false and says why (with what the server wrote) in `error`.
    bool start(const QString &databaseUrl, const QStringList &extraArgs = {},
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
               QString *error = nullptr);
    // Starts it on `databaseUrl` and `port` (0: a free one); the port, or 0 on failure.
    quint16 startOn(const QString &databaseUrl, quint16 port = 0);
    // Starts it again as it was started last, on the port it had; the port, or 0.
    quint16 restart();

    quint16 port() const { return m_port; }
    // Where it said it listens ("127.0.0.1:PORT").
    const QString &listenAddress() const { return m_address; }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

    // SIGSTOP: every call it was sent waits, as on a server stuck in its work.
    void pause();
    // SIGCONT: a paused server runs again, and acts on the signals sent to it meanwhile.
    void resume();
    // SIGKILL, then waits for the process to be gone.
    void kill();
    // SIGTERM, then waits for the exit; the exit code, or -1 when it did not exit in time or
    // did not exit normally. An exit other than 0 is reported with the log's last lines.
    int terminate(int waitMs = 15000);
    // Waits for an exit the process makes by itself; as terminate.
    int waitForExit(int waitMs);
    // SIGTERM and, when that is not enough within 5 s, SIGKILL.
    void stop();

    // Everything it wrote so far, over all its starts: standard output and the log.
    QByteArray output();
    QString log() { return QString::fromUtf8(output()); }
    // The last `count` lines of that, for a failure's message.
    QString lastLines(int count = 40);

private:
    int finished();

    QProcess m_process;
    QString m_program;
    QString m_logFile;
    QTemporaryDir m_logDir;
    int m_askedPort = 0;
    quint16 m_port = 0;
    QString m_address;
    QString m_url;
    QStringList m_extraArgs;
    QProcessEnvironment m_environment;
    QByteArray m_stdout;
    bool m_paused = false;
};

// Makes the child `process` will start die with this process (SIGKILL), also when this one is
// killed; a child whose parent is already gone when it starts exits at once.
void dieWithThisProcess(QProcess &process);

// A stock JSON-RPC client over one connection: a request line out, an answer line in.
class RawClient
{
public:
    bool connectTo(quint16 port, int waitMs = 5000);
    // Sends `line` (a newline is added) and returns the answer line without its newline; empty
    // when none came within `waitMs` or the connection closed.
    QByteArray exchange(const QByteArray &line, int waitMs = 15000);
    QByteArray readLine(int waitMs);
    // True once the server closed the connection (waits up to `waitMs`).
    bool closedByServer(int waitMs);
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_pending;
};

// A typed argument as the wire carries it.
QJsonObject textArg(const QString &text);
QJsonObject dateArg(double days);
QJsonObject refArg(const QString &text);

// A request line for `method` of Zeb08800.rdmCancelApurac.
QByteArray requestFor(const QString &method, const QJsonArray &params, int id = 1);
QJsonObject parseAnswer(const QByteArray &line);

// A loopback port nothing listens on (taken, then let go).
quint16 freePort();
