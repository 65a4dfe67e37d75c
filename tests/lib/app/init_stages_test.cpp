// The init stages end to end against the service's stand-in: consent, a
// signed-in user, an administrator's saved host, no reachable host, the
// user-status error, the routing default, a used-up plan, a failing request,
// the notification question and two host results that race.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/log.h"
#include "lib/server/api_errors.h"
#include "lib/server/host_discovery.h"
#include "lib/tunnel/node_service.h"
#include "tests/lib/app/init_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using namespace morvaleq::standin;

namespace {

const QStringList kFullRun{"17%", "33%", "50%", "67%", "83%", "100%"};

class InitStagesTest : public InitStagesFixture {
 protected:
  // The log lines of the stages that appear, in order.
  QStringList stageLog() const {
    // These are prefixes, as some lines go on with a host address. None may begin with another
    // one, or a single log line would be listed twice.
    static const QStringList stages{"Check user status",
                                    "Legacy device ssl support",
                                    "Saved host checked",
                                    "Load init data from",
                                    "Check if user really login",
                                    "Get user status completed",
                                    "Waiting all requests to host to be completed",
                                    "All requests to host is completed",
                                    "Set tunnel global mode state",
                                    "Check if agreed privacy policy",
                                    "Display privacy policy",
                                    "Go to next screen",
                                    "Go to home screen"};
    // Repeated stages stay in the list, which is how the tests see a stage that ran again.
    QStringList seen;
    for (const QString& line : app.logLines())
      for (const QString& stage : stages)
        if (line.startsWith(stage)) seen << stage;
    return seen;
  }
};

}  // namespace

TEST_F(InitStagesTest, AFirstStartAsksForConsentUntilItIsGivenThenGoesHome) {
  // With one built-in host the search can only end on host 0, whichever answers first elsewhere.
  DeploymentSettings::instance().override("builtInHosts", ordered_json::array({toStd(hostUrl(0))}));
  attachRoot();
  ASSERT_TRUE(runStagesUntil([&] { return topDialog() != nullptr; }));
  EXPECT_EQ(topDialogTitle(), "Privacy policy");
  // All six steps are done before consent is asked; only the hand-over waits for it.
  EXPECT_EQ(progressTexts, kFullRun);
  EXPECT_EQ(router().currentPath(), "/init");
  EXPECT_FALSE(initCompleter().isCompleted());
  EXPECT_TRUE(discovery().hostsReady());
  EXPECT_EQ(discovery().currentHost(), hostUrl(0));

  // Neither the back action nor a tap outside gets past it: the first leaves
  // it open, the second closes it without a result and it comes back at once.
  OpenDialog* first = topDialog();
  // True means the back action was consumed, although the dialog stays open.
  EXPECT_TRUE(dialogs().backOnTop());
  EXPECT_EQ(topDialog(), first);
  EXPECT_TRUE(first->isOpen());
  first->tapOutside();
  // The new dialog is told from the old one by its address; after the tap the old pointer is
  // compared but no longer followed.
  ASSERT_TRUE(pumpUntil([&] { return topDialog() && topDialog() != first; }));
  EXPECT_EQ(topDialogTitle(), "Privacy policy");
  EXPECT_EQ(dialogs().dialogs().size(), 1);
  // Closing without a result stores nothing, and neither the access request nor the launch overlay
  // has happened so far.
  EXPECT_FALSE(storedPreferences().contains("privacyPolicyAgreed"));
  EXPECT_FALSE(vpn.methods().contains("access"));
  EXPECT_TRUE(home->overlayRegions.isEmpty());

  // Closing with true is the agreement.
  topDialog()->close(true);
  ASSERT_TRUE(pumpUntil([&] { return handedOver(); }));
  EXPECT_EQ(storedPreferences().value("privacyPolicyAgreed"), QVariant(true));
  EXPECT_TRUE(vpn.methods().contains("access")) << "the core is missing, so the host is asked for access";
  EXPECT_EQ(home->overlayRegions, QStringList{"launch"});
  EXPECT_EQ(dialogs().dialogs().size(), 0);
  EXPECT_EQ(server->unreachableReports.size(), 1);
  // The hook is called even when every host answered, with an empty summary.
  EXPECT_TRUE(server->unreachableReports.value(0).isEmpty());

  // The consent check appears three times: at first, after the tap outside, and after the
  // agreement, which then needs no dialog. "Get user status completed" is absent because nobody is
  // signed in.
  EXPECT_EQ(stageLog(),
            (QStringList{"Check user status", "Legacy device ssl support", "Saved host checked",
                         "Load init data from", "Check if user really login",
                         "Waiting all requests to host to be completed", "All requests to host is completed",
                         "Set tunnel global mode state", "Check if agreed privacy policy",
                         "Display privacy policy", "Check if agreed privacy policy", "Display privacy policy",
                         "Check if agreed privacy policy", "Go to next screen", "Go to home screen"}));
  EXPECT_GE(app.logIndex("Load init data from " + hostUrl(0)), 0);

  // The requests of the stages reached the stand-in; nobody is signed in, so the tunnel went down.
  // The device registration goes out beside the stages, which do not wait for its answer.
  EXPECT_TRUE(pumpUntil([&] { return standIn.data().demo.registeredDevices.size() == 1; }));
  EXPECT_EQ(standIn.data().demo.registeredDevices.size(), 1);
  EXPECT_FALSE(standIn.host(0).requests("/light/dispatch/v2").isEmpty());
  EXPECT_EQ(appConfig().remoteValue("default_routing_mode"), std::optional<QString>("global"));
  // The fetched configuration is also stored, which is what a later start without a reachable host
  // falls back on.
  EXPECT_TRUE(stored("serverConfig").has_value());
  EXPECT_TRUE(vpn.methods().contains("off"));
  EXPECT_TRUE(orders->fetches.isEmpty());
  EXPECT_EQ(tunnelHooks->nodeListRefreshes, QList<bool>{false});
  const QString launch = storedPreferences().value("appLaunchTime").toString();
  // The fraction has three or six digits: ".123Z" and ".123456Z" match, ".1234Z" does not.
  EXPECT_TRUE(
      QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z$)").match(launch).hasMatch())
      << launch.toStdString();
}

