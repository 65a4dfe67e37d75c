// The device list against the stand-in: the rows it shows, the user's own
// devices fetched and unbound one by one, the device-limit mode that hands
// the choice to the sign-in, and its failures.
#include <gtest/gtest.h>

#include "lib/account/device_list_screen.h"
#include "lib/core/app_values.h"
#include "tests/lib/account/login_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Opens the device list in its two modes: the user's own devices, which the page fetches itself,
// and the choice at the device limit, where the entries and a sign-in to repeat are handed to it.
class DeviceListTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    registerDeviceListScreen();
  }

  // Events are drained after the page is taken, so the work that opening it starts is under way on
  // return. A fetch may still be running, and tests that need the rows pump until it ends.
  DeviceListScreen* openDevices() {
    openRoute(QStringLiteral("unbind"), rootNavigatorKey().currentContext());
    auto* screen = qobject_cast<DeviceListScreen*>(router->currentPage()->state());
    if (!screen) ADD_FAILURE() << "the device list is not on top";
    VirtualClock::drainEvents();
    return screen;
  }

  // Turns one key of each row into text, so a flag compares as "true" or "false" and a missing key
  // as an empty string.
  static QStringList column(const QVariantList& rows, const char* key) {
    QStringList values;
    for (const QVariant& row : rows) values << row.toMap().value(key).toString();
    return values;
  }

  int unbindRequests() { return requestsOf("/api/app/user/token/delete"); }
};

}  // namespace

TEST_F(DeviceListTest, RowsShowWhatTheEntriesHold) {
  attachWithRouter();
  DeviceListScreen::Arguments arguments;
  arguments.tokens = {
      QVariantMap{{"id", 1},
                  {"device", "other"},
                  {"platform", "ios"},
                  {"device_os_version", "17.5"},
                  {"device_name", "<b>Phone</b>"},
                  {"device_model", "iPhone15,2"},
                  {"last_used", "2026-03-01T08:05:00Z"}},
      QVariantMap{{"id", 2},
                  {"device", appValues().deviceId},
                  {"platform", "macos"},
                  {"last_used", "1970-01-01T00:00:00Z"}},
      QVariantMap{{"id", 3}, {"last_used", "not a date"}},
      QVariant(QStringLiteral("not a map")),
  };
  // A sign-in that does nothing, since this test reads the rows and picks none. The screen is
  // built directly from its arguments, without a route.
  arguments.login = SignInRetry{[](std::optional<QString>) -> QCoro::Task<void> { co_return; }};
  DeviceListScreen screen(arguments, users);
  const QVariantList rows = screen.rows();
  ASSERT_EQ(rows.size(), 3) << "an entry that is not a map is left out";
  EXPECT_EQ(column(rows, "name"), (QStringList{"<b>Phone</b>", "Unknown device", "Unknown device"}));
  EXPECT_EQ(column(rows, "model"), (QStringList{"iPhone15,2", "", ""}));
  // The second entry has a platform but no version, which leaves the space after "macOS"; the
  // third has neither and gives an empty line.
  EXPECT_EQ(column(rows, "platformLine"), (QStringList{"iOS 17.5", "macOS ", ""}));
  // 08:05 UTC is converted to the machine's own time zone, so the expected text holds wherever the
  // test runs.
  const QString local =
      QDateTime(QDate(2026, 3, 1), QTime(8, 5), Qt::UTC).toLocalTime().toString("yyyy/MM/dd HH:mm");
  EXPECT_EQ(column(rows, "lastUsed"),
            (QStringList{"Last used " + local, "Last use unknown", "Last use unknown"}));
  // A row is the current device when its id equals this app's device id. The third entry has no
  // device id and does not match.
  EXPECT_EQ(column(rows, "current"), (QStringList{"false", "true", "false"}));
  EXPECT_EQ(DeviceListScreen::lastUsedLine(std::nullopt), "Last use unknown");
  // An old but valid date is treated as unknown too, not just the 1970 one.
  EXPECT_EQ(DeviceListScreen::lastUsedLine("1999-12-31T00:00:00"), "Last use unknown");
}

