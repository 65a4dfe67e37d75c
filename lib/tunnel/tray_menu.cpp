/*
 * Builds the tray menu from a list of entries and links its items to coroutines through ids.
 * setMenu keeps the actions in one process-wide table and gives the tray plug-in the ids as text
 * keys; a click brings a key back, and the listener looks up the action to start. Showing or
 * hiding the window from the tray ends in a rebuild of the menu, because the hide item depends on
 * the visibility. Work started by tray events goes through runLogged.
 */
#include "lib/tunnel/tray_menu.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

#include "lib/core/app_config.h"
#include "lib/core/brand_assets.h"
#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/core/service_if_ready.h"
#include "lib/tunnel/node_service.h"
#include "lib/tunnel/node_tree.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/engine/engine.h"
#include "platform/plugins/window_manager.h"

namespace morvaleq {

namespace {

using Action = std::function<QCoro::Task<void>()>;

// One normal item or a separator of a menu being built.
struct MenuEntry {
  QString label;
  bool separator = false;
  bool enabled = true;
  Action action;
};

// The actions of the menu shown now, by the id its items carry; every menu
// built hands out new ids.
struct TrayActions {
  QHash<int, Action> byId;
  // Goes on counting across menus, so a late click on an old item finds nothing instead of another
  // action: if the start-up menu takes 1 to 3, the next one begins at 4.
  int nextId = 1;
};
TrayActions& trayActions() {
  static TrayActions actions;
  return actions;
}

std::function<void()>& quitHandler() {
  static std::function<void()> handler;
  return handler;
}

std::shared_ptr<plugins::TrayPlugin> tray() {
  auto* engine = engine::Engine::instance();
  if (!engine) throw std::runtime_error("the UI engine is not initialised");
  return engine->plugins().get<plugins::TrayPlugin>();
}

std::shared_ptr<plugins::WindowManagerPlugin> windowManager() {
  auto* engine = engine::Engine::instance();
  if (!engine) throw std::runtime_error("the UI engine is not initialised");
  return engine->plugins().get<plugins::WindowManagerPlugin>();
}

QCoro::Task<void> setMenu(QList<MenuEntry> entries) {
  TrayActions& actions = trayActions();
  actions.byId.clear();
  QList<plugins::TrayMenuItem> items;
  for (MenuEntry& entry : entries) {
    const int id = actions.nextId++;
    // A separator or the status line has no action; it uses up an id but gets no table entry.
    if (entry.action) actions.byId.insert(id, std::move(entry.action));
    items << plugins::TrayMenuItem{QString::number(id), entry.label, entry.separator, entry.enabled};
  }
  co_await tray()->setContextMenu(items);
}

MenuEntry item(const QString& label, Action action) { return {label, false, true, std::move(action)}; }
MenuEntry separator() { return {QString(), true, false, {}}; }

// Work started from a tray event: a failure is logged, never raised.
void runLogged(QCoro::Task<void> task, const char* what) {
  // The task and the text are parameters, not captures: a coroutine keeps its parameters in its
  // own frame, while the temporary lambda is gone after this statement.
  spawn([](QCoro::Task<void> running, QString what) -> QCoro::Task<void> {
    try {
      co_await running;
    } catch (...) {
      writeLog(what + QStringLiteral(": ") + describeException(std::current_exception()));
    }
  }(std::move(task), QString::fromLatin1(what)));
}

bool tunnelConnected() {
  const auto tunnel = serviceIfReady<TunnelController>();
  return tunnel && tunnel->isConnected();
}

}  // namespace

void TrayWindowListener::onTrayIconMouseDown() { runLogged(showWindowFromTray(), "Window not shown"); }

void TrayWindowListener::onTrayIconRightMouseDown() { runLogged(tray()->popUpContextMenu(), "Tray menu not shown"); }

void TrayWindowListener::onTrayMenuItemClick(const plugins::TrayMenuItem& clicked) {
  // A key that is not a number becomes 0, which no item carries because ids start at 1.
  const auto action = trayActions().byId.constFind(clicked.key.toInt());
  if (action == trayActions().byId.constEnd()) return;
  runLogged((*action)(), "Tray action failed");
}

void setUpTrayMenu(std::shared_ptr<TrayWindowListener> listener) {
  const std::shared_ptr<plugins::TrayPlugin> plugin = tray();
  if (!plugin->available()) writeLog(QStringLiteral("The desktop has no tray; going on without one"));
  spawn(updateTrayIcon());
  spawn(setMenu({item(QStringLiteral("Hide"), hideWindowFromTray), separator(),
                 item(QStringLiteral("Quit"), quitApp)}));
  // With a listener already there the new one is dropped, so a second set-up does not make one
  // click act twice.
  if (!plugin->hasListeners()) plugin->addListener(std::move(listener));
}

QCoro::Task<void> refreshTrayMenu() {
  if (!rootNavigatorKey().currentContext()) co_return;
  // The question goes out first; the menu shows the visibility at the time it was asked.
  QCoro::Task<bool> visible = windowManager()->isVisible();
  const std::shared_ptr<Localizer> localizer = localizerOf();
  QString status;
  if (tunnelConnected()) {
    QString region;
    const std::shared_ptr<NodeService> nodes = providedNodeService();
    // Without a service, a selection or a region the name stays empty, and the connected text is
    // still shown.
    if (nodes && nodes->selection() && nodes->selection()->region)
      region = regionDisplayName(*localizer, nodes->regionNames(), *nodes->selection()->region);
    TranslateOptions options;
    options.args.insert(QStringLiteral("region"), region);
    status = localizer->translate(QStringLiteral("tray_status_connected"), options);
  } else {
    status = localizer->translate(QStringLiteral("tray_status_disconnected"));
  }
  QList<MenuEntry> entries{{status, false, false, {}}, separator(),
                           item(localizer->translate(QStringLiteral("tray_show")), showWindowFromTray)};
  // A visible window gives six entries (status, separator, show, hide, separator, quit), a hidden
  // one five.
  if (co_await visible) entries << item(localizer->translate(QStringLiteral("tray_hide")), hideWindowFromTray);
  entries << separator() << item(localizer->translate(QStringLiteral("tray_quit")), quitApp);
  co_await setMenu(std::move(entries));
}

void refreshTray() {
  // Two separate tasks, so a failed icon does not keep the menu from being rebuilt.
  runLogged(updateTrayIcon(), "Tray icon not set");
  runLogged(refreshTrayMenu(), "Tray menu not set");
}

QCoro::Task<void> updateTrayIcon() {
  // While connected the file name is app_icon_check.png, otherwise app_icon.png; the {{source}}
  // part is left in for resolveBrandAsset.
  const QString path = co_await resolveBrandAsset(QStringLiteral("assets/images/alias/{{source}}/app_icon") +
                                                  (tunnelConnected() ? QStringLiteral("_check") : QString()) +
                                                  QStringLiteral(".png"));
  co_await tray()->setIcon(path);
}

QCoro::Task<void> showWindowFromTray() {
  const auto window = windowManager();
  co_await window->show();
  co_await window->focus();
  // Has to follow the show, because the rebuild asks for the visibility and adds the hide item
  // only when the window is up.
  co_await refreshTrayMenu();
}

QCoro::Task<void> hideWindowFromTray() {
  co_await windowManager()->hide();
  co_await refreshTrayMenu();
}

QCoro::Task<void> quitApp() {
  // Awaited, so the app does not end before the tunnel had its chance to go down. disconnect polls
  // up to 30 times, 500 ms apart, so quitting can take some 15 seconds when the status stays up.
  if (const auto tunnel = serviceIfReady<TunnelController>()) co_await tunnel->disconnect();
  if (quitHandler()) {
    quitHandler()();
  } else {
    QCoreApplication::exit(0);
  }
}

void updateWindowTitle(const Localizer& localizer) {
  // Catches what is thrown before there is a task to hand over, such as a missing engine; a
  // failure inside the task is logged by runLogged.
  try {
    runLogged(windowManager()->setTitle(appDisplayName(localizer)), "Window title not set");
  } catch (...) {
  }
}

void setAppQuitHandler(std::function<void()> handler) { quitHandler() = std::move(handler); }

}  // namespace morvaleq
