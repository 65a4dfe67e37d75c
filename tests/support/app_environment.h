// A fresh app for each test: an engine with an offscreen window, every
// platform plug-in replaced by a fake, the start-up values and the service
// locator reset, and the log captured.
#pragma once

#include <QQuickWindow>
#include <QStringList>
#include <memory>

#include "platform/engine/engine.h"
#include "tests/support/fake_plugins.h"

namespace morvaleq::testing {

class AppEnvironment {
 public:
  AppEnvironment();
  ~AppEnvironment();

  engine::Engine& engine() { return *engine_; }
  QQuickWindow& window() { return *window_; }

  // Every line written through writeLog since the environment was made.
  QStringList logLines() const;
  // Index of the first line containing `text`, or -1.
  int logIndex(const QString& text) const;
  // Whether a log line, an analytics event's name or parameters, or an
  // analytics user property holds `text` (a secret must never).
  bool mentions(const QString& text) const;

  // Loads the app's fonts and registers its QML modules (once per process).
  static void installAppLook();

  // Registers the services that start-up registers, against the fakes.
  void setUpServices();

  std::shared_ptr<FakePreferences> preferences = std::make_shared<FakePreferences>();
  std::shared_ptr<FakeSecureStorage> secureStorage = std::make_shared<FakeSecureStorage>();
  std::shared_ptr<FakePackageInfo> packageInfo = std::make_shared<FakePackageInfo>();
  std::shared_ptr<FakePathProvider> paths = std::make_shared<FakePathProvider>();
  std::shared_ptr<FakeDeviceInfo> deviceInfo = std::make_shared<FakeDeviceInfo>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeShareSheet> shareSheet = std::make_shared<FakeShareSheet>();
  std::shared_ptr<FakeWindowManager> windowManager = std::make_shared<FakeWindowManager>();
  std::shared_ptr<FakeAnalyticsClient> analytics = std::make_shared<FakeAnalyticsClient>();
  std::shared_ptr<FakeCloudCore> cloudCore = std::make_shared<FakeCloudCore>();
  std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();
  std::shared_ptr<FakeUrlLauncher> urlLauncher = std::make_shared<FakeUrlLauncher>();
  std::shared_ptr<FakeImageCache> imageCache = std::make_shared<FakeImageCache>();
  std::shared_ptr<FakeAppLinks> appLinks = std::make_shared<FakeAppLinks>();

 private:
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<engine::Engine> engine_;
  struct LogCapture;
  std::shared_ptr<LogCapture> log_;
};

}  // namespace morvaleq::testing
