/*
 * Checks how the server's configuration is read, applied and acted upon. Most tests build a reply
 * with replyWith, hand it to applyServerConfig and then look at the shared AppConfig, at the
 * recorded calls of the fake hooks or at the preferences. Tests that concern only the reading of
 * values put them straight into the remote configuration, so nothing else is set off. Work that
 * applying starts in the background shows only after events are drained or the virtual clock is
 * advanced. The configuration is shared state, so tests that loop over cases clear or reset it
 * before each one.
 */
#include "lib/core/app_config.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "lib/core/analytics_service.h"
#include "lib/core/app_values.h"
#include "lib/core/formatters.h"
#include "lib/core/localizer.h"
#include "lib/core/preferences.h"
#include "lib/core/service_locator.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Wraps the values and the update block the way a server reply carries them, with a fixed
// modification time that one test finds again in the server hook.
ordered_json replyWith(ordered_json kv, ordered_json update = ordered_json::object()) {
  return {{"const", {{"kv", std::move(kv)}, {"update", std::move(update)}}},
          {"last_modified", {{"config", 1700000000000}}}};
}

class AppConfigTest : public AppStateTest {
 protected:
  void SetUp() override { app.setUpServices(); }
  void setRemote(const QString& key, const std::optional<QString>& value) {
    // Goes round applyServerConfig, so neither the timer nor the menu nor the review mode reacts.
    appConfig().remoteConfig.insert(key, value);
  }
};

}  // namespace

TEST(IsTruthy, AcceptsTrueOneAndOnInAnyCaseAndNothingElse) {
  struct Case {
    std::optional<QString> value;
    bool expected;
  };
  // The text is compared without regard to case but is not trimmed, so " true" with its leading
  // space is off.
  for (const auto& c :
       {Case{"TRUE", true}, Case{"On", true}, Case{"1", true}, Case{"true", true}, Case{" true", false},
        Case{"yes", false}, Case{"0", false}, Case{"", false}, Case{std::nullopt, false}})
    EXPECT_EQ(isTruthy(c.value), c.expected) << c.value.value_or("<absent>").toStdString();

  // JSON values follow the same rule by kind: the number 1 and true are on, while 2, null and an
  // array holding "1" are off.
  EXPECT_TRUE(isTruthy(ordered_json(1)));
  EXPECT_TRUE(isTruthy(ordered_json(true)));
  EXPECT_FALSE(isTruthy(ordered_json(2)));
  EXPECT_FALSE(isTruthy(ordered_json()));
  EXPECT_FALSE(isTruthy(ordered_json::array({"1"})));
}

TEST(IsEnabledForAppVersion, ComparesVersionsExactly) {
  // Versions are separated by bars, and "All" in any case stands for every version.
  const ordered_json featureSwitch = {{"macos", "1.4.0|1.4.1"}, {"morvaleq", "All"}};
  EXPECT_TRUE(isEnabledForAppVersion("macos", featureSwitch, "1.4.1"));
  // "1.4.10" begins with the listed "1.4.1" and "1.4" is the beginning of both, yet neither
  // matches, because whole versions are compared.
  EXPECT_FALSE(isEnabledForAppVersion("macos", featureSwitch, "1.4.10"));
  EXPECT_FALSE(isEnabledForAppVersion("macos", featureSwitch, "1.4"));
  EXPECT_TRUE(isEnabledForAppVersion("morvaleq", featureSwitch, "9.9.9"));
  // A target the switch does not list is off.
  EXPECT_FALSE(isEnabledForAppVersion("com.morvaleq.mac", featureSwitch, "1.4.0"));
}

