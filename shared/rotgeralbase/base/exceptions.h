#pragma once

#include <QString>
#include <exception>

// The library's exception family. Every failure that reaches the user carries a message in
// Portuguese; EAbort carries none and is swallowed silently by the event boundary.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8())
    {}
    const QString &Message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The silent abort: ends the current user action after its message was already shown.
class EAbort : public Exception
{
public:
    EAbort() : Exception(QString()) {}
};

class EDatabaseError : public Exception
{
public:
    using Exception::Exception;
};

class ENetError : public Exception
{
public:
    using Exception::Exception;
};

// A request that was sent and got no answer: the connection was lost or the time limit passed
// after it left. The server may have carried it out, so it must not be repeated blindly.
class ENetUnanswered : public ENetError
{
public:
    using ENetError::ENetError;
};

// A data packet that does not carry what the data set declares.
class EPacketError : public Exception
{
public:
    using Exception::Exception;
};
