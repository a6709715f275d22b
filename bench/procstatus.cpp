#include "procstatus.h"

#include <QFile>

#include <sched.h>

namespace bench {

namespace {

qint64 statusKb(const char *key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // A /proc file has no size: read it whole rather than up to an end it does not report.
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

qint64 residentBytes()
{
    return statusKb("VmRSS") * 1024;
}

qint64 peakResidentBytes()
{
    return statusKb("VmHWM") * 1024;
}

bool resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write("5\n") == 2;
}

int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return qMax(1, CPU_COUNT(&set));
}

} // namespace bench
