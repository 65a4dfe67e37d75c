// What the app's ground asks of the layers above it: the notification
// scheduler and the background runs of the app's frame, the menus and the
// advertisements that a configuration rebuilds, the tunnel's region names,
// window title and tray, and the user type of the provided user service.
// lib/app installs the implementation at start-up; until then nothing is
// scheduled, the run is an ordinary one and no user is known.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace morvaleq {

class AppHooks {
 public:
  virtual ~AppHooks() = default;

  // Schedules the notifications that "notification_list" configures.
  virtual QCoro::Task<void> scheduleConfiguredNotifications() { co_return; }
  // A background refresh runs without a window; it starts no timers.
  virtual bool isHeadlessRun() const { return false; }
  // Whether the system can open the link.
  virtual QCoro::Task<bool> canOpenLink(QString link) { co_return false; }
  // The local-notification client's permission state once it is initialised:
  // whether notifications are enabled; none when it gives no answer.
  virtual QCoro::Task<std::optional<bool>> notificationPermissionGranted() {
    co_return std::optional<bool>(true);
  }

  // Rebuilds the menus from the configuration just applied.
  virtual void applyMenuConfig() {}
  // True when the advertisements of `language` were refreshed; false when
  // nothing was due and on any failure.
  virtual QCoro::Task<bool> refreshAdsFeed(std::optional<QString> language) { co_return false; }
  // The provided node service's region names in `language`.
  virtual QCoro::Task<void> loadRegionNames(QString language) { co_return; }
  // The window title and the tray menu follow the language and the app's name.
  virtual void updateWindowTitleAndTray() {}
  // The user type of the user service that the root view provides; none
  // without a mounted root view or a user service.
  virtual std::optional<QString> providedUserType() { return std::nullopt; }
};

AppHooks& appHooks();
// nullptr restores the do-nothing behaviour.
void setAppHooks(std::shared_ptr<AppHooks> hooks);

}  // namespace morvaleq
