// The notifications of "notification_list": the client's initialisation,
// the rules and their stored ids, the times they are scheduled for, and the
// tap that opens a notification's link.
#include "lib/app/local_notifications.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/root_app.h"
#include "lib/core/app_launch_time.h"
#include "lib/core/app_values.h"
#include "lib/core/preferences.h"
#include "lib/ui/screens.h"
#include "platform/plugins/desktop_notifications.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/stand_in_screens.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Times here are in microseconds, whereas the virtual clock's advance() takes milliseconds.
constexpr qint64 kSecond = 1'000'000;
constexpr qint64 kHour = 3600 * kSecond;

// Gives a local time in January 2026 as microseconds since the epoch. Local time is used because
// list entries without a zone are compared in it.
qint64 localMicros(int day, int hour, int minute = 0) {
  return QDateTime(QDate(2026, 1, day), QTime(hour, minute), Qt::LocalTime).toMSecsSinceEpoch() * 1000;
}

class NotificationsTest : public AppStateTest {
 protected:
  // Clears the notification state left by an earlier test, then sets up the services and puts the
  // clock at 10:00 local time on the 31st, the "now" the expectations count from.
  NotificationsTest() {
    resetNotificationState();
    app.setUpServices();
    clock->setNow(localMicros(31, 10));
    attachContext(users);
  }
  // The notification state is reached through free functions and outlives the fixture, so it is
  // cleared again for whichever test comes next.
  ~NotificationsTest() override { resetNotificationState(); }

  // Chooses the setter by the variant's type: a bool is stored as a bool, other values as their
  // text.
  void set(const QString& key, const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
      waitTask(preferences().setBool(key, value.toBool()));
    else
      waitTask(preferences().setString(key, value.toString()));
  }
  // The agreement has to be stored first; an unforced initialisation without it never reaches the
  // client.
  void agreeAndInit() {
    set("privacyPolicyAgreed", true);
    waitTask(initNotifications());
  }
  // Stores the launch time in the form start-up writes. Due times are counted from it, so tests
  // move it to imitate a relaunch.
  void launchedAt(qint64 micros) { set(kAppLaunchTimeKey, appLaunchTimeText(micros)); }
  void configure(const QString& list) { appConfig().remoteConfig.insert("notification_list", list); }
  // Runs one scheduling pass, then drains the event loop so that work it queued is finished before
  // a test looks at the result.
  void schedule() {
    waitTask(scheduleConfiguredNotifications());
    VirtualClock::drainEvents();
  }
  // No value means the key was never written, which differs from "{}", a map written without
  // entries.
  std::optional<QString> stored() { return preferences().getString(kStoredNotificationsKey); }
  QList<qint64> scheduledIds() {
    QList<qint64> ids;
    for (const auto& entry : app.notifications->scheduled) ids << entry.id;
    return ids;
  }
  // Runs just the choosing and storing of ids, without handing anything to the client, so it needs
  // no initialisation.
  QList<qint64> selectedIds(const QString& list) {
    QList<qint64> ids;
    for (const SelectedNotification& selected : waitTask(updateStoredNotifications(list)))
      ids << selected.notificationId;
    return ids;
  }
  // Drains pending events first so that late reports are included, then returns the parameters in
  // the order they were logged.
  QList<QVariantMap> events(const QString& name) {
    VirtualClock::drainEvents();
    QList<QVariantMap> found;
    for (const auto& [event, parameters] : app.analytics->events)
      if (event == name) found << parameters;
    return found;
  }
  qint64 dueAt(qint64 id) { return app.notifications->pending().value(id).when.toMSecsSinceEpoch() * 1000; }

  std::shared_ptr<FakeUserService> users = std::make_shared<FakeUserService>();
};

}  // namespace

