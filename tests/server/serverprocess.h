#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

// A real zeb-appserver process on a free loopback port.
class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts it on `databaseUrl` with `--port 0` and waits for its "listening on" line. On
    // failure returns false and says why (with what the server wrote) in `error`.
    bool start(const QString &databaseUrl, const QStringList &extraArgs = {},
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
               QString *error = nullptr);
    quint16 port() const { return m_port; }
    bool running() const { return m_process.state() == QProcess::Running; }

    // SIGTERM, then waits for the exit; returns the exit code, or -1 when it did not exit.
    int terminate(int waitMs = 10000);
    // Waits for an exit the process makes by itself.
    int waitForExit(int waitMs);

    // Everything it wrote on standard error so far.
    QString log();

private:
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_stderr;
};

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
