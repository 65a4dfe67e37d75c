// The account page's plans against the stand-in's demo account: the refresh
// once per sign-in, the rows as they show the orders, and the plan switch
// with its confirmation, success and failure.
#include "lib/store/my_plans_section.h"

#include <gtest/gtest.h>

#include "tests/lib/account/login_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

class MyPlansTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    attachWithRouter();
  }

  // Once its refresh of the status and the orders has ended. A signed-in
  // user has at least this device bound: a count of none means that the
  // status reply is still on its way.
  std::unique_ptr<MyPlansSection> openSection() {
    // Counted before the section exists, because building it starts the fetch: with 1 request
    // already in the log, the wait is for exactly 2.
    const int fetches = requestsOf("accesses");
    auto section = std::make_unique<MyPlansSection>(users, orders);
    EXPECT_TRUE(pumpUntil([&] { return settled(fetches + 1) && section->boundDevices() > 0; }));
    return section;
  }
  // A request is logged when it arrives, before its reply is handled, so both services must be
  // idle as well. The count must match exactly: one fetch too many keeps this false, and the wait
  // in openSection fails.
  bool settled(int fetches) {
    return requestsOf("accesses") == fetches && !orders->ordersLoading() && !users->busy();
  }

  // Each row as "oid: days | devices" with the marks that are set.
  static QStringList rowsOf(const MyPlansSection& section) {
    QStringList shown;
    for (const QVariant& value : section.rows()) {
      const QVariantMap row = value.toMap();
      QString line = row.value("oid").toString() + ": " + row.value("days").toString() + " | " +
                     row.value("devices").toString();
      // The marks are added in this fixed order, so an expected text must name them as enabled,
      // current, selected.
      for (const char* mark : {"enabled", "current", "selected"})
        if (row.value(mark).toBool()) line += QStringLiteral(" ") + mark;
      shown << line;
    }
    return shown;
  }

  OpenDialog* topDialog() {
    // Pending events run first, so that a dialog about to open is found. Null means that none is
    // open, which the tests also use to show that no dialog came up.
    VirtualClock::drainEvents();
    return dialogService->dialogs().isEmpty() ? nullptr : dialogService->dialogs().last();
  }

  QString currentOidAtStandIn() { return demo().accountByName(kDemoName)->currentOid; }
};

}  // namespace

TEST_F(MyPlansTest, RemainingDaysAndDeviceTexts) {
  attach();
  VirtualClock::drainEvents();
  constexpr qint64 kDay = 86400;
  // Whole days, with a plus for a remainder: 3 * 86400 + 18000 seconds leave 18000 over and read
  // "3+", 86399 seconds read "0+", and an even 0 has no plus.
  const std::pair<qint64, const char*> days[] = {
      {3 * kDay + 5 * 3600, "3+ days left"}, {3 * kDay, "3 days left"}, {kDay - 1, "0+ days left"}, {0, "0 days left"}};
  for (const auto& [seconds, text] : days) EXPECT_EQ(MyPlansSection::daysText(seconds), text) << seconds;
  const std::pair<qint64, const char*> devices[] = {{1, "1 device"}, {0, "0 devices"}, {2, "2 devices"}};
  for (const auto& [link, text] : devices) EXPECT_EQ(MyPlansSection::devicesText(link), text) << link;
}

TEST_F(MyPlansTest, RefreshesOncePerSignInAndListsTheOrders) {
  signInDemo();
  // Emptied after the sign-in, so that the counts below start from zero with the section's own
  // requests.
  standIn.clearRequests();
  auto section = openSection();
  EXPECT_EQ(requestsOf("status"), 1);
  EXPECT_EQ(requestsOf("accesses"), 1);
  EXPECT_EQ(section->boundDevices(), 3) << "the demo's two devices and this one";
  EXPECT_EQ(section->currentOrderId(), "A10002");
  // The current order counts what is left, another enabled one its whole
  // length, the disabled ones what is left (nothing).
  EXPECT_EQ(rowsOf(*section), (QStringList{"A10003: 93 days left | 2 devices enabled",
                                           "A10002: 304+ days left | 3 devices enabled current selected",
                                           "A10004: 0 days left | 1 device", "A10001: 0 days left | 2 devices"}));

  // Both signals are sent by hand without a new sign-in. Draining the events gives a wrongly
  // queued refresh the chance to reach the log before the counts are read.
  emit users->changed();
  emit orders->changed();
  VirtualClock::drainEvents();
  EXPECT_EQ(requestsOf("status"), 1) << "nothing more while the same sign-in lasts";
  EXPECT_EQ(requestsOf("accesses"), 1);

  // The log is not emptied here, so the refresh of the second sign-in brings the count from 1 to
  // 2.
  waitTask(users->logout({}));
  VirtualClock::drainEvents();
  signInDemo();
  EXPECT_TRUE(pumpUntil([&] { return settled(2); })) << "a new sign-in refreshes again";
}