// The decimal code units are strung together, cut into chunks, summed and reduced modulo 2^31.
// "abc" gives 97, 98, 99 and so 979899. For the 17 letters the sum is 979899100101 + 102103104105
// + 106107108109 + 110111112113 = 1298220424428, which leaves 1140301036. The two Chinese
// characters are 36890 and 30693, and 3689030693 less 2^31 is 1541547045.
TEST(NotificationNumber, StringsTheCodeUnitsTogetherInChunks) {
  EXPECT_EQ(notificationNumber("abc"), 979899);
  EXPECT_EQ(notificationNumber(""), 0);
  // Two chunks of 12 digits or more, then a remainder.
  EXPECT_EQ(notificationNumber("abcdefghijklmnopq"), 1140301036);
  // Code units beyond ASCII give five digits each; the sum is taken modulo 2^31.
  EXPECT_EQ(notificationNumber(QString::fromUtf8("通知")), 1541547045);
  // The second argument replaces the modulus: 979899 modulo 1000 is 899.
  EXPECT_EQ(notificationNumber("abc", 1000), 899);
  // An id that is a whole number is used as it stands, sign included; other text goes through the
  // code unit sum.
  EXPECT_EQ(notificationNumberOfId("42"), 42);
  EXPECT_EQ(notificationNumberOfId("-7"), -7);
  EXPECT_EQ(notificationNumberOfId("abc"), 979899);
  // The leading blank makes this text, not 42, although Qt's own number parsing would skip the
  // blank.
  EXPECT_EQ(notificationNumberOfId(" 42"), notificationNumber(" 42"));
}

TEST_F(NotificationsTest, InitialisationWaitsForThePrivacyPolicyUnlessForced) {
  waitTask(initNotifications());
  EXPECT_EQ(app.notifications->initialisations, 0);
  // Before the client is ready the answer is no, whatever the system's setting.
  EXPECT_FALSE(waitTask(notificationsAllowed()));

  app.notifications->initResult = std::nullopt;  // no answer counts as no
  // True forces the initialisation although the privacy policy has not been agreed to.
  waitTask(initNotifications(true));
  EXPECT_FALSE(notificationsReady());
  app.notifications->failInit = true;
  // A failing client must leave the state not ready and open to another attempt, as the successful
  // call below shows.
  waitTask(initNotifications(true));
  EXPECT_FALSE(notificationsReady());

  app.notifications->failInit = false;
  app.notifications->initResult = true;
  waitTask(initNotifications(true));
  EXPECT_TRUE(notificationsReady());
  ASSERT_TRUE(app.notifications->settings);
  EXPECT_TRUE(app.notifications->settings->requestAlertPermission);
  EXPECT_FALSE(app.notifications->settings->requestProvisionalPermission);
  EXPECT_FALSE(app.notifications->settings->requestCriticalPermission);
  EXPECT_TRUE(app.notifications->settings->presentList);
  waitTask(initNotifications(true));
  // The three are the unanswered, the failing and the successful call. The first, unforced call
  // and the one after success do not reach the client.
  EXPECT_EQ(app.notifications->initialisations, 3) << "once ready, it is not initialised again";

  EXPECT_TRUE(waitTask(notificationsAllowed()));
  app.notifications->enabled = std::nullopt;
  EXPECT_TRUE(waitTask(notificationsAllowed())) << "no answer counts as allowed";
  // The permission state passes a missing answer on as it is, while notificationsAllowed() turns
  // it into yes.
  EXPECT_EQ(waitTask(notificationPermissionState()), std::nullopt);
  app.notifications->enabled = false;
  EXPECT_FALSE(waitTask(notificationsAllowed()));
  EXPECT_EQ(waitTask(notificationPermissionState()), false);
}

TEST_F(NotificationsTest, NothingIsScheduledOrStoredBeforeInitialisation) {
  configure(R"([{"id": "1", "title": "Hi"}])");
  schedule();
  EXPECT_TRUE(app.notifications->scheduled.isEmpty());
  // A stored id counts as already shown. Storing one here would lose the notification for good,
  // since later runs would leave it out.
  EXPECT_FALSE(stored());

  agreeAndInit();
  app.notifications->enabled = false;  // refused permission
  schedule();
  EXPECT_TRUE(app.notifications->scheduled.isEmpty());
  EXPECT_FALSE(stored());
}

