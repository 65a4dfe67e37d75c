#include "lib/core/app_launch_time.h"

#include "lib/core/preferences.h"

namespace morvaleq {

QString appLaunchTimeText(qint64 epochMicros) { return utcDateTimeText(epochMicros, QLatin1Char('T')); }

std::optional<LocalDateTime> readAppLaunchTime(const Preferences& preferences) {
  // The date parser takes a blank or "T" between date and time.
  return parseLocalDate(preferences.getString(QString::fromLatin1(kAppLaunchTimeKey)));
}

}  // namespace morvaleq
