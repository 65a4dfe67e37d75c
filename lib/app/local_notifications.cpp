#include "lib/app/local_notifications.h"

namespace morvaleq {

QCoro::Task<void> initNotifications(bool) { co_return; }

QCoro::Task<void> handleLaunchNotification() { co_return; }

}  // namespace morvaleq
