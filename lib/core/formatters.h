// Formatters and parsers that screens of every subsystem share: byte counts,
// the remaining traffic, the server's date texts and whole numbers in text.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "lib/core/json_values.h"

namespace morvaleq {

// "0 B", "1 KB", "2 KB" ...: the count in the largest unit of powers of 1024
// that is at most the count, rounded to a whole number (a half rounds up).
// Raises std::domain_error below 1 (but 0), from 1024^9 on, and for negative,
// infinite or NaN counts.
QString formatBytes(double bytes);

// The user's remaining traffic: "0 B" without a user or allowance left, "∞"
// for unlimited traffic (no allowance). Callers read the exact text "0 B" as "used up".
QString remainingDataText(bool hasUser, std::optional<double> dataAllowance);

// A point in time with microsecond precision, shown in local time.
struct LocalDateTime {
  qint64 epochMicros = 0;

  // In the local time zone (millisecond precision).
  QDateTime toLocal() const;
  int microsecond() const;  // 0..999 beyond the millisecond
  auto operator<=>(const LocalDateTime&) const = default;
};

// An ISO 8601 date and time from the server. A text without a zone is UTC.
// Nothing for an absent or malformed text or one out of range; never raises.
std::optional<LocalDateTime> parseLocalDate(const std::optional<QString>& text);

// The stored form of a time: UTC, `separator` between date and time,
// milliseconds (and the further microsecond digits when not zero) and "Z",
// as in 2026-01-31 08:05:00.000Z.
QString utcDateTimeText(qint64 epochMicros, QChar separator = QLatin1Char(' '));

// A whole number in text (surrounding blanks and a sign allowed); nothing otherwise.
std::optional<qint64> parseWholeNumber(const QString& text);
// An integer JSON number or a text holding a whole number; nothing otherwise.

}  // namespace morvaleq
