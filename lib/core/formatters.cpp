/*
 * Turns byte counts and times into display text and reads dates and whole numbers back from text.
 * Invalid input to the parsers gives an empty optional, while formatBytes raises
 * std::domain_error, which remainingDataText catches and shows as "0 B". Times are carried as
 * microseconds since the epoch; reading them and writing their UTC text is left to the server time
 * functions.
 */
#include "lib/core/formatters.h"

#include <QTimeZone>
#include <cmath>
#include <stdexcept>

#include "lib/core/calendar.h"
#include "lib/core/server_time.h"

namespace morvaleq {

namespace {

constexpr const char* kByteUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
constexpr int kLargestUnit = 8;

}  // namespace

QString formatBytes(double bytes) {
  if (!std::isfinite(bytes) || bytes < 0)
    throw std::domain_error("a byte count must be a finite number of 0 or more");
  if (bytes > 0 && bytes < 1) throw std::domain_error("a byte count between 0 and 1 has no unit");
  // Whole powers of 1024 are exact in a double, so the unit is found by
  // comparison rather than by a logarithm that can fall just short of a power.
  int unit = 0;
  double power = 1;
  // 1536 passes once: the power becomes 1024, the unit KB, and 1.5 then rounds to "2 KB". The unit
  // is settled before rounding, so 1048575 reads "1024 KB".
  while (bytes >= power * 1024) {
    power *= 1024;
    if (++unit > kLargestUnit) throw std::domain_error("a byte count of 1024^9 or more has no unit");
  }
  const auto whole = static_cast<qint64>(std::round(bytes / power));
  return QString::number(whole) + QLatin1Char(' ') + QLatin1String(kByteUnits[unit]);
}

QString remainingDataText(bool hasUser, std::optional<double> allowance) {
  static const QString usedUp = QStringLiteral("0 B");
  if (!hasUser) return usedUp;
  if (!allowance) return QStringLiteral("∞");
  // A NaN or negative allowance fails this comparison and counts as used up.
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

// Both parts round down, so that a time before 1970 splits consistently: -1 microsecond is
// millisecond -1 plus 999 here.
int LocalDateTime::microsecond() const { return int(floorMod(epochMicros, 1000)); }

std::optional<LocalDateTime> parseLocalDate(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  // Without a zone the time is UTC as well, so both forms name the same instant.
  const std::optional<qint64> micros = parseServerTime(*text);
  if (!micros) return std::nullopt;
  return LocalDateTime{*micros};
}

QString utcDateTimeText(qint64 epochMicros, QChar separator) { return utcTimeText(epochMicros, separator); }

std::optional<qint64> parseWholeNumber(const QString& text) {
  const QString trimmed = text.trimmed();
  // One sign is skipped; in "+-5" the second one then fails the digit test.
  int start = trimmed.startsWith(QLatin1Char('+')) || trimmed.startsWith(QLatin1Char('-')) ? 1 : 0;
  if (start >= trimmed.size()) return std::nullopt;
  for (int i = start; i < trimmed.size(); ++i)
    if (trimmed[i] < QLatin1Char('0') || trimmed[i] > QLatin1Char('9')) return std::nullopt;
  bool ok = false;
  const qint64 value = trimmed.mid(start).toLongLong(&ok);
  if (!ok) return std::nullopt;
  // The sign is applied after reading, so the digits alone must fit a qint64.
  return trimmed[0] == QLatin1Char('-') ? -value : value;
}

}  // namespace morvaleq
