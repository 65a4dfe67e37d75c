// The plan-usage card and the account page's status panel on virtual time:
// what they show of the time and traffic left, the countdowns, the tunnel
// stop and the plan-expired notice once per order.
#include "lib/account/plan_usage.h"

#include <gtest/gtest.h>

#include "tests/lib/account/account_fixture.h"
#include "tests/lib/tunnel/tunnel_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

constexpr qint64 kSecond = 1000;
constexpr qint64 kHour = 3600 * kSecond;
constexpr qint64 kDay = 24 * kHour;

class PlanUsageTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    attach();
    VirtualClock::drainEvents();  // the translations arrive
  }

  // A signed-in record with `leftMs` of plan time and `flow` bytes of traffic.
  void setPlan(std::optional<qint64> leftMs, std::optional<double> flow, std::optional<QString> oid = "A1") {
    User user;
    user.data = ordered_json{{"status", "ok"}};
    user.uid = "7";
    user.name = "plan@morvaleq.example";
    user.token = "t0";
    user.oid = oid;
    user.point = 120;
    user.flow = flow;
    if (leftMs) user.endTime = clockService().nowMicros() + *leftMs * 1000;
    users->setUser(user);
    emit users->changed();
  }

  void advance(qint64 ms) {
    VirtualClock::drainEvents();
    clock->advance(ms);
    VirtualClock::drainEvents();
  }

  int offCalls() {
    VirtualClock::drainEvents();
    return int(vpn.methods().count("off"));
  }

  QStringList dialogTitles() {
    VirtualClock::drainEvents();
    QStringList titles;
    for (const OpenDialog* dialog : dialogService->dialogs()) titles << dialog->model().value("title").toString();
    return titles;
  }

  FakeVpnHost vpn{app.engine().messenger()};
};

}  // namespace