TEST_F(MyPlansTest, AnOrderWithoutAPayTimeShowsNoDate) {
  standin::DemoAccount& account = *demo().accountByName(kDemoName);
  for (standin::DemoOrder& order : account.orders)
    if (order.oid == QLatin1String("A10003")) order.payTimeMs = std::nullopt;
  signInDemo();
  auto section = openSection();
  QMap<QString, QString> dates;
  for (const QVariant& row : section->rows())
    dates.insert(row.toMap().value("oid").toString(), row.toMap().value("payTime").toString());
  // The map merges rows of the same oid, so a size of 4 also shows that the four orders have
  // distinct ids.
  ASSERT_EQ(dates.size(), 4);
  EXPECT_EQ(dates.value("A10003"), "Not available");
  EXPECT_EQ(dates.value("A10002").size(), 10) << "a date as yyyy/MM/dd";
  EXPECT_EQ(dates.value("A10002").count('/'), 2);
}

TEST_F(MyPlansTest, ASwitchToAnOrderOfFewerDevicesIsConfirmedWithAWarning) {
  signInDemo();
  auto section = openSection();
  standIn.clearRequests();
  // Started without waiting, because it cannot finish before the dialog is answered. Calling get()
  // ahead of close() would wait for an answer that comes later in this same test.
  Running<void> confirming(section->confirmSwitch("A10003"));
  OpenDialog* confirm = topDialog();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->kind(), "confirm");
  EXPECT_EQ(openDialogs(), QStringList{"Switch to this plan?"});
  EXPECT_EQ(confirm->model().value("body").toList().size(), 1) << "2 devices while 3 are bound";
  // The value true is the consent; closing without a value counts as a cancel, as
  // OnlyAnotherEnabledOrderCanBeChosen shows.
  confirm->close(true);
  confirming.get();
  VirtualClock::drainEvents();
  EXPECT_EQ(requestsOf("/api/app/user_plan/switch"), 1);
  EXPECT_EQ(currentOidAtStandIn(), "A10003");
  EXPECT_EQ(section->currentOrderId(), "A10003");
  EXPECT_FALSE(section->busy());
  EXPECT_EQ(openDialogs(), QStringList{"Your plan was switched"}) << "the progress dialog is closed";
  EXPECT_TRUE(eventNames().contains("switch_plan"));
  EXPECT_TRUE(rowsOf(*section).first().endsWith("current selected"));
}

TEST_F(MyPlansTest, AFailedSwitchFallsBackToTheCurrentOrder) {
  signInDemo();
  auto section = openSection();
  // The second text of the refusal is the one that reaches the user, after the bar in the dialog
  // text below; the first does not appear there.
  demo().refuseNext("/api/app/user_plan/switch", standin::ScriptedRefusal("not found order", "No such order"));
  Running<void> confirming(section->confirmSwitch("A10003"));
  ASSERT_NE(topDialog(), nullptr);
  topDialog()->close(true);
  confirming.get();
  VirtualClock::drainEvents();
  EXPECT_FALSE(section->busy());
  EXPECT_EQ(section->selectedOrderId(), "A10002");
  EXPECT_EQ(currentOidAtStandIn(), "A10002");
  EXPECT_EQ(openDialogs(), QStringList{"The plan was not switched | No such order"});
  EXPECT_TRUE(eventNames().contains("switch_plan")) << "logged whatever the outcome";
}

TEST_F(MyPlansTest, OnlyAnotherEnabledOrderCanBeChosen) {
  signInDemo();
  // Two devices bound: an order of two needs no warning.
  demo().accountByName(kDemoName)->devices.removeFirst();
  auto section = openSection();
  // Three bound devices less the removed one. A10003 allows 2, so this is the boundary: a warning
  // is due when the order has fewer devices than are bound, not when the numbers are equal.
  ASSERT_EQ(section->boundDevices(), 2);
  standIn.clearRequests();
  for (const char* oid : {"A10002", "A10001", "A10004", "nothing"}) {
    section->choose(QString::fromLatin1(oid));
    EXPECT_EQ(topDialog(), nullptr) << oid << ": the current order, a disabled one or none";
  }
  Running<void> confirming(section->confirmSwitch("A10003"));
  ASSERT_NE(topDialog(), nullptr);
  EXPECT_TRUE(topDialog()->model().value("body").toList().isEmpty()) << "the title alone";
  topDialog()->close();  // cancelled
  confirming.get();
  EXPECT_EQ(requestsOf("/api/app/user_plan/switch"), 0);
  EXPECT_EQ(section->selectedOrderId(), "A10002");
}
