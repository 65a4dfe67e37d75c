// The home screen's return to the foreground and its host retry: what is
// refreshed with and without a working host, the expired plan's disconnect,
// the notice only on the home page, and the 60-second retry until a host works.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "lib/core/app_config.h"
#include "tests/lib/home/home_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

class HomeResume : public HomeTest {
 protected:
  void resume(HomeScreen& home) { run(HomeScreen::onAppResumed(QPointer<HomeScreen>(&home))); }
  void setNotice(const QString& text) { appConfig().remoteConfig.insert("home_popup", text); }
};

struct ResumeCase {
  const char* name;
  bool hostsReady;
  qint64 remainingMs;
  bool tunnelUp;
  // Expected:
  std::optional<qint64> statusMaxAgeMs;  // none: no status refresh
  bool disconnects;
  int silentRechecks;
};

class HomeResumeCases : public HomeResume, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(HomeResumeCases, RefreshesWhatWentStale) {
  const ResumeCase& c = GetParam();
  signIn(30 * 86'400'000LL);
  select(namedNode("Tokyo 1", "vip"));
  // Opened with a host, so that no retry timer runs while the tunnel comes up.
  hooks.server->ready = true;
  HomeScreen& home = openScreen();
  if (c.tunnelUp) run(home.toggleConnection());
  ASSERT_EQ(tunnel().tunneled(), c.tunnelUp);
  users->refreshes.clear();
  users->remainingMs = c.remainingMs;
  hooks.server->ready = c.hostsReady;
  const int offsBefore = int(host.methods().filter("off").size());
  const int rechecksBefore = hooks.server->silentRechecks;

