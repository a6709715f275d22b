#pragma once

#include "rotgeralbase/data/dataset.h"

#include <QString>
#include <QStringList>
#include <QVariant>

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// A query parameter. The query component's parameters are all text: a value set from a variant
// is held as its text, and a variant with no value clears the parameter to null.
class TParam
{
public:
    explicit TParam(const QString &name) : m_name(name) {}

    const QString &Name() const { return m_name; }
    TFieldType DataType() const { return TFieldType::ftString; }
    TParamType ParamType() const { return ptUnknown; }

    void SetAsVariant(const QVariant &value);
    void SetAsString(const QString &value);
    void Clear();
    bool IsNull() const { return m_null; }
    // The text value; empty for null.
    QString AsString() const { return m_value; }
    // What the driver is given: a null text, or a text that is never null even when empty.
    QVariant boundValue() const;

private:
    QString m_name;
    QString m_value;
    bool m_null = true;
};

// An SQL text split at its parameters: `pieces` has one element more than `params`, and the text
// is pieces[0] + param 0 + pieces[1] + ... A parameter is a colon followed by a name (letters,
// digits, '_', '$'); colons inside quotes or comments, and "::", are text.
struct SqlParamSplit
{
    QStringList pieces;
    QStringList params; // one entry per occurrence, as written
};

SqlParamSplit splitSqlParams(const QString &sql);
