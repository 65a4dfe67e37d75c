#include "lib/store/order_service.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "lib/core/server_time.h"
#include "tests/lib/server/endpoint_fixture.h"
#include "tests/support/fake_account_dialogs.h"
#include "tests/support/fake_hooks.h"

namespace morvaleq::testing {
namespace {

constexpr qint64 kInitMs = 1'700'000'000'000;  // the account's start
const char* const kAccesses = "/light/dispatch/v2?cmd=accesses";

// One entry of an orders reply.
struct Order {
  // The defaults describe a free order that fits the user of SetUp: the current oid A1, enabled,
  // paid right at the start. A plain {} is therefore the fitting order, and a case names just the
  // fields in which it differs.
  const char* oid = "A1";
  const char* state = "enable";
  std::optional<qint64> paidAfterMs = 0;  // after the account's start; none: unpaid
  qint64 rmb = 0;
};

// utcTimeText takes microseconds, while the tests reckon in milliseconds.
QString serverTime(qint64 ms) { return utcTimeText(ms * 1000); }

// Two forms of the reply matter to the parser: an unpaid order has an empty paytime rather than
// none, and payamount is a string that itself holds JSON, hence the dump().
ordered_json accessesReply(const std::vector<Order>& orders) {
  ordered_json list = ordered_json::array();
  for (const Order& order : orders)
    list.push_back(
        {{"oid", order.oid},
         {"state", order.state},
         {"paytime", order.paidAfterMs ? serverTime(kInitMs + *order.paidAfterMs).toStdString() : ""},
         {"payamount", ordered_json{{"rmb", order.rmb}}.dump()}});
  return {{"status", "ok"}, {"accesses", list}};
}

class OrderServiceTest : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    // The order service is built without arguments, so the context is what puts it and the fake
    // user service within reach through the root navigator. It must be in place before the first
    // fetch.
    auto context = std::make_shared<ScreenContext>();
    context->userService = users;
    context->orderService = orders;
    rootNavigatorKey().setCurrentContext(context);
    User user;
    // The account's start is kept in microseconds, a thousand times kInitMs. Together with the oid
    // below it is what the orders are measured against for the new user mark.
    user.init = kInitMs * 1000;
    user.oid = QStringLiteral("A1");
    users->record = user;
  }

  // Drops the earlier scripts first, so that a second call within a test replaces the reply
  // instead of adding another one for the same request.
  void answer(const ordered_json& reply) {
    standIn.host(0).clearScripts();
    standIn.host(0).script(kAccesses, standin::replyJson(reply));
  }

  std::shared_ptr<FakeUserService> users = std::make_shared<FakeUserService>();
  std::shared_ptr<OrderServiceImpl> orders = std::make_shared<OrderServiceImpl>();
};

