/*
 * Brings the app from the engine's entry call to a working window. startApp runs its steps in a
 * fixed order: the services, the app context that reads from them, the init screen as first frame,
 * and only then the tunnel, the tray, the window and the other screens. The init flow overlaps
 * that second half and learns of its end through startupFinished, which waits on the Completer
 * kept in pendingStartup(). Steps share data through the service locator and appValues(), so a
 * step moved forward can find a service unregistered or a value unset.
 */
#include "lib/app/startup.h"

#include <QSizeF>
#include <QUrl>
#include <optional>

#include "lib/account/account_screen.h"
#include "lib/account/device_list_screen.h"
#include "lib/account/login_screen.h"
#include "lib/account/register_screen.h"
#include "lib/account/code_request_screen.h"
#include "lib/app/first_frame.h"
#include "lib/app/hook_installation.h"
#include "lib/app/init_screen.h"
#include "lib/app/local_notifications.h"
#include "lib/app/root_app.h"
#include "lib/content/content_screens.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_values.h"
#include "lib/core/clipboard_attribution.h"
#include "lib/core/digest.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/log.h"
#include "lib/core/preferences.h"
#include "lib/core/secure_storage.h"
#include "lib/core/service_locator.h"
#include "lib/home/home_screen.h"
#include "lib/menus/contact_screen.h"
#include "lib/menus/menu_screen.h"
#include "lib/rewards/share_screen.h"
#include "lib/server/api_client.h"
#include "lib/server/host_discovery.h"
#include "lib/store/store_screens.h"
#include "lib/settings/about_screen.h"
#include "lib/settings/country_screen.h"
#include "lib/settings/languages_screen.h"
#include "lib/settings/settings_screen.h"
#include "lib/store/my_plans_section.h"
#include "lib/store/redeem_code_screen.h"
#include "lib/tunnel/nodes_screen.h"
#include "lib/tunnel/tray_menu.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/app_look.h"
#include "platform/core/async.h"
#include "platform/core/deployment_settings.h"
#include "platform/engine/engine.h"
#include "platform/plugins/analytics_client.h"
#include "platform/plugins/device_info.h"
#include "platform/plugins/package_info.h"
#include "platform/plugins/path_provider.h"
#include "platform/plugins/window_manager.h"

