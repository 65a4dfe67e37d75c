// The tray icon and its menu.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

struct TrayMenuItem {
  QString key;    // what a click reports
  QString label;  // empty for a separator
  bool separator = false;
  bool enabled = true;
};

class TrayPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "tray";
  virtual QCoro::Task<void> setIcon(QString iconPath) = 0;
  virtual QCoro::Task<void> setToolTip(QString text) = 0;
  virtual QCoro::Task<void> setContextMenu(QList<TrayMenuItem> items) = 0;
};

// Stand-in until the tray menu lands.
class SilentTray : public TrayPlugin {
 public:
  QCoro::Task<void> setIcon(QString) override { co_return; }
  QCoro::Task<void> setToolTip(QString) override { co_return; }
  QCoro::Task<void> setContextMenu(QList<TrayMenuItem>) override { co_return; }
};

}  // namespace morvaleq::plugins
