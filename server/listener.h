#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The listening socket. It takes each client's address from the accept itself: once a client
// has reset its connection the socket no longer knows its peer, and the audit row and the log
// still need to say who it was.
class Listener : public QObject
{
    Q_OBJECT
public:
    explicit Listener(QObject *parent = nullptr);
    ~Listener() override;

    bool listen(const QHostAddress &address, quint16 port, QString *error);
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    void close();
    // Takes every client already waiting in the system's queue, as if they had just come.
    void acceptWaiting() { onReadable(); }

Q_SIGNALS:
    // A connection taken, non-blocking; the receiver owns `fd`.
    void accepted(int fd, const QString &address, quint16 port);

private:
    void onReadable();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHostAddress m_address;
    quint16 m_port = 0;
};
