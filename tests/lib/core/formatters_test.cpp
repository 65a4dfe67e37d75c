/*
 * Checks the conversions between numbers or times and their texts. Most tests run a table of
 * inputs, and instants are compared as microseconds since the epoch in UTC, so the zone of the
 * machine does not matter. The functions refuse input in different ways: formatBytes throws, the
 * parsers return nothing, and remainingDataText falls back to "0 B".
 */
#include "lib/core/formatters.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <cmath>
#include <stdexcept>

using namespace morvaleq;

namespace {
// QDateTime resolves milliseconds only, so callers add finer microseconds to the result.
qint64 utcMicros(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc()).toMSecsSinceEpoch() * 1000;
}
}  // namespace

TEST(FormatBytes, PicksTheUnitByWholePowersOf1024) {
  struct Case {
    double bytes;
    const char* expected;
  };
  // The unit is chosen before rounding, so 1048575 stays in KB and is shown as 1024 KB, not 1 MB.
  // Halves go up: 2560 bytes are 2.5 KB and give 3 KB, where rounding to even would give 2.
  for (const auto& c : {
           Case{0, "0 B"},
           Case{1, "1 B"},
           Case{1023, "1023 B"},
           Case{1023.5, "1024 B"},
           Case{1024, "1 KB"},
           Case{1536, "2 KB"},
           Case{2560, "3 KB"},
           Case{1048575, "1024 KB"},
           Case{1048576, "1 MB"},
           Case{1.5 * 1024 * 1024 * 1024, "2 GB"},
           Case{std::nextafter(1024.0 * 1024 * 1024 * 1024, 0.0), "1024 GB"},
       })
    EXPECT_EQ(formatBytes(c.bytes), c.expected) << c.bytes;

  const char* units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  // Powers of two are exact in a double, so every unit is tested right at its lower limit.
  for (int k = 0; k <= 8; ++k)
    EXPECT_EQ(formatBytes(std::ldexp(1.0, 10 * k)), QStringLiteral("1 ") + units[k]) << "1024^" << k;
}

TEST(FormatBytes, FailsWhereNoUnitFits) {
  // Zero has a text of its own, but 0.5 lies below the first unit, and 2^90 is 1024^9, one step
  // past YB.
  for (double bytes : {0.5, -1.0, std::ldexp(1.0, 90), double(INFINITY), -double(INFINITY), double(NAN)})
    EXPECT_THROW(formatBytes(bytes), std::domain_error) << bytes;
}

TEST(RemainingDataText, UsedUpIsExactlyZeroBytes) {
  EXPECT_EQ(remainingDataText(false, std::nullopt), "0 B") << "without a user";
  struct Case {
    std::optional<double> allowance;
    const char* expected;
  };
  // An absent allowance means no limit. Amounts that formatBytes would refuse, such as 0.5, -10 or
  // 2^95, must not throw here and read as "0 B".
  for (const auto& c : {Case{std::nullopt, "∞"}, Case{0, "0 B"}, Case{0.5, "0 B"}, Case{-10, "0 B"},
                        Case{5.0 * 1024 * 1024 * 1024, "5 GB"}, Case{std::ldexp(1.0, 95), "0 B"}}) {
    EXPECT_EQ(remainingDataText(true, c.allowance), QString::fromUtf8(c.expected));
  }
}