TEST_F(InitStagesTest, ASignedInUserHasTheStatusCheckedAndTheOrdersFetched) {
  // Consent given beforehand keeps the policy dialog out, so the run reaches the home page
  // unattended.
  setPreference("privacyPolicyAgreed", true);
  signIn("tok-1");
  attachRoot();
  ASSERT_TRUE(runStagesUntil([&] { return handedOver(); }));
  EXPECT_EQ(progressTexts, kFullRun);
  EXPECT_EQ(stageLog(),
            (QStringList{"Check user status", "Legacy device ssl support", "Saved host checked",
                         "Load init data from", "Check if user really login", "Get user status completed",
                         "Waiting all requests to host to be completed", "All requests to host is completed",
                         "Set tunnel global mode state", "Check if agreed privacy policy",
                         "Go to next screen", "Go to home screen"}));

  EXPECT_EQ(user->firstLoads, 1);
  ASSERT_EQ(user->refreshes.size(), 1);
  EXPECT_FALSE(user->refreshes[0].handleInvalidToken) << "failures go to the error handler only";
  EXPECT_TRUE(bool(user->refreshes[0].onError));
  // One fetch, made with the token of the signed-in record.
  EXPECT_EQ(orders->fetches, (QList<std::optional<QString>>{QString("tok-1")}));
  // True is clearIfMissing: with plan time left, the refresh may drop a selected node that is no
  // longer listed. Without a user or plan time it is false.
  EXPECT_EQ(tunnelHooks->nodeListRefreshes, QList<bool>{true});
  EXPECT_TRUE(user->selectionChecks.isEmpty());
  EXPECT_FALSE(vpn.methods().contains("off")) << "a signed-in user with plan left stays connected";
  EXPECT_EQ(user->logouts, 0);
  // The configuration says "global" and nobody chose: global mode goes to the host.
  EXPECT_EQ(vpn.callsOf("set_force_routing").size(), 1);
  EXPECT_TRUE(tunnel().globalMode());
  EXPECT_EQ(server->unreachableReports.size(), 1);
}

