// The entries that run without a screen: the headless refresh against the
// stand-in hosts, with and without a live UI answering on its port, the
// recorded run times, the push message and the entry lookup by name.
#include "lib/app/background_runs.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "lib/app/app_router.h"
#include "lib/app/hook_installation.h"
#include "lib/app/local_notifications.h"
#include "lib/core/formatters.h"
#include "lib/core/preferences.h"
#include "lib/main/entry_points.h"
#include "lib/server/server_access_hooks.h"
#include "platform/core/bounded_json.h"
#include "platform/engine/message_ports.h"
#include "tests/lib/server/server_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using namespace morvaleq::standin;

namespace {

constexpr char kConfigRoute[] = "/light/dispatch/v2?cmd=const";
constexpr qint64 kMinuteMs = 60 * 1000;

// The real hooks, but a host re-check is only counted.
class CountingServerHooks : public ServerAccessHooks {
 public:
  // Shows whether a run gave up on its hosts. The override returns at once, so no check of the
  // hosts starts.
  int silentRechecks = 0;
  QCoro::Task<void> recheckHostsSilently() override {
    ++silentRechecks;
    co_return;
  }
};

// A UI as it would answer the run's first message on its registered port.
class LiveUi {
 public:
  // Without a reply the UI still receives messages but stays silent, which lets the run reach its
  // deadline.
  explicit LiveUi(std::optional<QVariant> reply) : reply_(std::move(reply)) {
    port_.listen([this](const QVariant& message) {
      received << message.toMap();
      // Only a message that brings a port can be answered. The later note to reload the
      // preferences has none and is just recorded.
      const auto replyTo = message.toMap().value("sendPort");
      if (reply_ && replyTo.canConvert<engine::SendPort>()) replyTo.value<engine::SendPort>().send(*reply_);
    });
    // The result is kept, because a name that was still taken would leave the run talking to
    // someone else; the tests can ask registered() first.
    registered_ = engine::registerPortWithName(port_.sendPort(), uiPortName());
  }
  // The name is shared by the whole process, so it is freed here; otherwise the next test would
  // seem to have a live UI.
  ~LiveUi() { engine::removePortNameMapping(uiPortName()); }
  bool registered() const { return registered_; }

  QList<QVariantMap> received;

 private:
  std::optional<QVariant> reply_;
  engine::ReceivePort port_;
  bool registered_ = false;
};

class BackgroundRunTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // The state of runs and notifications outlives a fixture, so it is cleared both before and
    // after each test.
    resetBackgroundRunState();
    resetNotificationState();
    installAppHooks();
    // Comes after installAppHooks(), which puts the app's own hooks in place and would otherwise
    // replace the counting ones.
    setServerHooks(serverHooks);
    discovery().setCurrentHostList(standIn.hostUrls());
    discovery().setCurrentHost(hostUrl(0));
  }
  void TearDown() override {
    ServerTest::TearDown();
    resetBackgroundRunState();
    resetNotificationState();
    // Puts the app's hooks back, so that the counting ones do not stay installed after their
    // fixture is gone.
    installAppHooks();
  }

  void setPreference(const QString& key, const QString& value) { waitTask(preferences().setString(key, value)); }
  void configNextDueIn(qint64 minutes) {
    // Minutes become microseconds: 10 minutes are 600,000 ms, or 600,000,000 microseconds. Without
    // this preference a run counts as due.
    setPreference("nextConfig", utcDateTimeText(clock->nowMicros() + minutes * kMinuteMs * 1000));
  }
  void hostFails(int index) { standIn.host(index).script(kConfigRoute, replyStatus(500)); }
  QList<RecordedRequest> configRequests(int host) {
    QList<RecordedRequest> found;
    for (const RecordedRequest& request : standIn.host(host).requests("/light/dispatch/v2"))
      if (request.queryValue("cmd") == "const") found << request;
    return found;
  }
  int configRequestCount() {
    int count = 0;
    for (int host = 0; host < 3; ++host) count += configRequests(host).size();
    return count;
  }
  QList<QVariantMap> runEvents() {
    QList<QVariantMap> found;
    // Events may still be queued when a run ends, so they are delivered before counting.
    VirtualClock::drainEvents();
    for (const auto& [name, parameters] : app.analytics->events)
      if (name == "scheduled_process_run") found << parameters;
    return found;
  }
  // Runs a refresh to its end while virtual time moves on in steps, so that
  // the UI's deadline can pass.
  void runToEnd(QCoro::Task<void> task, qint64 advanceMs = 0) {
    Running<void> running(std::move(task));
    // Virtual time moves in steps of 500 ms with a short real wait before each one, so that a
    // reply on its way is handled before the deadline passes. With advanceMs at 0 the clock stands
    // still.
    for (qint64 passed = 0; passed < advanceMs && !running.done(); passed += 500) {
      pumpUntil([&] { return running.done(); }, 50);
      clock->advance(500);
    }
    running.get(10000);
    VirtualClock::drainEvents();
  }

  std::shared_ptr<CountingServerHooks> serverHooks = std::make_shared<CountingServerHooks>();
};

}  // namespace

