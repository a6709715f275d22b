/*
 * Stamps and encodes the line first, then writes and flushes it whole under one process-wide
 * mutex.
 */
#include "serverlog.h"

#include <QDateTime>

#include <cstdio>
#include <mutex>

void serverLog(const QString &line)
{
    static std::mutex mutex;
    const QByteArray text
        = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
           + QStringLiteral(" zeb-appserver: ") + line + QLatin1Char('\n'))
              .toUtf8();
    // Taken after the time is read, so neighbouring lines may land slightly out of order.
    const std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
}