TEST_F(InitStagesTest, TheNodeListsComeFromTheProvidedNodeService) {
  // The fake tunnel hooks but for the node-list refresh, which goes to the real node service.
  class NodeListHooks : public FakeTunnelHooks {
   public:
    void refreshNodeList(const ScreenContext& context, bool clearIfMissing) override {
      // Calls the real base method by name, past the fake one in between that only records.
      TunnelHooks::refreshNodeList(context, clearIfMissing);
    }
  };
  // Replaces the hooks SetUp installed, so it has to come before the stages run.
  setTunnelHooks(std::make_shared<NodeListHooks>());
  setCountryCode("US");
  auto nodes = std::make_shared<NodeService>();
  provideNodeService(nodes);
  // The state holder gets the same instance as the provided service, so the list lands in the
  // object the test watches.
  stateHolderFactories().nodeService = [nodes] { return nodes; };
  setPreference("privacyPolicyAgreed", true);
  signIn();
  attachRoot();
  ASSERT_TRUE(runStagesUntil([&] { return handedOver(); }));
  // The list may arrive after the hand-over, so it is waited for separately.
  EXPECT_TRUE(pumpUntil([&] { return !nodes->enabledNodes().isEmpty(); }));
  int listRequests = 0;
  for (const RecordedRequest& request : standIn.requests())
    if (request.queryValue("cmd") == "nodev2") ++listRequests;
  // Exactly one request: the start must not load the list twice.
  EXPECT_EQ(listRequests, 1);
}

TEST_F(InitStagesTest, AFailedStatusCheckSignsOutLocallyAndFetchesTheOrdersWithoutAToken) {
  setPreference("privacyPolicyAgreed", true);
  signIn("tok-1");
  // The fake hands this error to the refresh's error handler, which is onUserStatusError of the
  // init screen.
  user->statusError = std::make_exception_ptr(ApiException("request failed"));
  attachRoot();
  ASSERT_TRUE(runStagesUntil([&] { return handedOver(); }));
  ASSERT_EQ(user->logoutOptions.size(), 1);
  EXPECT_TRUE(user->logoutOptions[0].keepDeviceToken);
  EXPECT_FALSE(bool(user->logoutOptions[0].onDone));
  EXPECT_GE(app.logIndex("User failed to get user status, user is not logged in"), 0);
  // The fake stays signed in, so the orders are asked for, with the record forgotten.
  EXPECT_EQ(orders->fetches, (QList<std::optional<QString>>{std::nullopt}));
}

// Calls the error handler directly, one case after another on one screen, without running the
// stages. The readiness of the hosts is checked as well as the error: while no host is ready, a
// failed request says nothing about the user's sign-in.
TEST_F(InitStagesTest, OnlyAnApiExceptionOrInvalidCredentialsSignOutAndOnlyWhileHostsAreReady) {
  struct Case {
    const char* name;
    bool hostsReady;
    std::exception_ptr error;
    bool signsOut;
  };
  // For a PlainError the reason decides: "invalid token" and "invalid user" sign out, "not time"
  // does not. A null exception pointer has to be accepted and does nothing.
  const Case cases[] = {
      {"api_exception", true, std::make_exception_ptr(ApiException("no route", QString("network"))), true},
      {"invalid_token", true, std::make_exception_ptr(PlainError("invalid token")), true},
      {"invalid_user", true, std::make_exception_ptr(PlainError("invalid user")), true},
      {"other_reason", true, std::make_exception_ptr(PlainError("not time")), false},
      {"plain_runtime_error", true, std::make_exception_ptr(std::runtime_error("invalid token")), true},
      {"no_host_ready", false, std::make_exception_ptr(ApiException("no route")), false},
      {"no_error_at_all", true, std::exception_ptr(), false},
  };
  InitScreen& init = attachRoot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    discovery().setHostsReady(c.hostsReady);
    // The counter runs on through the cases, so only the difference belongs to this one.
    const int before = user->logouts;
    User record;
    record.token = QStringLiteral("tok");
    // The handler empties this shared record when it signs out; that is how the later order
    // request loses its token.
    auto kept = std::make_shared<std::optional<User>>(record);
    init.onUserStatusError(c.error, kept);
    VirtualClock::drainEvents();
    EXPECT_EQ(user->logouts - before, c.signsOut ? 1 : 0);
    // Record and sign-out go together: it is forgotten exactly when a sign-out happens.
    EXPECT_EQ(kept->has_value(), !c.signsOut);
  }
}