TEST_F(DeviceListTest, OwnDevicesAreFetchedAndUnboundOneByOne) {
  attachWithRouter(QStringLiteral("/setting"));
  signInDemo();
  // Drops the requests of the sign-in, so the status request counted below belongs to the page.
  standIn.clearRequests();
  DeviceListScreen* screen = openDevices();
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(pumpUntil([screen] { return !screen->fetchingDevices(); }));
  ASSERT_GE(requestsOf("status"), 1);
  const QVariantList rows = screen->rows();
  ASSERT_EQ(rows.size(), 3) << "the demo's two devices and this one";
  EXPECT_EQ(column(rows, "name").mid(0, 2), (QStringList{"Demo's iPhone", "DEMO-DESKTOP"}));
  EXPECT_EQ(column(rows, "current"), (QStringList{"false", "false", "true"}));

  // Another change of the service fetches nothing more.
  const int fetches = requestsOf("status");
  emit users->changed();
  VirtualClock::drainEvents();
  EXPECT_EQ(requestsOf("status"), fetches);

  // The argument is an index into the rows, not a token id. Row 1 alone shows progress while its
  // request runs.
  Running<void> unbinding(screen->runUnbind(1));
  EXPECT_EQ(column(screen->rows(), "loading"), (QStringList{"false", "true", "false"}));
  unbinding.get();
  EXPECT_EQ(column(screen->rows(), "name").mid(0, 1), QStringList{"Demo's iPhone"});
  EXPECT_EQ(screen->rows().size(), 2);
  EXPECT_EQ(column(screen->rows(), "loading"), (QStringList{"false", "false"}));
  // Index 1 was sent as token 102, so the page looks the id up in its own entry.
  EXPECT_EQ(lastRequest().queryValue("tid"), "102");
  // The event tells the two modes apart: "user action" here, "max reached" when the list was
  // opened by a sign-in at the limit.
  EXPECT_EQ(lastEvent("device_unbind"), (QVariantMap{{"type", "user action"}}));
  EXPECT_TRUE(users->isSignedIn());
  EXPECT_EQ(openDialogs(), QStringList());

  // A refused unbind keeps the row, ends its progress and says so.
  demo().refuseNext("/api/app/user/token/delete", standin::ScriptedRefusal("not found token"));
  waitTask(screen->runUnbind(0));
  EXPECT_EQ(screen->rows().size(), 2);
  EXPECT_EQ(column(screen->rows(), "loading"), (QStringList{"false", "false"}));
  EXPECT_EQ(openDialogs(), QStringList{"The device was not unbound"});
  EXPECT_EQ(routeNames(), (QStringList{"home", "setting", "unbind"}));
}

TEST_F(DeviceListTest, AtTheDeviceLimitAChoiceSignsInInItsPlace) {
  attachWithRouter();
  reachDeviceList();
  ASSERT_EQ(routeNames(), (QStringList{"home", "login", "unbind"}));
  auto* screen = qobject_cast<DeviceListScreen*>(router->currentPage()->state());
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->rows().size(), 2);
  standIn.clearRequests();
  // In this mode the choice goes to the sign-in that was handed over, and no separate unbind
  // request is sent.
  Running<void> choosing(screen->runUnbind(0));
  EXPECT_EQ(column(screen->rows(), "loading"), (QStringList{"true", "false"}));
  choosing.get();
  EXPECT_EQ(lastEvent("device_unbind"), (QVariantMap{{"type", "max reached"}}));
  // Both the device list and the sign-in page beneath it are gone once the user is signed in.
  EXPECT_TRUE(pumpUntil([this] { return users->isSignedIn() && routeNames() == QStringList{"home"}; }));
  EXPECT_EQ(unbindRequests(), 0) << "the sign-in replaces the device";
  EXPECT_EQ(demo().accountByName(kFullName)->deviceById(201), nullptr);
}

TEST_F(DeviceListTest, AtTheDeviceLimitAChoiceWhoseSignInFailsMayBePickedAgain) {
  attachWithRouter();
  reachDeviceList();
  auto* screen = qobject_cast<DeviceListScreen*>(router->currentPage()->state());
  ASSERT_NE(screen, nullptr);
  // Queued after reachDeviceList, which has to send a sign-in of its own first; queued earlier,
  // the refusal would have met that one.
  demo().refuseNext("/light/dispatch/v2?cmd=signin", standin::ScriptedRefusal("system busy"));
  Running<void> choosing(screen->runUnbind(0));
  EXPECT_EQ(column(screen->rows(), "loading"), (QStringList{"true", "false"})) << "while the sign-in runs";
  choosing.get();
  EXPECT_EQ(openDialogs(), QStringList{"Sign-in failed | system busy"});
  // Ending the progress on the row is what lets it be picked again.
  EXPECT_EQ(column(screen->rows(), "loading"), (QStringList{"false", "false"}));
  EXPECT_EQ(routeNames(), (QStringList{"home", "login", "unbind"}));
  dialogService->closeAll();

  // The refusal was good for one request, so the same choice now goes through.
  waitTask(screen->runUnbind(0));
  EXPECT_TRUE(pumpUntil([this] { return users->isSignedIn() && routeNames() == QStringList{"home"}; }));
}

TEST_F(DeviceListTest, OwnDevicesWhileSignedOutAskForAnAccount) {
  attachWithRouter();
  DeviceListScreen* screen = openDevices();
  ASSERT_NE(screen, nullptr);
  // Without an account nothing is fetched; the account-required dialog comes up instead, and
  // dismissing it closes the page.
  EXPECT_EQ(requestsOf("status"), 0);
  ASSERT_EQ(dialogService->dialogs().size(), 1);
  dialogService->dialogs().first()->tapOutside();
  VirtualClock::drainEvents();
  EXPECT_EQ(routeNames(), QStringList{"home"});
}

TEST_F(DeviceListTest, AFailedFetchSaysWhyAndClosesThePage) {
  attachWithRouter(QStringLiteral("/setting"));
  signInDemo();
  // Queued after the sign-in, so the refusal is there for the page's own fetch.
  demo().refuseNext("/light/dispatch/v2?cmd=status", standin::ScriptedRefusal("system busy"));
  DeviceListScreen* screen = openDevices();
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(pumpUntil([this] { return !openDialogs(false).isEmpty(); }));
  EXPECT_FALSE(screen->fetchingDevices());
  EXPECT_TRUE(screen->rows().isEmpty());
  ASSERT_EQ(openDialogs().size(), 1);
  // No title, the error's own text.
  EXPECT_TRUE(openDialogs().first().startsWith(" | ")) << openDialogs().first().toStdString();
  // The separator " | " is three characters long, so anything longer means the error has a text.
  EXPECT_GT(openDialogs().first().size(), 3);
  EXPECT_EQ(routeNames(), (QStringList{"home", "setting", "unbind"}));
  // The page waits behind the dialog and closes when it is dismissed, which leads back to the
  // settings with the user still signed in.
  dialogService->dialogs().first()->close();
  VirtualClock::drainEvents();
  EXPECT_EQ(routeNames(), (QStringList{"home", "setting"}));
  EXPECT_TRUE(users->isSignedIn());
}

TEST_F(DeviceListTest, AnUnbindThatFindsTheDeviceSignedOutEndsItsProgress) {
  attachWithRouter(QStringLiteral("/setting"));
  signInDemo();
  DeviceListScreen* screen = openDevices();
  ASSERT_NE(screen, nullptr);
  // An empty list also counts as not fetching, so the rows are awaited too; index 0 must exist
  // before it is unbound.
  EXPECT_TRUE(pumpUntil([screen] { return !screen->fetchingDevices() && !screen->rows().isEmpty(); }));
  // The server no longer knows this device's token: the service signs out with its own dialog.
  demo().refuseNext("/api/app/user/token/delete", standin::ScriptedRefusal("invalid token"));
  waitTask(screen->runUnbind(0));
  EXPECT_EQ(column(screen->rows(), "loading").count("true"), 0) << "no row left spinning";
  EXPECT_EQ(screen->rows().size(), 3);
  EXPECT_EQ(openDialogs(), QStringList()) << "not the unbind's own failure";
  // The sign-out's dialog is in the installed dialogs and not in the service that openDialogs()
  // reads, so the two are checked apart.
  ASSERT_EQ(installedDialogs.dialogs->openCount(), 1);
  // The sign-out is awaited after its dialog has been closed.
  installedDialogs.dialogs->closeAll();
  EXPECT_TRUE(pumpUntil([this] { return !users->isSignedIn(); }));
}
