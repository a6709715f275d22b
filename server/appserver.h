#pragma once

#include "clientconnection.h"
#include "listener.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

class WorkerPool;
class WorkProgress;

struct AppServerOptions
{
    QString databaseUrl;
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0;
    QString token; // empty: no token asked
    int workers = 4;
    int maxConnections = 256;
    int writeWaitMs = 20000; // how long a write on SQLite may wait for its turn
    int maxConnectionsPerAddress = 64;
    int stopGraceMs = 120 * 1000;
    ConnectionLimits limits;
};

// Listens, keeps the client connections and hands their requests to the worker pool.
// stop() ends it cleanly: no new client, requests under way answered, then `stopped`. Work
// still under way when the grace is over is interrupted (rolled back) and answered so.
class AppServer : public QObject
{
    Q_OBJECT
public:
    explicit AppServer(AppServerOptions options, QObject *parent = nullptr);
    ~AppServer() override;

    bool start(QString *error);
    QHostAddress address() const { return m_listener.address(); }
    quint16 port() const { return m_listener.port(); }
    void stop();

Q_SIGNALS:
    void stopped();

private:
    void onAccepted(int fd, const QString &address, quint16 port);
    void onRequest(quint64 connection, const QByteArray &line, const QString &peer);
    void tellProgress();
    void refuse(int fd, const QString &address, quint16 port, const QString &message,
                const QString &logText);
    void onAnswered(quint64 connection, const QByteArray &response, bool closeAfter, bool accepted);
    void onClosed(quint64 connection);
    void onGraceOver();
    void finishIfDone();

    AppServerOptions m_options;
    Listener m_listener;
    WorkerPool *m_pool;
    std::map<quint64, ClientConnection *> m_clients;
    std::map<QString, int> m_perAddress; // the clients of each address
    std::map<quint64, ClientConnection *> m_refused; // told so, and closing
    std::map<quint64, std::shared_ptr<WorkProgress>> m_progress; // of the requests under way
    QTimer m_progressTimer;
    quint64 m_nextId = 0;
    bool m_stopping = false;
    bool m_finished = false;
    QTimer m_grace;
    QTimer m_interrupts;
};
