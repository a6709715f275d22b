/*
 * Converts between Qt dates and day-count doubles, and turns such values into text. The whole part
 * goes through the Julian day number, the fraction through milliseconds of the day. The text
 * functions build on toDate and toDateTime and follow the default locale.
 */
#include "datetime.h"

#include <QLocale>
#include <QTime>
#include <cmath>

namespace DateTimeValue {

TDateTime fromDate(QDate date)
{
    return double(date.toJulianDay() - kEpochJulianDay);
}

TDateTime fromDateTime(const QDateTime &dateTime)
{
    const QTime t = dateTime.time();
    return fromDate(dateTime.date()) + t.msecsSinceStartOfDay() / 86400000.0;
}

QDate toDate(TDateTime value)
{
    // Negative values count whole days backwards while the fraction still runs forwards.
    return QDate::fromJulianDay(kEpochJulianDay + qint64(std::trunc(value)));
}

// The fraction is taken without its sign: -1.25 is 29 December 1899 at 06:00. Rounding can reach a
// full day, which QTime does not accept, so it is held at 23:59:59.999 of the same date.
QDateTime toDateTime(TDateTime value)
{
    const double whole = std::trunc(value);
    const double fraction = std::fabs(value - whole);
    qint64 ms = qint64(std::llround(fraction * 86400000.0));
    if (ms >= 86400000)
        ms = 86400000 - 1;
    return QDateTime(toDate(value), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

// The upper bound is the day after the last one and is excluded, so times during 9999-12-31 pass.
bool isValid(TDateTime value)
{
    if (!std::isfinite(value))
        return false;
    // 0001-01-01 .. 9999-12-31
    return value >= -693593.0 && value < 2958466.0;
}

} // namespace DateTimeValue

TDateTime Date()
{
    return DateTimeValue::fromDate(QDate::currentDate());
}

QString DateToStr(TDateTime value)
{
    return QLocale().toString(DateTimeValue::toDate(value), QLocale::ShortFormat);
}

QString DateTimeToStr(TDateTime value)
{
    const QDateTime dt = DateTimeValue::toDateTime(value);
    QString text = QLocale().toString(dt.date(), QLocale::ShortFormat);
    if (dt.time() != QTime(0, 0))
        text += QLatin1Char(' ') + QLocale().toString(dt.time(), QStringLiteral("HH:mm:ss"));
    return text;
}