TEST_F(BackgroundRunTest, ARunThatIsNotDueOnlyRecordsItself) {
  configNextDueIn(10);
  runToEnd(backgroundFetchHeadlessTask({"task-1", false}));

  EXPECT_TRUE(isHeadlessRun());
  EXPECT_EQ(appConfig().configIntervalMinutes, kHeadlessIntervalMinutes);
  EXPECT_EQ(configRequestCount(), 0);
  EXPECT_EQ(serverHooks->silentRechecks, 0);
  ASSERT_EQ(runEvents().size(), 1);
  // A value of 1 marks the first run ever recorded, with no previous time to show; later runs send
  // 0.
  EXPECT_EQ(runEvents()[0], (QVariantMap{{"value", 1}, {"type", "background - headless"}, {"duration", 0},
                                          {"last_run", ""}}));
  // The run time is stored in local time, unlike the due time, which is written in UTC.
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock->nowMicros() / 1000, Qt::LocalTime);
  EXPECT_EQ(preferences().getString("backgroundLastRun"), now.toString("yyyy-MM-dd HH:mm:ss.zzz"));
  EXPECT_GE(app.logIndex("Background fetch task finished: task-1"), 0);
  EXPECT_FALSE(app.mentions("Background fetch task timed out"));
}

TEST_F(BackgroundRunTest, ATimedOutTaskIsOnlyFinished) {
  runToEnd(backgroundFetchHeadlessTask({"task-2", true}));
  // A timed-out task ends before the run is even set up, so the process is not marked as headless.
  EXPECT_FALSE(isHeadlessRun());
  EXPECT_TRUE(runEvents().isEmpty());
  EXPECT_GE(app.logIndex("Background fetch task timed out: task-2"), 0);
  EXPECT_GE(app.logIndex("Background fetch task finished: task-2"), 0);
}

TEST_F(BackgroundRunTest, ALaterRunCountsTheMinutesSinceTheLastOne) {
  // Ten hours ahead, so that neither of the two runs, 95 minutes apart, is due and asks the hosts.
  configNextDueIn(600);
  runToEnd(runHeadlessRefresh("background"));
  const QString first = *preferences().getString("backgroundLastRun");
  // 95 minutes and 20 seconds: the 20 seconds must be dropped, giving a duration of 95.
  clock->advance(95 * kMinuteMs + 20 * 1000);
  runToEnd(runHeadlessRefresh("background"));

  ASSERT_EQ(runEvents().size(), 2);
  const QVariantMap second = runEvents()[1];
  EXPECT_EQ(second.value("value"), 0);
  EXPECT_EQ(second.value("duration"), 95);
  // The previous run to the minute.
  EXPECT_EQ(second.value("last_run"), first.left(16));
  // The stored text has 23 characters, down to the millisecond. Its first 16 end with the minute,
  // as in "2024-01-02 10:00".
  EXPECT_EQ(first.size(), 23) << first.toStdString();

  // An unreadable previous time counts no minutes and is shown as it is.
  setPreference("foregroundLastRun", "soon");
  runToEnd(recordLastRun("foreground", ""));
  EXPECT_EQ(runEvents().last(),
            (QVariantMap{{"value", 0}, {"type", "foreground "}, {"duration", 0}, {"last_run", "soon"}}));
}