// Follows immediate notifications, those without a delay, through a first run, a repeat, a removal
// and a return.
TEST_F(NotificationsTest, ImmediateOnesFollowTheLaunchFiveSecondsApartOncePerId) {
  agreeAndInit();
  launchedAt(localMicros(31, 10));
  configure(R"([{"id": "42", "title": "One", "payload": "Body one", "url": "#faq"},
                {"id": "abc", "title": "Two"},
                {"id": 7}])");
  schedule();
  // The numbers come in list order. "abc" becomes 979899, and a JSON number such as 7 is as good
  // an id as a string.
  ASSERT_EQ(scheduledIds(), (QList<qint64>{42, 979899, 7}));
  const auto& first = app.notifications->scheduled[0];
  EXPECT_EQ(first.title, "One");
  EXPECT_EQ(first.body, "Body one");
  EXPECT_EQ(first.payload, "#faq");
  // A missing url arrives as an empty payload, which a tap treats as no link.
  EXPECT_EQ(app.notifications->scheduled[1].payload, "");
  // The first is due 35 seconds after the launch at 10:00:00 and the following ones 5 seconds
  // apart, hence 10:00:35, 10:00:40 and 10:00:45.
  EXPECT_EQ(dueAt(42), localMicros(31, 10) + 35 * kSecond);
  EXPECT_EQ(dueAt(979899), localMicros(31, 10) + 40 * kSecond);
  EXPECT_EQ(dueAt(7), localMicros(31, 10) + 45 * kSecond);
  // False marks an immediate notification. Keys are the numbers rather than the ids of the list,
  // so "abc" is stored as 979899.
  EXPECT_EQ(stored(), R"({"42":false,"979899":false,"7":false})");
  // The show event is logged when the notification is scheduled; the clock has not moved yet.
  const auto shows = events("notification_show");
  ASSERT_EQ(shows.size(), 3);
  EXPECT_EQ(shows[0].value("id"), 42);
  EXPECT_EQ(shows[0].value("title"), "One");

  // Shown once: later runs leave them out.
  clock->advance(3600 * 1000);
  schedule();
  EXPECT_EQ(app.notifications->scheduled.size(), 3);

  // A "remove" item forgets the id, and the next list may show it again; a
  // launch long ago puts the first one 5 seconds after now.
  configure(R"([{"id": "42", "disabled": "Remove"}])");
  schedule();
  // The word is matched regardless of case, and the other ids stay stored although the new list
  // does not name them.
  EXPECT_EQ(stored(), R"({"979899":false,"7":false})");
  configure(R"([{"id": "42", "title": "Again"}])");
  schedule();
  ASSERT_EQ(app.notifications->scheduled.size(), 4);
  // It is now 11:00 and 35 seconds after the 10:00 launch has passed, so the time is counted from
  // now instead.
  EXPECT_EQ(dueAt(42), clock->nowMicros() + 5 * kSecond);
}

// Delayed notifications count from the launch, not from the first time they were seen, so a new
// launch pushes them back.
TEST_F(NotificationsTest, DelayedOnesAreArmedAgainFromEachLaunch) {
  agreeAndInit();
  launchedAt(localMicros(31, 10));
  configure(R"([{"id": "9", "title": "Later", "delay_time": "2", "delay_unit": "Hours"},
                {"id": "10", "delay_time": "7x"},
                {"id": "11", "delay_time": "30", "delay_unit": "min"},
                {"id": "12", "delay_time": "90", "delay_unit": "SECONDS"}])");
  schedule();
  // Two hours after the launch at 10:00. The units are accepted in either case, and "min" works as
  // well as a full word.
  EXPECT_EQ(dueAt(9), localMicros(31, 12));
  EXPECT_EQ(dueAt(10), localMicros(31, 10) + 7 * 24 * kHour) << "7 days when the amount is no whole number";
  EXPECT_EQ(dueAt(11), localMicros(31, 10, 30));
  EXPECT_EQ(dueAt(12), localMicros(31, 10) + 90 * kSecond);
  // True marks a delayed notification. These are cancelled and planned anew on later runs rather
  // than left out as shown.
  EXPECT_EQ(stored(), R"({"9":true,"10":true,"11":true,"12":true})");
  EXPECT_TRUE(events("notification_show").isEmpty());
  // What was armed before goes first, the ones of this list included.
  EXPECT_EQ(app.notifications->cancelled, (QList<qint64>{9, 10, 11, 12}));

  // Relaunched at 11:00: each is cancelled and armed from the new launch; the
  // 90-second one, already past, is not armed again but stays stored.
  clock->setNow(localMicros(31, 11));
  launchedAt(localMicros(31, 11));
  configure(R"([{"id": "9", "title": "Later", "delay_time": "2", "delay_unit": "Hours"},
                {"id": "12", "delay_time": "-1", "delay_unit": "h"}])");
  // Emptied so that the checks below see the second run alone.
  app.notifications->scheduled.clear();
  app.notifications->cancelled.clear();
  schedule();
  // 10 and 11 are no longer in the list but are still stored as delayed, so they are cancelled too
  // and, without an item, not armed again.
  EXPECT_EQ(app.notifications->cancelled, (QList<qint64>{9, 10, 11, 12}));
  // A delay of -1 hour puts number 12 at 10:00, before the present 11:00, so it is left
  // unscheduled.
  EXPECT_EQ(scheduledIds(), QList<qint64>{9});
  EXPECT_EQ(dueAt(9), localMicros(31, 13));
  EXPECT_EQ(stored(), R"({"9":true,"10":true,"11":true,"12":true})");
}

