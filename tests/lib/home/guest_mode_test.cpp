// Guest mode on the home screen: the sheet's and dialogs' choices, the guest
// login run with its switch and its guard, the start that connects or shows
// the success dialog, the automatic free region, and the failures.
#include <gtest/gtest.h>

#include "lib/core/app_config.h"
#include "lib/core/preferences.h"
#include "lib/core/service_locator.h"
#include "lib/server/api_errors.h"
#include "tests/lib/home/home_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// A region test that selects the region's first node, as a working one does.
class SelectingRegionTests : public FakeRegionTests {
 public:
  // The base fake is awaited first, so the run is finished there before the selection changes.
  // With an empty node list the selection stays as it was.
  QCoro::Task<void> testRegion(NodeService& service, QString type, QString region, QList<Node> nodes,
                               ScreenContext* context, bool silent) override {
    co_await FakeRegionTests::testRegion(service, type, region, nodes, context, silent);
    if (!nodes.isEmpty()) service.setSelection(NodeSelection{type, region, nodes.first()});
  }
};

// All nodes share one address, port and host, so only id, region and the name made from both tell
// them apart: "v1" in "Japan" is named "Japan v1".
ordered_json nodeJson(const char* id, const char* region) {
  return {{"id", id}, {"name", std::string(region) + " " + id}, {"region", region}, {"ip", "10.0.0.1"},
          {"port", "443"}, {"host", "hive.example"}};
}

class GuestModeTest : public HomeTest {
 protected:
  // The HomeTest constructor has already made the node and user services, so this one can fill
  // them. The switch starts as "on"; a test that needs it off overwrites the entry before it asks
  // for the login.
  GuestModeTest() {
    setRegionTests(regions);
    appConfig().remoteConfig.insert("guest_mode_status", QStringLiteral("on"));
    // Singapore stands before Germany on purpose for the tests: a choice by alphabet would take
    // Germany and fail the check for the first region.
    nodes->rebuildNodeLists(ordered_json{
        {"vip", ordered_json::array({nodeJson("v1", "Japan")})},
        {"free", ordered_json::array({nodeJson("f1", "Singapore"), nodeJson("f2", "Germany")})}});
    // The service stores the guest user before it reports the start.
    users->guest.beforeDone = [this] {
      users->user = true;
      users->remainingMs = 3'600'000;
      User guest;
      guest.type = QStringLiteral("guest");
      users->record = guest;
    };
  }
  // This runs before the destructor of HomeTest, so the region fake is taken out while the screen
  // and the node service still exist.
  ~GuestModeTest() override { setRegionTests(nullptr); }

  // Draining the events first lets a write that is still under way land before the flag is read.
  // The result can be empty, which the failure cases read as false.
  std::optional<bool> trialUsed() {
    settle();
    return serviceLocator().get<Preferences>()->getBool(QLatin1String(kGuestTrialUsedKey));
  }
  QList<QVariantMap> guestEvents() { return eventsNamed("guest_mode"); }

  // The initializer runs before the constructor's body, so setRegionTests already gets a live
  // object there. The tests keep this pointer to read the recorded runs.
  std::shared_ptr<SelectingRegionTests> regions = std::make_shared<SelectingRegionTests>();
};

// The argument true asks for a connect after the login. The test follows the whole chain: overlay,
// one login call, a silent test of the free region, then the host's "on" and the connected status.
TEST_F(GuestModeTest, AStartFromTheConnectButtonSelectsAFreeRegionAndConnects) {
  HomeScreen& home = openScreen();
  run(home.requestGuestLogin(true));
  // The run ends with the login task itself; draining the events lets what it set off finish
  // before the checks.
  settle();

  EXPECT_EQ(hooks.home->overlayRegions.first(), "guest");
  EXPECT_EQ(users->guest.calls, 1);
  ASSERT_EQ(regions->regionRuns.size(), 1);
  // The type must be "free" although the server's lists also hold a "vip" node, which a guest
  // start must not take.
  EXPECT_EQ(regions->regionRuns[0].type, "free");
  EXPECT_EQ(regions->regionRuns[0].region, "Singapore") << "the first region in the server's order";
  EXPECT_TRUE(regions->regionRuns[0].silent);
  EXPECT_TRUE(host.methods().contains("on"));
  EXPECT_EQ(home.statusKey(), "connected");
  EXPECT_TRUE(dialogTitles().isEmpty()) << "no success dialog before a connect";
  EXPECT_FALSE(home.guestLoginRunning);
  EXPECT_EQ(trialUsed(), true);
  // The comparison is exact: one event, and no "type" entry, which only the failures add.
  EXPECT_EQ(guestEvents(), (QList<QVariantMap>{QVariantMap{{"value", 1}}}));
}

// The message has three states: a text, an empty text and no entry at all. Only a text that isn't
// empty replaces the translated default.
struct SuccessCase {
  const char* name;
  std::optional<const char*> remoteMessage;
  bool remoteShown;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; without
// it a failure would show the struct's raw bytes.
void PrintTo(const SuccessCase& c, std::ostream* out) { *out << c.name; }

class GuestSuccess : public GuestModeTest, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(GuestSuccess, WithoutConnectShowsTheSuccessDialogAndPicksTheRegionAfterwards) {
  const SuccessCase& c = GetParam();
  // Without a value the key is left out altogether, which is a different case from inserting an
  // empty text.
  if (c.remoteMessage) appConfig().remoteConfig.insert("guest_mode_success_msg", QString::fromLatin1(*c.remoteMessage));
  HomeScreen& home = openScreen();
  run(home.requestGuestLogin(false));
  settle();

  ASSERT_EQ(dialogTitles(), QStringList{text("guest_mode_success_title")});
  // For "server_text" the dialog must hold "Two free hours"; for the other two cases it must hold
  // the translation of guest_mode_success_msg.
  EXPECT_EQ(topDialogMessages(),
            QStringList{c.remoteShown ? QString::fromLatin1(*c.remoteMessage) : text("guest_mode_success_msg")});
  EXPECT_FALSE(host.methods().contains("on"));
  EXPECT_FALSE(home.guestLoginRunning);
  // runUntil moves the virtual clock from timer to timer, which settle doesn't do. The success
  // dialog is still open here, so the region's choice must not depend on somebody closing it.
  EXPECT_TRUE(runUntil([&] { return regions->regionRuns.size() == 1; })) << "the region is chosen after the dialog";
  // Checked again after the region run, since choosing a region must not start a connect when the
  // login was asked for without one.
  EXPECT_FALSE(host.methods().contains("on"));
}

// The lambda turns each case's name into a part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, GuestSuccess,
                         ::testing::Values(SuccessCase{"server_text", "Two free hours", true},
                                           SuccessCase{"empty_server_text", "", false},
                                           SuccessCase{"no_server_text", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuestModeTest, ASecondRequestWhileOneRunsOnlyShowsTheAdvertisement) {
  // The gate holds the first login open, so the second request surely arrives while
  // guestLoginRunning is still set.
  users->guest.gate.emplace();
  HomeScreen& home = openScreen();
  // Both are spawned rather than run: run would wait for a task that can't end before the gate is
  // completed further down.
  spawn(home.requestGuestLogin(false));
  spawn(home.requestGuestLogin(false));
  settle();
  // Two overlays but one login call show the order inside the request: the overlay comes first,
  // then the guard turns the second request away.
  EXPECT_EQ(hooks.home->overlayRegions, (QStringList{"guest", "guest"}));
  EXPECT_EQ(users->guest.calls, 1);
  EXPECT_TRUE(home.guestLoginRunning);
  users->guest.gate->complete();
  settle();
  EXPECT_FALSE(home.guestLoginRunning);
  // A single title also proves that the refused request leaves no dialog of its own once the first
  // one ends.
  EXPECT_EQ(dialogTitles(), QStringList{text("guest_mode_success_title")});
}

TEST_F(GuestModeTest, SwitchedOffSinceTheSheetShowedTheOffDialogAndNoRequest) {
  // This replaces the "on" from the fixture's constructor. The switch is therefore read when the
  // login is requested, not only when the choice was offered.
  appConfig().remoteConfig.insert("guest_mode_status", QStringLiteral("off"));
  appConfig().remoteConfig.insert("guest_mode_off_msg", QStringLiteral("Closed for today"));
  HomeScreen& home = openScreen();
  run(home.requestGuestLogin(true));
  // Even a request with connect-after stops at the switch: no login call is made and the running
  // flag is not left set.
  EXPECT_EQ(users->guest.calls, 0);
  EXPECT_FALSE(home.guestLoginRunning);
  ASSERT_EQ(dialogTitles(), QStringList{text("guest_mode_off_title")});
  EXPECT_EQ(topDialogMessages(), QStringList{"Closed for today"});
}

// A case joins the text of the server's error to what must follow from it: the key of the
// translated message and whether the trial counts as used up.
struct GuestFailureCase {
  const char* name;
  std::optional<const char*> reason;  // none: an error without a text message
  std::optional<const char*> messageKey;  // none: the reason itself
  bool trialUsed;
};
void PrintTo(const GuestFailureCase& c, std::ostream* out) { *out << c.name; }

class GuestFailures : public GuestModeTest, public ::testing::WithParamInterface<GuestFailureCase> {};

TEST_P(GuestFailures, ShowTheMappedMessageAndLogTheReason) {
  const GuestFailureCase& c = GetParam();
  // A case without a reason throws a plain runtime_error. Its text "socket closed" must reach
  // neither the dialog nor the event, where an empty string is expected.
  users->guest.error = c.reason ? std::make_exception_ptr(ApiException(QString::fromLatin1(*c.reason)))
                                : std::make_exception_ptr(std::runtime_error("socket closed"));
  HomeScreen& home = openScreen();
  run(home.requestGuestLogin(true));

  EXPECT_FALSE(home.guestLoginRunning);
  ASSERT_EQ(dialogTitles(), QStringList{text("guest_mode_failed_title")});
  // For "over limit guest" this is a translation, for "maintenance" the reason itself, and without
  // a reason it is empty, in which case the dialog must show no message at all.
  const QString message = c.messageKey ? text(*c.messageKey) : QString::fromLatin1(c.reason.value_or(""));
  EXPECT_EQ(topDialogMessages(), message.isEmpty() ? QStringList() : QStringList{message});
  // A flag that was never stored and a stored false count as the same here.
  EXPECT_EQ(trialUsed().value_or(false), c.trialUsed);
  // The event carries the raw reason, not the message shown, so causes that share one message stay
  // distinguishable in the analytics.
  EXPECT_EQ(guestEvents(), (QList<QVariantMap>{{{"value", 0}, {"type", QString::fromLatin1(c.reason.value_or(""))}}}));
  EXPECT_FALSE(host.methods().contains("on"));
}

// Three reasons share the "off" message and three the "limit" message. Only "over limit guest"
// also marks the trial as used, though the login itself failed.
INSTANTIATE_TEST_SUITE_P(
    Table, GuestFailures,
    ::testing::Values(GuestFailureCase{"no_redis", "not connect redis", "guest_mode_off_msg", false},
                      GuestFailureCase{"no_pid", "not found pid", "guest_mode_off_msg", false},
                      GuestFailureCase{"no_record", "record not found", "guest_mode_off_msg", false},
                      GuestFailureCase{"client_ip", "invalid client ip", "guest_mode_limit_reached", false},
                      GuestFailureCase{"bad_request", "invalid request", "guest_mode_limit_reached", false},
                      GuestFailureCase{"over_limit", "over limit guest", "guest_mode_limit_reached", true},
                      GuestFailureCase{"other_text", "maintenance", std::nullopt, false},
                      GuestFailureCase{"no_message", std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is what the dialog is closed with: true for the main button, a string for the second
// one and an invalid QVariant for the close mark.
struct ChoiceCase {
  const char* name;
  QVariant result;
  const char* path;  // where the page stack ends
};
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class GuestDialogChoices : public GuestModeTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(GuestDialogChoices, OpenTheRegistrationOrTheSignIn) {
  const ChoiceCase& c = GetParam();
  // Any failure would do; it is only the way to bring up the failed dialog whose buttons are
  // tried.
  users->guest.error = std::make_exception_ptr(ApiException("maintenance"));
  HomeScreen& home = openScreen();
  run(home.requestGuestLogin(false));
  ASSERT_EQ(dialogTitles(), QStringList{text("guest_mode_failed_title")});
  dialogs().topDialog()->close(c.result);
  settle();
  EXPECT_EQ(state->router().currentPath(), c.path);

  // The status dialog's buttons lead to the same places.
  HomeServices real;
  // The task is spawned because the dialog it opens is answered only below.
  spawn(real.showGuestStatusDialog());
  ASSERT_EQ(dialogTitles(), QStringList{text("guest_status_title")});
  // Going back to the start makes the second check count: without it the path left by the first
  // dialog could satisfy it.
  state->router().go("/");
  dialogs().topDialog()->close(c.result);
  settle();
  EXPECT_EQ(state->router().currentPath(), c.path);
}

INSTANTIATE_TEST_SUITE_P(Table, GuestDialogChoices,
                         ::testing::Values(ChoiceCase{"main_button", true, "/code"},
                                           ChoiceCase{"second_button", QStringLiteral("login"), "/login"},
                                           ChoiceCase{"close_mark", QVariant(), "/"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuestModeTest, TheSheetsChoiceOpensItsPageOrStartsTheGuestLoginOfTheScreen) {
  HomeServices real;
  HomeScreen& home = openScreen();
  const std::shared_ptr<PopupDialog> sheet = real.buildGuestTrialSheet();
  // Both pointers are checked with ASSERT because the loop below dereferences customBody.
  ASSERT_TRUE(sheet && sheet->customBody);
  QVariantList results;
  // Views without a "result" property are skipped, so the list holds just the choices, in the
  // order in which the sheet shows them.
  for (const DialogView& view : *sheet->customBody)
    if (view.properties.contains("result")) results << view.properties.value("result");
  EXPECT_EQ(results, (QVariantList{"guest", "login", "code"}));

  // An empty result goes in first. Together with the count of calls below, this shows that neither
  // it nor the two page choices starts a guest login.
  real.onGuestStatusChoice(&home, QVariant(), true);
  real.onGuestStatusChoice(&home, QStringLiteral("code"), true);
  settle();
  EXPECT_EQ(state->router().currentPath(), "/code");
  // Back to the start, so that the next choice is seen to open its own page.
  state->router().go("/");
  real.onGuestStatusChoice(&home, QStringLiteral("login"), true);
  settle();
  EXPECT_EQ(state->router().currentPath(), "/login");
  EXPECT_EQ(users->guest.calls, 0);

  real.onGuestStatusChoice(&home, QStringLiteral("guest"), true);
  settle();
  EXPECT_EQ(users->guest.calls, 1);
  // The choice handler returns without waiting for the login and connect it starts, so the clock
  // has to be moved on until the host hears "on".
  EXPECT_TRUE(runUntil([&] { return host.methods().contains("on"); })) << "the connect-after flag came through";
}

// Each call meets one obstacle, and the one before is cleared first: a selection, a silent test,
// an open test, and a server list without free nodes.
TEST_F(GuestModeTest, NoFreeRegionIsChosenOverASelectionOrARunningTestOrWithoutFreeNodes) {
  select(namedNode("Tokyo 1", "vip"));
  run(autoSelectFreeRegion(nodes, context()));
  // Without this the old selection would also stop the next call, and the silent flag would not be
  // tested.
  nodes->setSelection(std::nullopt);
  nodes->setSilentTesting(true);
  run(autoSelectFreeRegion(nodes, context()));
  nodes->setSilentTesting(false);
  nodes->setTesting(true);
  run(autoSelectFreeRegion(nodes, context()));
  nodes->setTesting(false);
  // The new lists have no "free" key at all; with selection and both flags cleared, that is the
  // only thing left to stop the choice.
  nodes->rebuildNodeLists(ordered_json{{"vip", ordered_json::array({nodeJson("v1", "Japan")})}});
  run(autoSelectFreeRegion(nodes, context()));
  // Runs are recorded for the whole test, so this one check covers all four calls, though a
  // failure doesn't tell which of them ran.
  EXPECT_TRUE(regions->regionRuns.isEmpty());
}

}  // namespace
