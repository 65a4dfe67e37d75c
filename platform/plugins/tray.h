// The tray icon and its menu. Where the desktop has a tray (a
// StatusNotifierItem host), SystemTray puts its item there over the session
// bus; where it has none, the tray says so once in the log and every call
// does nothing.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

struct TrayMenuItem {
  QString key;    // what a click reports
  QString label;  // empty for a separator
  bool separator = false;
  bool enabled = true;
};

// The tray's events, on the event loop.
class TrayListener {
 public:
  virtual ~TrayListener() = default;
  virtual void onTrayIconMouseDown() {}
  virtual void onTrayIconRightMouseDown() {}
  virtual void onTrayIconMouseUp() {}
  virtual void onTrayMenuItemClick(const TrayMenuItem& item) {}
};

class TrayPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "tray";
  virtual QCoro::Task<void> setIcon(QString iconPath) = 0;
  virtual QCoro::Task<void> setToolTip(QString text) = 0;
  virtual QCoro::Task<void> setContextMenu(QList<TrayMenuItem> items) = 0;
  virtual QCoro::Task<void> popUpContextMenu() { co_return; }
  // Whether the desktop shows a tray at all.
  virtual bool available() const { return true; }

  void addListener(std::shared_ptr<TrayListener> listener) { listeners_.append(std::move(listener)); }
  bool hasListeners() const { return !listeners_.isEmpty(); }

 protected:
  template <typename Event>
  void tell(Event event) {
    const QList<std::shared_ptr<TrayListener>> listeners = listeners_;
    for (const auto& listener : listeners) event(*listener);
  }

 private:
  QList<std::shared_ptr<TrayListener>> listeners_;
};

// Without a tray host nothing is shown and nothing is reported.
class SilentTray : public TrayPlugin {
 public:
  QCoro::Task<void> setIcon(QString) override { co_return; }
  QCoro::Task<void> setToolTip(QString) override { co_return; }
  QCoro::Task<void> setContextMenu(QList<TrayMenuItem>) override { co_return; }
  bool available() const override { return false; }
};

// The desktop's tray: a StatusNotifierItem with a dbusmenu, served by this
// process. Icons are asset paths of the app's resources ("assets/images/...").
class SystemTray : public TrayPlugin {
 public:
  SystemTray();
  ~SystemTray() override;

  // Whether the desktop offers a tray; asked once.
  bool available() const override { return notifier_ != nullptr; }
  QCoro::Task<void> setIcon(QString iconPath) override;
  QCoro::Task<void> setToolTip(QString text) override;
  QCoro::Task<void> setContextMenu(QList<TrayMenuItem> items) override;
  QCoro::Task<void> popUpContextMenu() override;

  // What a click on an item of the current menu reports (also for tests).
  void clickItem(const QString& key);
  QList<TrayMenuItem> menuItems() const { return items_; }

 private:
  struct StatusNotifier;
  std::unique_ptr<StatusNotifier> notifier_;
  QList<TrayMenuItem> items_;
};

}  // namespace morvaleq::plugins