TEST_F(InitStagesTest, NoReachableHostReportsTheFailuresAndStillGoesHomeWithTheStoredConfiguration) {
  setPreference("privacyPolicyAgreed", true);
  // Closed before the root state exists, so the very first heartbeat already fails.
  for (int i = 0; i < 3; ++i) standIn.host(i).closePort();
  // The stored configuration stands in while no host answers.
  waitTask(writeSecure("serverConfig", dumpJson({{"status", "ok"},
                                                 {"const", {{"kv", {{"default_routing_mode", "SPLIT"}}}}}})));
  attachRoot();
  ASSERT_TRUE(runStagesUntil([&] { return handedOver(); }));
  // The stages go on to the home page although no host is ready.
  EXPECT_FALSE(discovery().hostsReady());
  EXPECT_GE(app.logIndex("No valid host, all heartbeat failed"), 0);
  ASSERT_EQ(server->unreachableReports.size(), 1);
  const QList<ordered_json> summary = server->unreachableReports[0];
  ASSERT_FALSE(summary.isEmpty());
  EXPECT_TRUE(summary[0].contains("error"));
  EXPECT_EQ(progressTexts, kFullRun);
  // "SPLIT" in any case means split routing for a user who never chose.
  EXPECT_EQ(appConfig().remoteValue("default_routing_mode"), std::optional<QString>("SPLIT"));
  EXPECT_FALSE(tunnel().globalMode());
  // The remote default is written to the preferences too, not just applied to the tunnel.
  EXPECT_EQ(storedPreferences().value("globalMode"), QVariant(false));
  EXPECT_EQ(vpn.callsOf("set_force_routing").size(), 1);
}

TEST_F(InitStagesTest, AFailingRequestLeavesTheScreenOnInitWithTheErrorText) {
  setPreference("privacyPolicyAgreed", true);
  signIn();
  // The fake order service fails with this text, and the screen has to show it unchanged.
  orders->failure = QStringLiteral("the orders could not be read");
  InitScreen& init = attachRoot();
  ASSERT_TRUE(runStagesUntil([&] { return !init.errorText().isEmpty(); }));
  EXPECT_EQ(init.errorText(), "the orders could not be read");
  // Gives leftover continuations the chance to go home wrongly, so that the checks below mean
  // something.
  for (int i = 0; i < 5; ++i) VirtualClock::drainEvents();
  EXPECT_EQ(router().currentPath(), "/init");
  EXPECT_FALSE(initCompleter().isCompleted());
  EXPECT_EQ(app.logIndex("Go to home screen"), -1);
  // The run stops at the fourth step, where the orders are awaited; 83% never comes.
  EXPECT_EQ(progressTexts, (QStringList{"17%", "33%", "50%", "67%"}));
}