namespace morvaleq {

namespace {

// Size, minimum and maximum all use this pair, which holds the window at 420 by 720.
constexpr double kWindowWidth = 420;
constexpr double kWindowHeight = 720;

// Raises instead of returning null, so callers can use the registry unchecked. startApp calls it
// first to turn a missing engine into a reported start-up error.
engine::PluginRegistry& platformPlugins() {
  auto* engine = engine::Engine::instance();
  if (!engine) throw std::runtime_error("the UI engine is not initialised");
  return engine->plugins();
}

std::shared_ptr<plugins::WindowManagerPlugin> windowManager() {
  return platformPlugins().get<plugins::WindowManagerPlugin>();
}

QCoro::Task<void> initWindowManager() { co_await windowManager()->ensureInitialized(); }

// The launch notification is handled only after the notifications are initialised; if that fails,
// the second step is skipped. startApp spawns the pair, so neither delays the tray or the screens.
QCoro::Task<void> notificationsThenLaunch() {
  co_await initNotifications(false);
  co_await handleLaunchNotification();
}

// Holds a reference to the tray listener beyond the end of startApp. A later start-up replaces it
// with a new one.
std::shared_ptr<TrayWindowListener>& trayListener() {
  static std::shared_ptr<TrayWindowListener> listener;
  return listener;
}

// Model identifiers and their marketing names.
struct ModelName {
  const char* identifier;
  const char* name;
};
constexpr ModelName kModelNames[] = {
    {"MacBookAir10,1", "MacBook Air (M1, 2020)"},
    {"MacBookPro17,1", "MacBook Pro (13-inch, M1, 2020)"},
    {"MacBookPro18,1", "MacBook Pro (16-inch, 2021)"},
    {"MacBookPro18,3", "MacBook Pro (14-inch, 2021)"},
    {"Mac13,1", "Mac Studio (2022)"},
    {"Mac14,2", "MacBook Air (M2, 2022)"},
    {"Mac14,3", "Mac mini (2023)"},
    {"Macmini9,1", "Mac mini (M1, 2020)"},
    {"iMac21,1", "iMac (24-inch, M1, 2021)"},
    {"MacPro7,1", "Mac Pro (2019)"},
};

// The start-up that has shown its first frame and goes on; empty when none runs.
std::optional<Completer<>>& pendingStartup() {
  // Copies of a Completer share one state: startApp completes its local copy, and that resumes
  // whoever waits on a copy taken from here.
  static std::optional<Completer<>> pending;
  return pending;
}

}  // namespace

QCoro::Task<void> startupFinished() {
  if (!pendingStartup()) co_return;
  // Copied out of the optional because startApp resets it before completing; a reference into it
  // would dangle while this coroutine is suspended.
  const Completer<> finished = *pendingStartup();
  co_await finished.future();
}

// Compares the whole identifier, case included: "Mac14,2" gives "MacBook Air (M2, 2022)", while an
// identifier outside the table comes back unchanged.
QString modelMarketingName(const QString& identifier) {
  for (const auto& model : kModelNames)
    if (identifier == QLatin1String(model.identifier)) return QString::fromLatin1(model.name);
  return identifier;
}

// Writes to the log first, so that the error is on record before the analytics event is attempted.
void reportZoneError(std::exception_ptr error) {
  writeLog(error);
  logEventIfRegistered(QStringLiteral("error_app_async"),
                       {{QStringLiteral("reason"), describeException(error)}});
}

void appMain() {
  installAppHooks();
  // Set before the spawn, so that an error from any task that startApp detaches already finds the
  // handler.
  setUnhandledErrorHandler(&reportZoneError);
  spawn(startApp());
}

// Has two stages, divided by the first frame. An error before runRootApp leaves no root view; one
// after it leaves the init screen up with startupFinished still pending. Both end in the outer
// catch, so the caller sees a normal return.
QCoro::Task<void> startApp() {
  try {
    platformPlugins();  // the engine's bindings must exist before anything else
    preloadFirstFrame();
    // One turn of the event loop, so that what the preload set going is taken
    // in before the services start: measured, the first frame came sooner and
    // the start's peak memory was lower than without it.
    co_await nextEventLoopTurn();
    // Orientation and system-overlay requests have no meaning on the desktop.

    co_await whenAll(setUpServices(), clipboardAttribution(), initWindowManager());
    writeLog("Service set up");
    // Comes before buildAppContext, which copies values.clipboardSource into the analytics
    // parameters.
    applyClipboardSource();

    co_await buildAppContext();
    writeLog("App context init");

    // The first frame is the init screen: it needs the context above and
    // nothing after it. Its flow waits for the rest of the start-up.
    Completer<> finished;
    // Set before the root view exists, because an init flow that asked startupFinished earlier
    // would find nothing pending and go on without the remaining services.
    pendingStartup() = finished;
    // The router starts at "/init", so this screen has to be registered before runRootApp attaches
    // the view.
    registerInitScreen();
    runRootApp();
    releaseFirstFramePreload();
    // The tunnel's set-up (which may start the helper's installation and ask
    // for authorization) does not compete with drawing the init screen.
    co_await nextFrameDrawn();

    auto tunnel = serviceLocator().get<TunnelController>();
    // Awaited in turn: the status is refreshed only on a tunnel whose set-up has ended. An error
    // in either goes to the outer catch, and the later screens are then not registered.
    co_await tunnel->initTunnel();
    co_await tunnel->refreshStatus({.expected = tunnel->tunneled(), .confirm = true});
    writeLog("Tunnel Init");

    spawn(notificationsThenLaunch());
    co_await startMobileServices();

    // The tray and the window size are not essential: a failure here is logged and the screens
    // below are still registered. The two spawned limits are not awaited, so their errors do not
    // arrive in this catch.
    try {
      trayListener() = std::make_shared<TrayWindowListener>();
      setUpTrayMenu(trayListener());
      // Awaited, so that the window has its size before the limits of the same size are set.
      co_await applyWindowSize();
      spawn(setWindowMinimumSize());
      spawn(setWindowMaximumSize());
    } catch (...) {
      writeLog(std::current_exception());
    }
    writeLog("Window set up");

    // The faces that the init screen does not draw, before any other screen can show.
    installAppLook();
    registerHomeScreen();
    registerLoginScreen();
    registerAccountScreen();
    registerDeviceListScreen();
    registerCodeRequestScreen();
    registerRegisterScreen();
    registerNodesScreen();
    registerContentScreens();
    registerStoreScreens();
    registerMenuScreen();
    registerContactScreen();
    registerSettingsScreen();
    registerCountryScreen();
    registerLanguagesScreen();
    registerAboutScreen();
    registerRewardsScreens();
    registerRedeemCodeScreen();
    installStoreMyPlansSection();
    // Emptied before completing, so that a flow resumed by complete(), or one that asks later,
    // finds no start-up pending and passes straight through.
    pendingStartup().reset();
    finished.complete();
  } catch (...) {
    // Also reached when the release after runRootApp has already run, so releasing the preload
    // must tolerate a second call.
    releaseFirstFramePreload();
    // The Completer is dropped without being completed: a flow already waiting stays waiting,
    // while a new call of startupFinished returns at once.
    pendingStartup().reset();  // a later start-up is not held up by this one
    const auto error = std::current_exception();
    writeLog(error);
    logEventIfRegistered(QStringLiteral("error_app_init"),
                         {{QStringLiteral("reason"), describeException(error)}});
  }
}

// On a repeated start the registered store is kept and reloaded, so that holders of the shared
// object see the fresh values. On the first start only the factory is registered here; the store
// is ready by the allReady() at the end of setUpServices.
QCoro::Task<void> registerPreferences() {
  auto& locator = serviceLocator();
  if (locator.isRegistered<Preferences>()) {
    auto store = co_await locator.getAsync<Preferences>();
    co_await store->reload();
    co_return;
  }
  locator.registerSingletonAsync<Preferences>(&Preferences::open);
}

// Registers first and waits last: the asynchronous factories are awaited together by allReady(),
// and only after it may other code fetch the services with a plain get. buildAppContext relies on
// this.
QCoro::Task<void> setUpServices() {
  auto& locator = serviceLocator();
  // A repeated start registers the same types again, which the locator has to accept.
  locator.setAllowReassignment(true);
  co_await registerPreferences();

  locator.registerSingletonAsync<AnalyticsService>(&createAnalyticsService);
  locator.registerSingletonAsync<plugins::PackageInfo>(
      []() -> QCoro::Task<std::shared_ptr<plugins::PackageInfo>> {
        // Loaded once per process and then reused.
        static std::shared_ptr<plugins::PackageInfo> loaded;
        // The static outlives a repeated registration, so a second start gets the same object
        // without asking the plugin. A load that raises leaves it empty, and the next attempt
        // loads again.
        if (!loaded)
          loaded = std::make_shared<plugins::PackageInfo>(
              co_await platformPlugins().get<plugins::PackageInfoPlugin>()->load());
        std::shared_ptr<plugins::PackageInfo> shared = loaded;  // co_return would move the kept one away
        co_return shared;
      });
  locator.registerSingleton(std::make_shared<ApiClient>());
  locator.registerSingleton(std::make_shared<TunnelController>());

  auto& values = appValues();
  // A path known from an earlier start is kept. When the lookup fails the value stays unset and
  // the start goes on.
  if (!values.documentsPath) {
    try {
      values.documentsPath =
          co_await platformPlugins().get<plugins::PathProviderPlugin>()->documentsDirectory();
    } catch (...) {
      // The legacy-file clean-up looks the folder up again.
    }
  }
  // One logger serves the whole process; a repeated start keeps the existing one.
  if (!appLogger()) createAppLogger();
  // Every compiled-in default is registered by now, so each refusal can be named.
  for (const QString& line : DeploymentSettings::instance().startReport()) writeLog(line);

  // The declared dependency delays this factory until Preferences is ready. The alias is therefore
  // read when the storage is built, not when it is registered.
  locator.registerSingletonWithDependencies<SecureStorage>(
      [] {
        plugins::SecureStorageOptions options;
        options.accountName = secureStorageAccount(appAlias());
        return std::make_shared<SecureStorage>(platformPlugins().get<plugins::SecureStoragePlugin>(),
                                               options);
      },
      {std::type_index(typeid(Preferences))});

  co_await locator.allReady();
}

// Fills the device part of appValues() and then the parameters that analytics attaches by default.
// It needs setUpServices to be finished, as it uses the secure storage, the preferences, the
// tunnel controller and the analytics service.
QCoro::Task<void> buildAppContext() {
  std::optional<QString> storedId = co_await readSecure(QStringLiteral("deviceID"));
  const plugins::DeviceInfo info = co_await platformPlugins().get<plugins::DeviceInfoPlugin>()->deviceInfo();

  auto& values = appValues();
  values.deviceInfoData = info.toMap();
  values.deviceName = info.computerName;
  values.deviceBrand = QStringLiteral("apple");
  values.deviceModel = info.model;
  values.deviceModelName = modelMarketingName(values.deviceModel);
  if (values.deviceModelName.isEmpty()) values.deviceModelName = values.deviceModel;
  // A stored identifier wins, so the device keeps it even if the system's one changes. Without it
  // the identifier is the MD5 hex text of the system GUID, which is the same at each start; with
  // neither it is empty.
  if (storedId)
    values.deviceId = *storedId;
  else
    values.deviceId = info.systemGUID ? md5Hex(info.systemGUID->toUtf8()) : QString();

  QVariantMap parameters;
  const auto host = preferences().getString(QStringLiteral("host"));
  // Carries the stored host only when the current host is not in the discovery list. A listed
  // host, or no stored one, gives a null value under the same key.
  parameters.insert(QStringLiteral("test_hub"),
                    HostDiscovery::instance().currentHostInList() || !host ? QVariant() : QVariant(*host));
  parameters.insert(QStringLiteral("app"), appAlias());
  parameters.insert(QStringLiteral("version"), appVersion());
  parameters.insert(QStringLiteral("build"), buildNumber());
  // Null when the clipboard named nothing other than the build's own channel, so a value here
  // means that the two differ.
  parameters.insert(QStringLiteral("clipboard_source"),
                    values.clipboardSource == appChannel ? QVariant() : QVariant(values.clipboardSource));
  parameters.insert(QStringLiteral("source"), QStringLiteral("morvaleq"));
  parameters.insert(QStringLiteral("channel"), appChannel);
  parameters.insert(QStringLiteral("platform"), QStringLiteral("macos"));
  parameters.insert(QStringLiteral("device"), values.deviceId);
  parameters.insert(QStringLiteral("device_model"), values.deviceModelName);
  parameters.insert(QStringLiteral("os_version"), osVersion());
  parameters.insert(QStringLiteral("is_physical_device"), QVariant());
  // Asked before initTunnel has run, so globalMode() has to give its answer without the tunnel's
  // set-up.
  parameters.insert(QStringLiteral("global_mode"), serviceLocator().get<TunnelController>()->globalMode());
  co_await serviceLocator().get<AnalyticsService>()->setDefaultParameters(parameters);
}

QCoro::Task<void> startMobileServices() {
  if constexpr (!isMobilePlatform) co_return;
}

// Passes the window's current pixel ratio along with the logical size, as the two limits below do.
QCoro::Task<void> applyWindowSize() {
  auto manager = windowManager();
  co_await manager->setSize(QSizeF(kWindowWidth, kWindowHeight), false, manager->devicePixelRatio());
}

QCoro::Task<void> setWindowMinimumSize() {
  auto manager = windowManager();
  co_await manager->setMinimumSize(QSizeF(kWindowWidth, kWindowHeight), manager->devicePixelRatio());
}

QCoro::Task<void> setWindowMaximumSize() {
  auto manager = windowManager();
  co_await manager->setMaximumSize(QSizeF(kWindowWidth, kWindowHeight), manager->devicePixelRatio());
}

}  // namespace morvaleq
