#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// HAProxy in front of application servers on loopback, the one way tests start it. Its
// configuration is written into a private folder: a frontend on a free loopback port, the admin
// socket beside it, and the backend and the log format as the operators' sample has them
// (docs/haproxy.cfg: the balancing, the retries, the health check and the log line, taken from
// the file itself, so that what the tests run is what the sample says), with checks every half second so that a test sees a
// server go down or come back within a second or two. HAProxy runs in the foreground as a
// child, master and worker (-W -db), and dies with the process that started it, as AppServer
// does. Its log (one line per connection, and every change of a server's state) goes to a file
// that is read back for failure messages.
class Balancer
{
public:
    Balancer();
    ~Balancer();
    Balancer(const Balancer &) = delete;
    Balancer &operator=(const Balancer &) = delete;

    // The program: ZEB_HAPROXY, else haproxy on the PATH or in /usr/sbin, where Debian puts it.
    static QString program();
    // Why no balancer can run in this run; empty when one can.
    static QString unavailable();
    // The name of the server line for the `index`-th port (from 0): app1, app2, ...
    static QString serverName(int index);

    // Starts it in front of the servers on `ports`, with `environment` as its own (the health
    // check takes the token from there), and waits until it serves and, when `waitUp`, until
    // every server has passed its check. On failure returns false and says why in `error`.
    bool start(const QList<quint16> &ports,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
               QString *error = nullptr, bool waitUp = true);
    quint16 port() const { return m_port; }
    const QString &configPath() const { return m_configPath; }

    // One command on the admin socket; its answer (empty when the socket did not answer).
    QByteArray command(const QByteArray &line);
    // The server's state as the balancer's statistics say it: "UP", "DOWN", "MAINT", or a
    // state on its way ("UP 1/2": up, one check of two failed).
    QString state(const QString &server);
    // Waits until the server's state is `state`; the milliseconds it took, or -1.
    qint64 waitForState(const QString &server, const QString &state, int waitMs);
    // The server the connection from the client's `clientPort` was sent to; empty when none.
    QString serverOf(quint16 clientPort);
    // The number of connections the balancer made to the server, over its life.
    qint64 connectionsTo(const QString &server);

    QString log();
    QString lastLines(int count = 40);
    void stop();

private:
    QString statValue(const QString &server, const QString &column);

    QProcess m_process;
    QTemporaryDir m_dir;
    QString m_configPath;
    QString m_socketPath;
    QString m_logPath;
    quint16 m_port = 0;
};
