#pragma once

#include "dbconnection.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>

class TdtmDBGeral;

// A named component of the shared database module. The three of them name one and the same
// connection: the module opens it for the database kind in use, and a query reaches it through
// whichever of them its dialect calls for.
class TDbLink
{
public:
    TDbLink(TdtmDBGeral *module, const QString &name) : m_module(module), m_name(name) {}
    TDbLink(const TDbLink &) = delete;
    TDbLink &operator=(const TDbLink &) = delete;

    const QString &Name() const { return m_name; }
    TdtmDBGeral *Module() const { return m_module; }
    bool Connected() const;
    DbKind Kind() const;
    QSqlDatabase Database() const;

private:
    TdtmDBGeral *m_module;
    QString m_name;
};

// The connection used on Oracle and SQL Server.
class TADOConnection : public TDbLink
{
public:
    using TDbLink::TDbLink;
};

// The InterBase database.
class TIBDatabase : public TDbLink
{
public:
    using TDbLink::TDbLink;
};

// The InterBase transaction. The screens only read: every open reads in the short transaction
// the driver starts and ends around it.
class TIBTransaction : public TDbLink
{
public:
    using TDbLink::TDbLink;
};

// The host's shared database module: one connection, opened from the host's database URL.
class TdtmDBGeral : public QObject
{
    Q_OBJECT
public:
    explicit TdtmDBGeral(const QString &connectionName = QStringLiteral("dtmDBGeral"),
                         QObject *parent = nullptr);
    ~TdtmDBGeral() override;

    // Opens the connection, closing any previous one. Raises EDatabaseError (Portuguese, never
    // the password) when it cannot.
    void Open(const QString &url);
    void Close();
    bool Connected() const;
    DbKind Kind() const { return m_kind; }
    QSqlDatabase Database() const;
    const QString &ConnectionName() const { return m_connectionName; }
    QString DisplayUrl() const { return m_url.displayText(); }

    // After a failed statement on a database server: when the connection no longer answers
    // (the server stopped, or came back restarted), opens it afresh and returns true, so that
    // a read can run on the new one; false when the connection is sound and the failure was
    // the statement's own. Raises EDatabaseError when the server cannot be reached: the next
    // query then tries to open it again.
    bool ReopenIfLost();
    // Opens the connection again when an earlier ReopenIfLost could not.
    void ReopenIfBroken();

    TADOConnection adcGeral{this, QStringLiteral("adcGeral")};
    TIBDatabase dtbGeral{this, QStringLiteral("dtbGeral")};
    TIBTransaction ibtGeral{this, QStringLiteral("ibtGeral")};

private:
    QString m_connectionName;
    DbUrl m_url;
    DbKind m_kind = DbKind::SQLite;
    bool m_broken = false;
};

// The module of the host process, created on first use and closed when the application ends.
TdtmDBGeral *dtmDBGeral();
