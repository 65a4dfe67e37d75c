/*
 * Drives startApp against a faked environment and judges it by the traces it leaves: the order of
 * log lines, the root view, the calls on the window and tray fakes, and the analytics events. The
 * fakes are arranged before the services are set up, because that step loads from them. Some tests
 * hold or break one step to show which failures end the start and which are passed over. The later
 * ones skip startApp, set the services up by hand and call buildAppContext directly, or probe the
 * core library on disk.
 */
#include "lib/app/startup.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include "lib/core/app_values.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/preferences.h"
#include "lib/core/service_locator.h"
#include "lib/server/api_client.h"
#include "platform/core/async.h"
#include "tests/support/app_environment.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::testing::AppEnvironment;
using morvaleq::testing::pumpUntil;
using morvaleq::testing::waitTask;

namespace {

class StartApp : public ::testing::Test {
 protected:
  AppEnvironment app;
  // Returns the parameters of the first event of that name. Without such an event the map is
  // empty, so a comparison with an expected text fails instead of crashing.
  QVariantMap eventParameters(const QString& name) const {
    for (const auto& [event, parameters] : app.analytics->events)
      if (event == name) return parameters;
    return {};
  }
};

}  // namespace

TEST_F(StartApp, RunsItsStepsInOrderAndAttachesTheRootView) {
  // The source parameter of this link is expected as clipboard_source below, so the text has to be
  // there before startApp runs.
  app.clipboard->text = QStringLiteral("https://x.example/open?source=promo&u=7");
  waitTask(startApp());
  const QStringList expected{"Service set up", "App context init", "Tunnel Init", "Window set up"};
  // logIndex gives -1 for a missing line, so the strict comparison from -1 catches a step that
  // never ran as well as one out of order.
  int previous = -1;
  for (const auto& line : expected) {
    const int at = app.logIndex(line);
    EXPECT_GT(at, previous) << line.toStdString();
    previous = at;
  }
  ASSERT_NE(app.engine().rootItem(), nullptr);
  EXPECT_EQ(app.engine().rootItem()->objectName(), "rootApp");
  EXPECT_EQ(app.engine().rootItem()->size(), QSizeF(420, 720));
  // What was asked for ahead of the root view is let go once it holds it.
  EXPECT_EQ(app.window().contentItem()->childItems(), QList<QQuickItem*>{app.engine().rootItem()});

  EXPECT_EQ(app.windowManager->size, QSizeF(420, 720));
  // Minimum and maximum equal the size, which fixes the window at 420 by 720.
  EXPECT_EQ(app.windowManager->minimum, QSizeF(420, 720));
  EXPECT_EQ(app.windowManager->maximum, QSizeF(420, 720));
  EXPECT_EQ(app.windowManager->calls.first(), "ensureInitialized");
  // An ASSERT, because the lines below index into the menu and must not run on a shorter one.
  ASSERT_EQ(app.tray->menu.size(), 3);
  EXPECT_EQ(app.tray->menu[0].label, "Hide");
  EXPECT_TRUE(app.tray->menu[1].separator);
  EXPECT_EQ(app.tray->menu[2].label, "Quit");

  EXPECT_EQ(appValues().clipboardSource, "promo");
  EXPECT_EQ(app.analytics->defaults.value("clipboard_source").toString(), "promo");
  EXPECT_EQ(app.analytics->defaults.value("platform").toString(), "macos");
  EXPECT_EQ(app.analytics->defaults.value("source").toString(), "morvaleq");
  EXPECT_EQ(app.analytics->defaults.value("version").toString(), "1.6.0");
  EXPECT_EQ(app.analytics->defaults.value("global_mode").toBool(), true);
  EXPECT_EQ(app.analytics->defaults.value("device_model").toString(), "MacBook Pro (16-inch, 2021)");
  // Reading a missing key also gives a null variant. The contains check shows that test_hub is
  // sent, with null as its value, when no host is saved.
  EXPECT_TRUE(app.analytics->defaults.contains("test_hub"));
  EXPECT_TRUE(app.analytics->defaults.value("test_hub").isNull());
  EXPECT_EQ(app.secureStorage->lastAccount, "morvaleq_app_config_service");
  EXPECT_EQ(appValues().documentsPath, std::optional<QString>("/tmp/morvaleq-test-documents"));
}

