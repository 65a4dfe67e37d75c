// Calls into shell parts that arrive later: the notification scheduler, the
// background runs and the link opener. Until they install their own, nothing
// is scheduled, the run is an ordinary one and no link can be opened.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace morvaleq {

class ShellHooks {
 public:
  virtual ~ShellHooks() = default;

  // Schedules the notifications that "notification_list" configures.
  virtual QCoro::Task<void> scheduleConfiguredNotifications() { co_return; }
  // A background refresh runs without a window; it starts no timers.
  virtual bool isHeadlessRun() const { return false; }
  // Whether the system can open the link.
  virtual QCoro::Task<bool> canOpenLink(QString link) { co_return false; }
};

ShellHooks& shellHooks();
void setShellHooks(std::shared_ptr<ShellHooks> hooks);

}  // namespace morvaleq
