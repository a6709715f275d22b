#pragma once

#include <QObject>
#include <QStringList>

// The message catalogue: lines "key|text". Msg finds a key ignoring letter case and returns the
// text after the first "|" unaltered, blanks included.
class TMessages : public QObject
{
    Q_OBJECT
public:
    explicit TMessages(QObject *owner = nullptr, const QString &name = QString());

    QStringList Messages;
    QString Msg(const QString &key) const; // empty for a missing key
};
