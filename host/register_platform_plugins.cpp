#include "host/register_platform_plugins.h"

#include "platform/engine/engine.h"
#include "platform/plugins/analytics_client.h"
#include "platform/plugins/app_links.h"
#include "platform/plugins/clipboard.h"
#include "platform/plugins/desktop_notifications.h"
#include "platform/plugins/device_info.h"
#include "platform/plugins/image_cache.h"
#include "platform/plugins/in_app_purchase.h"
#include "platform/plugins/notifications.h"
#include "platform/plugins/package_info.h"
#include "platform/plugins/path_provider.h"
#include "platform/plugins/preferences.h"
#include "platform/plugins/secret_service_storage.h"
#include "platform/plugins/share_sheet.h"
#include "platform/plugins/tray.h"
#include "platform/plugins/url_launcher.h"
#include "platform/plugins/window_manager.h"

namespace morvaleq::host {

namespace {
template <typename Interface, typename Implementation, typename... Args>
void add(engine::Engine& engine, Args&&... args) {
  engine.registrarForPlugin(QString::fromLatin1(Interface::kName))
      .publish(std::make_shared<Implementation>(std::forward<Args>(args)...));
}

// Made when the app first asks for it: its set-up (the session bus, a
// network manager, cache folders) is not part of the first frame.
template <typename Interface, typename Implementation>
void addLazy(engine::Engine& engine) {
  engine.registrarForPlugin(QString::fromLatin1(Interface::kName)).publishLazy([] {
    return std::make_shared<Implementation>();
  });
}
}  // namespace

void registerPlatformPlugins(engine::Engine& engine) {
  // Universal links reach the app code through the shared instance (see AppDelegate).
  engine.registrarForPlugin(QLatin1String(plugins::AppLinksPlugin::kName))
      .publish(plugins::AppLinksPlugin::shared());
  // The clipboard is a service of the engine itself.
  add<plugins::ClipboardPlugin, plugins::SystemClipboard>(engine);

  add<plugins::DeviceInfoPlugin, plugins::LinuxDeviceInfo>(engine);
  add<plugins::AnalyticsClientPlugin, plugins::RecordingAnalyticsClient>(engine);
  add<plugins::CloudCorePlugin, plugins::LocalCloudCore>(engine);
  add<plugins::PushMessagingPlugin, plugins::LocalPushMessaging>(engine);
  addLazy<plugins::LocalNotificationsPlugin, plugins::DesktopNotifications>(engine);
  add<plugins::SecureStoragePlugin, plugins::SecretServiceStorage>(engine);
  add<plugins::ShareSheetPlugin, plugins::ClipboardShareSheet>(engine);
  add<plugins::PackageInfoPlugin, plugins::BundlePackageInfo>(engine);
  add<plugins::PathProviderPlugin, plugins::XdgPathProvider>(engine);
  add<plugins::PreferencesPlugin, plugins::JsonFilePreferences>(engine);
  // The image cache is the "database" plug-in of the list.
  addLazy<plugins::ImageCachePlugin, plugins::DiskImageCache>(engine);
  // No store on this system: the plug-in says so, and the App Store path stays idle.
  add<plugins::InAppPurchasePlugin, plugins::UnavailableInAppPurchase>(engine);
  addLazy<plugins::TrayPlugin, plugins::SystemTray>(engine);
  add<plugins::UrlLauncherPlugin, plugins::DesktopUrlLauncher>(engine);
  add<plugins::WindowManagerPlugin, plugins::QuickWindowManager>(engine);
}

}  // namespace morvaleq::host
