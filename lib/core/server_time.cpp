/*
 * Converts between date texts and microseconds since the Unix epoch. Both parsers share one
 * reader, which yields the clock reading as if it were UTC plus the zone offset, if the text names
 * one; they differ only in what a text without a zone means. An instant is returned only after a
 * range check, so callers get either a value within the limit or nothing. The writer goes the
 * other way and splits the microseconds into days and a time of day.
 */
#include "lib/core/server_time.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cstdlib>

#include "lib/core/calendar.h"

namespace morvaleq {

namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;
constexpr qint64 kMicrosPerDay = 86'400 * kMicrosPerSecond;
// Times further than 100,000,000 days from the epoch are not held, which also
// keeps every sum below in range of 64 bits.
constexpr qint64 kMaxDays = 100'000'000;
constexpr qint64 kMaxMicros = kMaxDays * kMicrosPerDay;
constexpr qint64 kUnixEpochJulianDay = 2'440'588;

// What a time text says: its clock reading, taken as if it were UTC, and its
// zone offset when it names one.
struct TimeText {
  qint64 wallMicros;
  std::optional<qint64> offsetMinutes;
};

std::optional<TimeText> readTimeText(const QString& text) {
  // "\z" rather than "$", which would also accept a final line break.
  static const QRegularExpression pattern(QStringLiteral(
      R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?\z)"));
  const auto match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  // A group that took no part in the match gives an empty view, which converts to 0, so
  // "2024-05-01" reads as midnight.
  auto number = [&](int group) { return match.capturedView(group).toLongLong(); };

  // Month and day may lie beyond their range and carry over, as may the clock fields.
  const qint64 monthIndex = number(1) * 12 + number(2) - 1;
  // Dividing with floorDiv makes month 00 work: "2024-00-10" gives index 24287, so year 2023 and
  // month 12.
  const qint64 year = floorDiv(monthIndex, 12);
  const qint64 days = daysFromCivil(year, monthIndex - year * 12 + 1, 1) + number(3) - 1;
  // Checked before the multiplication below, which could overflow otherwise. The spare day lets
  // through a clock reading just past the limit that its offset brings back; inRange decides in
  // the end.
  if (std::llabs(days) > kMaxDays + 1) return std::nullopt;

  qint64 micros = 0;
  const QStringView fraction = match.capturedView(7);
  // Pads short fractions and cuts long ones without rounding: "5" gives 500000, "1234567" gives
  // 123456.
  for (int i = 0; i < 6; ++i) micros = micros * 10 + (i < fraction.size() ? fraction[i].unicode() - '0' : 0);
  const qint64 seconds = (number(4) * 60 + number(5)) * 60 + number(6);

  TimeText result{days * kMicrosPerDay + seconds * kMicrosPerSecond + micros, std::nullopt};
  // "Z" fills this group but not the sign or digits, so its offset becomes 0 rather than staying
  // unset.
  if (match.capturedLength(8) > 0) {
    const qint64 offset = number(10) * 60 + number(11);
    result.offsetMinutes = match.capturedView(9) == QLatin1String("-") ? -offset : offset;
  }
  return result;
}

std::optional<qint64> inRange(qint64 micros) {
  if (std::llabs(micros) > kMaxMicros) return std::nullopt;
  return micros;
}

// The offset must be set, as it is read without a test. 12:00 at +02:00 becomes 10:00 UTC.
std::optional<qint64> zonedInstant(const TimeText& time) {
  return inRange(time.wallMicros - *time.offsetMinutes * 60 * kMicrosPerSecond);
}

}  // namespace

std::optional<qint64> parseServerTime(const QString& text) {
  auto time = readTimeText(text);
  if (!time) return std::nullopt;
  if (!time->offsetMinutes) time->offsetMinutes = 0;
  return zonedInstant(*time);
}

std::optional<qint64> parseStoredTime(const QString& text) {
  const auto time = readTimeText(text);
  if (!time) return std::nullopt;
  if (time->offsetMinutes) return zonedInstant(*time);
  if (!inRange(time->wallMicros)) return std::nullopt;

  // Rounding down keeps the time of day positive before 1970: -1 gives day -1 and 86,399,999,999
  // microseconds.
  const qint64 days = floorDiv(time->wallMicros, kMicrosPerDay);
  const qint64 ofDay = time->wallMicros - days * kMicrosPerDay;
  const QDateTime local(QDate::fromJulianDay(days + kUnixEpochJulianDay),
                        QTime::fromMSecsSinceStartOfDay(int(ofDay / 1000)), Qt::LocalTime);
  if (!local.isValid()) return std::nullopt;
  // QTime holds only milliseconds, so the last three digits bypass the conversion and are added
  // back here.
  return inRange(local.toMSecsSinceEpoch() * 1000 + ofDay % 1000);
}

QString utcTimeText(qint64 micros, QChar separator) {
  const qint64 days = floorDiv(micros, kMicrosPerDay);
  const qint64 ofDay = micros - days * kMicrosPerDay;
  const CivilDate date = civilFromDays(days);

  const qint64 absYear = std::llabs(date.year);
  // The sign is written apart from the padding, so year -5 becomes "-0005" with all four digits.
  QString text = absYear >= 1000 ? QString::number(date.year)
                                 : (date.year < 0 ? QStringLiteral("-") : QString()) +
                                       QStringLiteral("%1").arg(absYear, 4, 10, QLatin1Char('0'));
  auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  const qint64 seconds = ofDay / kMicrosPerSecond;
  text += QLatin1Char('-') + two(date.month) + QLatin1Char('-') + two(date.day) + separator +
          two(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':') +
          two(seconds % 60) + QLatin1Char('.') +
          QStringLiteral("%1").arg(ofDay / 1000 % 1000, 3, 10, QLatin1Char('0'));
  if (const qint64 rest = ofDay % 1000) text += QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
  return text + QLatin1Char('Z');
}

}  // namespace morvaleq
