// Whole-number arithmetic on the proleptic Gregorian calendar, for times far
// beyond what the platform's date types hold.
#pragma once

#include <QtGlobal>

namespace morvaleq {

// Division and remainder rounded towards negative infinity.
constexpr qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr qint64 floorMod(qint64 a, qint64 b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 of a date, month 1 to 12.
constexpr qint64 daysFromCivil(qint64 year, qint64 month, qint64 day) {
  year -= month <= 2;
  const qint64 era = floorDiv(year, 400);
  const qint64 yearOfEra = year - era * 400;
  const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
  qint64 year;
  int month, day;
};

// The date of a day counted from 1970-01-01.
constexpr CivilDate civilFromDays(qint64 days) {
  days += 719468;
  const qint64 era = floorDiv(days, 146097);
  const qint64 dayOfEra = days - era * 146097;
  const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const qint64 shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = int(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = int(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

}  // namespace morvaleq
