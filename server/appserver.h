#pragma once

#include "clientconnection.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include <map>

class WorkerPool;

struct AppServerOptions
{
    QString databaseUrl;
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0;
    QString token; // empty: no token asked
    int workers = 4;
    int maxConnections = 256;
    int writeWaitMs = 20000; // how long a write on SQLite may wait for its turn
    ConnectionLimits limits;
};

// Listens, keeps the client connections and hands their requests to the worker pool.
// stop() ends it cleanly: no new client, requests under way answered, then `stopped`.
class AppServer : public QObject
{
    Q_OBJECT
public:
    explicit AppServer(AppServerOptions options, QObject *parent = nullptr);
    ~AppServer() override;

    bool start(QString *error);
    QHostAddress address() const { return m_server.serverAddress(); }
    quint16 port() const { return m_server.serverPort(); }
    void stop();

Q_SIGNALS:
    void stopped();

private:
    void onNewConnection();
    void onAnswered(quint64 connection, const QByteArray &response, bool closeAfter);
    void onClosed(quint64 connection);
    void finishIfDone();

    AppServerOptions m_options;
    QTcpServer m_server;
    WorkerPool *m_pool;
    std::map<quint64, ClientConnection *> m_clients;
    quint64 m_nextId = 0;
    bool m_stopping = false;
    bool m_finished = false;
    QTimer m_grace;
};
