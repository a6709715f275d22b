#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// "--name value" pairs and "--flag" switches of one zeb-bench command.
namespace bench {

class Args
{
public:
    explicit Args(const QStringList &arguments);
    bool has(const QString &name) const { return m_values.contains(name); }
    QString text(const QString &name, const QString &fallback = QString()) const;
    qint64 number(const QString &name, qint64 fallback = 0) const;

private:
    QMap<QString, QString> m_values;
};

// One result line for the parent: "ZEB-BENCH key value".
void report(const char *key, double value);
void report(const char *key, const QString &value);

} // namespace bench
