#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

// The platform's date-time value: days since 30 December 1899, the fraction being the time of day.
using TDateTime = double;

namespace DateTimeValue {
inline constexpr qint64 kEpochJulianDay = 2415019; // QDate(1899, 12, 30).toJulianDay()

TDateTime fromDate(QDate date);
TDateTime fromDateTime(const QDateTime &dateTime);
QDate toDate(TDateTime value);
QDateTime toDateTime(TDateTime value);
bool isValid(TDateTime value); // finite and within years 1..9999
} // namespace DateTimeValue

// Today's date with no time of day.
TDateTime Date();
// A date as text in the short date format of the application's locale (dd/MM/yyyy for pt_BR).
QString DateToStr(TDateTime value);
// Display text of a date-time: short date, followed by the time only when it is not midnight.
QString DateTimeToStr(TDateTime value);
