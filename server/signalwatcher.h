#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the main thread (through a socket pair, the only
// thing a signal handler may safely do), so that the server stops cleanly.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

    // Takes SIGTERM and SIGINT back. The Firebird client, loaded with the first connection, puts
    // handlers of its own in their place that shut every attachment down at once, under the
    // work a stop is meant to let finish.
    void install();

Q_SIGNALS:
    void stopRequested(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};
