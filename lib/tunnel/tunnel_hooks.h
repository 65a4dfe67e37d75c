// What the shell calls of the tunnel subsystem's window, tray and node parts.
// They install their implementation when they exist; until then nothing happens.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace morvaleq {

class TunnelHooks {
 public:
  virtual ~TunnelHooks() = default;

  // The window title and the tray menu follow the language and the app's name.
  virtual void updateWindowTitleAndTray() {}
  // The region names of the node service that the root view provides.
  virtual QCoro::Task<void> loadRegionNames(QString language) { co_return; }
  // Repairs the network after the user confirmed it and logs "repair_network".
  virtual QCoro::Task<void> confirmRepairNetwork() { co_return; }
};

TunnelHooks& tunnelHooks();
void setTunnelHooks(std::shared_ptr<TunnelHooks> hooks);

}  // namespace morvaleq