TEST_F(NotificationsTest, AStoredEntryThatIsNoNumberCancelsNumberZero) {
  agreeAndInit();
  set(kStoredNotificationsKey, R"({"x":true,"5":false,"6":true})");
  configure("[]");
  schedule();
  // "x" cannot be read as a number and falls back to 0. Entry 5 is stored as false, an immediate
  // one, and is not cancelled.
  EXPECT_EQ(app.notifications->cancelled, (QList<qint64>{0, 6}));
}

TEST_F(NotificationsTest, AMalformedListSchedulesNothingAndKeepsTheStoredIds) {
  agreeAndInit();
  set(kStoredNotificationsKey, R"({"1":false})");
  // One wrong type anywhere spoils the whole list: in the fifth case the valid item before "text"
  // is not scheduled either. The list must therefore be read completely before ids are stored or
  // notifications handed over.
  for (const char* list : {R"([{"id": "2", "delay_time": 7}])", R"([{"id": "2", "title": 5}])",
                           R"([{"id": "2", "url": ["#faq"]}])", R"([{"id": "2", "delay_unit": true}])",
                           R"([{"id": "2"}, "text"])", R"({"id": "2"})", "not json", "[[[[[[[["}) {
    configure(list);
    schedule();
    EXPECT_TRUE(app.notifications->scheduled.isEmpty()) << list;
    EXPECT_EQ(stored(), R"({"1":false})") << list;
  }
  // An unreadable stored value starts from an empty map.
  set(kStoredNotificationsKey, "[1, 2]");
  configure(R"([{"id": "2", "title": null}])");
  schedule();
  // A null title is allowed, unlike a title that is a number, and reaches the client as no title.
  EXPECT_EQ(scheduledIds(), QList<qint64>{2});
  EXPECT_EQ(app.notifications->scheduled[0].title, std::nullopt);
  // The unusable stored value has been replaced by a map with the new id.
  EXPECT_EQ(stored(), R"({"2":false})");
}

// One list item and the user it is judged for, with whether it should be selected.
struct RuleCase {
  const char* name;
  const char* item;  // the fields beside "id": "1"
  QString userType;
  bool selected;
};

class NotificationRules : public NotificationsTest, public ::testing::WithParamInterface<RuleCase> {};

// Version limits are inclusive: with app version 1.6.0 a maximum of 1.6.0 still passes and a
// minimum of 1.6.1 does not. At 10:00 a start of 10:30 and an end of 09:59 both rule the item out.
// A time that cannot be read, such as "soon" or a number with a fraction, also rules it out
// instead of being ignored.
TEST_P(NotificationRules, SelectOrSkip) {
  const RuleCase& c = GetParam();
  users->userType = c.userType;
  appValues().appVersion = "1.6.0";
  // The fields are spliced into an item whose id is always 1, so the result is either that one
  // number or nothing.
  const QString list = QStringLiteral(R"([{"id": "1", %1}])").arg(QString::fromUtf8(c.item));
  EXPECT_EQ(selectedIds(list), c.selected ? QList<qint64>{1} : QList<qint64>{});
  // A skipped item leaves no entry, but the map is still written, as "{}".
  EXPECT_EQ(stored(), c.selected ? R"({"1":false})" : "{}");
}

