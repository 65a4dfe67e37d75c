// Local notifications on the Linux desktop: the freedesktop notification
// service (org.freedesktop.Notifications) on the session bus shows them, and
// a tap comes back as the notification's default action.
//
// The desktop keeps nothing for later, so the pending ones wait in a schedule
// file of their own: each is shown when it falls due while the app runs, and
// at the next initialisation when it fell due while the app was closed, once.
// Where no notification service answers, that is logged once and the
// notifications fall due as before, unseen.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <map>

#include "platform/core/clock.h"
#include "platform/plugins/notification_schedule.h"
#include "platform/plugins/notifications.h"

namespace morvaleq::plugins {

inline constexpr const char* kNotificationService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationPath = "/org/freedesktop/Notifications";

class DesktopNotifications : public QObject, public LocalNotificationsPlugin {
  Q_OBJECT
 public:
  // How long a call on the bus may take before it counts as unanswered.
  static constexpr qint64 kBusCallDeadlineMs = 5000;
  // A timer waits at most this long before it looks at the clock again, so
  // that far-off times and a suspended machine are met.
  static constexpr qint64 kLongestWaitMs = 60 * 60 * 1000;

  explicit DesktopNotifications(QString scheduleFile = defaultScheduleFile(),
                                QDBusConnection bus = QDBusConnection::sessionBus());
  ~DesktopNotifications() override;
  static QString defaultScheduleFile();

  QCoro::Task<std::optional<bool>> initialize(NotificationSettings settings, TapHandler onTap) override;
  // The desktop asks for no permission.
  QCoro::Task<std::optional<bool>> permissionsEnabled() override;
  QCoro::Task<void> zonedSchedule(qint64 id, std::optional<QString> title, std::optional<QString> body,
                                  QDateTime when, QString payload) override;
  QCoro::Task<void> cancel(qint64 id) override;
  // A notification tapped after the app ended reaches nobody, so none ever launches it.
  QCoro::Task<NotificationLaunchDetails> launchDetails() override;

  QList<PendingNotification> pending() const { return pending_.values(); }

 private slots:
  void onActionInvoked(uint serverId, const QString& actionKey);
  void onNotificationClosed(uint serverId, uint reason);

 private:
  struct Shown {
    qint64 id = 0;
    QString payload;
  };

  void ensureLoaded();
  void arm(qint64 id);
  void disarm(qint64 id);
  void onTimer(qint64 id);
  // Takes the notification off the schedule first, so that it is shown once.
  void showDue(qint64 id);
  QCoro::Task<void> show(PendingNotification notification);
  QCoro::Task<std::optional<QDBusMessage>> call(QDBusMessage message);
  void close(uint serverId);
  void reportUnavailable(const QString& reason);
  void save();

  NotificationSchedule schedule_;
  QDBusConnection bus_;
  TapHandler onTap_;
  bool loaded_ = false;
  bool initialized_ = false;
  bool unavailableReported_ = false;
  bool bodyMarkup_ = false;
  QMap<qint64, PendingNotification> pending_;
  std::map<qint64, Timer> timers_;
  // The service's ids of what is on the screen, and ours of theirs.
  QHash<uint, Shown> shown_;
  QHash<qint64, uint> serverIds_;
  // Ids whose Notify has not been answered yet, and those cancelled meanwhile.
  QSet<qint64> showing_;
  QSet<qint64> closeOnArrival_;
};

}  // namespace morvaleq::plugins
