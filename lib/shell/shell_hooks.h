// Calls into shell parts that arrive later: the notification scheduler and
// the background runs. Until they install their own, nothing is scheduled
// and the run is an ordinary one. Links are checked by canOpenLink.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace morvaleq {

class ShellHooks {
 public:
  virtual ~ShellHooks() = default;

  // Schedules the notifications that "notification_list" configures.
  virtual QCoro::Task<void> scheduleConfiguredNotifications() { co_return; }
  // A background refresh runs without a window; it starts no timers.
  virtual bool isHeadlessRun() const { return false; }
  // Whether the system can open the link.
  virtual QCoro::Task<bool> canOpenLink(QString link);
  // The local-notification client's permission state: whether notifications
  // are enabled; none when it gives no answer. Desktop notifications here
  // need no permission.
  virtual QCoro::Task<std::optional<bool>> notificationPermissionGranted() { co_return std::optional<bool>(true); }
};

ShellHooks& shellHooks();
void setShellHooks(std::shared_ptr<ShellHooks> hooks);

}  // namespace morvaleq