// "now" is 2026-01-31 10:00 local time.
INSTANTIATE_TEST_SUITE_P(
    Items, NotificationRules,
    ::testing::Values(
        RuleCase{"Plain", R"("title": "t")", "free", true},
        RuleCase{"DisabledTrue", R"("disabled": "true")", "free", false},
        RuleCase{"DisabledOne", R"("disabled": 1)", "free", false},
        RuleCase{"DisabledNo", R"("disabled": "no")", "free", true},
        RuleCase{"InsideVersions", R"("min_version": "1.5", "max_version": "1.6.0")", "free", true},
        RuleCase{"BelowMinVersion", R"("min_version": "1.6.1")", "free", false},
        RuleCase{"AboveMaxVersion", R"("max_version": "1.5.9")", "free", false},
        RuleCase{"IncludeLoggedInSignedIn", R"("include": "loggedin")", "free", true},
        RuleCase{"IncludeLoggedInGuest", R"("include": "loggedin")", "guest", false},
        RuleCase{"IncludeListOneMatches", R"("include": ["vip", "new"])", "new", true},
        RuleCase{"ExcludeMacosAlways", R"("exclude": ["macos"])", "free", false},
        RuleCase{"ExcludeOtherType", R"("exclude": "guest")", "free", true},
        RuleCase{"StartMillisPassed", R"("start_time": 1700000000000)", "free", true},
        RuleCase{"StartIsoLocalAhead", R"("start_time": "2026-01-31T10:30:00")", "free", false},
        RuleCase{"StartIsoZonedPassed", R"("start_time": "2020-01-01T00:00:00Z")", "free", true},
        RuleCase{"EndIsoPassed", R"("end_time": "2026-01-31 09:59")", "free", false},
        RuleCase{"EndMillisAhead", R"("end_time": 4102444800000)", "free", true},
        RuleCase{"StartAWord", R"("start_time": "soon")", "free", false},
        RuleCase{"EndAFraction", R"("end_time": 4102444800000.5)", "free", false}),
    [](const auto& info) { return std::string(info.param.name); });

// 4294967296 is 2^32 and does not fit the 32 bits of a notification number, 3 is set to fail, and
// -2147483648 is the lowest 32-bit value and passes. A refusal must not stop the items after it.
TEST_F(NotificationsTest, TheClientsRefusalSkipsOnlyThatNotification) {
  agreeAndInit();
  launchedAt(localMicros(31, 10));
  app.notifications->failingIds = {3};
  configure(R"([{"id": "4294967296"}, {"id": "3"}, {"id": "-2147483648"}])");
  schedule();
  EXPECT_EQ(scheduledIds(), QList<qint64>{-2147483648LL});
  // Each refused one used up its 5 seconds.
  EXPECT_EQ(dueAt(-2147483648LL), localMicros(31, 10) + 45 * kSecond);
  // Refused notifications log no show event.
  const auto shows = events("notification_show");
  ASSERT_EQ(shows.size(), 1);
  EXPECT_EQ(shows[0].value("id"), -2147483648LL);
  // The refused ones are stored as well, so a later run does not try them again.
  EXPECT_EQ(stored(), R"({"4294967296":false,"3":false,"-2147483648":false})");
}

TEST_F(NotificationsTest, ABackgroundRunSeesTheStoredUser) {
  // Headless stands for a background run, where the user must come from storage instead of the
  // attached context.
  hooks.app->headless = true;
  users->userType = "free";  // the screens' user, which a background run does not see
  // The attached user is signed in, so finding the item for "loggedout" proves that user was not
  // consulted.
  EXPECT_TRUE(selectedIds(R"([{"id": "1", "include": "loggedout"}])").contains(1))
      << "nobody stored: an anonymous user";
}

namespace {

class NotificationTapTest : public NotificationsTest {
 protected:
  NotificationTapTest() {
    resetInitCompleter();
    resetToStandInScreens();
    resetNavigationState();
    stateHolderFactories().userService = [this] { return users; };
    state = std::make_unique<RootAppState>();
    VirtualClock::drainEvents();
    AppRouter::completeInit();
    state->router().go("/");
  }
  // The state goes first, while the factories and navigation it works with are still in place;
  // they are put back afterwards.
  ~NotificationTapTest() override {
    state.reset();
    stateHolderFactories() = StateHolderFactories();
    resetInitCompleter();
    resetNavigationState();
  }
  // The paths of the open pages from bottom to top, so last() is the visible one.
  QStringList stack() {
    QStringList paths;
    for (RoutePage* page : state->router().pages()) paths << page->path();
    return paths;
  }

  // Held by pointer because it may be created only after the resets in the constructor body.
  std::unique_ptr<RootAppState> state;
};

}  // namespace

