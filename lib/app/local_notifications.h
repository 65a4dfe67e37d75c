// Local notifications from the configuration's "notification_list": the
// client's initialisation once the privacy policy is accepted, the rules that
// select what to show, the schedule (immediate ones once per id, delayed ones
// re-armed from the last launch), the preference "storedNotifications" of the
// ids handled, and the tap that opens the notification's link.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "lib/core/json_values.h"
#include "platform/plugins/notifications.h"

namespace morvaleq {

class Preferences;

inline constexpr qint64 kNotificationModulus = qint64(1) << 31;
inline constexpr const char* kStoredNotificationsKey = "storedNotifications";

// One notification that the rules let through.
struct SelectedNotification {
  std::optional<QString> title;
  std::optional<QString> payload;  // the body text
  qint64 notificationId = 0;
  QString url;  // the link opened on tap; empty without one
  bool delayed = false;
  // Only for delayed ones: the amount (none when the text is no whole number) and its unit.
  std::optional<qint64> delayTime;
  QString delayUnit;
};

// True once the client's initialisation reported success; never back to false.
bool notificationsReady();
// A fresh process (tests).
void resetNotificationState();

QCoro::Task<void> initNotifications(bool force = false);
QCoro::Task<bool> notificationsAllowed();
// The client's permission state once notifications are initialised; none
// before, and when the client gives no answer.
QCoro::Task<std::optional<bool>> notificationPermissionState();

QCoro::Task<void> scheduleConfiguredNotifications();
// Applies the rules to the list text and records the handled ids; a list
// that cannot be read yields nothing and changes nothing.
QCoro::Task<QList<SelectedNotification>> updateStoredNotifications(QString listText);

// The number of an id text: its UTF-16 code units' decimal values strung
// together and summed in chunks, modulo `modulus`.
qint64 notificationNumber(const QString& text, qint64 modulus = kNotificationModulus);
// The number of a configured id: the id itself when its text is a whole
// number, else notificationNumber of that text.
qint64 notificationNumberOfId(const QString& idText);

// "storedNotifications" as an object: number text -> bool. Empty when absent
// or unreadable.
ordered_json readStoredNotifications(const Preferences& preferences);

void onNotificationTap(const plugins::NotificationResponse& response);
QCoro::Task<void> handleLaunchNotification();

}  // namespace morvaleq