TEST_F(PlanUsageTest, TheCardShowsWhatIsLeft) {
  struct Case {
    const char* name;
    std::optional<qint64> leftMs;
    std::optional<double> flow;
    const char* timeText;
    const char* dataText;
    bool dataView;
    bool timeUp;
    bool countdown;
  };
  const Case cases[] = {
      {"a day and a second", kDay + kSecond, 5e9, "1+ days", "5 GB", false, false, false},
      {"exactly two days", 2 * kDay, 5e9, "2 days", "5 GB", false, false, false},
      {"the last day", 5 * kHour + 3 * 60 * kSecond + 9600, 5e9, "5:03:09", "5 GB", false, false, true},
      {"unlimited traffic", 40 * kDay, std::nullopt, "40 days", "\u221E", false, false, false},
      {"no traffic with days left", 3 * kDay, 0.0, "3 days", "0 B", true, false, false},
      {"time up with traffic", 0, 5e9, "0:00:00", "5 GB", false, true, false},
      {"no plan end", std::nullopt, 5e9, "0:00:00", "5 GB", false, true, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    setPlan(test.leftMs, test.flow, std::nullopt);
    PlanUsageCard card(users);
    EXPECT_EQ(card.timeText(), QString::fromUtf8(test.timeText));
    EXPECT_EQ(card.dataText(), QString::fromUtf8(test.dataText));
    EXPECT_EQ(card.dataView(), test.dataView);
    EXPECT_EQ(card.timeUp(), test.timeUp);
    EXPECT_EQ(card.timerRunning(), test.countdown);
  }
  EXPECT_TRUE(dialogTitles().isEmpty()) << "no order id, no notice";
}

TEST_F(PlanUsageTest, TheLastDayCountsDownOnceASecond) {
  setPlan(5 * kHour + 3 * 60 * kSecond + 9600, 5e9);
  PlanUsageCard card(users);
  advance(kSecond);
  EXPECT_EQ(card.timeText(), "5:03:08");
  advance(kSecond);
  EXPECT_EQ(card.timeText(), "5:03:07");
  // Another change of the user during the countdown leaves it running as it was.
  emit users->changed();
  EXPECT_EQ(card.timeText(), "5:03:07");
  // A renewal stops it.
  setPlan(10 * kDay, 5e9);
  EXPECT_FALSE(card.timerRunning());
  EXPECT_EQ(card.timeText(), "10 days");
  // The user's choice of view stays while nothing runs out.
  card.flipView();
  emit users->changed();
  EXPECT_TRUE(card.dataView());
}

TEST_F(PlanUsageTest, AtZeroTheCardStopsTheTunnelAndOffersTheStoreOncePerOrder) {
  setPlan(2500, 5e9, "A77");
  PlanUsageCard card(users);
  card.flipView();
  EXPECT_EQ(card.timeText(), "0:00:02");
  advance(2 * kSecond);
  EXPECT_EQ(card.timeText(), "0:00:00");
  EXPECT_FALSE(card.timeUp());
  EXPECT_EQ(offCalls(), 0);

  advance(kSecond);
  EXPECT_TRUE(card.timeUp());
  EXPECT_FALSE(card.dataView()) << "back to the time view";
  EXPECT_FALSE(card.timerRunning());
  EXPECT_EQ(offCalls(), 1);
  EXPECT_TRUE(dialogTitles().isEmpty()) << "the notice waits 350 ms";
  advance(PlanUsageCard::kNoticeDelayMs);
  ASSERT_EQ(dialogTitles(), QStringList{"Your plan has ended"});
  EXPECT_EQ(storedText(kLastOidKey), std::nullopt);

  dialogService->dialogs().first()->close(true);
  VirtualClock::drainEvents();
  EXPECT_EQ(storedText(kLastOidKey), "A77");
  EXPECT_FALSE(card.noticeShowing());

  // The same order again: no notice; a new order that runs out shows it again.
  emit users->changed();
  advance(kSecond);
  EXPECT_TRUE(dialogTitles().isEmpty());
  setPlan(0, 5e9, "A78");
  advance(PlanUsageCard::kNoticeDelayMs);
  EXPECT_EQ(dialogTitles(), QStringList{"Your plan has ended"});
  EXPECT_GE(offCalls(), 2) << "stopped again on every update while used up";
}

TEST_F(PlanUsageTest, UsedUpTrafficStopsTheTunnelOnlyOnceHostsAreReady) {
  discovery().setHostsReady(false);
  setPlan(3 * kDay, 0.0);
  PlanUsageCard card(users);
  EXPECT_TRUE(card.noData());
  EXPECT_EQ(offCalls(), 0);
  discovery().setHostsReady(true);
  emit users->changed();
  EXPECT_EQ(offCalls(), 1);
  EXPECT_TRUE(card.dataView());
}

TEST_F(PlanUsageTest, TheStatusPanelChecksTheLastHourEveryMinute) {
  setPlan(30 * 60 * kSecond, 0.0);
  UserStatusPanel panel(users);
  EXPECT_TRUE(panel.timerRunning());
  EXPECT_FALSE(panel.timeUp());
  EXPECT_TRUE(panel.dataView()) << "no traffic with time left";
  EXPECT_EQ(panel.points(), 120);
  EXPECT_TRUE(panel.endTime().isValid());

  // 30 minutes: the first check at 60 seconds or less turns it red.
  advance(28 * 60 * kSecond);
  EXPECT_FALSE(panel.timeUp());
  advance(60 * kSecond);
  EXPECT_FALSE(panel.timeUp());
  advance(60 * kSecond);
  EXPECT_TRUE(panel.timeUp());
  EXPECT_FALSE(panel.timerRunning());

  // Time up with traffic left opens in the time view.
  setPlan(0, 5e9);
  UserStatusPanel expired(users);
  EXPECT_TRUE(expired.timeUp());
  EXPECT_FALSE(expired.dataView());
  // An hour or more left changes nothing.
  setPlan(2 * kHour, 5e9);
  UserStatusPanel later(users);
  EXPECT_FALSE(later.timerRunning());
}
