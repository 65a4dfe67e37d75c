// Scheduling of local notifications.
#pragma once

#include <QCoro/QCoroTask>

namespace morvaleq {

QCoro::Task<void> initNotifications(bool force = false);
QCoro::Task<void> handleLaunchNotification();

}  // namespace morvaleq
