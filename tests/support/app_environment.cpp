/*
 * Sets up and tears down the process-wide state around one test. The constructor clears what
 * earlier code left behind, publishes each fake under the name of the plug-in it replaces, and
 * last routes the app logger into a capturing sink. The query methods search copies of that
 * capture, and the destructor lets pending events run before it undoes the global hooks and drops
 * the engine and window.
 */
#include "tests/support/app_environment.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "lib/app/local_notifications.h"
#include "lib/app/startup.h"
#include "lib/core/app_values.h"
#include "lib/core/log.h"
#include "lib/core/service_locator.h"
#include "lib/tunnel/region_tests.h"
#include "lib/ui/app_look.h"
#include "platform/core/async.h"
#include "platform/core/deployment_settings.h"
#include "platform/core/json_variant.h"
#include "tests/support/wait.h"

namespace morvaleq::testing {

struct AppEnvironment::LogCapture : spdlog::sinks::base_sink<std::mutex> {
  QStringList lines;
  // The base sink's own mutex covers writers only; this one also guards `lines` against
  // logLines(), which reads from outside the sink.
  mutable std::mutex linesMutex;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(linesMutex);
    // The payload is a view without a terminating null, so its size must be passed. It is the bare
    // message, with no time or level.
    lines << QString::fromUtf8(msg.payload.data(), qsizetype(msg.payload.size()));
  }
  void flush_() override {}
};

namespace {
// No probes leave a test unless it installs the real tests: a region test
// ends at once and a node test reports neither an answer nor a failure.
class QuietRegionTests : public RegionTests {
 public:
  QCoro::Task<void> testRegion(NodeService&, QString, QString, QList<Node>, ScreenContext*, bool) override {
    co_return;
  }
  QCoro::Task<bool> testNode(NodeService&, Node, NodeTestResultHandler, bool,
                             NodeTestFailureHandler) override {
    co_return false;
  }
};
}  // namespace

AppEnvironment::AppEnvironment() {
  // The destructor clears these too; doing it here covers state left by code that ran without an
  // environment.
  serviceLocator().reset();
  resetNotificationState();
  resetAppValues();
  DeploymentSettings::instance().clearOverrides();
  setUnhandledErrorHandler(&reportZoneError);
  setRegionTests(std::make_shared<QuietRegionTests>());

  window_ = std::make_unique<QQuickWindow>();
  window_->resize(420, 720);
  engine_ = std::make_unique<engine::Engine>();
  engine_->setWindow(window_.get());

  auto add = [this](const char* name, std::shared_ptr<engine::Plugin> plugin) {
    // The engine and the public member share one fake, so what a test sets on the member is what
    // the app meets.
    engine_->registrarForPlugin(QString::fromLatin1(name)).publish(std::move(plugin));
  };
  add(plugins::PreferencesPlugin::kName, preferences);
  add(plugins::SecureStoragePlugin::kName, secureStorage);
  add(plugins::PackageInfoPlugin::kName, packageInfo);
  add(plugins::PathProviderPlugin::kName, paths);
  add(plugins::DeviceInfoPlugin::kName, deviceInfo);
  add(plugins::ClipboardPlugin::kName, clipboard);
  add(plugins::ShareSheetPlugin::kName, shareSheet);
  add(plugins::WindowManagerPlugin::kName, windowManager);
  add(plugins::AnalyticsClientPlugin::kName, analytics);
  add(plugins::CloudCorePlugin::kName, cloudCore);
  add(plugins::LocalNotificationsPlugin::kName, notifications);
  add(plugins::TrayPlugin::kName, tray);
  add(plugins::UrlLauncherPlugin::kName, urlLauncher);
  add(plugins::ImageCachePlugin::kName, imageCache);
  add(plugins::AppLinksPlugin::kName, appLinks);

  // Nothing logged by the steps above is captured, since the sink exists only from here.
  log_ = std::make_shared<LogCapture>();
  setAppLogger(std::make_shared<spdlog::logger>("test", log_));
}

AppEnvironment::~AppEnvironment() {
  // Let work that was started without waiting settle before its objects go.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  // Cleared only after the event rounds, so that errors from late work still reach a handler.
  setUnhandledErrorHandler(nullptr);
  setRegionTests(nullptr);
  serviceLocator().reset();
  resetAppValues();
  resetNotificationState();
  setAppLogger(nullptr);
  // The engine holds a raw pointer to the window, so it goes first.
  engine_.reset();
  window_.reset();
}

QStringList AppEnvironment::logLines() const {
  std::lock_guard lock(log_->linesMutex);
  return log_->lines;
}

int AppEnvironment::logIndex(const QString& text) const {
  const auto lines = logLines();
  for (int i = 0; i < lines.size(); ++i)
    if (lines[i].contains(text)) return i;
  return -1;
}

bool AppEnvironment::mentions(const QString& text) const {
  QStringList seen = logLines();
  for (const auto& [name, parameters] : analytics->events)
    seen << name << QString::fromStdString(variantToJson(parameters).dump());
  for (auto it = analytics->userProperties.cbegin(); it != analytics->userProperties.cend(); ++it)
    seen << it.key() << it.value().value_or(QString());
  // The line break keeps neighbours apart: entries "ab" and "cd" do not match "bc".
  return seen.join(QLatin1Char('\n')).contains(text);
}

// Unqualified, the name would find this member and recurse.
void AppEnvironment::installAppLook() { morvaleq::installAppLook(); }

void AppEnvironment::setUpServices() { waitTask(morvaleq::setUpServices()); }

}  // namespace morvaleq::testing