TEST_F(OrderServiceTest, TheOrdersDecideTheNewUserAndNeverPurchasedMarks) {
  struct Case {
    const char* name;
    std::vector<Order> orders;
    std::optional<bool> isNew;           // none: not set
    std::optional<bool> neverPurchased;  // none: not set
    bool withInit = true;
  };
  // A user is new with a single order that counts, if it is the current one and was paid less than
  // two seconds after the start: 1900 ms passes, 2000 ms does not, and a time before the start
  // passes too. An rmb amount above zero ends the never purchased mark, even on a disabled order.
  // Expired orders are left out of both, and with no order left neither mark is set.
  const std::vector<Case> cases{
      {"one free order right at the start", {{}}, true, true},
      {"paid one second after", {{.paidAfterMs = 1000}}, true, true},
      {"paid 1.9 seconds after", {{.paidAfterMs = 1900}}, true, true},
      {"paid before the start", {{.paidAfterMs = -60'000}}, true, true},
      {"paid two seconds after", {{.paidAfterMs = 2000}}, false, true},
      {"not the current order", {{.oid = "A9"}}, false, true},
      {"unpaid", {{.paidAfterMs = std::nullopt}}, false, true},
      {"a second order", {{}, {.oid = "A2", .state = "disable"}}, false, true},
      {"a paid order anywhere", {{}, {.oid = "A2", .state = "Disable", .rmb = 2500}}, false, false},
      {"state in capitals", {{.state = "Enable", .rmb = 100}}, true, false},
      {"an expired order counts for nothing", {{.state = "expired", .rmb = 100}}, std::nullopt, std::nullopt},
      {"expired beside a fitting one", {{.oid = "A0", .state = "expired", .rmb = 9}, {}}, true, true},
      {"no orders", {}, std::nullopt, std::nullopt},
      {"a user without a start", {{}}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset rather than cleared: Qt 6.4 compares an emptied list of bools with
    // an empty one through memcmp on a null pointer.
    users->newUserSets = {};
    users->neverPurchasedSets = {};
    // Without a start the payment time has nothing to be compared with, so the user is not new;
    // the never purchased mark rests on the amounts and is still set.
    users->record->init = c.withInit ? std::optional<qint64>(kInitMs * 1000) : std::nullopt;
    answer(accessesReply(c.orders));
    run(orders->fetchOrders(QStringLiteral("t")));
    // The lists hold one entry for each call, so this tells a mark set to false, {false}, from a
    // mark never set, {}. It also fails if one fetch sets the mark twice.
    EXPECT_EQ(users->newUserSets, c.isNew ? QList<bool>{*c.isNew} : QList<bool>{});
    EXPECT_EQ(users->neverPurchasedSets, c.neverPurchased ? QList<bool>{*c.neverPurchased} : QList<bool>{});
  }
}

TEST_F(OrderServiceTest, OrdersAreSplitByStateNewestPaymentFirstUnpaidLast) {
  // Given out of order on purpose. By payment time the enabled ones become E2 (9000), E1 (1000),
  // E0 (unpaid), and the disabled ones D2 (7000), D1 (5000), in either spelling of the state. X
  // has the latest time of them all but no state, so it belongs to neither list.
  answer(accessesReply({{.oid = "E1", .paidAfterMs = 1000},
                        {.oid = "E0", .paidAfterMs = std::nullopt},
                        {.oid = "D1", .state = "DISABLE", .paidAfterMs = 5000},
                        {.oid = "E2", .paidAfterMs = 9000},
                        {.oid = "X", .state = "", .paidAfterMs = 99000},
                        {.oid = "D2", .state = "disable", .paidAfterMs = 7000}}));
  QSignalSpy changes(orders.get(), &OrderService::changed);
  run(orders->fetchOrders(std::nullopt));
  const auto oids = [](const QList<Access>& list) {
    QStringList result;
    for (const Access& order : list) result << order.oid.value_or(QString());
    return result;
  };
  EXPECT_EQ(oids(orders->enabledOrders()), (QStringList{"E2", "E1", "E0"}));
  EXPECT_EQ(oids(orders->disabledOrders()), (QStringList{"D2", "D1"}));
  // The enabled list followed by the disabled one, not a merge by time: D2, paid at 7000, still
  // comes after E1, paid at 1000.
  EXPECT_EQ(oids(orders->allOrders()), (QStringList{"E2", "E1", "E0", "D2", "D1"}));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(lastRequest().queryValue("token"), QString());

  // Clearing is silent: the lists and the kept reply are emptied, but the count of signals stays
  // at the 1 from the fetch.
  orders->clearOrders();
  EXPECT_TRUE(orders->allOrders().isEmpty());
  EXPECT_TRUE(orders->ordersReply().empty());
  EXPECT_EQ(changes.count(), 1);
}

TEST_F(OrderServiceTest, CompareByPayTimePutsTheLaterFirstAndTheUnpaidLast) {
  const auto paid = [](std::optional<qint64> at) {
    Access order;
    order.payTime = at;
    return order;
  };
  struct Case {
    std::optional<qint64> a, b;
    bool before;
  };
  // Equal times and two unpaid orders give false both ways round. A sort needs this, since an
  // order that came before its equal would break the strict ordering that std::sort relies on.
  const Case cases[] = {
      {2, 1, true},
      {1, 2, false},
      {1, 1, false},
      {std::nullopt, 1, false},
      {1, std::nullopt, true},
      {std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compareByPayTime(paid(c.a), paid(c.b)), c.before)
        << c.a.value_or(-1) << " vs " << c.b.value_or(-1);
}

TEST_F(OrderServiceTest, ASecondFetchDuringOneReturnsAtOnceWithoutANotification) {
  standin::ScriptedReply slow = standin::replyJson(accessesReply({{}}));
  // The delay runs on the virtual clock, so the reply stays out until the test advances it by the
  // same 1000 ms.
  slow.delayMs = 1000;
  standIn.host(0).script(kAccesses, slow);
  QSignalSpy changes(orders.get(), &OrderService::changed);
  Running<void> first(orders->fetchOrders(QStringLiteral("t")));
  EXPECT_TRUE(pumpUntil([this] { return !standIn.requests().isEmpty(); }, 2000));
  EXPECT_TRUE(orders->ordersLoading());
  run(orders->fetchOrders(QStringLiteral("t")));
  EXPECT_EQ(changes.count(), 0);
  clock->advance(1000);
  first.get();
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(standIn.requests().size(), 1);
  EXPECT_FALSE(orders->ordersLoading());
}

TEST_F(OrderServiceTest, AFailedFetchKeepsTheListsAndTellsTheWatchers) {
  answer(accessesReply({{}, {.oid = "A2", .state = "disable"}}));
  run(orders->fetchOrders(QStringLiteral("t")));
  // Set up after the successful fetch, so the count below belongs to the failed one alone.
  QSignalSpy changes(orders.get(), &OrderService::changed);

  answer({{"status", "fail"}, {"reason", "system busy"}});
  run(orders->fetchOrders(QStringLiteral("t")));
  EXPECT_EQ(orders->allOrders().size(), 2);
  EXPECT_FALSE(orders->ordersLoading());
  EXPECT_EQ(changes.count(), 1);

  // A refused token of a signed-in user signs out after the dialog instead.
  InstalledAccountDialogs dialogs;
  // Nobody answers the dialog in this test, and the logout comes after it, so it has to close by
  // itself.
  dialogs.dialogs->closeAtOnce = true;
  users->signedIn = true;
  answer({{"status", "fail"}, {"reason", "invalid token"}});
  run(orders->fetchOrders(QStringLiteral("t")));
  VirtualClock::drainEvents();
  EXPECT_EQ(dialogs.dialogs->shown.size(), 1u);
  EXPECT_EQ(users->logouts, 1);
  // Still the 1 from the busy reply: a refused token leads to the logout and sends no change
  // signal of its own.
  EXPECT_EQ(changes.count(), 1);
}

TEST_F(OrderServiceTest, AReplyForAnAccountNoLongerCurrentIsDropped) {
  struct Case {
    const char* name;
    ordered_json reply;
    bool newAccountFetches;  // the new account's own fetch starts meanwhile
  };
  const std::vector<Case> cases{
      {"orders", accessesReply({{}, {.oid = "A2", .state = "disable", .rmb = 100}}), false},
      {"a refused token", {{"status", "fail"}, {"reason", "invalid token"}}, false},
      {"orders, the new account fetching its own", accessesReply({{}}), true},
  };
  InstalledAccountDialogs dialogs;
  dialogs.dialogs->closeAtOnce = true;
  users->signedIn = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIn.host(0).clearScripts();
    standin::ScriptedReply late = standin::replyJson(c.reply);
    late.delayMs = 1000;
    // Used up by the old account's request, so that the script added later answers the new
    // account's fetch and not this delayed one.
    late.times = 1;
    standIn.host(0).script(kAccesses, late);
    // The log grows over the cases, so the waits below count from here: before + 1 is the old
    // account's request, before + 2 the new one's.
    const qsizetype before = standIn.requests().size();
    QSignalSpy changes(orders.get(), &OrderService::changed);
    Running<void> stale(orders->fetchOrders(QStringLiteral("old")));
    ASSERT_TRUE(pumpUntil([&] { return standIn.requests().size() == before + 1; }, 2000));

    // Signed out and another account in: the store starts again from nothing.
    ++users->generation;
    orders->clearOrders();
    std::optional<Running<void>> fresh;
    if (c.newAccountFetches) {
      standIn.host(0).script(kAccesses,
                             standin::replyJson(accessesReply({{.oid = "B7", .state = "disable"}})));
      // This fetch must go out although the old one is still unanswered, unlike a second fetch for
      // the same account, which returns at once.
      fresh.emplace(orders->fetchOrders(QStringLiteral("new")));
      ASSERT_TRUE(pumpUntil([&] { return standIn.requests().size() == before + 2; }, 2000));
    }
    // Releases the old reply after the new account's request has gone out. If it were not dropped,
    // its order A1 could take the place of B7, or its refused token could sign out the new user.
    clock->advance(1000);
    stale.get();
    if (fresh) fresh->get();
    VirtualClock::drainEvents();

    QStringList oids;
    for (const Access& order : orders->allOrders()) oids << order.oid.value_or(QString());
    EXPECT_EQ(oids, c.newAccountFetches ? QStringList{QStringLiteral("B7")} : QStringList());
    EXPECT_FALSE(orders->ordersLoading());
    EXPECT_GE(changes.count(), 1);  // the watchers see the loading end
    // Only the new account's orders decide its marks.
    EXPECT_EQ(users->newUserSets, c.newAccountFetches ? QList<bool>{false} : QList<bool>());
    // B7 is not the user's current oid A1, hence not new, and its amount is 0, hence never
    // purchased. The old replies would have left other entries here.
    EXPECT_EQ(users->neverPurchasedSets, c.newAccountFetches ? QList<bool>{true} : QList<bool>());
    EXPECT_EQ(users->logouts, 0);
    EXPECT_TRUE(dialogs.dialogs->shown.empty());
    users->newUserSets.clear();
    users->neverPurchasedSets.clear();
  }
}

}  // namespace
}  // namespace morvaleq::testing
