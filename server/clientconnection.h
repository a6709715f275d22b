#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

struct ConnectionLimits
{
    qsizetype maxRequestBytes = 1024 * 1024;
    int idleMs = 30 * 60 * 1000; // no request, after a first valid one
    int ioMs = 30 * 1000; // a first valid request, a request half sent, an answer not taken
};

// One client's socket: cuts the stream into request lines, one at a time (the next line is read
// once the answer to the previous one has been written), and ends clients that send too much,
// too slowly, nothing valid, or nothing for too long.
//
// It works on the descriptor itself rather than through QTcpSocket, which closes both ways at
// the client's half-close: a client may send its last request, shut its sending side and still
// read the answer. Every whole line received before the end is carried out and answered; a
// line cut off by the end is not carried out.
class ClientConnection : public QObject
{
    Q_OBJECT
public:
    // Takes `fd` (connected, non-blocking); `address` and `port` are the client's, as accepted.
    ClientConnection(quint64 id, int fd, const QString &address, quint16 port,
                     const ConnectionLimits &limits, QObject *parent = nullptr);
    ~ClientConnection() override;

    quint64 id() const { return m_id; }
    const QString &address() const { return m_address; }
    const QString &peer() const { return m_peer; }
    bool busy() const { return m_inFlight; }

    // The answer to the request under way; `accepted`: it was a valid request (with its token,
    // to a method the server has), after which only the idle limit applies.
    void deliver(const QByteArray &response, bool closeAfter, bool accepted);
    // A line for the client while its request is under way (how far the work has got). Left
    // out while an earlier one is still being written: a client that reads slowly gets fewer.
    void tell(const QByteArray &line);
    // A line of the answer under way that goes ahead of it (a part of a long packet).
    void send(const QByteArray &line);
    // The server stops: finishes the request under way, then closes. With nothing under way,
    // the next request, already received or coming within `lastCallMs`, is still carried out
    // and answered before the close; past that the connection closes.
    void shutdown(int lastCallMs);
    // Answers with an error that names no request, then closes.
    void refuse(int code, const QString &message, const QString &logText);
    // Closes at once; a request under way still finishes, unanswered.
    void abandon() { closeNow(QString()); }

Q_SIGNALS:
    void request(quint64 connection, const QByteArray &line, const QString &peer);
    void closed(quint64 connection);

private:
    void onReadable();
    void readLines();
    void flush();
    void slowLine();
    void closeNow(const QString &why);

    quint64 m_id;
    int m_fd;
    QString m_address;
    QString m_peer;
    ConnectionLimits m_limits;
    QSocketNotifier m_reader;
    QSocketNotifier m_writer;
    QByteArray m_in;
    QByteArray m_out;
    qsizetype m_written = 0; // of m_out
    bool m_inputEnded = false; // the client shut its sending side
    bool m_greeted = false; // a valid request came
    bool m_inFlight = false;
    bool m_closing = false; // no further request is read
    bool m_lastCall = false; // stopping: one more request is read, then the connection closes
    bool m_draining = false; // our side is shut; what the client still sends is dropped
    bool m_closed = false;
    QTimer m_first; // the time for a first valid request
    QTimer m_idle;
    QTimer m_io;
};