// Runs beginInit again and again on one screen while the fake user's plan changes, then looks at a
// single loadInitData without plan time.
TEST_F(InitStagesTest, APlanWithoutTimeOrTrafficDisconnectsAtTheStart) {
  struct Case {
    const char* name;
    qint64 remainingMs;
    std::optional<double> allowance;
    bool disconnects;
  };
  // Less than one whole second counts as no time: 999 ms disconnects, an hour (3'600'000 ms) does
  // not. No allowance value means unlimited traffic, while 0.0 means none left.
  const Case cases[] = {
      {"time_and_traffic_left", 3'600'000, 1e9, false},
      {"unlimited_traffic", 3'600'000, std::nullopt, false},
      {"under_a_second_left", 999, std::nullopt, true},
      {"no_traffic_left", 3'600'000, 0.0, true},
  };
  setPreference("privacyPolicyAgreed", true);
  signIn();
  InitScreen& init = attachRoot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    user->remainingMs = c.remainingMs;
    user->allowance = c.allowance;
    // Forgets the calls of the case before, or its "off" would count here.
    vpn.clear();
    // Hosts are ready, so beginInit ends after its local steps.
    useHost(0);
    waitTask(init.beginInit());
    VirtualClock::drainEvents();
    EXPECT_EQ(vpn.methods().contains("off"), c.disconnects);
  }
  // Without plan time the node list keeps its selection and the plan's selection is checked again.
  user->remainingMs = 0;
  waitTask(init.loadInitData());
  // This is the first refresh recorded in the whole test, so the runs of beginInit above made
  // none.
  EXPECT_EQ(tunnelHooks->nodeListRefreshes.value(0), false);
  EXPECT_EQ(user->selectionChecks, QList<bool>{false});
}

// The question needs a definite "off". No answer and a failing query both let the method finish
// silently, so a platform that cannot tell never holds up the start.
TEST_F(InitStagesTest, TheNotificationQuestionComesOnlyWhileNotificationsAreOff) {
  struct Case {
    const char* name;
    std::optional<bool> enabled;
    bool fails;
    bool asks;
  };
  const Case cases[] = {
      {"enabled", true, false, false},
      {"no_answer", std::nullopt, false, false},
      {"query_fails", false, true, false},
      {"disabled", false, false, true},
  };
  setPreference("privacyPolicyAgreed", true);
  InitScreen& init = attachRoot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frameHooks->notificationsEnabled = c.enabled;
    frameHooks->failPermissionQuery = c.fails;
    // Shared with the coroutine, which sets it only when the question is settled.
    auto done = std::make_shared<bool>(false);
    // The lambda captures nothing and takes its values as parameters: those are copied into the
    // coroutine's frame, whereas captures would die with the temporary lambda at the end of this
    // statement, while the coroutine may still be waiting.
    spawn([](InitScreen* screen, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
      co_await screen->maybeAskNotificationPermission();
      *finished = true;
    }(&init, done));
    VirtualClock::drainEvents();
    EXPECT_EQ(topDialog() != nullptr, c.asks);
    if (c.asks) {
      EXPECT_EQ(topDialogTitle(), "Turn on notifications");
      EXPECT_EQ(topDialog()->model().value("confirmLabel"), "Open settings");
      EXPECT_EQ(topDialog()->model().value("cancelLabel"), "Cancel");
      // A tap outside must not answer this question; it takes one of the two buttons.
      EXPECT_FALSE(topDialog()->barrierDismissible());
      // The method is still suspended on the open dialog and ends only after the close below.
      EXPECT_FALSE(*done);
      topDialog()->close(true);  // the settings button
      VirtualClock::drainEvents();
    }
    EXPECT_TRUE(*done);
  }
  EXPECT_EQ(router().currentPath(), "/init") << "the settings link opens nothing inside the app";
}

