// "appLaunchTime": the UTC time of the last start or return to the
// foreground. Start-up writes it with "T" between date and time, the return
// to the foreground with a blank; every reader takes both.
#pragma once

#include <QString>
#include <optional>

#include "lib/core/formatters.h"

namespace morvaleq {

class Preferences;

inline constexpr const char* kAppLaunchTimeKey = "appLaunchTime";

// ISO 8601 in UTC as start-up writes it: 2026-01-31T08:05:00.000Z (three more
// digits of microseconds when they are not zero).
QString appLaunchTimeText(qint64 epochMicros);

// The stored time in either form; none when absent or malformed.
std::optional<LocalDateTime> readAppLaunchTime(const Preferences& preferences);

}  // namespace morvaleq