TEST_F(BackgroundRunTest, ADueRunTriesTheHostsInOrderUntilOneRefreshes) {
  hostFails(0);
  runToEnd(runHeadlessRefresh("background"));

  ASSERT_EQ(configRequests(0).size(), 1);
  ASSERT_EQ(configRequests(1).size(), 1);
  EXPECT_TRUE(configRequests(2).isEmpty());
  // The state is two letters: b for the background run and h for headless, the word used when no
  // UI answered.
  EXPECT_EQ(configRequests(1)[0].queryValue("state"), "bh");
  EXPECT_EQ(serverHooks->silentRechecks, 0);
  EXPECT_EQ(appConfig().officialWebDomain, "https://www.morvaleq.example");
  // The refresh scheduled the next one.
  EXPECT_TRUE(preferences().getString("nextConfig").has_value());
}

TEST_F(BackgroundRunTest, WhenEveryHostFailsASilentRecheckIsAsked) {
  for (int host = 0; host < 3; ++host) hostFails(host);
  runToEnd(runHeadlessRefresh("background"));
  EXPECT_EQ(configRequestCount(), 3);
  EXPECT_EQ(serverHooks->silentRechecks, 1);

  // No host at all: nothing is asked but the re-check.
  discovery().reset();
  // With the discovery reset there is no host to try, so the count stays at 3 while a second
  // re-check is asked.
  runToEnd(runHeadlessRefresh("foreground", false));
  EXPECT_EQ(configRequestCount(), 3);
  EXPECT_EQ(serverHooks->silentRechecks, 2);
}

TEST_F(BackgroundRunTest, TheSavedHostIsTriedOnlyForAnAdministrator) {
  hostFails(0);
  setPreference("host", hostUrl(2));
  // Leaves only the failing host in the list, so the third host can be reached through the saved
  // preference alone.
  discovery().setCurrentHostList({hostUrl(0)});
  runToEnd(runHeadlessRefresh("background"));
  EXPECT_TRUE(configRequests(2).isEmpty()) << "no user: the saved host is not the run's to try";
  EXPECT_EQ(serverHooks->silentRechecks, 1);

  // An administrator who signed out: the stored record keeps only the roles.
  waitTask(writeSecure("user", R"({"roles": ["admin"]})"));
  runToEnd(runHeadlessRefresh("background"));
  EXPECT_EQ(configRequests(2).size(), 1);
  // The failing host is tried again first, but the saved one then succeeds, so no further re-check
  // is asked.
  EXPECT_EQ(serverHooks->silentRechecks, 1);
}

namespace {

// One answer of the UI and what follows from it. The word ends up in the event's type, and its
// first letter in the state sent to the host.
struct UiCase {
  const char* name;
  QVariant reply;
  // What the run makes of it.
  const char* word;
  bool uiRefreshes;
  qint64 interval;  // while the UI refreshes
  // GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
  // struct.
  friend void PrintTo(const UiCase& c, std::ostream* out) { *out << c.name; }
};

class UiReplyTest : public BackgroundRunTest, public ::testing::WithParamInterface<UiCase> {};

}  // namespace

TEST_P(UiReplyTest, TheAnswerDecidesWhoRefreshes) {
  const UiCase& c = GetParam();
  LiveUi ui(std::optional<QVariant>(c.reply));
  ASSERT_TRUE(ui.registered());
  // Time may pass twice the deadline, so a run that missed the answer would go on as headless and
  // fail the check of the word, not hang.
  runToEnd(runHeadlessRefresh("background"), 2 * kUiReplyDeadlineMs);

  ASSERT_FALSE(ui.received.isEmpty());
  const QVariantMap first = ui.received[0];
  EXPECT_EQ(first.value("loadConfig"), true);
  EXPECT_EQ(first.value("forceConfig"), false);
  EXPECT_EQ(first.value("reloadSharedPref"), false);
  EXPECT_TRUE(first.value("sendPort").canConvert<engine::SendPort>());

  ASSERT_EQ(runEvents().size(), 1);
  EXPECT_EQ(runEvents()[0].value("type"), QString("background - ") + c.word);
  if (c.uiRefreshes) {
    // The configuration that the run applies brings an interval of its own.
    EXPECT_EQ(appConfig().configIntervalMinutes, c.interval);
    EXPECT_EQ(configRequestCount(), 0);
    // When the UI refreshes, the run sends neither a request nor a second message.
    EXPECT_EQ(ui.received.size(), 1);
    return;
  }
  ASSERT_EQ(configRequests(0).size(), 1);
  // "paused" gives "bp". "N/A" gives "bn", which keeps a UI without a state apart from no UI at
  // all, "bh".
  EXPECT_EQ(configRequests(0)[0].queryValue("state"), QString("b") + QChar(c.word[0]).toLower());
  // Told to read the preferences again once the run refreshed them.
  ASSERT_EQ(ui.received.size(), 2);
  EXPECT_EQ(ui.received[1], (QVariantMap{{"reloadSharedPref", true}}));
}