// Two runs of loadInitData overlap, as when a second host result comes in during the first. Each
// is suspended at its requests, and whichever gets through first must do the hand-over alone.
TEST_F(InitStagesTest, TwoHostResultsThatRaceHandOverOnce) {
  setPreference("privacyPolicyAgreed", true);
  attachRoot();
  // Makes host 0 current without a search, so that no third run joins the two.
  useHost(0);
  spawn(screen->loadInitData());
  // The second run brings a failure summary, yet the reports below still count one.
  spawn(screen->loadInitData(HostFailures{ordered_json{{"error", {{"message", "late"}}}, {"host", "x"}}}));
  ASSERT_TRUE(pumpUntil([&] { return handedOver(); }));
  // Lets the slower run reach its end, where a second hand-over would show.
  for (int i = 0; i < 5; ++i) VirtualClock::drainEvents();
  EXPECT_EQ(logCount("Go to next screen"), 1);
  EXPECT_EQ(logCount("Go to home screen"), 1);
  EXPECT_EQ(server->unreachableReports.size(), 1);
  EXPECT_EQ(frameHooks->permissionQueries, 1);
  // The home page has taken the place of the init page rather than being pushed on top of it.
  EXPECT_EQ(router().pages().size(), 1);
}

TEST_F(InitStagesTest, TwoRacingRunsWithoutConsentShowOnePolicyDialog) {
  attachRoot();
  useHost(0);
  spawn(screen->loadInitData());
  spawn(screen->loadInitData());
  // Both runs must have reached the consent check before dialogs are counted; one dialog would
  // prove nothing while the second run is still on its way.
  ASSERT_TRUE(pumpUntil([&] { return logCount("Check if agreed privacy policy") == 2; }));
  VirtualClock::drainEvents();
  EXPECT_EQ(dialogs().dialogs().size(), 1);
  // The one answer serves both waiting runs, and only one of them hands over.
  topDialog()->close(true);
  ASSERT_TRUE(pumpUntil([&] { return handedOver(); }));
  for (int i = 0; i < 5; ++i) VirtualClock::drainEvents();
  EXPECT_EQ(logCount("Go to home screen"), 1);
  EXPECT_EQ(home->overlayRegions, QStringList{"launch"});
}

// ----------------------------------------------------------- the saved host

namespace {

struct SavedHostCase {
  const char* name;
  bool isAdmin;
  // Roles remembered for the user; "admin" among them counts even when the admin flag is off.
  QStringList rememberedRoles;
  bool kept;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SavedHostCase& c, std::ostream* out) { *out << c.name; }

class SavedHostTest : public InitStagesFixture, public ::testing::WithParamInterface<SavedHostCase> {};

}  // namespace

// Starts with a saved host and alias and compares the order of the link tests. A kept host is
// tested first and survives the background search; otherwise both preferences are removed and the
// built-in hosts are searched.
TEST_P(SavedHostTest, OnlyAnAdministratorKeepsTheSavedHost) {
  const SavedHostCase& c = GetParam();
  setPreference("privacyPolicyAgreed", true);
  // The last of the three hosts, so that testing it first cannot be mistaken for the built-in
  // order.
  setPreference("host", hostUrl(2));
  setPreference("app", "partner");
  setAppAlias("partner");  // as start-up reads it from "app"
  signIn();
  user->admin = c.isAdmin;
  user->roles = c.rememberedRoles;
  attachRoot();
  ASSERT_TRUE(runStagesUntil([&] { return handedOver(); }));
  // Leaves room for the background search after the hand-over, which must not replace a kept host.
  for (int i = 0; i < 10; ++i) VirtualClock::drainEvents();

  // The host numbers of the link tests in the order the requests arrived, such as 2, 0, 1.
  const auto linkTests = [&] {
    QList<int> hosts;
    for (const auto& request : standIn.requests())
      if (request.path == "/light/link") hosts << request.host;
    return hosts;
  };
  QList<int> tested = linkTests();
  ASSERT_FALSE(tested.isEmpty());
  if (c.kept) {
    EXPECT_EQ(tested.first(), 2) << "the saved host is tested first";
    EXPECT_EQ(discovery().currentHost(), hostUrl(2)) << "and stays current after the background search";
    EXPECT_EQ(storedPreferences().value("host"), hostUrl(2));
    EXPECT_EQ(storedPreferences().value("app"), "partner");
    EXPECT_EQ(appAlias(), "partner");
    // The background search's result does not run the stages a second time.
    EXPECT_EQ(logCount("Set tunnel global mode state"), 1);
  } else {
    // The search goes on with the first host that answers; the others' tests
    // may still be on their way when the app is handed over.
    pumpUntil([&] { return (tested = linkTests()).size() >= 3; });
    // The saved address is itself one of the three, so a separate test of it would make four.
    EXPECT_EQ(tested.size(), 3) << "the three built-in hosts are searched";
    EXPECT_FALSE(storedPreferences().contains("host"));
    EXPECT_FALSE(storedPreferences().contains("app"));
    // Dropping the saved host also brings the default alias back.
    EXPECT_EQ(appAlias(), "morvaleq");
    EXPECT_TRUE(discovery().hostsReady());
  }
  EXPECT_EQ(progressTexts, kFullRun);
}