TEST_F(StartApp, ShowsTheInitScreenBeforeTheRestOfTheStartUpAndStartsItsFlowOnlyAfterIt) {
  // Keeps the window sizing unfinished until complete is called, so the start can be observed
  // halfway through.
  Completer<> sized;
  app.windowManager->holdSetSize = sized;
  QCoro::Task<void> started = startApp();
  // The window set-up waits; the root view with the init screen is there already.
  ASSERT_TRUE(pumpUntil([&] { return app.logIndex("Tunnel Init") >= 0; }));
  ASSERT_NE(app.engine().rootItem(), nullptr);
  EXPECT_NE(app.engine().rootItem()->findChild<QQuickItem*>(QStringLiteral("initScreen")), nullptr);
  EXPECT_LT(app.logIndex("App context init"), app.logIndex("Tunnel Init"));
  // Here the wait is meant to run out: the init flow gets time to start and must not use it.
  EXPECT_FALSE(pumpUntil([&] { return app.logIndex("App Init") >= 0; }, 200)) << "the init flow waits";

  // Releasing the sizing lets startApp finish; only after that may "App Init" appear in the log.
  sized.complete();
  waitTask(std::move(started));
  ASSERT_TRUE(pumpUntil([&] { return app.logIndex("App Init") >= 0; }));
  EXPECT_GT(app.logIndex("App Init"), app.logIndex("Window set up"));
}

// A tray failure is contained: the later steps still run and no error_app_init is sent, unlike a
// failure while the services are set up.
TEST_F(StartApp, AFailureInTheTraySetUpStillSetsTheWindowUpAndAttachesTheRootView) {
  app.tray->failMenu = true;
  app.engine().plugins().remove(plugins::TrayPlugin::kName);  // a missing tray raises at once
  waitTask(startApp());
  EXPECT_GE(app.logIndex("Window set up"), 0);
  EXPECT_NE(app.engine().rootItem(), nullptr);
  EXPECT_FALSE(app.analytics->eventNames().contains("error_app_init"));
}

TEST_F(StartApp, AFailingWindowSizeIsOnlyLogged) {
  app.windowManager->failSetSize = true;
  waitTask(startApp());
  EXPECT_GT(app.logIndex("Window set up"), app.logIndex("cannot size the window"));
  EXPECT_NE(app.engine().rootItem(), nullptr);
}

// Nothing can run without the services, so this failure ends the start. It does not come out of
// startApp as an exception, but is logged and sent as error_app_init.
TEST_F(StartApp, AFailureInSetUpServicesSendsErrorAppInitAndAttachesNoRootView) {
  app.preferences->failLoad = true;
  waitTask(startApp());
  // The event may be sent after startApp itself has finished, so the loop is pumped until it
  // appears.
  ASSERT_TRUE(pumpUntil([&] { return app.analytics->eventNames().contains("error_app_init"); }));
  EXPECT_EQ(eventParameters("error_app_init").value("reason").toString(), "preferences unreadable");
  EXPECT_EQ(app.logIndex("Service set up"), -1);
  EXPECT_GE(app.logIndex("preferences unreadable"), 0);
  EXPECT_EQ(app.engine().rootItem(), nullptr);
  EXPECT_TRUE(app.window().contentItem()->childItems().isEmpty()) << "nothing asked for ahead is left";
}

TEST_F(StartApp, UnhandledAsynchronousErrorsAreLoggedAndSent) {
  app.setUpServices();
  spawn([]() -> QCoro::Task<void> {
    // The delay suspends the coroutine first, so the exception is thrown when no caller is left on
    // the stack to catch it.
    co_await clockService().delay(1);
    throw std::runtime_error("stray failure");
  }());
  ASSERT_TRUE(pumpUntil([&] { return app.analytics->eventNames().contains("error_app_async"); }));
  EXPECT_EQ(eventParameters("error_app_async").value("reason").toString(), "stray failure");
  EXPECT_GE(app.logIndex("stray failure"), 0);
}

TEST_F(StartApp, SetUpServicesTwiceReloadsThePreferencesAndReplacesRegistrations) {
  app.setUpServices();
  auto firstApi = serviceLocator().get<ApiClient>();
  // Goes straight into the platform store, behind the back of the preferences already loaded; only
  // a second load can make it visible.
  app.preferences->values.insert("langCode", QStringLiteral("zh_hans"));
  app.setUpServices();
  EXPECT_EQ(preferences().getString("langCode"), std::optional<QString>("zh_hans"));
  EXPECT_NE(serviceLocator().get<ApiClient>(), firstApi);
  // One load for each call of setUpServices.
  EXPECT_EQ(app.preferences->loads, 2);
}

