#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

struct ConnectionLimits
{
    qsizetype maxRequestBytes = 1024 * 1024;
    int idleMs = 30 * 60 * 1000; // no request at all
    int ioMs = 30 * 1000;        // a request half sent, or an answer not taken
};

// One client's socket: cuts the stream into request lines, one at a time (the next line is read
// once the answer to the previous one has been written), and ends clients that send too much,
// too slowly, or nothing for too long.
class ClientConnection : public QObject
{
    Q_OBJECT
public:
    ClientConnection(quint64 id, QTcpSocket *socket, const ConnectionLimits &limits,
                     QObject *parent = nullptr);
    ~ClientConnection() override;

    quint64 id() const { return m_id; }
    const QString &peer() const { return m_peer; }
    bool busy() const { return m_inFlight; }

    void deliver(const QByteArray &response, bool closeAfter);
    // Finishes the request under way, then closes.
    void shutdown();

Q_SIGNALS:
    void request(quint64 connection, const QByteArray &line, const QString &peer);
    void closed(quint64 connection);

private:
    void readLines();
    void refuse(int code, const QString &message, const QString &logText);
    void closeNow(const QString &why);
    void onWritten();

    quint64 m_id;
    QTcpSocket *m_socket;
    ConnectionLimits m_limits;
    QString m_peer;
    bool m_inFlight = false;
    bool m_closing = false; // no further request is read
    bool m_closed = false;
    QTimer m_idle;
    QTimer m_io;
};
