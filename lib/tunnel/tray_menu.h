// The tray menu and the window control behind it: the tray icon shows whether
// the tunnel is connected; its menu has a status line, show and hide of the
// main window, and quit. Start-up sets it up with fixed English items; later
// menus are translated and rebuilt whenever the window is shown or hidden
// from the tray, the tunnel state changes or the translations change.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <memory>

#include "platform/plugins/tray.h"

namespace morvaleq {

class Localizer;

// Reacts to the tray's events: a left click shows the window, a right click
// pops the menu up, a menu item runs its action.
class TrayWindowListener : public QObject, public plugins::TrayListener {
  Q_OBJECT
 public:
  TrayWindowListener() = default;
  void onTrayIconMouseDown() override;
  void onTrayIconRightMouseDown() override;
  void onTrayMenuItemClick(const plugins::TrayMenuItem& item) override;
};

// Icon, the first menu ("Hide", a separator, "Quit") and the listener. A
// missing tray plug-in raises at once; a desktop without a tray is logged once
// and the app goes on; the rest runs on without being awaited.
void setUpTrayMenu(std::shared_ptr<TrayWindowListener> listener);
// The menu in the current language; nothing without a root view.
QCoro::Task<void> refreshTrayMenu();
// The icon and the menu, neither waited for.
void refreshTray();
QCoro::Task<void> updateTrayIcon();
QCoro::Task<void> showWindowFromTray();
QCoro::Task<void> hideWindowFromTray();
// Takes the tunnel down, then ends the app.
QCoro::Task<void> quitApp();
// The app's name in the localizer's language; failures are ignored.
void updateWindowTitle(const Localizer& localizer);

// What ends the app once the tunnel is down; the application's exit with code
// 0 unless a test installs another (nullptr restores it).
void setAppQuitHandler(std::function<void()> handler);

}  // namespace morvaleq
