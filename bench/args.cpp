/*
 * Turns a command line into a name-to-text map that the lookups read, and prints results to stdout
 * as prefixed lines, each flushed at once.
 */
#include "args.h"

#include <cstdio>

namespace bench {

Args::Args(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (!a.startsWith(QLatin1String("--")))
            continue;
        const QString name = a.mid(2);
        // A word that starts with "--" is never taken as a value: "--port 5000 --best" stores 5000
        // under port and a null string under best.
        if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1String("--")))
            m_values.insert(name, arguments[++i]);
        else
            m_values.insert(name, QString());
    }
}

QString Args::text(const QString &name, const QString &fallback) const
{
    return m_values.value(name, fallback);
}

qint64 Args::number(const QString &name, qint64 fallback) const
{
    bool ok = false;
    // A missing name, a bare switch or text that is no integer fails the conversion and gives the
    // fallback.
    const qint64 v = m_values.value(name).toLongLong(&ok);
    return ok ? v : fallback;
}

void report(const char *key, double value)
{
    std::printf("ZEB-BENCH %s %.6f\n", key, value);
    std::fflush(stdout);
}

void report(const char *key, const QString &value)
{
    std::printf("ZEB-BENCH %s %s\n", key, value.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace bench
