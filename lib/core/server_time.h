// The date and time texts of the server and of stored records, as
// microseconds since the Unix epoch.
#pragma once

#include <QString>
#include <optional>

namespace morvaleq {

// A server date: an ISO 8601 date with an optional time and zone. A text
// without a zone is a UTC time. Fields beyond their range carry into the next
// larger unit (the 30th of February is in March). Nothing when the text is no
// such date or lies outside the years the app can hold.
std::optional<qint64> parseServerTime(const QString& text);

// The same texts, but one without a zone is a time on the local clock.
std::optional<qint64> parseStoredTime(const QString& text);

// "2024-05-01 12:00:00.000Z", with three more digits when the microseconds
// are not zero; the time is written in UTC, with `separator` between date and time.
QString utcTimeText(qint64 micros, QChar separator = QLatin1Char(' '));

}  // namespace morvaleq
