#pragma once

#include "rotgeral/core/eventmodel.h"
#include "rotgeralbase/base/datetime.h"
#include "rotgeralbase/base/variant.h"
#include "rotgeralbase/net/rpcmessage.h"

#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>
#include <vector>

class QTcpSocket;

// One positional argument of a server call: a text, a date, or a text by reference, whose
// variable holds what the server left there once the call returns.
class RemoteArg
{
public:
    RemoteArg(const QString &text) : m_kind(Rpc::ArgKind::Text), m_text(text) {}
    RemoteArg(const char *text) : m_kind(Rpc::ArgKind::Text), m_text(QString::fromUtf8(text)) {}
    RemoteArg(TDateTime date) : m_kind(Rpc::ArgKind::Date), m_date(date) {}
    RemoteArg(QString *byRef) : m_kind(Rpc::ArgKind::TextRef), m_ref(byRef) {}

    static RemoteArg Text(const QString &text) { return RemoteArg(text); }
    static RemoteArg Date(TDateTime date) { return RemoteArg(date); }
    static RemoteArg ByRef(QString *text) { return RemoteArg(text); }

    Rpc::ArgKind kind() const { return m_kind; }
    Rpc::Arg toWire() const;
    QString *ref() const { return m_ref; }

private:
    Rpc::ArgKind m_kind;
    QString m_text;
    TDateTime m_date = 0;
    QString *m_ref = nullptr;
};

// The socket connection to the application server. Open connects (running BeforeConnect first,
// at every connect); Call sends one method of the remote module ServerName and waits for its
// answer. The wait is synchronous for the caller: a local event loop runs meanwhile, so the
// window repaints and the busy animation animates, while no key, click or close reaches any
// window. A call ends with ENetError, in Portuguese, on a time-out, a lost connection, an answer
// that is not one, or an error from the server.
// Before a request is written, a connection the server closed (it restarted, or dropped an idle
// client) or one carrying bytes nobody asked for is made anew, so the request goes on the new
// one. Once any byte of a request has left, it is never sent again: a connection lost or a time
// limit passed after that ends the call with ENetUnanswered, since the server may have carried
// it out; the call after it connects afresh. A call that finds the connection never made (or
// closed by Close) fails without connecting, and the call after it connects. A connection is
// not destroyed while one of its calls waits (the busy state lets no close reach a window).
// With a progress handler, every request asks the server to say how far it has got while it
// works; each such line is a sign of life, and the time limit counts again from it.
// Every request lets the server send the rows of a long packet in parts ahead of its answer;
// they are decoded as they come, while the server reads the rest, and each part is a sign of
// life too.
class TNetConnection : public QObject
{
    Q_OBJECT
public:
    explicit TNetConnection(QObject *owner = nullptr, const QString &name = QString());
    ~TNetConnection() override;

    const QString &ServerName() const { return m_serverName; }
    void setServerName(const QString &name) { m_serverName = name; }
    const QString &Host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    int Port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    // False: a failed Open raises nothing (the next call reports the missing connection).
    bool ThrowException() const { return m_throwException; }
    void setThrowException(bool value) { m_throwException = value; }

    // Time limit of one connect and of one call, in milliseconds.
    int Timeout() const { return m_timeout; }
    void setTimeout(int milliseconds) { m_timeout = qMax(1, milliseconds); }
    static int DefaultTimeout();
    static void setDefaultTimeout(int milliseconds); // for connections made afterwards

    // The shared token sent with every request. Taken from the environment when the connection
    // is made (ZEB_APPSERVER_TOKEN or ZEB_APPSERVER_TOKEN_FILE); setToken replaces it.
    void setToken(const QString &token);

    TNotifyEvent BeforeConnect;

    bool Connected() const;
    void setConnected(bool connected);
    void Open();
    void Close();

    // Calls ServerName + "." + method with positional arguments. Returns a text (QString), a
    // data packet (DataTablePtr, see holdsPacket) or an invalid variant for no value.
    OleVariant Call(const QString &method, std::initializer_list<RemoteArg> args);
    OleVariant Call(const QString &method, const std::vector<RemoteArg> &args);

    bool Busy() const { return m_busy; }

    // Called, while a call waits, with each progress line the server sends for it: `done` of
    // `total` items (both 0 when the work counts none). Empty: no progress is asked for.
    using ProgressHandler = std::function<void(qint64 done, qint64 total)>;
    void setProgressHandler(ProgressHandler handler) { m_progressHandler = std::move(handler); }

private:
    enum class State {
        Disconnected, // never connected, closed, or a connect failed: the next call fails
        Reconnect, // the next call connects afresh
        Connected,
    };
    enum class WaitEnd { Done, TimedOut, Failed, TooLarge };

    void connectNow(); // raises ENetError
    bool reusable();
    void startRead();
    WaitEnd waitFor(const std::function<bool()> &done);
    void readAvailable();
    void dropSocket(State next);
    QString address() const;
    QString socketErrorText() const;

    QString m_serverName;
    QString m_host;
    int m_port = 0;
    bool m_throwException = true;
    int m_timeout;
    QString m_token;
    bool m_tokenSet = false;

    QTcpSocket *m_socket = nullptr;
    State m_state = State::Disconnected;
    bool m_busy = false;
    bool m_closeRequested = false; // Close() while a call waits
    qint64 m_nextId = 0;
    QByteArray m_buffer;
    qsizetype m_scanned = 0;
    qsizetype m_lineEnd = -1;
    bool m_failed = false;
    bool m_tooLarge = false;
    QString m_failure;
    ProgressHandler m_progressHandler;
    qint64 m_progressId = 0; // the call whose progress lines are read, 0 for none
    qint64 m_partsId = 0; // the call whose packet may come in parts, 0 for none
    Rpc::PacketParts m_parts;
    bool m_partFailed = false; // a part line was malformed: m_failure says how
    bool m_signOfLife = false;
};
