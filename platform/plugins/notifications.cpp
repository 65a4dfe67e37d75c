/*
 * Checks the id first and then the time, throwing NotificationRefused at the first that fails.
 */
#include "platform/plugins/notifications.h"

#include <limits>

namespace morvaleq::plugins {

void LocalNotificationsPlugin::checkSchedulable(qint64 id, const QDateTime& when, qint64 nowMs) {
  if (id < std::numeric_limits<qint32>::min() || id > std::numeric_limits<qint32>::max())
    throw NotificationRefused("notification id " + std::to_string(id) + " is outside the 32-bit range");
  // A time equal to now is refused: with nowMs 1000, 1000 throws and 1001 passes.
  if (!when.isValid() || when.toMSecsSinceEpoch() <= nowMs)
    throw NotificationRefused("the time of notification " + std::to_string(id) + " is not in the future");
}

}  // namespace morvaleq::plugins