TEST_F(NotificationTapTest, ATapOpensTheLinkAndATapWithoutOneDoesNothing) {
  // A missing and an empty payload are separate cases; neither may navigate or log a click.
  onNotificationTap({5, std::nullopt, "default"});
  onNotificationTap({6, QString(), "default"});
  VirtualClock::drainEvents();
  EXPECT_EQ(stack(), QStringList{"/"});
  EXPECT_TRUE(events("notification_click").isEmpty());

  onNotificationTap({42, QStringLiteral("#faq"), "default"});
  // Opening the link finishes later in the event loop, so the test pumps until the page is there.
  ASSERT_TRUE(pumpUntil([&] { return stack().size() == 2; }));
  EXPECT_EQ(stack(), (QStringList{"/", "/faq"}));
  const auto clicks = events("notification_click");
  ASSERT_EQ(clicks.size(), 1);
  EXPECT_EQ(clicks[0].value("id"), 42);
  // The response built here has an id, a payload and an action but no title, and the event carries
  // the id in the title's place.
  EXPECT_EQ(clicks[0].value("title"), 42);

  onNotificationTap({43, QStringLiteral("https://site.example/news"), "default"});
  // A web address goes to the URL launcher, whereas "#faq" opened a page inside the app.
  ASSERT_TRUE(pumpUntil([&] { return !app.urlLauncher->launched.isEmpty(); }));
  EXPECT_EQ(app.urlLauncher->launched.last(), QUrl("https://site.example/news"));
}

// Checks the round trip: the item's url is handed to the client as the payload and must come back
// with the tap on number 8.
TEST_F(NotificationTapTest, TheScheduledLinkComesBackWithTheTap) {
  agreeAndInit();
  configure(R"([{"id": "8", "title": "Help", "url": "#faq"}])");
  schedule();
  app.notifications->tap(8);
  ASSERT_TRUE(pumpUntil([&] { return stack().size() == 2; }));
  EXPECT_EQ(stack().last(), "/faq");
}

TEST_F(NotificationTapTest, ANotificationThatLaunchedTheAppIsHandledAsATap) {
  // No notification launched the app here, so the call leaves the stack alone.
  waitTask(handleLaunchNotification());
  VirtualClock::drainEvents();
  EXPECT_EQ(stack(), QStringList{"/"});

  // The flag says that a notification launched the app, and the response is what a tap would have
  // delivered.
  app.notifications->launch = {true, plugins::NotificationResponse{3, QStringLiteral("#faq"), "default"}};
  waitTask(handleLaunchNotification());
  ASSERT_TRUE(pumpUntil([&] { return stack().size() == 2; }));
  EXPECT_EQ(stack().last(), "/faq");
}

// Runs the whole path against the real desktop client on a private session bus, from the
// configured list to the opened page.
TEST_F(NotificationTapTest, OnTheDesktopADueNotificationShowsAndItsTapOpensTheRoute) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.start()) << bus.error().toStdString();
  QTemporaryDir folder;
  // Published under the plugin's name before initialisation, so that the calls that follow reach
  // this client and not the fake one.
  app.engine()
      .registrarForPlugin(plugins::LocalNotificationsPlugin::kName)
      .publish(std::make_shared<plugins::DesktopNotifications>(folder.filePath("notifications.json"),
                                                               bus.connection()));
  agreeAndInit();
  launchedAt(clock->nowMicros());
  configure(R"([{"id": "help", "title": "Questions?", "payload": "The answers are here", "url": "#faq"}])");
  schedule();

  const auto notifyCalls = [&bus] {
    QList<QJsonObject> calls;
    for (const QJsonValue& call : bus.notificationCalls())
      if (call["method"] == "Notify") calls << call.toObject();
    return calls;
  };
  // The first notification is due 35 seconds after launch: at 34 seconds there must be no call,
  // and one second more brings it.
  clock->advance(34 * 1000);
  VirtualClock::drainEvents();
  EXPECT_TRUE(notifyCalls().isEmpty());
  clock->advance(1000);
  QList<QJsonObject> calls;
  // The call crosses the bus, so its arrival has to be waited for even though the virtual clock
  // has already moved.
  ASSERT_TRUE(pumpUntil([&] { return !(calls = notifyCalls()).isEmpty(); }));
  EXPECT_EQ(calls[0]["summary"], "Questions?");
  EXPECT_EQ(calls[0]["body"], "The answers are here");
  // Desktop notification actions are listed as pairs of key and label; "default" is the key for a
  // click on the notification itself.
  EXPECT_EQ(calls[0]["actions"].toArray(), (QJsonArray{"default", "Questions?"}));

  // This is the id from the bus, not the app's number. The client has to map it back, as the click
  // event below shows.
  bus.invokeAction(uint(calls[0]["id"].toInteger()), "default");
  ASSERT_TRUE(pumpUntil([&] { return stack().size() == 2; }));
  EXPECT_EQ(stack().last(), "/faq");
  const auto clicks = events("notification_click");
  ASSERT_EQ(clicks.size(), 1);
  // "help" gives 104101108112, which is 1021893008 modulo 2^31.
  EXPECT_EQ(clicks[0].value("id"), notificationNumber("help"));
}