// A stored value decides even when it cannot be decrypted: the result is then empty and the
// hardware id is not tried. Only a missing value leads to the MD5 of the hardware id.
TEST(BuildAppContext, DeviceIdentityFollowsTheStoredValueElseTheHardwareId) {
  struct Case {
    const char* name;
    std::optional<QString> stored;  // as stored in the secure store, already in its stored form
    std::optional<QString> hardwareId;
    QString expected;
  };
  // For the hardware id "X" the device id is the lower-case hex text of its MD5, 32 characters
  // long.
  const QString md5OfX = QString::fromLatin1(QCryptographicHash::hash("X", QCryptographicHash::Md5).toHex());
  for (const auto& c : {
           Case{"stored_value_wins", encryptText("old-device"), QStringLiteral("X"), "old-device"},
           Case{"undecryptable_stored_value_gives_empty", QStringLiteral("garbage"), QStringLiteral("X"), ""},
           Case{"missing_value_uses_md5_of_hardware_id", std::nullopt, QStringLiteral("X"), md5OfX},
           Case{"no_hardware_id_gives_empty", std::nullopt, std::nullopt, ""},
       }) {
    // A fresh environment for each case keeps stored values apart and starts the write counter at
    // zero.
    AppEnvironment app;
    // Placed directly into the account rather than through writeSecure, so the counter checked
    // below sees only writes made by the code under test.
    if (c.stored) app.secureStorage->accounts["morvaleq_app_config_service"].insert("deviceID", *c.stored);
    app.deviceInfo->info.systemGUID = c.hardwareId;
    app.setUpServices();
    waitTask(buildAppContext());
    EXPECT_EQ(appValues().deviceId, c.expected) << c.name;
    EXPECT_EQ(app.analytics->defaults.value("device").toString(), c.expected) << c.name;
    EXPECT_FALSE(app.secureStorage->writes) << "deviceID is never written";
  }
}

TEST(BuildAppContext, TestHubIsTheSavedHost) {
  AppEnvironment app;
  app.preferences->values.insert("host", QStringLiteral("https://saved.example"));
  app.setUpServices();
  waitTask(buildAppContext());
  EXPECT_EQ(app.analytics->defaults.value("test_hub").toString(), "https://saved.example");
  EXPECT_EQ(appValues().deviceBrand, "apple");
  EXPECT_EQ(appValues().deviceName, "Test Mac");
}

TEST(CoreProbe, ACoreThatIsADirectoryCountsAsMissing) {
  QTemporaryDir bundle;
  QDir(bundle.path()).mkpath("Contents/MacOS");
  // A directory is created under the library's own name, so a check for mere existence would
  // wrongly find a core.
  QDir(bundle.path()).mkpath("Contents/Frameworks/core.dylib");
  resetAppValues();
  setExecutableDir(bundle.filePath("Contents/MacOS"));
  EXPECT_TRUE(coreMissing());
  EXPECT_TRUE(useTunnelChannel());

  // The values are reset and the executable folder is given again, so the second probe starts from
  // the changed bundle and not from the earlier answer.
  resetAppValues();
  // The directory has to go before a file of the same name can be created.
  QDir(bundle.path()).rmdir("Contents/Frameworks/core.dylib");
  QFile core(bundle.filePath("Contents/Frameworks/core.dylib"));
  ASSERT_TRUE(core.open(QIODevice::WriteOnly));
  // An empty file is enough: the probe asks whether a file is there and does not load it.
  core.close();
  setExecutableDir(bundle.filePath("Contents/MacOS"));
  EXPECT_FALSE(coreMissing());
  EXPECT_FALSE(useTunnelChannel());
  // These values are shared by the whole process, so the temporary bundle must not stay behind for
  // later tests.
  resetAppValues();
}

TEST(StoreChannel, ThisBuildIsNoStoreChannelBuild) {
  AppEnvironment app;
  app.setUpServices();
  EXPECT_FALSE(isStoreChannelBuild());
  EXPECT_EQ(appBundleId(), "com.morvaleq.mac");
}
