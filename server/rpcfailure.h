#pragma once

#include <QString>

#include <exception>

// A request the server refuses, answered as a JSON-RPC error object with a Portuguese message.
class RpcFailure : public std::exception
{
public:
    RpcFailure(int code, QString message) : m_code(code), m_message(std::move(message)) {}
    int code() const { return m_code; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return "request refused"; }

private:
    int m_code;
    QString m_message;
};