TEST_F(AppConfigTest, FeatureSwitchesNeedAStatusAndATargetForThisVersion) {
  struct Case {
    const char* name;
    std::optional<QString> value;
    bool expected;
  };
  // The app is version 1.6.0 with the bundle identifier com.morvaleq.mac.
  for (const auto& c : {
           // Status and target must both hold. The target may be the platform, the app name or the
           // bundle identifier, and anything that cannot be parsed counts as off instead of
           // raising an error.
           Case{"status_on_macos_all", R"({"status":"1","macos":"ALL"})", true},
           Case{"status_on_without_target", R"({"status":"on"})", false},
           Case{"status_off_macos_all", R"({"status":"0","macos":"all"})", false},
           Case{"listed_version", R"({"status":"1","macos":"1.5.9|1.6.0"})", true},
           Case{"prefix_is_no_match", R"({"status":1,"macos":"1.6"})", false},
           Case{"channel_target", R"({"status":"true","morvaleq":"1.6.0"})", true},
           Case{"bundle_target", R"({"status":"1","com.morvaleq.mac":"all"})", true},
           Case{"other_platform_only", R"({"status":"1","windows":"all"})", false},
           Case{"malformed_json", R"({"status":)", false},
           Case{"not_an_object", R"([1])", false},
           Case{"status_of_wrong_kind", R"({"status":{"on":1},"macos":"all"})", false},
           Case{"absent", std::nullopt, false},
           // A value that would be on, were it not a hundred thousand levels deep.
           Case{"nested_far_too_deep",
                R"({"status":"1","macos":"all","x":)" + QString(100'000, u'[') + QString(100'000, u']') + "}",
                false},
       }) {
    // Without this the "absent" case would still find the switch of the case before it.
    appConfig().remoteConfig.clear();
    if (c.value) setRemote("switch", c.value);
    EXPECT_EQ(isFeatureEnabled("switch"), c.expected) << c.name;
  }
}

TEST_F(AppConfigTest, AudienceTagsMatchThePlatformReviewModeAndTheUserType) {
  auto user = std::make_shared<FakeUserService>();
  struct Case {
    const char* tag;
    QString userType;
    bool reviewMode;
    bool expected;
  };
  // Platform tags are matched exactly, so "MacOS" fails, whereas user tags ignore case and
  // separators: "Logged-In" and "Free Purchased" match. A user type has to match as a whole, so
  // "free" does not cover "free_purchased". Guests and anonymous users count as logged out.
  for (const auto& c : {
           Case{"macos", "free", false, true},
           Case{"MacOS", "free", false, false},
           Case{"morvaleq", "guest", false, true},
           Case{"com.morvaleq.mac", "guest", false, true},
           Case{"Logged-In", "free", false, true},
           Case{"loggedin", "guest", false, false},
           Case{"loggedout", "guest", false, true},
           Case{"logged_out", "anonymous", false, true},
           Case{"loggedout", "vip", false, false},
           Case{"Free Purchased", "free_purchased", false, true},
           Case{"free", "free_purchased", false, false},
           Case{"appreview", "free", true, true},
           Case{"App-Review", "free", true, true},
           Case{"appreview", "free", false, false},
       }) {
    user->userType = c.userType;
    // The review mode is set for each case, because "appreview" matches by this flag and not by
    // the user type.
    appConfig().reviewMode = c.reviewMode;
    EXPECT_EQ(matchesAudience(c.tag, user->userTypeOf()), c.expected)
        << c.tag << " for " << c.userType.toStdString();
  }
}

TEST_F(AppConfigTest, WithoutAUserServiceOnlyThePlatformTagsMatch) {
  EXPECT_TRUE(matchesAudience("macos"));
  // Not even "loggedout" matches: a missing service is not taken for a guest.
  EXPECT_FALSE(matchesAudience("loggedout"));
  EXPECT_FALSE(matchesAudience("anonymous"));
}

TEST_F(AppConfigTest, AListTestKeepsTheUserServiceItFoundThroughTheRootNavigator) {
  auto first = std::make_shared<FakeUserService>();
  first->userType = QStringLiteral("vip");
  attachContext(first);
  AudienceTest test;
  // The first test that needs a user type looks the service up, and the object holds on to it.
  EXPECT_TRUE(test.matches("vip"));
  auto second = std::make_shared<FakeUserService>();
  second->userType = QStringLiteral("guest");
  attachContext(second);
  EXPECT_TRUE(test.matches("loggedin")) << "the first service is kept for the rest of the list";
  // A new object looks the service up again and finds the guest.
  EXPECT_TRUE(AudienceTest().matches("loggedout"));
}

TEST_F(AppConfigTest, LooksLikeHtmlUsesTheRemotePatternOrTheClosingTagOne) {
  struct Case {
    const char* name;
    std::optional<QString> pattern;
    QString text;
    bool expected;
  };
  // A valid remote pattern replaces the built-in one, so "<i>x</i>" no longer counts when only
  // "<br>" is asked for. An empty pattern matches nothing, although as an expression it would fit
  // any text, and one that does not compile gives way to the built-in pattern.
  for (const auto& c : {
           Case{"lone_angle_bracket", std::nullopt, "a < b and c > d", false},
           Case{"closing_tag", std::nullopt, "<b>bold</b>", true},
           Case{"closing_tag_with_quoted_bracket", std::nullopt, R"(</a title=">">)", true},
           Case{"empty_text", std::nullopt, "", false},
           Case{"remote_pattern", "<br>", "one<br>two", true},
           Case{"remote_pattern_replaces_default", "<br>", "<i>x</i>", false},
           Case{"empty_remote_pattern", "", "<i>x</i>", false},
           Case{"invalid_remote_pattern_falls_back", "(unclosed", "<i>x</i>", true},
           Case{"invalid_remote_pattern_plain_text", "(unclosed", "plain", false},
       }) {
    appConfig().remoteConfig.clear();
    if (c.pattern) setRemote("html_check_regex", c.pattern);
    EXPECT_EQ(looksLikeHtml(c.text), c.expected) << c.name;
  }
}

TEST_F(AppConfigTest, ApplyServerConfigReplacesTheConfigurationAndStartsWhatDependsOnIt) {
  // An earlier configuration, so that the next one can be seen to replace it; it also accounts for
  // one of the two menu rebuilds and notification schedules counted below.
  applyServerConfig(replyWith({{"old", "value"}}));
  const ordered_json reply = replyWith(
      {
          {"text", "line\\none&nbsp;two"},
          {"number", 15},
          {"flag", true},
          {"none", nullptr},
          {"object", {{"status", "1"}}},
          {"app_review_switch", R"({"status":"1","macos":"all"})"},
          {"official_web_domain", "web.example"},
      },
      {{"version", "2.0.0"}});
  // No task comes back, since the caller did not ask to wait for the notifications.
  EXPECT_FALSE(applyServerConfig(reply, false, QStringLiteral("zh_hans")).has_value());

  const AppConfig& config = appConfig();
  // The reply holds a backslash followed by n, which becomes a real line break, and the nbsp
  // entity becomes a space.
  EXPECT_EQ(config.remoteValue("text"), "line\none two");
  EXPECT_EQ(config.remoteValue("number"), "15");
  EXPECT_EQ(config.remoteValue("flag"), "true");
  // A null keeps its name in the map with an absent value, unlike "old", which is gone altogether.
  EXPECT_TRUE(config.remoteConfig.contains("none"));
  EXPECT_EQ(config.remoteValue("none"), std::nullopt);
  EXPECT_EQ(config.remoteValue("object"), std::nullopt) << "objects are no readable texts";
  EXPECT_FALSE(config.remoteConfig.contains("old")) << "replaced whole";
  EXPECT_EQ(config.remoteValue("currentLang"), "zh_hans");
  // The flag is added as false when no reply has sent one. An ordered_json also compares the order
  // of its members, so the flag has to come before the version.
  EXPECT_EQ(config.updateInfo, (ordered_json{{"isUpdating", false}, {"version", "2.0.0"}}));
  // Derived from app_review_switch, which is on for every macOS version in this reply.
  EXPECT_TRUE(config.reviewMode);
  EXPECT_EQ(config.officialWebDomain, "web.example");

  EXPECT_EQ(hooks.home->menuRebuilds, 2);
  EXPECT_TRUE(hooks.server->calls.contains("recordLastModified:1"));
  EXPECT_EQ(hooks.server->lastModified.back(), (ordered_json{{"config", 1700000000000}}));
  EXPECT_TRUE(hooks.server->calls.contains("loadHubLists"));
  EXPECT_EQ(hooks.app->notificationSchedules, 2);
}

TEST_F(AppConfigTest, TheUpdateFlagIsKeptUntilTheServerSendsOne) {
  applyServerConfig(replyWith({}, {{"isUpdating", true}}));
  applyServerConfig(replyWith({}, {{"url", "https://get.example"}}));
  // The second reply carries no flag, so the earlier true is kept next to the new url.
  EXPECT_EQ(appConfig().updateInfo, (ordered_json{{"isUpdating", true}, {"url", "https://get.example"}}));
  applyServerConfig(replyWith({}, {{"isUpdating", false}}));
  // The url is gone again: only the flag survives from one update block to the next.
  EXPECT_EQ(appConfig().updateInfo, (ordered_json{{"isUpdating", false}}));
  applyServerConfig(ordered_json::object());
  EXPECT_EQ(appConfig().updateInfo, (ordered_json{{"isUpdating", false}}));
  EXPECT_EQ(appConfig().remoteValue("currentLang"), "en") << "a reply without \"const\" is an empty one";
}

TEST_F(AppConfigTest, AMalformedReplyLeavesTheConfigurationWhole) {
  applyServerConfig(replyWith({{"app_review_switch", R"({"status":"1","macos":"all"})"},
                               {"official_web_domain", "web.example"},
                               {"key", "kept"}},
                              {{"version", "2.0.0"}}));
  // These are copies, taken so that each malformed reply can be compared with the state before it.
  const RemoteConfig remote = appConfig().remoteConfig;
  const ordered_json update = appConfig().updateInfo;
  const int menus = hooks.home->menuRebuilds;
  const int schedules = hooks.app->notificationSchedules;
  const qsizetype serverCalls = hooks.server->calls.size();

  struct Case {
    const char* name;
    ordered_json reply;
  };
  // The last case matters most: its "kv" is valid and would change "key", but its "update" is a
  // text. The old values survive only if the whole reply is checked before anything is stored.
  for (const auto& c : {
           Case{"reply_not_an_object", ordered_json::array({1, 2})},
           Case{"reply_null", ordered_json()},
           Case{"const_not_an_object", {{"const", "x"}}},
           Case{"kv_not_an_object", {{"const", {{"kv", ordered_json::array({"a"})}}}}},
           Case{"update_not_an_object", {{"const", {{"kv", {{"key", "new"}}}, {"update", "soon"}}}}},
       }) {
    EXPECT_THROW(applyServerConfig(c.reply), ConfigFormatError) << c.name;
    EXPECT_EQ(appConfig().remoteConfig, remote) << c.name;
    EXPECT_EQ(appConfig().updateInfo, update) << c.name;
    EXPECT_TRUE(appConfig().reviewMode) << c.name;
    EXPECT_EQ(appConfig().officialWebDomain, "web.example") << c.name;
  }
  // Nothing that depends on the configuration may have been started either.
  EXPECT_EQ(hooks.home->menuRebuilds, menus);
  EXPECT_EQ(hooks.app->notificationSchedules, schedules);
  EXPECT_EQ(hooks.server->calls.size(), serverCalls);
}

TEST_F(AppConfigTest, WaitingForNotificationsHandsTheSchedulingToTheCaller) {
  // The gate holds the scheduling back, so the returned task stays unfinished until the test opens
  // it.
  hooks.app->notificationsGate.emplace();
  auto pending = applyServerConfig(replyWith({}), true);
  ASSERT_TRUE(pending.has_value());
  bool done = false;
  // The task and the flag are passed as parameters because those are kept in the coroutine's own
  // frame. Captures would live in the temporary lambda, which is gone by the time the coroutine
  // resumes.
  spawn([](QCoro::Task<void> task, bool* flag) -> QCoro::Task<void> {
    co_await task;
    *flag = true;
  }(std::move(*pending), &done));
  VirtualClock::drainEvents();
  EXPECT_FALSE(done);
  hooks.app->notificationsGate->complete();
  VirtualClock::drainEvents();
  EXPECT_TRUE(done);
}

TEST_F(AppConfigTest, ScreenWorkStartsOnlyWithARootContextAndAReadyHost) {
  // The translations are due from the start, so what holds them back below is first the missing
  // context and then the host that is not ready.
  hooks.server->due.insert("translation/zh_hans");
  applyServerConfig(replyWith({}), false, QStringLiteral("zh_hans"));
  ScreenContext& context = attachContext();
  applyServerConfig(replyWith({}), false, QStringLiteral("zh_hans"));
  EXPECT_FALSE(hooks.server->calls.contains("fetchTranslations:zh_hans"));
  EXPECT_TRUE(hooks.home->adsRefreshes.isEmpty());

  hooks.server->ready = true;
  // Read just before the third reply, so the earlier ones do not count towards the difference.
  const int revision = context.localizer->revision();
  applyServerConfig(replyWith({}), false, QStringLiteral("zh_hans"));
  VirtualClock::drainEvents();
  EXPECT_TRUE(hooks.server->calls.contains("fetchTranslations:zh_hans"));
  EXPECT_EQ(hooks.home->adsRefreshes, QStringList{"zh_hans"});
  EXPECT_EQ(hooks.tunnel->regionNameLoads, QStringList{"zh_hans"});
  // Once at once, once for the advertisements and once for the translations.
  EXPECT_EQ(context.localizer->revision(), revision + 3);
}

TEST_F(AppConfigTest, RefreshIntervalAndNextConfigFollowTheRemoteValue) {
  // 2026-01-31 08:02:00 UTC
  const qint64 fetched =
      QDateTime(QDate(2026, 1, 31), QTime(8, 2), QTimeZone::utc()).toMSecsSinceEpoch() * 1000;
  struct Case {
    std::optional<QString> value;
    qint64 minutes;
    QString nextConfig;
  };
  // The next fetch is noted three minutes before the interval is over: 08:02 plus 20 minutes less
  // 3 gives 08:19, and an interval of 2 even gives 08:01, before the fetch itself. Values that are
  // absent, zero, negative or not a number fall back to 15 minutes.
  for (const auto& c : {
           Case{std::nullopt, 15, "2026-01-31 08:14:00.000Z"},
           Case{"0", 15, "2026-01-31 08:14:00.000Z"},
           Case{"-5", 15, "2026-01-31 08:14:00.000Z"},
           Case{"abc", 15, "2026-01-31 08:14:00.000Z"},
           Case{"20", 20, "2026-01-31 08:19:00.000Z"},
           Case{"2", 2, "2026-01-31 08:01:00.000Z"},
       }) {
    // A fresh configuration for each case, so that no interval is carried over.
    resetAppConfig();
    // The fetch time is kept in microseconds, hence the factor of 1000 on the milliseconds above.
    hooks.server->fetchedAt.insert("config/en", fetched);
    ordered_json kv = ordered_json::object();
    if (c.value) kv["config_update_interval"] = toStd(*c.value);
    applyServerConfig(replyWith(kv));
    VirtualClock::drainEvents();
    const QString name = c.value.value_or("<absent>");
    EXPECT_EQ(appConfig().configIntervalMinutes, c.minutes) << name.toStdString();
    EXPECT_EQ(preferences().getString("nextConfig"), c.nextConfig) << name.toStdString();
  }
}

TEST_F(AppConfigTest, WithoutARecordedFetchNextConfigCountsFromNow) {
  applyServerConfig(replyWith({{"config_update_interval", "10"}}));
  VirtualClock::drainEvents();
  // Ten minutes less the same three give seven. The virtual clock has not moved since the reply,
  // so the time matches exactly.
  EXPECT_EQ(preferences().getString("nextConfig"),
            utcDateTimeText(clock->nowMicros() + 7LL * 60 * 1000 * 1000));
}

TEST_F(AppConfigTest, TheConfigTimerRestartsOnlyWhenTheIntervalChanges) {
  applyServerConfig(replyWith({}));
  clock->advance(30'000);
  // Sent halfway through the first minute. Had it restarted the timer, only 30 seconds would have
  // passed at the check and no refresh would be recorded.
  applyServerConfig(replyWith({}));
  clock->advance(30'000);
  ASSERT_EQ(hooks.server->configRefreshes.size(), 1) << "the same interval keeps the running timer";
  // The refresh is handed the interval in milliseconds, 900,000 for 15 minutes, although the timer
  // itself fires after one minute.
  EXPECT_EQ(hooks.server->configRefreshes[0], 15 * 60 * 1000);

  applyServerConfig(replyWith({{"config_update_interval", "20"}}));
  // The changed interval starts a new minute: nothing happens after 59 seconds, and the refresh
  // comes with the 60th.
  clock->advance(59'000);
  EXPECT_EQ(hooks.server->configRefreshes.size(), 1);
  clock->advance(1'000);
  ASSERT_EQ(hooks.server->configRefreshes.size(), 2);
  EXPECT_EQ(hooks.server->configRefreshes[1], 20 * 60 * 1000);
  EXPECT_EQ(clock->pendingTimers(), 1) << "one timer, never a second";
}

TEST_F(AppConfigTest, ABackgroundRunStartsNoConfigTimer) {
  hooks.app->headless = true;
  applyServerConfig(replyWith({}));
  // Three minutes, long enough for a running timer to have fired. The interval is still worked
  // out, as the last check shows.
  clock->advance(180'000);
  EXPECT_TRUE(hooks.server->configRefreshes.isEmpty());
  EXPECT_EQ(appConfig().configIntervalMinutes, 15);
}

TEST_F(AppConfigTest, TheSessionTimeOutTakesWholeMinutesOnly) {
  applyServerConfig(replyWith({{"session_timeout_duration", "abc"}}));
  VirtualClock::drainEvents();
  EXPECT_EQ(app.analytics->sessionTimeoutMs, std::nullopt);
  applyServerConfig(replyWith({{"session_timeout_duration", "30"}}));
  VirtualClock::drainEvents();
  // The remote value is in minutes and the client takes milliseconds, so 30 becomes 1,800,000.
  EXPECT_EQ(app.analytics->sessionTimeoutMs, 30 * 60 * 1000);

  app.analytics->fail = true;
  waitTask(applySessionTimeout(serviceLocator().get<AnalyticsService>()));  // swallowed
  // A missing service is accepted and the task simply completes.
  waitTask(applySessionTimeout(nullptr));
}

TEST_F(AppConfigTest, TheDisplayNameFollowsTheAttributionSource) {
  Localizer localizer(QStringLiteral("en_US"));
  localizer.storeTranslations(
      "en", R"({"app_name":"Generic","app_name_b":"B Name","app_name_morvaleq":"Morvaleq VPN"})");
  struct Case {
    QString source;
    QString expected;
  };
  // The sources are tried in turn: "a" has no name of its own, so "a|b" ends at app_name_b. An
  // unknown source such as "zz" gets app_name_morvaleq in preference to the plain app_name.
  for (const auto& c : {Case{"a|b", "B Name"}, Case{"b", "B Name"}, Case{"zz", "Morvaleq VPN"}}) {
    appValues().clipboardSource = c.source;
    EXPECT_EQ(appDisplayName(localizer), c.expected) << c.source.toStdString();
  }
  Localizer bare(QStringLiteral("en_US"));
  bare.storeTranslations("en", R"({"app_name":"Generic"})");
  // The source is still "zz" here, and with neither of the special names translated only app_name
  // is left.
  EXPECT_EQ(appDisplayName(bare), "Generic");
}
