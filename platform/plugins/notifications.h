// Local notifications scheduled by the app.
#pragma once

#include <QCoro/QCoroTask>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

class LocalNotificationsPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "local_notifications";
  virtual QCoro::Task<bool> initialize() = 0;
};

// Stand-in until notifications are delivered over D-Bus.
class SilentNotifications : public LocalNotificationsPlugin {
 public:
  QCoro::Task<bool> initialize() override { co_return true; }
};

}  // namespace morvaleq::plugins