TEST(ParseLocalDate, ReadsIsoTextsWithZonelessOnesAsUtc) {
  struct Case {
    const char* text;
    qint64 epochMicros;
  };
  // Fields past their range roll over: 30 February 2023 becomes 2 March, month 13 the next
  // January, hour 24 the next day. An offset is subtracted, so 03:04:05+08:00 is 19:04:05 of the
  // day before. A seventh fraction digit is dropped, and times before 1970 are negative.
  for (const auto& c : {
           Case{"2024-01-02 03:04:05", utcMicros(2024, 1, 2, 3, 4, 5)},
           Case{"2024-01-02T03:04:05Z", utcMicros(2024, 1, 2, 3, 4, 5)},
           Case{"2024-01-02T03:04:05+08:00", utcMicros(2024, 1, 1, 19, 4, 5)},
           Case{"2024-01-02T03:04:05 -0130", utcMicros(2024, 1, 2, 4, 34, 5)},
           Case{"20240102T030405", utcMicros(2024, 1, 2, 3, 4, 5)},
           Case{"2024-01-02", utcMicros(2024, 1, 2, 0, 0, 0)},
           Case{"2024-01-02 03", utcMicros(2024, 1, 2, 3, 0, 0)},
           Case{"2024-01-02 03:04:05.123456", utcMicros(2024, 1, 2, 3, 4, 5, 123) + 456},
           Case{"2024-01-02 03:04:05,1234567", utcMicros(2024, 1, 2, 3, 4, 5, 123) + 456},
           Case{"2024-01-02 03:04:05.5Z", utcMicros(2024, 1, 2, 3, 4, 5, 500)},
           Case{"2023-02-30 00:00:00", utcMicros(2023, 3, 2, 0, 0, 0)},
           Case{"2024-13-01 00:00:00", utcMicros(2025, 1, 1, 0, 0, 0)},
           Case{"2024-01-01 24:00:00", utcMicros(2024, 1, 2, 0, 0, 0)},
           Case{"+2024-01-02", utcMicros(2024, 1, 2, 0, 0, 0)},
           Case{"1969-12-31 23:59:59.999999", -1},
       }) {
    const auto parsed = parseLocalDate(QString::fromLatin1(c.text));
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->epochMicros, c.epochMicros) << c.text;
  }
}

TEST(ParseLocalDate, GivesNothingForAbsentMalformedOrOutOfRangeTexts) {
  // Months and days need two digits, as do offset hours, a zone needs a time before it, and digits
  // outside ASCII or a trailing newline are refused.
  for (const std::optional<QString>& text : std::initializer_list<std::optional<QString>>{
           std::nullopt, "", "not a date", "2024-1-2", "2024-01-02Z", "2024-01-02 03:04:05\n",
           "2024-01-02T03:04:05+8", "٢٠٢٤-01-02", "-999999-01-01", "999999-12-31 00:00:00"})
    EXPECT_FALSE(parseLocalDate(text)) << text.value_or("<absent>").toStdString();
}

TEST(ParseLocalDate, TheResultIsShownInLocalTime) {
  const auto parsed = parseLocalDate(QStringLiteral("2024-01-02T03:04:05.000250Z"));
  ASSERT_TRUE(parsed);
  const QDateTime local = parsed->toLocal();
  EXPECT_EQ(local.timeZone(), QTimeZone::systemTimeZone());
  // The QDateTime carries whole milliseconds, so the 250 microseconds are available only from
  // microsecond().
  EXPECT_EQ(local.toUTC(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::utc()));
  EXPECT_EQ(parsed->microsecond(), 250);
}

TEST(UtcDateTimeText, WritesMillisecondsAndFurtherMicrosecondsWhenNotZero) {
  EXPECT_EQ(utcDateTimeText(utcMicros(2026, 1, 31, 8, 5, 0)), "2026-01-31 08:05:00.000Z");
  // 7 ms and 120 µs are written as .007120; the last three digits are left out when they are zero,
  // as above.
  EXPECT_EQ(utcDateTimeText(utcMicros(2026, 1, 31, 8, 5, 0, 7) + 120), "2026-01-31 08:05:00.007120Z");
  const qint64 back = utcMicros(2026, 1, 31, 8, 5, 0, 7) + 120;
  EXPECT_EQ(parseLocalDate(utcDateTimeText(back))->epochMicros, back);
}

TEST(ParseWholeNumber, AcceptsSignsAndSurroundingBlanksOnly) {
  struct Case {
    const char* text;
    std::optional<qint64> expected;
  };
  // The twenty-digit number does not fit into qint64 and gives nothing instead of a clamped value.
  for (const auto& c :
       {Case{"15", 15}, Case{" 20 ", 20}, Case{"-5", -5}, Case{"+3", 3}, Case{"abc", std::nullopt},
        Case{"1.5", std::nullopt}, Case{"", std::nullopt}, Case{"-", std::nullopt},
        Case{"99999999999999999999", std::nullopt}, Case{"1 2", std::nullopt}})
    EXPECT_EQ(parseWholeNumber(c.text), c.expected) << c.text;
  EXPECT_EQ(jsonWholeNumber(ordered_json(7)), 7);
  EXPECT_EQ(jsonWholeNumber(ordered_json("8")), 8);
  // A fraction is refused and not cut to 7, and true does not count as 1.
  EXPECT_EQ(jsonWholeNumber(ordered_json(7.5)), std::nullopt);
  EXPECT_EQ(jsonWholeNumber(ordered_json(true)), std::nullopt);
}