// Resumed and inactive leave the refresh to the UI; paused, or no readable state, makes the run do
// it. A state may carry a prefix, of which only the part after the dot counts. The interval is
// checked only where the UI refreshes: 20 from its answer, or else the headless default.
INSTANTIATE_TEST_SUITE_P(
    Replies, UiReplyTest,
    ::testing::Values(
        UiCase{"Paused", QVariantMap{{"state", "paused"}}, "paused", false, kHeadlessIntervalMinutes},
        UiCase{"Resumed", QVariantMap{{"state", "AppLifecycleState.resumed"}, {"scheduleFrequency", 20}},
               "resumed", true, 20},
        UiCase{"Inactive", QVariantMap{{"state", "inactive"}}, "inactive", true, kHeadlessIntervalMinutes},
        UiCase{"NoState", QVariantMap{{"scheduleFrequency", "20"}}, "N/A", false, kHeadlessIntervalMinutes},
        // Anything but a map is a reply without content.
        UiCase{"NoMap", QVariant(QStringLiteral("resumed")), "N/A", false, kHeadlessIntervalMinutes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackgroundRunTest, AReplyAfterTheDeadlineIsIgnored) {
  LiveUi ui(std::nullopt);
  runToEnd(runHeadlessRefresh("background"), 2 * kUiReplyDeadlineMs);
  ASSERT_FALSE(ui.received.isEmpty());
  const qint64 interval = appConfig().configIntervalMinutes;
  // Answers through the port kept from the first message, as a slow UI would; the next line hands
  // a reply straight to the handler. Neither may change the interval or the recorded event.
  ui.received[0].value("sendPort").value<engine::SendPort>().send(QVariantMap{{"state", "resumed"}});
  handleUiPortReply(QVariantMap{{"state", "resumed"}, {"scheduleFrequency", 5}});
  VirtualClock::drainEvents();
  EXPECT_EQ(appConfig().configIntervalMinutes, interval);
  EXPECT_EQ(runEvents()[0].value("type"), "background - headless");
}

TEST_F(BackgroundRunTest, TheForegroundTaskRefreshesOnEachRepeatWithoutSettingAnInterval) {
  EXPECT_FALSE(installedForegroundTaskHandler());
  foregroundTaskCallback();
  ASSERT_TRUE(installedForegroundTaskHandler());
  // Not due, so the repeat records its run and sends no request.
  configNextDueIn(10);
  installedForegroundTaskHandler()->onRepeatEvent();
  // onRepeatEvent() only starts the refresh and returns, so the test has to wait for the event.
  ASSERT_TRUE(pumpUntil([&] { return runEvents().size() == 1; }, 10000));
  EXPECT_EQ(runEvents()[0].value("type"), "foreground - headless");
  EXPECT_TRUE(preferences().getString("foregroundLastRun").has_value());
  EXPECT_FALSE(preferences().getString("backgroundLastRun").has_value());
  // A background run sets the headless interval here; the foreground task leaves it at 0, because
  // its repeats are already timed for it.
  EXPECT_EQ(appConfig().configIntervalMinutes, 0);
}

TEST_F(BackgroundRunTest, APushMessageDisablesItsNotificationAndRefreshes) {
  const auto stored = [] { return preferences().getString(kStoredNotificationsKey); };
  // A message without a notification part does nothing: no entry is stored and no refresh starts.
  waitTask(pushBackgroundHandler({{{"id", "abc"}}, std::nullopt}));
  VirtualClock::drainEvents();
  EXPECT_FALSE(stored());
  EXPECT_EQ(configRequestCount(), 0);

  setPreference(kStoredNotificationsKey, R"({"5":true})");
  waitTask(pushBackgroundHandler({{{"id", "abc"}}, QVariantMap{{"title", "News"}}}));
  // An id that is not a number turns into the character codes of its letters in a row: a, b, c are
  // 97, 98, 99, so "abc" becomes 979899. The entry for 5 is kept.
  EXPECT_EQ(stored(), R"({"5":true,"979899":false})");
  ASSERT_TRUE(pumpUntil([&] { return configRequestCount() == 1; }));

  // An id that is a whole number is its own number; an unreadable map starts again.
  setPreference(kStoredNotificationsKey, "[1]");
  waitTask(disableStoredNotification(42));
  EXPECT_EQ(stored(), R"({"42":false})");
  // Three kinds of nothing: an invalid variant, a null string and a null pointer. None of them may
  // add an entry.
  for (const QVariant& nothing : {QVariant(), QVariant(QString()), QVariant::fromValue(nullptr)}) {
    waitTask(disableStoredNotification(nothing));
    EXPECT_EQ(stored(), R"({"42":false})");
  }
}

TEST_F(BackgroundRunTest, TheEntriesAreFoundByName) {
  for (const char* name : {"main", "backgroundFetchHeadlessTask", "foregroundTaskCallback", "pushBackgroundHandler"})
    EXPECT_NE(morvaleqLookupEntryPoint(name), nullptr) << name;
  // Only the listed entries can be found; another function's name gives null, and so does a null
  // name.
  EXPECT_EQ(morvaleqLookupEntryPoint("runHeadlessRefresh"), nullptr);
  EXPECT_EQ(morvaleqLookupEntryPoint(nullptr), nullptr);

  morvaleqLookupEntryPoint("pushBackgroundHandler")(R"({"data": {"id": "7"}, "notification": {"title": "x"}})");
  // An entry returns before its work is done, so each result has to be waited for.
  ASSERT_TRUE(pumpUntil([] { return preferences().getString(kStoredNotificationsKey).has_value(); }));
  EXPECT_EQ(preferences().getString(kStoredNotificationsKey), R"({"7":false})");
  ASSERT_TRUE(pumpUntil([&] { return configRequestCount() == 1; }));
  // Puts the counting hooks back in case the entry has installed the app's own.
  setServerHooks(serverHooks);

  configNextDueIn(10);
  morvaleqLookupEntryPoint("backgroundFetchHeadlessTask")(R"({"taskId": "by-name"})");
  ASSERT_TRUE(pumpUntil([&] { return app.logIndex("Background fetch task finished: by-name") >= 0; }, 10000));
  // One event in all: the refresh after the push message did not record a run.
  EXPECT_EQ(runEvents().size(), 1);

  morvaleqLookupEntryPoint("foregroundTaskCallback")(nullptr);
  EXPECT_TRUE(installedForegroundTaskHandler());
  // Arguments that are no JSON object, or nest deeper than the app reads, count as none.
  const auto pushNested = [](const char* id, int depth) {  // `depth`: of the whole text
    return R"({"data": {"id": ")" + std::string(id) + R"("}, "notification": {"title": "x"}, "x": )" +
           std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // Text that is no JSON, brackets 100,000 deep, and a well-formed message just one level too
  // deep. The last would store an entry for 9 if the limit did not hold.
  for (const std::string& none :
       {std::string("not json"), std::string(100'000, '['), pushNested("9", kMaxJsonNesting + 1)}) {
    SCOPED_TRACE(none.substr(0, 40));
    morvaleqLookupEntryPoint("pushBackgroundHandler")(none.c_str());
    VirtualClock::drainEvents();
    EXPECT_EQ(preferences().getString(kStoredNotificationsKey), R"({"7":false})");
  }
  // Exactly at the limit the message is still read, so the rejection above comes from the one
  // extra level and not from the shape of the text.
  morvaleqLookupEntryPoint("pushBackgroundHandler")(pushNested("8", kMaxJsonNesting).c_str());
  ASSERT_TRUE(pumpUntil([] { return preferences().getString(kStoredNotificationsKey) != R"({"7":false})"; }));
  EXPECT_EQ(preferences().getString(kStoredNotificationsKey), R"({"7":false,"8":false})");
}
