#include "lib/shell/formatters.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>
#include <stdexcept>

#include "lib/account/user_service.h"

namespace morvaleq {

namespace {

constexpr const char* kByteUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
constexpr int kLargestUnit = 8;

constexpr qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr qint64 floorMod(qint64 a, qint64 b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
constexpr qint64 daysFromCivil(qint64 year, qint64 month, qint64 day) {
  year -= month <= 2;
  const qint64 era = floorDiv(year, 400);
  const qint64 yearOfEra = year - era * 400;
  const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The widest span of time that the server's dates may name: 10^8 days either
// side of the epoch, as the date type of the server's own platform allows.
constexpr qint64 kMaxEpochMs = 8'640'000'000'000'000;

qint64 fieldOrZero(const QRegularExpressionMatch& match, int group) {
  const QStringView text = match.capturedView(group);
  return text.isEmpty() ? 0 : text.toLongLong();
}

}  // namespace

QString formatBytes(double bytes) {
  if (!std::isfinite(bytes) || bytes < 0)
    throw std::domain_error("a byte count must be a finite number of 0 or more");
  if (bytes > 0 && bytes < 1) throw std::domain_error("a byte count between 0 and 1 has no unit");
  // Whole powers of 1024 are exact in a double, so the unit is found by
  // comparison rather than by a logarithm that can fall just short of a power.
  int unit = 0;
  double power = 1;
  while (bytes >= power * 1024) {
    power *= 1024;
    if (++unit > kLargestUnit) throw std::domain_error("a byte count of 1024^9 or more has no unit");
  }
  const auto whole = static_cast<qint64>(std::round(bytes / power));
  return QString::number(whole) + QLatin1Char(' ') + QLatin1String(kByteUnits[unit]);
}

QString remainingDataText(const UserService& userService) {
  static const QString usedUp = QStringLiteral("0 B");
  if (!userService.hasUser()) return usedUp;
  const std::optional<double> allowance = userService.dataAllowance();
  if (!allowance) return QStringLiteral("∞");
  if (*allowance > 0) {
    try {
      return formatBytes(*allowance);
    } catch (const std::domain_error&) {
      return usedUp;
    }
  }
  return usedUp;
}

QDateTime LocalDateTime::toLocal() const {
  return QDateTime::fromMSecsSinceEpoch(floorDiv(epochMicros, 1000), QTimeZone::systemTimeZone());
}

int LocalDateTime::microsecond() const { return int(floorMod(epochMicros, 1000)); }

std::optional<LocalDateTime> parseLocalDate(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  // ISO 8601 as the server writes it; \z, because "$" would also accept a final line break.
  static const QRegularExpression grammar(
      QStringLiteral(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                     R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?\z)"));
  const QRegularExpressionMatch match = grammar.match(*text);
  if (!match.hasMatch()) return std::nullopt;

  const qint64 year = match.capturedView(1).toLongLong();
  const qint64 month = match.capturedView(2).toLongLong();
  const qint64 day = match.capturedView(3).toLongLong();
  const qint64 hour = fieldOrZero(match, 4);
  qint64 minute = fieldOrZero(match, 5);
  const qint64 second = fieldOrZero(match, 6);
  // The fraction to six digits; further digits are dropped.
  qint64 fraction = 0;
  const QStringView digits = match.capturedView(7);
  for (int i = 0; i < 6; ++i) fraction = fraction * 10 + (i < digits.size() ? digits[i].digitValue() : 0);

  if (match.capturedLength(9) > 0) {
    const qint64 sign = match.capturedView(9) == u"-" ? -1 : 1;
    minute -= sign * (match.capturedView(10).toLongLong() * 60 + fieldOrZero(match, 11));
  }
  // Without a zone the time is UTC as well, so both forms name the same instant.

  // Fields beyond their range carry into the next larger unit.
  const qint64 monthIndex = month - 1;
  const qint64 days =
      daysFromCivil(year + floorDiv(monthIndex, 12), floorMod(monthIndex, 12) + 1, 1) + day - 1;
  const qint64 ms = days * 86'400'000 + hour * 3'600'000 + minute * 60'000 + second * 1000 + fraction / 1000;
  if (ms > kMaxEpochMs || ms < -kMaxEpochMs) return std::nullopt;
  return LocalDateTime{ms * 1000 + fraction % 1000};
}

QString utcDateTimeText(qint64 epochMicros, QChar separator) {
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(floorDiv(epochMicros, 1000), QTimeZone::utc());
  QString text = utc.toString(QStringLiteral("yyyy-MM-dd")) + separator +
                 utc.toString(QStringLiteral("HH:mm:ss.zzz"));
  if (const qint64 micro = floorMod(epochMicros, 1000); micro != 0)
    text += QStringLiteral("%1").arg(micro, 3, 10, QLatin1Char('0'));
  return text + QLatin1Char('Z');
}

std::optional<qint64> parseWholeNumber(const QString& text) {
  const QString trimmed = text.trimmed();
  int start = trimmed.startsWith(QLatin1Char('+')) || trimmed.startsWith(QLatin1Char('-')) ? 1 : 0;
  if (start >= trimmed.size()) return std::nullopt;
  for (int i = start; i < trimmed.size(); ++i)
    if (trimmed[i] < QLatin1Char('0') || trimmed[i] > QLatin1Char('9')) return std::nullopt;
  bool ok = false;
  const qint64 value = trimmed.mid(start).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return trimmed[0] == QLatin1Char('-') ? -value : value;
}

}  // namespace morvaleq
