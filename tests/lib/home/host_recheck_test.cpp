// The host re-check against the service's stand-in: the reload after a usable
// host and its order, the guard against a second run (also while an earlier
// search ends late), the unreachable-hosts summary, the quiet form with the
// consent that follows, the full reset of alias, secure store and mode tips,
// and a reload that fails.
#include "lib/home/host_recheck.h"

#include <gtest/gtest.h>

#include "lib/app/hook_installation.h"
#include "lib/core/app_values.h"
#include "lib/core/secure_storage.h"
#include "lib/home/home_screen.h"
#include "lib/server/host_discovery.h"
#include "tests/lib/app/init_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using namespace morvaleq::standin;

namespace {

class HostRecheckTest : public InitStagesFixture {
 protected:
  // The app's hooks go in after the base set-up, so that they are the ones in force when a case
  // calls serverHooks().
  void SetUp() override {
    InitStagesFixture::SetUp();
    setServerHooks(std::make_shared<AppServerHooks>());
  }
  // The alias is process-wide and a case here changes it; it goes back to the default before the
  // base fixture tears down the rest.
  void TearDown() override {
    setAppAlias(QString::fromLatin1(kDefaultAlias));
    InitStagesFixture::TearDown();
  }

  // The limit on clock advances makes a condition that is never met end in false instead of
  // hanging the test.
  bool settleUntil(const std::function<bool()>& done, int maxAdvances = 400) {
    return settleOnVirtualTime(*clock, done, maxAdvances, 100, [this] { return awaitingStandIn(); });
  }
  int hostTests() {
    int count = 0;
    for (int i = 0; i < 3; ++i) count += int(standIn.host(i).requests("/light/link").size());
    return count;
  }
  // Other commands share this path, so only requests with cmd=const count as a configuration
  // fetch.
  int configFetches() {
    int count = 0;
    for (int i = 0; i < 3; ++i)
      for (const RecordedRequest& request : standIn.host(i).requests("/light/dispatch/v2"))
        if (request.queryValue("cmd") == QLatin1String("const")) ++count;
    return count;
  }
  // Leaves progress dialogs out, so that the list holds only results and questions; progressShown
  // covers the others.
  QStringList dialogTitles() {
    QStringList titles;
    for (OpenDialog* dialog : dialogs().dialogs())
      if (!dialog->model().value("progress").toBool()) titles << dialog->model().value("title").toString();
    return titles;
  }
  bool progressShown() {
    for (OpenDialog* dialog : dialogs().dialogs())
      if (dialog->model().value("progress").toBool()) return true;
    return false;
  }
  // Starts the run and keeps no handle on it, so a caller can wait only for the guard to clear,
  // not for the search itself to end.
  void recheck(const char* kind = kHostOnlyReload) {
    spawn(serverHooks().recheckHosts(QString::fromLatin1(kind)));
  }
  // A search goes on after the reload that it started has ended: a case that
  // leaves one behind hands it to the next.
  Running<void> startRecheck(const char* kind = kHostOnlyReload) {
    return Running<void>(serverHooks().recheckHosts(QString::fromLatin1(kind)));
  }
  // Needs both: the guard clears when the reload is over, while the search may still be waiting
  // for a report, and the next case must inherit neither.
  bool settleRecheck(Running<void>& search) {
    return settleUntil([&] { return search.done() && !discovery().recheckRunning(); });
  }
  QString text(const QString& key) { return context().localizer->translate(key); }
  // Without this stored consent a re-check ends in the privacy question, which would add a dialog
  // and keep the run open.
  void agreeToPrivacy() { setPreference("privacyPolicyAgreed", true); }
};

TEST_F(HostRecheckTest, AUsableHostReloadsConfigurationThenUserAndOrdersAndASecondRunWaits) {
  agreeToPrivacy();
  setPreference("host", hostUrl(1));
  signIn(QStringLiteral("tok-7"));
  // The two-second reply holds the reload at its first step, so that the checks below can look at
  // it half-way.
  for (int i = 0; i < 3; ++i) standIn.host(i).script("/light/dispatch/v2?cmd=const", replyDelay(2000));
  attachRoot();

  recheck();
  ASSERT_TRUE(pumpUntil([&] { return configFetches() == 1; }));
  EXPECT_TRUE(progressShown());
  EXPECT_TRUE(discovery().recheckRunning());
  EXPECT_FALSE(storedPreferences().contains("host")) << "a hand-chosen host no longer applies";
  // The user and the orders wait for the configuration.
  EXPECT_TRUE(user->refreshes.isEmpty());
  EXPECT_TRUE(orders->fetches.isEmpty());

  const int testsBefore = hostTests();
  recheck();
  // Gives a wrongly started second run the chance to send its requests before they are counted.
  VirtualClock::drainEvents();
  EXPECT_EQ(hostTests(), testsBefore) << "a re-check while one runs does nothing";

  ASSERT_TRUE(settleUntil([&] { return !discovery().recheckRunning(); }));
  ASSERT_EQ(user->refreshes.size(), 1);
  EXPECT_FALSE(user->refreshes[0].handleInvalidToken);
  // One fetch with the signed-in user's token: the ignored second run must not have added another.
  EXPECT_EQ(orders->fetches, (QList<std::optional<QString>>{QStringLiteral("tok-7")}));
  EXPECT_TRUE(discovery().hostsReady());
  EXPECT_FALSE(progressShown());
  EXPECT_EQ(dialogTitles(), QStringList{text("host_get_success_title")});
}

TEST_F(HostRecheckTest, AnEarlierSearchThatEndsLateLeavesTheNextRecheckItsGuard) {
  agreeToPrivacy();
  // The first search waits for its failure report after its reload has ended.
  for (int i = 0; i < 3; ++i) standIn.host(i).script("/api/v2/domain/report", replyDelay(2000));
  attachRoot();
  Running<void> first = startRecheck();
  ASSERT_TRUE(settleUntil([&] { return !discovery().recheckRunning(); }));
  ASSERT_FALSE(first.done()) << "the first search is still on its way";
  // Removes the first run's result dialog, so that the later count sees only what the second run
  // shows.
  dialogs().closeAll();

  // The next one takes longer than the first search's report.
  for (int i = 0; i < 3; ++i) standIn.host(i).script("/light/link", replyDelay(5000));
  Running<void> second = startRecheck();
  ASSERT_TRUE(discovery().recheckRunning());
  ASSERT_TRUE(settleUntil([&] { return first.done(); }));
  EXPECT_FALSE(second.done());
  EXPECT_TRUE(discovery().recheckRunning()) << "the first search's end is not the second's";
  const int testsBefore = hostTests();
  recheck();
  VirtualClock::drainEvents();
  EXPECT_EQ(hostTests(), testsBefore) << "still guarded";
  // Two dialogs would mean that the third call had started a run, and none that the first search's
  // end had closed the second's progress.
  EXPECT_TRUE(dialogs().dialogs().size() == 1 && progressShown()) << "the second run's progress alone";

  ASSERT_TRUE(settleRecheck(second));
  EXPECT_TRUE(discovery().hostsReady());
  EXPECT_EQ(dialogTitles(), QStringList{text("host_get_success_title")});
}

TEST_F(HostRecheckTest, NoHostAnsweringShowsOneLinePerSummaryEntryAndItsButtonOnlyCloses) {
  agreeToPrivacy();
  // Closed ports refuse the connection on every host, so the search runs through all of them and
  // has only failures to sum up.
  for (int i = 0; i < 3; ++i) standIn.host(i).closePort();
  attachRoot();
  recheck();
  ASSERT_TRUE(settleUntil([&] { return !discovery().recheckRunning(); }));
  ASSERT_TRUE(pumpUntil([&] { return dialogs().topDialog() != nullptr; }));
  ASSERT_EQ(dialogs().dialogs().size(), 1) << "the progress dialog made way";
  OpenDialog* dialog = dialogs().topDialog();
  EXPECT_EQ(dialog->model().value("title").toString(), text("host_get_failed_title"));
  const QVariantList lines = dialog->model().value("messages").toList();
  ASSERT_FALSE(lines.isEmpty());
  for (const QVariant& line : lines) EXPECT_FALSE(line.toMap().value("text").toString().isEmpty());
  EXPECT_EQ(dialog->model().value("buttonLabel").toString(), "Got it");

  const int testsBefore = hostTests();
  dialog->close(true);
  // The condition never holds on purpose: the 20 advances only give a re-check time to show up if
  // the button had started one, so the result is not used.
  settleUntil([] { return false; }, 20);
  EXPECT_EQ(hostTests(), testsBefore);
  EXPECT_TRUE(dialogs().dialogs().isEmpty());
}

// No consent is stored here, unlike in the other cases, so the quiet run has a question to ask
// once it has found a host.
TEST_F(HostRecheckTest, AQuietRecheckShowsNoDialogButAsksForAMissingConsent) {
  attachRoot();
  spawn(serverHooks().recheckHostsSilently());
  ASSERT_TRUE(settleUntil([&] { return dialogs().topDialog() != nullptr; }));
  EXPECT_EQ(dialogTitles(), QStringList{"Privacy policy"}) << "no progress and no result dialog";
  EXPECT_TRUE(discovery().recheckRunning()) << "the run ends with the consent";
  // Closing with true stands for agreeing; the run then stores the consent and ends.
  dialogs().topDialog()->close(true);
  ASSERT_TRUE(settleUntil([&] { return !discovery().recheckRunning(); }));
  EXPECT_EQ(storedPreferences().value("privacyPolicyAgreed"), QVariant(true));

  // With every host down a quiet run shows nothing either.
  for (int i = 0; i < 3; ++i) standIn.host(i).closePort();
  spawn(serverHooks().recheckHostsSilently());
  ASSERT_TRUE(settleUntil([&] { return !discovery().recheckRunning(); }));
  VirtualClock::drainEvents();
  EXPECT_TRUE(dialogs().dialogs().isEmpty());
}

TEST_F(HostRecheckTest, AFullResetPutsBackTheAliasItsSecureStoreAndTheModeTips) {
  struct Case {
    const char* alias;
    bool storeSwitched;
  };
  // With the default alias nothing has to switch: the same store object stays and the "app"
  // preference is kept. With "partner" the alias goes back to "morvaleq", a new store is
  // registered and "app" is removed. The mode tips are cleared in both.
  for (const Case& c : {Case{"morvaleq", false}, Case{"partner", true}}) {
    SCOPED_TRACE(c.alias);
    agreeToPrivacy();
    setPreference("app", QString::fromLatin1(c.alias));
    setPreference("hideRouteModeTip", true);
    setPreference("hideDNSModeTip", true);
    setAppAlias(QString::fromLatin1(c.alias));
    const std::shared_ptr<SecureStorage> before = serviceLocator().get<SecureStorage>();
    // Both cases share one fixture, so the root is attached in the first pass only.
    if (!rootState) {
      attachRoot();
      AppRouter::completeInit();
      router().go("/");
    }
    // Starts the reset away from home, so that the path "/" afterwards shows that the reset itself
    // went back.
    router().pushNamed("about");
    Running<void> search = startRecheck(kFullReload);
    ASSERT_TRUE(settleRecheck(search));
    EXPECT_EQ(appAlias(), "morvaleq");
    const std::shared_ptr<SecureStorage> after = serviceLocator().get<SecureStorage>();
    EXPECT_EQ(after != before, c.storeSwitched);
    EXPECT_EQ(after->options().accountName, "morvaleq_app_config_service");
    EXPECT_EQ(storedPreferences().contains("app"), !c.storeSwitched);
    EXPECT_FALSE(storedPreferences().contains("hideRouteModeTip"));
    EXPECT_FALSE(storedPreferences().contains("hideDNSModeTip"));
    EXPECT_EQ(router().currentPath(), "/");
    EXPECT_EQ(dialogTitles(), QStringList{text("brain_reset_success_title")});
    dialogs().closeAll();
  }
}

// The hosts answer but the orders fail. After a host-only reload no dialog appears, not even the
// success one; a full reset reports its failure. The host counts as ready either way.
TEST_F(HostRecheckTest, AFailedReloadShowsTheFailureOnlyForAFullResetOnceAHostIsReady) {
  struct Case {
    const char* kind;
    QStringList titles;
  };
  for (const Case& c : {Case{kHostOnlyReload, {}}, Case{kFullReload, {"brain_reset_failed_title"}}}) {
    SCOPED_TRACE(c.kind);
    agreeToPrivacy();
    signIn();
    orders->failure = QStringLiteral("the orders could not be read");
    if (!rootState) attachRoot();
    Running<void> search = startRecheck(c.kind);
    ASSERT_TRUE(settleRecheck(search));
    VirtualClock::drainEvents();
    EXPECT_TRUE(discovery().hostsReady());
    QStringList expected;
    // The table holds keys, translated only here, because the localizer comes from the context of
    // the attached root.
    for (const QString& key : c.titles) expected << text(key);
    EXPECT_EQ(dialogTitles(), expected);
    dialogs().closeAll();
  }
}

TEST_F(HostRecheckTest, AStartWithoutNetworkFindsItsHostsOnceTheyAreBackWithoutARestart) {
  agreeToPrivacy();
  signIn(QStringLiteral("tok-3"));
  // Every host is down for the first half minute.
  for (int i = 0; i < 3; ++i) standIn.host(i).scheduleOutage(0, 30'000);
  attachRoot();
  ASSERT_TRUE(runStagesUntil([&] { return topDialog() != nullptr; }));
  EXPECT_EQ(topDialogTitle(), text("host_get_failed_title")) << "the start reports the unreachable hosts";
  topDialog()->close(true);
  // The start hands over to the app even though no host was found, which leaves the search to the
  // home screen's retry.
  ASSERT_TRUE(pumpUntil([&] { return handedOver(); }));
  ASSERT_FALSE(discovery().hostsReady());

  // Created while no host is ready, so its constructor starts the retry timer; the 60 seconds
  // count from here.
  HomeScreen home(&context());
  ASSERT_TRUE(home.hostRetryRunning());
  const qint64 start = clock->nowMicros();
  const int fetchesBefore = configFetches();
  // Up to just before the first retry nothing asks the network; the hosts come back meanwhile.
  clock->advance(59'000);
  EXPECT_EQ(configFetches(), fetchesBefore);
  ASSERT_TRUE(settleUntil([&] { return discovery().hostsReady() && !discovery().recheckRunning(); }, 2000));
  // The clock counts microseconds: 60,000,000 of them divided by 1000 give the 60,000 ms compared
  // below.
  const qint64 foundAfterMs = (clock->nowMicros() - start) / 1000;
  EXPECT_GE(foundAfterMs, 60'000) << "at the first retry, not before";
  // The second tick would come at 120 seconds, so a result below 70 belongs to the first.
  EXPECT_LT(foundAfterMs, 70'000);
  EXPECT_GT(configFetches(), fetchesBefore) << "the reload after the host";
  EXPECT_FALSE(user->refreshes.isEmpty());
  EXPECT_TRUE(dialogs().dialogs().isEmpty()) << "the retry is quiet";

  // The next tick finds the host ready and the retry stops.
  ASSERT_TRUE(settleUntil([&] { return !home.hostRetryRunning(); }, 400));
}

// The braces build JSON objects, the first being an error object with a message inside. A missing
// message, a message outside "error" and a value that is no object all give an empty text instead
// of an exception.
TEST(HostRecheckTexts, ErrorTextOfReadsTheErrorMessageOnly) {
  EXPECT_EQ(errorTextOf({{"error", {{"message", "timed out"}}}}), "timed out");
  EXPECT_EQ(errorTextOf({{"error", {{"code", 7408}}}}), "");
  EXPECT_EQ(errorTextOf({{"message", "not inside error"}}), "");
  EXPECT_EQ(errorTextOf(ordered_json::array()), "");
}

}  // namespace
