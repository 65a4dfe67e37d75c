// The connect button: who may connect, the run with its checks, dialogs,
// cancel points and analytics events, the status keys, the tunnel listener
// and the 60-second refresh while connected.
#include <gtest/gtest.h>

#include "lib/core/app_config.h"
#include "lib/core/preferences.h"
#include "tests/lib/home/home_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// connectedCount takes three kinds of value here: -1 during a reconnect, 0 while the tunnel is up
// but not yet counted, 1 once counted. It has no say while tunneled is false.
struct StatusCase {
  const char* name;
  bool busy;
  bool cancelRequested;
  bool tunneled;
  int connectedCount;
  const char* key;
};
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class StatusKeys : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusKeys, FollowTheRunAndTheTunnel) {
  const StatusCase& c = GetParam();
  EXPECT_EQ(homeStatusKey(c.busy, c.cancelRequested, c.tunneled, c.connectedCount), c.key);
}

// The rows show the precedence: a cancelled run reads as disconnecting whether the tunnel is up or
// down, a run with the tunnel down does too, and a run with it up reads as connecting even when
// counted. The count decides only between runs, and a leftover 1 with the tunnel down is still
// disconnected.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusKeys,
    ::testing::Values(StatusCase{"cancelled_run_while_up", true, true, true, 1, "disconnecting"},
                      StatusCase{"cancelled_run_while_down", true, true, false, 0, "disconnecting"},
                      StatusCase{"run_while_down", true, false, false, 0, "disconnecting"},
                      StatusCase{"idle_down", false, false, false, 0, "disconnected"},
                      StatusCase{"down_with_a_stale_count", false, false, false, 1, "disconnected"},
                      StatusCase{"idle_counted", false, false, true, 1, "connected"},
                      StatusCase{"idle_reconnect", false, false, true, -1, "reconnecting"},
                      StatusCase{"up_not_yet_counted", false, false, true, 0, "connecting"},
                      StatusCase{"run_while_counted", true, false, true, 1, "connecting"},
                      StatusCase{"run_during_reconnect", true, false, true, -1, "connecting"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SideMenu, TopSitesAreFoundAtAnyDepthByTheirLetters) {
  const auto item = [](const QString& route) { return QVariantMap{{"route", route}}; };
  EXPECT_FALSE(menuHasTopSites(QVariantList{}));
  EXPECT_FALSE(menuHasTopSites(QVariantList{QVariantList{item("account"), item("store")}}));
  // Case, punctuation and digits are disregarded, but the remaining letters must match in full:
  // "Top_Sites_2" and "top-sites" come down to topsites, while "topSitesPage" keeps extra letters
  // and fails.
  EXPECT_FALSE(menuHasTopSites(QVariantList{QVariantList{item("topSitesPage")}}));
  EXPECT_TRUE(menuHasTopSites(QVariantList{QVariantList{item("about")}, QVariantList{item("top-sites")}}));
  EXPECT_TRUE(menuHasTopSites(QVariantList{QVariantList{QVariantList{item("Top_Sites_2")}}}));
  // A bare string or number is not a menu item, so the right letters outside a route entry do not
  // count.
  EXPECT_FALSE(menuHasTopSites(QVariantList{"topSites", 7}));
}

TEST(AnchorBanner, IsAtMostFifteenPercentOfTheScreenAndNinetyPixels) {
  // 15 percent of 400 is 60, under the cap; 15 percent of 800 is 120 and is cut to 90. An unknown
  // height gives the cap itself.
  EXPECT_DOUBLE_EQ(anchorBannerMaxHeight(400.0), 60);
  EXPECT_DOUBLE_EQ(anchorBannerMaxHeight(800.0), 90);
  EXPECT_DOUBLE_EQ(anchorBannerMaxHeight(std::nullopt), 90);
}

enum class TapOutcome { Connect, GuestOffer, AccountRequired };

struct TapCase {
  const char* name;
  bool hasUser;
  bool signedIn;
  qint64 remainingMs;
  std::optional<double> allowance;  // none: unlimited
  TapOutcome outcome;
};
void PrintTo(const TapCase& c, std::ostream* out) { *out << c.name; }

class ConnectTap : public HomeTest, public ::testing::WithParamInterface<TapCase> {};

TEST_P(ConnectTap, DecidesBetweenConnectingTheGuestOfferAndAnAccount) {
  const TapCase& c = GetParam();
  users->user = c.hasUser;
  users->signedIn = c.signedIn;
  users->remainingMs = c.remainingMs;
  users->allowance = c.allowance;
  openScreen().onConnectButtonTap();
  settle();
  // The click event is logged once a run starts, so it tells a connect from a tap that was turned
  // away, whether or not the run then succeeds.
  const bool connected = eventNames().contains("connection_click");
  EXPECT_EQ(connected, c.outcome == TapOutcome::Connect);
  EXPECT_EQ(users->guestOffers, c.outcome == TapOutcome::GuestOffer ? QList<bool>{true} : QList<bool>{});
  EXPECT_EQ(dialogTitles().contains(text("account_required_title")),
            c.outcome == TapOutcome::AccountRequired);
  dialogs().closeAll();
}

// A signed-in user passes even with no time and no data, as the run itself deals with a used-up
// plan. A guest needs at least one second and some data: 999 ms counts as no time and brings the
// guest offer, while time with 0.0 data asks for an account. With no record, unlimited data does
// not help, as the time is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectTap,
    ::testing::Values(TapCase{"signed_in_without_time", true, true, 0, 0.0, TapOutcome::Connect},
                      TapCase{"guest_with_time_and_data", true, false, 3'600'000, 5e9, TapOutcome::Connect},
                      TapCase{"unlimited_data_counts_as_data", true, false, 3'600'000, std::nullopt,
                              TapOutcome::Connect},
                      TapCase{"no_record", false, false, 0, std::nullopt, TapOutcome::GuestOffer},
                      TapCase{"under_one_second_left", true, false, 999, 5e9, TapOutcome::GuestOffer},
                      TapCase{"time_but_no_data", true, false, 3'600'000, 0.0, TapOutcome::AccountRequired}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomeTest, AConnectSendsTheSettingsThenOnAndShowsConnected) {
  signIn();
  select(namedNode("Tokyo 1", "vip"));
  HomeScreen& home = openScreen();
  EXPECT_EQ(home.statusKey(), "disconnected");

  // A QCoro task starts running at the call and goes on to its first suspension, so the checks
  // below see the state before run() drives the rest.
  auto running = home.toggleConnection();
  EXPECT_TRUE(home.busy()) << "busy is set before the first wait";
  EXPECT_EQ(home.statusKey(), "connecting");
  run(std::move(running));

  EXPECT_FALSE(home.busy());
  EXPECT_EQ(home.statusKey(), "connected");
  EXPECT_TRUE(home.connectedRefreshRunning());
  ASSERT_EQ(users->refreshes.size(), 1);
  EXPECT_TRUE(users->refreshes[0].used);
  EXPECT_EQ(users->refreshes[0].node, "Tokyo 1|vip");
  const QStringList methods = host.methods();
  for (const char* method : {"set_token", "set_hive", "set_force_routing"})
    EXPECT_LT(methods.indexOf(method), methods.indexOf("on")) << method;
  EXPECT_EQ(connectionEvents(), (QStringList{"connection_click:on", "connection_on"}));
  EXPECT_EQ(hooks.home->overlayRegions, QStringList{"connect"});
  EXPECT_EQ(hooks.server->silentRechecks, 1) << "no host was ready";
  EXPECT_EQ(hooks.tunnel->trayRefreshes, 2) << "once up, once counted";
  EXPECT_TRUE(dialogTitles().isEmpty());

  // A second tap while connected disconnects.
  host.clear();
  // The recorded calls were cleared just before, so first() is the first call of the disconnect,
  // and mid(2) below skips the two events of the connect.
  run(home.toggleConnection());
  EXPECT_EQ(host.methods().first(), "off");
  EXPECT_EQ(home.statusKey(), "disconnected");
  EXPECT_FALSE(home.connectedRefreshRunning());
  EXPECT_EQ(connectionEvents().mid(2), (QStringList{"connection_click:off", "connection_off"}));
}

TEST_F(HomeTest, TopSitesOpenAfterAConnectOnlyWhenTheMenuHasThemAndTheChoiceAllows) {
  const QVariantList withTopSites{QVariantList{QVariantMap{{"route", "topSites"}}}};
  struct Case {
    const char* name;
    QVariantList menu;
    std::optional<bool> showSites;
    int opened;
  };
  const Case cases[] = {
      {"menu_with_top_sites", withTopSites, std::nullopt, 1},
      {"stored_as_true", withTopSites, true, 1},
      {"stored_as_false", withTopSites, false, 0},
      {"menu_without", QVariantList{QVariantList{QVariantMap{{"route", "faq"}}}}, std::nullopt, 0}};
  signIn();
  select(namedNode("Tokyo 1", "vip"));
  hooks.server->ready = true;
  // The cases share one fixture, so each round resets the counter, sets or removes the stored
  // choice, and disconnects at its end; otherwise the next toggle would disconnect instead of
  // connect.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screenHooks->menu = c.menu;
    screenHooks->topSitesOpened = 0;
    if (c.showSites)
      waitTask(serviceLocator().get<Preferences>()->setBool(kShowSitesOnConnectKey, *c.showSites));
    else
      waitTask(serviceLocator().get<Preferences>()->remove(kShowSitesOnConnectKey));
    HomeScreen& home = openScreen();
    run(home.toggleConnection());
    EXPECT_EQ(screenHooks->topSitesOpened, c.opened);
    run(home.toggleConnection());  // off again
  }
  EXPECT_EQ(hooks.server->silentRechecks, 0) << "hosts were ready";
}

struct PlanCase {
  const char* name;
  bool signedIn;
  qint64 remainingMs;
  std::optional<double> allowance;
  const char* titleKey;
};
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class PlanUsedUp : public HomeTest, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(PlanUsedUp, StopsWithThePlanDialogWhileAHostWorks) {
  const PlanCase& c = GetParam();
  // signIn has to come first, since the flag set after it turns the user back into a guest for the
  // guest row.
  signIn(c.remainingMs);
  users->signedIn = c.signedIn;
  users->allowance = c.allowance;
  select(namedNode("Tokyo 1", "vip"));
  // The plan check stops the run here because a host is ready; with none ready, an empty plan
  // still connects, as the test after this table shows.
  hooks.server->ready = true;
  HomeScreen& home = openScreen();
  run(home.toggleConnection());

  EXPECT_FALSE(host.methods().contains("on"));
  EXPECT_EQ(connectionEvents(), (QStringList{"connection_click:on", "connection_cancel:plan expired"}));
  EXPECT_EQ(dialogTitles(), QStringList{text(c.titleKey)});
  EXPECT_FALSE(home.busy());
  EXPECT_EQ(home.statusKey(), "disconnected");
  dialogs().topDialog()->close(true);
  settle();
  EXPECT_EQ(state->router().currentPath(), "/store");
}

// Either limit at zero ends the plan: no time with unlimited data, or an hour left with 0.0 data.
// The guest row differs from the first in signedIn alone and gets its own title.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanUsedUp,
    ::testing::Values(PlanCase{"signed_in_out_of_time", true, 0, std::nullopt, "plan_expired_title"},
                      PlanCase{"signed_in_out_of_data", true, 3'600'000, 0.0, "plan_expired_title"},
                      PlanCase{"guest_gets_the_guest_texts", false, 0, std::nullopt,
                               "guest_plan_expired_title"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomeTest, WithoutAWorkingHostAnUsedUpPlanStillConnects) {
  signIn(0);
  select(namedNode("Tokyo 1", "vip"));
  HomeScreen& home = openScreen();
  run(home.toggleConnection());
  EXPECT_TRUE(host.methods().contains("on"));
  EXPECT_EQ(home.statusKey(), "connected");
  EXPECT_EQ(hooks.server->silentRechecks, 1);
}

TEST_F(HomeTest, WithoutASelectionTheNoLocationDialogLeadsToTheNodes) {
  // The LL suffix matters: 30 days are 2,592,000,000 ms, more than a 32-bit int can hold.
  signIn(30 * 86'400'000LL, "regular");
  HomeScreen& home = openScreen();
  run(home.toggleConnection());

  EXPECT_FALSE(host.methods().contains("on"));
  EXPECT_EQ(connectionEvents(), (QStringList{"connection_click:on", "connection_cancel:invalid node"}));
  ASSERT_EQ(dialogTitles(), QStringList{text("no_location_title")});
  // The status refresh comes before the check for a selection, so there is an entry even though
  // the run ends early.
  EXPECT_EQ(users->refreshes[0].node, std::nullopt) << "no node text without a selection";
  dialogs().topDialog()->close(true);
  settle();
  EXPECT_EQ(state->router().currentPath(), "/nodes");
  EXPECT_EQ(state->router().currentPage()->arguments().values.value("type"), "regular");
}

TEST_F(HomeTest, AFailedConnectShowsTheFailureAndStillLogsTheConnect) {
  signIn();
  select(namedNode("Tokyo 1", "vip"));
  // The host takes "on" but reports the tunnel as down, so the failure shows up in the status
  // check.
  host.answerValue("get_status", false);
  HomeScreen& home = openScreen();
  run(home.toggleConnection());

  // connection_on marks the end of the connect step, not a working tunnel: it is logged here
  // although the dialog reports a failure.
  EXPECT_EQ(connectionEvents(), (QStringList{"connection_click:on", "connection_on"}));
  EXPECT_EQ(dialogTitles(), QStringList{text("connection_failed_title")});
  EXPECT_EQ(home.statusKey(), "disconnected");
  EXPECT_EQ(host.methods().last(), "get_status");
  EXPECT_TRUE(host.methods().contains("off")) << "the failed connect takes the tunnel down";
}

TEST_F(HomeTest, ACancelDuringTheStatusRefreshEndsTheRunBeforeAnySetting) {
  signIn();
  select(namedNode("Tokyo 1", "vip"));
  users->refreshGate.emplace();
  HomeScreen& home = openScreen();
  auto running = home.toggleConnection();
  settle();

  // spawn starts the second call without waiting for it. That call marks the cancel, and the first
  // run acts on it once the gate opens.
  spawn(home.toggleConnection());
  EXPECT_TRUE(home.cancelRequested());
  EXPECT_EQ(home.statusKey(), "disconnecting");
  spawn(home.toggleConnection());  // a third tap does nothing
  users->refreshGate->complete();
  run(std::move(running));
  // The tunnel is taken down by a call that may still be open when the first run ends, so its
  // "off" has to be waited for.
  pumpUntil([&] { return host.methods().contains("off"); });

  EXPECT_TRUE(host.methods().contains("off"));
  for (const char* method : {"set_token", "set_hive", "on"})
    EXPECT_FALSE(host.methods().contains(method)) << method;
  EXPECT_EQ(connectionEvents(),
            (QStringList{"connection_click:on", "connection_click:cancel", "connection_cancel:user action"}));
  EXPECT_FALSE(home.busy());
  EXPECT_EQ(home.statusKey(), "disconnected");
}

TEST_F(HomeTest, ACancelWhileConnectRunsDisconnectsAfterItWithoutTheFailure) {
  signIn();
  select(namedNode("Tokyo 1", "vip"));
  engine::MethodResultPtr heldOn;
  // Keeps the result object and gives no answer, so the run stays at "on" until the test answers
  // it.
  host.answers["on"] = [&heldOn](const engine::MethodCall&, const engine::MethodResultPtr& result) {
    heldOn = result;
  };
  HomeScreen& home = openScreen();
  auto running = home.toggleConnection();
  pumpUntil([&] { return heldOn != nullptr; });
  ASSERT_NE(heldOn, nullptr);

  spawn(home.toggleConnection());
  EXPECT_EQ(home.statusKey(), "disconnecting");
  pumpUntil([&] { return host.methods().contains("off"); });
  // The held answer comes after the cancel's own "off", so the connect succeeds late. The run then
  // logs connection_on and has to disconnect once more, which makes two "off" calls.
  heldOn->success();
  run(std::move(running));

  EXPECT_EQ(connectionEvents(),
            (QStringList{"connection_click:on", "connection_click:cancel", "connection_cancel:user action",
                         "connection_on", "connection_off:cancel"}));
  EXPECT_EQ(host.methods().filter("off").size(), 2);
  EXPECT_TRUE(dialogTitles().isEmpty());
  EXPECT_FALSE(tunnel().tunneled());
  EXPECT_EQ(home.statusKey(), "disconnected");
}

TEST_F(HomeTest, AFailingStepEndsTheRunAndReachesTheCaller) {
  signIn();
  select(namedNode("Tokyo 1", "vip"));
  users->refreshFailure = QStringLiteral("status refresh broke");
  HomeScreen& home = openScreen();
  // The exception reaches the caller, but busy must be cleared on the way out, or the next tap
  // would not start a new run.
  EXPECT_THROW(waitTask(home.toggleConnection()), std::runtime_error);
  EXPECT_FALSE(home.busy());
  EXPECT_EQ(home.statusKey(), "disconnected");
  EXPECT_FALSE(host.methods().contains("on"));
  // The next tap starts a new run.
  users->refreshFailure.reset();
  run(home.toggleConnection());
  EXPECT_EQ(home.statusKey(), "connected");
}

TEST_F(HomeTest, ATapWhileConnectedAndBusyDoesNothing) {
  signIn();
  select(namedNode("Tokyo 1", "vip"));
  HomeScreen& home = openScreen();
  run(home.toggleConnection());
  ASSERT_EQ(home.statusKey(), "connected");
  engine::MethodResultPtr heldOff;
  host.answers["off"] = [&heldOff](const engine::MethodCall&, const engine::MethodResultPtr& result) {
    heldOff = result;
  };
  // Here the run in progress is a disconnect, so the second tap is dropped; during a connect it
  // would request a cancel.
  auto running = home.toggleConnection();
  spawn(home.toggleConnection());
  EXPECT_FALSE(home.cancelRequested());
  pumpUntil([&] { return heldOff != nullptr; });
  heldOff->success();
  run(std::move(running));
  EXPECT_FALSE(eventNames().contains("connection_cancel"));
}

TEST_F(HomeTest, ChangesFromOutsideTheButtonReachTheStatusTheTrayAndTheRefresh) {
  signIn();
  HomeScreen& home = openScreen();
  // Brings the tunnel up without the button, so the screen has to learn of it from the tunnel and
  // not from a run of its own.
  run(tunnel().refreshStatus({.notify = true, .expected = true, .confirm = true}));
  settle();
  EXPECT_EQ(home.statusKey(), "connected");
  EXPECT_GE(hooks.tunnel->trayRefreshes, 1);
  EXPECT_TRUE(home.connectedRefreshRunning());

  // Every 60 seconds while connected: the user's status (at most every 5 minutes) and the tunnel's.
  host.clear();
  clock->advance(59'999);
  EXPECT_TRUE(users->refreshes.isEmpty());
  clock->advance(1);
  settle();
  ASSERT_EQ(users->refreshes.size(), 1);
  EXPECT_EQ(users->refreshes[0].maxAgeMs, HomeScreen::kStatusMaxAgeMs);
  EXPECT_EQ(host.methods(), QStringList{"get_status"});
  clock->advance(60'000);
  settle();
  // A second request after one more minute is right although the status is younger than five
  // minutes: the timer passes the maximum age along and leaves it to the receiver to skip a fetch.
  EXPECT_EQ(users->refreshes.size(), 2);

  // A reconnect that ends with the tunnel down is a failed connection.
  const int trays = hooks.tunnel->trayRefreshes;
  // -1 is the reconnect count. The refresh pauses with it, and the tray count taken above must
  // grow by one for each of the two changes.
  tunnel().setConnectedCount(-1);
  emit tunnel().changed();
  EXPECT_EQ(home.statusKey(), "reconnecting");
  EXPECT_FALSE(home.connectedRefreshRunning());
  tunnel().setTunneled(false);
  emit tunnel().changed();
  EXPECT_EQ(home.statusKey(), "disconnected");
  EXPECT_EQ(hooks.tunnel->trayRefreshes, trays + 2);
  EXPECT_EQ(dialogTitles(), QStringList{text("connection_failed_title")});
  clock->advance(120'000);
  settle();
  EXPECT_EQ(users->refreshes.size(), 2) << "the refresh stopped with the tunnel";
}

TEST_F(HomeTest, AScreenOpenedWhileConnectedRefreshesAndStopsWhenDisposed) {
  users->user = true;  // a guest: only the tunnel's status is refreshed
  // The tunnel is up before the screen exists, so the screen must read the state when it opens and
  // not wait for a change.
  run(tunnel().refreshStatus({.expected = true, .confirm = true}));
  HomeScreen& home = openScreen();
  EXPECT_EQ(home.statusKey(), "connected");
  EXPECT_TRUE(home.connectedRefreshRunning());
  host.clear();
  clock->advance(60'000);
  settle();
  EXPECT_EQ(host.methods(), QStringList{"get_status"});
  EXPECT_TRUE(users->refreshes.isEmpty());
  screen.reset();
  clock->advance(60'000);
  settle();
  // The list still holds the one earlier call, so the destroyed screen's timer sent nothing in the
  // second minute.
  EXPECT_EQ(host.methods(), QStringList{"get_status"});
}

TEST_F(HomeTest, TheButtonFollowsTheGlobalModeAndTheConnection) {
  HomeScreen& home = openScreen();
  // The checks follow with no settle(), so the change must reach the screen within the setter
  // call.
  tunnel().setGlobalMode(true);
  EXPECT_TRUE(home.lastGlobalMode());
  EXPECT_EQ(home.connectionImage(), "assets/images/icons/connection_global.png");
  EXPECT_EQ(home.buttonColor(), QColor(0xFFF76525));
  EXPECT_FALSE(home.fullStrength());
  EXPECT_FALSE(home.glowing());
  EXPECT_EQ(home.ringArcCount(), 12);

  tunnel().setGlobalMode(false);
  EXPECT_EQ(home.connectionImage(), "assets/images/icons/connection.png");
  EXPECT_EQ(home.buttonColor(), QColor(0xFF00A55C));
  run(tunnel().refreshStatus({.notify = true, .expected = true, .confirm = true}));
  EXPECT_TRUE(home.fullStrength());
  EXPECT_TRUE(home.glowing());
  EXPECT_FALSE(home.ringSpinning());
  EXPECT_EQ(home.ringArcCount(), 30);
}

}  // namespace