  resume(home);
  settle();
  EXPECT_TRUE(app.preferences->values.value("appLaunchTime").toString().contains(' '));
  EXPECT_EQ(hooks.server->silentRechecks - rechecksBefore, c.silentRechecks);
  EXPECT_TRUE(host.methods().contains("get_status"));
  EXPECT_TRUE(eventNames().contains("app_open"));
  if (c.statusMaxAgeMs) {
    ASSERT_EQ(users->refreshes.size(), 1);
    EXPECT_EQ(users->refreshes[0].maxAgeMs, c.statusMaxAgeMs);
    EXPECT_EQ(hooks.server->configRefreshes, (QList<std::optional<qint64>>{60'000}));
  } else {
    EXPECT_TRUE(users->refreshes.isEmpty());
    EXPECT_TRUE(hooks.server->configRefreshes.isEmpty());
  }
  EXPECT_EQ(int(host.methods().filter("off").size()) - offsBefore, c.disconnects ? 1 : 0);
  EXPECT_EQ(hooks.server->periodicChecks, 1);
  EXPECT_EQ(home.hostRetryRunning(), !c.hostsReady);
}

INSTANTIATE_TEST_SUITE_P(
    Returns, HomeResumeCases,
    ::testing::Values(ResumeCase{"expired_plan_with_the_tunnel_up_turns_it_off", true, 0, true, 15'000, true,
                                 0},
                      ResumeCase{"time_left_refreshes_the_status_at_most_every_five_minutes", true,
                                 86'400'000LL, true, 300'000, false, 0},
                      ResumeCase{"no_working_host_rechecks_quietly_and_skips_the_refreshes", false, 0, true,
                                 std::nullopt, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HomeResume, TheWindowComingBackToTheFrontIsAReturnButTheFirstActivationIsNot) {
  hooks.server->ready = true;
  HomeScreen& home = openScreen();
  settle();
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  ASSERT_NE(gui, nullptr);
  const auto opens = [&] { return int(eventNames().count("app_open")); };
  const int before = opens();
  // As the platform tells it: shown at the start, then away and back (or reopened).
  emit gui->applicationStateChanged(Qt::ApplicationActive);
  emit gui->applicationStateChanged(Qt::ApplicationInactive);
  settle();
  EXPECT_EQ(opens(), before) << "neither the start nor going away is a return";
  emit gui->applicationStateChanged(Qt::ApplicationActive);
  settle();
  EXPECT_EQ(opens(), before + 1);
  EXPECT_TRUE(app.preferences->values.value("appLaunchTime").toString().contains(' '));
  EXPECT_FALSE(home.hostRetryRunning());
}

TEST_F(HomeResume, TheNoticeReturnsOnlyOnTheHomePage) {
  hooks.server->ready = true;
  setNotice("Maintenance tonight");
  HomeScreen& home = openScreen();
  state->router().pushNamed("about");
  settle();
  resume(home);
  settle();
  EXPECT_TRUE(dialogTitles().isEmpty());

  state->router().pop();
  resume(home);
  settle();
  EXPECT_EQ(dialogTitles(), QStringList{text("notice_home_title")});
}

// Home is not the top-most route while any dialog is open, the notice itself
// included: each return (each focus change here) must neither stack the notice
// nor take back the tick the user gave it.
TEST_F(HomeResume, NoNoticeWhileADialogIsOpen) {
  hooks.server->ready = true;
  setNotice("Maintenance tonight");
  const QString title = text("notice_home_title");
  HomeScreen& home = openScreen();
  spawn(home.showHomeNotice());
  settle();
  ASSERT_EQ(dialogTitles(), QStringList{title});
  OpenDialog* notice = dialogs().topDialog();
  notice->setChecked(true);
  settle();
  for (int back = 0; back < 3; ++back) resume(home);
  settle();
  EXPECT_EQ(dialogTitles(), QStringList{title}) << "one notice, however often the window comes back";
  EXPECT_TRUE(home.hideHomeNotice());
  EXPECT_EQ(app.preferences->values.value("hideHomeNotice"), true);
  notice->close();
  resume(home);
  EXPECT_TRUE(dialogTitles().isEmpty()) << "ticked and remembered";

  // Another dialog over the home page: no notice over it, and one once it is gone.
  home.onHomeNoticeHideToggled(false);
  ConfirmDialog other;
  other.title = QStringLiteral("Another question");
  OpenDialog* question = dialogs().open(other);
  resume(home);
  EXPECT_EQ(dialogTitles(), QStringList{other.title});
  question->close();
  resume(home);
  EXPECT_EQ(dialogTitles(), QStringList{title});

  // Open when the return began and closed while it refreshed: the same notice stays away.
  signIn();
  users->refreshes.clear();
  users->refreshGate.emplace();
  const int checks = hooks.server->periodicChecks;
  spawn(HomeScreen::onAppResumed(QPointer<HomeScreen>(&home)));
  ASSERT_TRUE(runUntil([&] { return !users->refreshes.isEmpty(); }));
  dialogs().topDialog()->close();
  settle();
  users->refreshGate->complete();
  ASSERT_TRUE(runUntil([&] { return hooks.server->periodicChecks > checks; }));
  settle();
  EXPECT_TRUE(dialogTitles().isEmpty());
}

TEST_F(HomeResume, TheRetryTicksEveryMinuteUntilAHostWorks) {
  HomeScreen& home = openScreen();
  ASSERT_TRUE(home.hostRetryRunning());
  clock->advance(59'999);
  settle();
  EXPECT_EQ(hooks.server->silentRechecks, 0);
  clock->advance(1);
  settle();
  EXPECT_EQ(hooks.server->silentRechecks, 1);
  clock->advance(60'000);
  settle();
  EXPECT_EQ(hooks.server->silentRechecks, 2);

  hooks.server->ready = true;
  clock->advance(60'000);
  settle();
  EXPECT_EQ(hooks.server->silentRechecks, 2);
  EXPECT_FALSE(home.hostRetryRunning());

  // With a host ready a return starts no timer.
  resume(home);
  EXPECT_FALSE(home.hostRetryRunning());
}

}  // namespace
