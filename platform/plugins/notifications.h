// Local notifications: the app asks for a notification at a time, the
// platform shows it then, and a tap on it comes back to the app.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

// What the user did with a shown notification.
struct NotificationResponse {
  qint64 id = 0;
  std::optional<QString> payload;
  // The key of the action taken; kDefaultNotificationAction for the tap itself.
  QString actionId;
};

inline constexpr const char* kDefaultNotificationAction = "default";

struct NotificationLaunchDetails {
  bool didNotificationLaunchApp = false;
  std::optional<NotificationResponse> response;
};

// What the app asks of the platform at initialisation. Permissions that the
// platform does not know are granted or refused as it sees fit.
struct NotificationSettings {
  bool requestAlertPermission = true;
  bool requestSoundPermission = true;
  bool requestBadgePermission = true;
  bool requestProvisionalPermission = false;
  bool requestCriticalPermission = false;
  // How a notification appears while the app is in front.
  bool presentAlert = true;
  bool presentSound = true;
  bool presentBadge = true;
  bool presentBanner = true;
  bool presentList = true;
};

// A notification the client does not take: its id lies outside the signed
// 32-bit range or its time is not in the future.
class NotificationRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class LocalNotificationsPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "local_notifications";
  // Called on the event loop.
  using TapHandler = std::function<void(const NotificationResponse&)>;

  // Asks for the permissions and installs the tap handler. Whether
  // notifications can be used; none when the platform gives no answer.
  virtual QCoro::Task<std::optional<bool>> initialize(NotificationSettings settings, TapHandler onTap) = 0;
  // Whether notifications are enabled; none when the platform gives no answer.
  virtual QCoro::Task<std::optional<bool>> permissionsEnabled() = 0;
  // One notification at `when`; it replaces a pending one with the same id.
  // Raises NotificationRefused.
  virtual QCoro::Task<void> zonedSchedule(qint64 id, std::optional<QString> title,
                                          std::optional<QString> body, QDateTime when, QString payload) = 0;
  // Drops the pending notification with that id, and takes it off the screen when shown.
  virtual QCoro::Task<void> cancel(qint64 id) = 0;
  virtual QCoro::Task<NotificationLaunchDetails> launchDetails() = 0;

  // The checks of zonedSchedule that every client makes.
  static void checkSchedulable(qint64 id, const QDateTime& when, qint64 nowMs);
};

}  // namespace morvaleq::plugins