INSTANTIATE_TEST_SUITE_P(Roles, SavedHostTest,
                         ::testing::Values(SavedHostCase{"administrator", true, {}, true},
                                           SavedHostCase{
                                               "remembered_administrator", false, {"user", "admin"}, true},
                                           SavedHostCase{"user", false, {"user"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------- the routing default

namespace {

struct RoutingCase {
  const char* name;
  std::optional<bool> saved;          // the user's own choice
  std::optional<std::string> remote;  // "default_routing_mode"
  bool coreMissing;
  bool globalAfter;
  // Calls of "set_force_routing" at the VPN host.
  int routingCalls;
};
void PrintTo(const RoutingCase& c, std::ostream* out) { *out << c.name; }

class RoutingDefaultTest : public InitStagesFixture, public ::testing::WithParamInterface<RoutingCase> {};

}  // namespace

// Scripts the remote configuration, runs loadInitData once and compares the resulting mode with
// the number of calls to the VPN host, since a mode may be right without having been sent.
TEST_P(RoutingDefaultTest, TheRemoteDefaultAppliesOnlyWithoutAChoice) {
  const RoutingCase& c = GetParam();
  setPreference("privacyPolicyAgreed", true);
  if (c.saved) setPreference("globalMode", *c.saved);
  // Set before the stages run, because the outcome depends on it: with the core present, global
  // mode is on whatever was chosen.
  appValues().coreMissing = c.coreMissing;
  // An object from the start, so the case without a value sends an empty "kv" rather than null.
  ordered_json kv = ordered_json::object();
  if (c.remote) kv["default_routing_mode"] = *c.remote;
  for (int i = 0; i < 3; ++i)
    standIn.host(i).script("/light/dispatch/v2?cmd=const",
                           replyJson({{"status", "ok"}, {"const", {{"kv", kv}}}}));
  InitScreen& init = attachRoot();
  useHost(0);
  waitTask(init.loadInitData());
  EXPECT_EQ(tunnel().globalMode(), c.globalAfter);
  EXPECT_EQ(vpn.callsOf("set_force_routing").size(), c.routingCalls);
}

// The case without a value shows that global mode is the starting state: true after 0 calls. A
// remote "global" still costs one call although the mode stays the same. With the core present, a
// saved false is turned to true with one call, and a saved true needs none.
INSTANTIATE_TEST_SUITE_P(
    Choices, RoutingDefaultTest,
    ::testing::Values(
        RoutingCase{"split_in_capitals_switches_global_off", std::nullopt, "SPLIT", true, false, 1},
        RoutingCase{"global", std::nullopt, "global", true, true, 1},
        RoutingCase{"any_other_value_is_global", std::nullopt, "auto", true, true, 1},
        RoutingCase{"no_value_changes_nothing", std::nullopt, std::nullopt, true, true, 0},
        RoutingCase{"a_choice_wins", false, "global", true, false, 0},
        RoutingCase{"with_the_core_global_stays_on", std::nullopt, "split", false, true, 1},
        RoutingCase{"with_the_core_a_split_choice_turns_global", false, std::nullopt, false, true, 1},
        RoutingCase{"with_the_core_global_already_on", true, std::nullopt, false, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });
