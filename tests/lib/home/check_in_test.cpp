// The check-in button: the lock taken from the orders, a success or the
// server's "already checkin", its timer on virtual time, the run with its
// switch, its failures and their dialogs, and signing out.
#include <gtest/gtest.h>

#include "lib/core/app_config.h"
#include "lib/home/check_in_button.h"
#include "lib/server/api_errors.h"
#include "tests/lib/home/home_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

constexpr qint64 kHourMs = 3'600'000;
constexpr qint64 kLockedIcon = 0xEF46;
constexpr qint64 kUnlockedIcon = 0xE158;

Access order(const char* type, std::optional<qint64> paidMicros) {
  Access access;
  access.type = QString::fromLatin1(type);
  access.payTime = paidMicros;
  return access;
}

class CheckInTest : public HomeTest {
 protected:
  // Runs before the test body, so a test may still overwrite the switch or sign the user out; the
  // switch has to be on for a run to reach the server.
  CheckInTest() {
    appConfig().remoteConfig.insert("checkin_status", QStringLiteral("on"));
    signIn();
  }
  // The virtual clock gives microseconds while kHourMs is in milliseconds, hence the factor 1000:
  // hoursAgo(1) is now minus 3,600,000,000. It reads the clock at the call, so the same argument
  // means a later moment once a test has advanced the time.
  qint64 hoursAgo(double hours) { return clock->nowMicros() - qint64(hours * kHourMs) * 1000; }
  CheckInButton& button() { return openScreen().checkIn(); }
  // Taps the button and lets the run end.
  void tap(CheckInButton& button) {
    // The tap's run is not awaited directly, so settle() drives it. A run held by a gate is still
    // open afterwards.
    button.onCheckInTap();
    settle();
  }
  QList<QVariantMap> checkInEvents() { return eventsNamed("check_in"); }
  // The button tells the server's answers apart by this message, as the cases "already checkin"
  // and "not access" show.
  void failWith(const QString& message) {
    users->checkIn.error = std::make_exception_ptr(ApiException(message));
  }
};

struct OrdersCase {
  const char* name;
  double newestFreeHoursAgo;
  bool locked;
  // When locked: the hours until it unlocks.
  double unlocksAfterHours;
};
void PrintTo(const OrdersCase& c, std::ostream* out) { *out << c.name; }

class CheckInFromOrders : public CheckInTest, public ::testing::WithParamInterface<OrdersCase> {};

TEST_P(CheckInFromOrders, LocksForWhatIsLeftOfTheDay) {
  const OrdersCase& c = GetParam();
  // Other types never count, however new; an order without a pay time goes last.
  orders->orders = {order("vip", hoursAgo(1)), order("free", std::nullopt),
                    order("free", hoursAgo(c.newestFreeHoursAgo)), order("free", hoursAgo(40))};
  CheckInButton& checkIn = button();
  ASSERT_EQ(checkIn.lastCheckIn(), hoursAgo(c.newestFreeHoursAgo));
  EXPECT_EQ(checkIn.checkInLocked(), c.locked);
  EXPECT_EQ(checkIn.icon(), c.locked ? kLockedIcon : kUnlockedIcon);
  if (!c.locked) return;
  // Tests both sides of the boundary to the millisecond. For an order paid 23 hours ago, 1 hour is
  // left: after 3,599,999 ms the button is locked, and one more millisecond makes 24 hours and
  // unlocks it.
  clock->advance(qint64(c.unlocksAfterHours * kHourMs) - 1);
  EXPECT_TRUE(checkIn.checkInLocked());
  clock->advance(1);
  EXPECT_FALSE(checkIn.checkInLocked());
  EXPECT_EQ(checkIn.icon(), kUnlockedIcon);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckInFromOrders,
                         ::testing::Values(OrdersCase{"paid_23_hours_ago", 23, true, 1},
                                           OrdersCase{"paid_an_hour_ago", 1, true, 23},
                                           OrdersCase{"paid_25_hours_ago", 25, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckInTest, ALaterOrderMovesTheLastCheckInForwardAndAnEarlierOneDoesNot) {
  orders->orders = {order("free", hoursAgo(30))};
  CheckInButton& checkIn = button();
  EXPECT_FALSE(checkIn.checkInLocked());
  orders->setOrders({order("free", hoursAgo(2))});
  EXPECT_TRUE(checkIn.checkInLocked());
  // The order from two hours ago is no longer in the list, yet its time stays: the button keeps
  // the latest check-in it has seen and does not recompute it from the current orders.
  orders->setOrders({order("free", hoursAgo(30))});
  EXPECT_EQ(checkIn.lastCheckIn(), hoursAgo(2));
  EXPECT_TRUE(checkIn.checkInLocked());
}

TEST_F(CheckInTest, ASuccessLocksForExactlyADayAcrossALocalMidnight) {
  // Starting at 22:00 local time puts midnight two hours away, so a lock that ended with the date
  // would show up in the first advance.
  clock->setNow(QDateTime(QDate(2026, 3, 1), QTime(22, 0), Qt::LocalTime).toMSecsSinceEpoch() * 1000);
  users->newUser = true;
  appConfig().remoteConfig.insert("checkin_success_msg", QStringLiteral("Five more days"));
  CheckInButton& checkIn = button();
  tap(checkIn);

  EXPECT_EQ(users->checkIn.calls, 1);
  EXPECT_EQ(hooks.server->configRefreshes, (QList<std::optional<qint64>>{std::nullopt}));
  EXPECT_EQ(users->newUserSets, QList<bool>{false}) << "the check-in ends the new-user mark";
  ASSERT_EQ(dialogTitles(), QStringList{text("checkin_success_title")});
  EXPECT_EQ(topDialogMessages(), QStringList{"Five more days"});
  EXPECT_EQ(checkInEvents(), (QList<QVariantMap>{QVariantMap{{"value", 1}}}));
  EXPECT_FALSE(checkIn.checkInRunning());

  // Past the local midnight the lock holds: it lasts 24 hours, not to the next date.
  clock->advance(2 * kHourMs + 30 * 60'000);
  EXPECT_TRUE(checkIn.checkInLocked());
  // An older order that arrives later does not shorten it.
  orders->setOrders({order("free", hoursAgo(20))});
  // The clock stood 2.5 hours after the check-in, which dates that order 17.5 hours before it.
  // With this step 2 h 30 min and 21 h 30 min less 1 ms have passed, so the lock has one
  // millisecond left.
  clock->advance(21 * kHourMs + 30 * 60'000 - 1);
  EXPECT_TRUE(checkIn.checkInLocked());
  clock->advance(1);
  EXPECT_FALSE(checkIn.checkInLocked());
  EXPECT_FALSE(checkIn.unlockTimerActive());
}

TEST_F(CheckInTest, TheLockedButtonStillAsksAndAlreadyCheckedInKeepsTheLock) {
  orders->orders = {order("free", hoursAgo(3))};
  CheckInButton& checkIn = button();
  ASSERT_TRUE(checkIn.checkInLocked());
  failWith("already checkin");
  tap(checkIn);

  EXPECT_EQ(hooks.home->overlayRegions, QStringList{"checkin"});
  EXPECT_EQ(users->checkIn.calls, 1);
  ASSERT_EQ(dialogTitles(), QStringList{text("checked_in_title")});
  EXPECT_EQ(checkInEvents(), (QList<QVariantMap>{{{"value", 0}, {"type", "checked in"}}}));
  // The lock is still counted from the order paid 3 hours ago, which leaves 21 hours. Counting
  // from this tap would hold it for 24.
  clock->advance(21 * kHourMs - 1);
  EXPECT_TRUE(checkIn.checkInLocked());
  clock->advance(1);
  EXPECT_FALSE(checkIn.checkInLocked());
}

TEST_F(CheckInTest, AlreadyCheckedInWithoutAKnownCheckInLocksForADayFromNow) {
  CheckInButton& checkIn = button();
  ASSERT_FALSE(checkIn.checkInLocked());
  // With no order there is no check-in time to keep, so the server's refusal itself starts the
  // lock at the current time.
  failWith("already checkin");
  tap(checkIn);
  EXPECT_TRUE(checkIn.checkInLocked());
  clock->advance(24 * kHourMs);
  EXPECT_FALSE(checkIn.checkInLocked());
}

struct CheckInFailureCase {
  const char* name;
  std::optional<const char*> message;  // none: an error without a text message
  const char* titleKey;
  std::optional<const char*> messageKey;  // none: the reason itself
  std::optional<const char*> eventType;
};
void PrintTo(const CheckInFailureCase& c, std::ostream* out) { *out << c.name; }

class CheckInFailures : public CheckInTest, public ::testing::WithParamInterface<CheckInFailureCase> {};

TEST_P(CheckInFailures, ShowTheirDialogWhoseButtonLeadsToTheStore) {
  const CheckInFailureCase& c = GetParam();
  // Without a message the error is a std::runtime_error, not an ApiException, and its text "socket
  // closed" must not turn up in the dialog.
  if (c.message)
    failWith(QString::fromLatin1(*c.message));
  else
    users->checkIn.error = std::make_exception_ptr(std::runtime_error("socket closed"));
  CheckInButton& checkIn = button();
  tap(checkIn);

  ASSERT_EQ(dialogTitles(), QStringList{text(c.titleKey)});
  const QVariantMap model = dialogs().topDialog()->model();
  // Three outcomes: "not access" has its own text, "server busy" is shown as it came, and an error
  // without a message leaves the expected text empty and the dialog without message lines.
  const QString expected = c.messageKey ? text(*c.messageKey) : QString::fromLatin1(c.message.value_or(""));
  EXPECT_EQ(topDialogMessages(), expected.isEmpty() ? QStringList() : QStringList{expected});
  EXPECT_EQ(model.value("buttonLabel"), text("menu_plan"));
  EXPECT_FALSE(checkIn.checkInLocked());
  QVariantMap event{{"value", 0}};
  if (c.eventType) event.insert("type", *c.eventType);
  EXPECT_EQ(checkInEvents(), (QList<QVariantMap>{event}));

  dialogs().topDialog()->close(true);
  settle();
  EXPECT_EQ(state->router().currentPath(), "/store");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckInFailures,
    ::testing::Values(CheckInFailureCase{"not_access", "not access", "checkin_not_needed_title", "checkin_not_needed_msg",
                                  "not needed"},
                      CheckInFailureCase{"a_server_reason", "server busy", "checkin_failed_title", std::nullopt,
                                  std::nullopt},
                      CheckInFailureCase{"no_message", std::nullopt, "checkin_failed_title", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckInTest, SwitchedOffTheConfigurationIsStillRefreshedThenTheOffDialogShows) {
  appConfig().remoteConfig.insert("checkin_status", QStringLiteral("off"));
  CheckInButton& checkIn = button();
  tap(checkIn);
  EXPECT_EQ(hooks.server->configRefreshes.size(), 1);
  EXPECT_EQ(users->checkIn.calls, 0);
  EXPECT_EQ(dialogTitles(), QStringList{text("checkin_off_title")});
  EXPECT_FALSE(checkIn.checkInRunning());
}

TEST_F(CheckInTest, ASecondTapWhileARunIsOpenSendsNothingMore) {
  // The gate keeps the check-in call pending, so the first run is still open when the second tap
  // comes.
  users->checkIn.gate.emplace();
  CheckInButton& checkIn = button();
  tap(checkIn);
  tap(checkIn);
  EXPECT_EQ(users->checkIn.calls, 1);
  EXPECT_TRUE(checkIn.checkInRunning());
  EXPECT_EQ(dialogs().dialogs().size(), 1) << "the progress dialog";
  // Both taps ask for the overlay, so the guard against a second run covers the server call but
  // not this request.
  EXPECT_EQ(hooks.home->overlayRegions, (QStringList{"checkin", "checkin"}));
  users->checkIn.gate->complete();
  settle();
  EXPECT_FALSE(checkIn.checkInRunning());
  EXPECT_EQ(dialogTitles(), QStringList{text("checkin_success_title")});
}

TEST_F(CheckInTest, ARefusedTokenWithoutAnswerStillEndsTheRun) {
  users->checkIn.silent = true;
  CheckInButton& checkIn = button();
  tap(checkIn);
  EXPECT_FALSE(checkIn.checkInRunning());
  // The progress dialog has to go on this path too, though no result dialog takes its place.
  EXPECT_TRUE(dialogs().dialogs().isEmpty());
}

TEST_F(CheckInTest, SignedOutATapAsksForAnAccountAndSigningOutClearsTheLock) {
  orders->orders = {order("free", hoursAgo(1))};
  CheckInButton& checkIn = button();
  ASSERT_TRUE(checkIn.checkInLocked());
  // The flag changes before the signal so that listeners see the signed-out state. No settle()
  // follows: the lock, the time and the timer must be cleared by the time the emit returns.
  users->signedIn = false;
  emit users->changed();
  EXPECT_FALSE(checkIn.checkInLocked());
  EXPECT_EQ(checkIn.lastCheckIn(), std::nullopt);
  EXPECT_FALSE(checkIn.unlockTimerActive());

  tap(checkIn);
  EXPECT_EQ(users->checkIn.calls, 0);
  EXPECT_EQ(dialogTitles(), QStringList{text("account_required_title")});
}

TEST_F(CheckInTest, TheTimerEndsWithTheHomeScreen) {
  orders->orders = {order("free", hoursAgo(1))};
  button();
  ASSERT_GT(clock->pendingTimers(), 0);
  // The counts are compared because other timers may share the clock; a timer left behind would
  // fire for a button that is gone.
  const int before = clock->pendingTimers();
  screen.reset();
  EXPECT_LT(clock->pendingTimers(), before);
}

}  // namespace
