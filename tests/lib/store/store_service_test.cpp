// The store service against the stand-in: the plan lists and their order, the
// loads that are skipped, the app-store products linked to plans, and the
// payments that `checkout` creates.
#include "lib/store/store_service.h"

#include <gtest/gtest.h>

#include "lib/core/app_values.h"
#include "lib/server/api_errors.h"
#include "lib/ui/dialog_service.h"
#include "tests/lib/store/store_fixture.h"

namespace morvaleq::testing {
namespace {

// Runs plan loads and checkouts of the store service against a scripted server and a scripted
// product store, and checks the lists, callbacks, signals and requests that result. The `load`
// helper runs one plan load to its end, returns what the success callback received and adds
// failures to `errors`. Tests about overlapping calls start a `Running` task instead, wait until
// its request has arrived, act while the reply is held back, and then advance the virtual clock to
// release it. Global app values choose the store channel and the language, so they are put back
// after a test.
class StoreServiceTest : public StoreTest {
 protected:
  // The build flag and the language live outside the fixture object, so a value left behind would
  // leak into the next test and change what it loads.
  void TearDown() override {
    appValues().isStoreChannelBuild = false;
    appValues().currentLanguage = QStringLiteral("en");
    StoreTest::TearDown();
  }

  // Loads and gives what onLoaded received (nothing when it did not run).
  std::optional<QList<Plan>> load(const QString& kind, std::optional<qint64> maxAgeMs = std::nullopt,
                                  bool checkStore = false) {
    // The optional keeps two outcomes apart: a load that succeeded with an empty list holds a
    // value, while one that was skipped or failed holds none. To tell a skip from a failure, look
    // at `errors`.
    std::optional<QList<Plan>> loaded;
    run(store->loadPlans(
        kind, token(), checkStore, [&](const QList<Plan>& plans) { loaded = plans; }, maxAgeMs,
        [&](std::exception_ptr error) { errors << describeException(error); }));
    return loaded;
  }

  // A product-linking store-channel build.
  void useStoreChannel() { appValues().isStoreChannelBuild = true; }
  // The ids are packed as JSON text inside the plan's own JSON, so `desc` is a string and not a
  // nested object. For the single id p.one it becomes {"morvaleq":["p.one"]}. The plan is taken by
  // value, so the caller's copy stays as it was.
  static ordered_json withProducts(ordered_json plan, const QStringList& ids) {
    ordered_json list = ordered_json::array();
    for (const QString& id : ids) list.push_back(id.toStdString());
    plan["desc"] = ordered_json{{"morvaleq", list}}.dump();
    return plan;
  }

  // Grows over the loads of one test and is not cleared between them, so an expected size of 1
  // after two loads also shows that the other load reported nothing.
  QStringList errors;
};

TEST_F(StoreServiceTest, TheDemoPlansAreSplitByKindAndSorted) {
  QSignalSpy changes(store.get(), &StoreService::changed);
  const auto loaded = load(QString());
  ASSERT_TRUE(loaded);
  // Weight first, then the dearer plan, then the larger pid.
  EXPECT_EQ(pids(store->regularPlans()), QStringList({"101", "102", "103"}));
  EXPECT_EQ(pids(store->vipPlans()), QStringList({"201", "202"}));
  EXPECT_EQ(pids(store->pointPlans()), QStringList({"301", "302"}));
  // The callback receives the three lists joined as point, regular, vip, which is a different
  // order from the one they are checked in above.
  EXPECT_EQ(pids(*loaded), QStringList({"301", "302", "101", "102", "103", "201", "202"}));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FALSE(store->plansLoading());
  EXPECT_TRUE(errors.isEmpty());
}

TEST_F(StoreServiceTest, PlansAreOrderedByWeightThenPriceThenPid) {
  // The server's order is deliberately not the sorted one. Plan 9 is the cheapest but leads
  // through its lower weight of 50. Plan 3 follows because it costs 5000, and the four plans at
  // 3000 are left to the pid: 12, 8, 7, and then x, which counts as 0.
  answerPrices({planMap("7", "regular", {{"price", R"({"rmb":3000})"}}),
                planMap("12", "regular", {{"price", R"({"rmb":3000})"}}),
                planMap("x", "regular", {{"price", R"({"rmb":3000})"}}),
                planMap("3", "regular", {{"price", R"({"rmb":5000})"}}),
                planMap("9", "regular", {{"weight", "50"}, {"price", R"({"rmb":100})"}}),
                planMap("8", "regular", {{"weight", ""}, {"price", R"({"rmb":3000})"}})});
  load(QStringLiteral("buy"));
  // A pid that is no number counts as 0; a missing weight as 100.
  EXPECT_EQ(pids(store->regularPlans()), QStringList({"9", "3", "12", "8", "7", "x"}));

  // Two plans with nothing set tie on weight, price and pid. The comparison must then give 0,
  // since a sort needs neither one to come before the other.
  Plan a;
  Plan b;
  EXPECT_EQ(StoreService::comparePlans(a, b), 0) << "equal plans";
}

TEST_F(StoreServiceTest, PointMethodWinsOverTheVipType) {
  // Plan 1 fits two lists, by its type and by its method. It must land in the point list alone, or
  // it would be offered twice.
  answerPrices({planMap("1", "vip", {{"method", "point"}}), planMap("2", "vip"), planMap("3", "regular")});
  load(QString());
  EXPECT_EQ(pids(store->pointPlans()), QStringList({"1"}));
  EXPECT_EQ(pids(store->vipPlans()), QStringList({"2"}));
  EXPECT_EQ(pids(store->regularPlans()), QStringList({"3"}));
}

// The kind is mapped to buy before the request is built and before the fetch time is stored, so
// both names share one age. That is why the second load, under the other name, sends no request.
TEST_F(StoreServiceTest, AnUnknownKindLoadsWhatBuyLoads) {
  load(QStringLiteral("vip"));
  EXPECT_EQ(lastRequest().queryValue("method"), QStringLiteral("buy"));
  EXPECT_TRUE(store->pointPlans().isEmpty());
  EXPECT_EQ(store->regularPlans().size(), 3);
  // The same kind's fetch time: a second load within its age is skipped.
  EXPECT_FALSE(load(QStringLiteral("buy"), 10'000));
  EXPECT_EQ(priceRequests(), 1);
}

TEST_F(StoreServiceTest, ABuyReplyWithoutPricesEmptiesTheBuyListsOnly) {
  load(QString());
  // The status is ok but the prices are missing, so this counts as a successful load with no plans
  // and not as a failure, which would have kept the old lists.
  answerOnce(kPrice, {{"status", "ok"}});
  const auto loaded = load(QStringLiteral("buy"));
  ASSERT_TRUE(loaded);
  // The callback receives the joined lists and not just the kind that was asked for, so the point
  // plans from the first load are still in it.
  EXPECT_EQ(pids(*loaded), QStringList({"301", "302"}));
  EXPECT_TRUE(store->regularPlans().isEmpty());
  EXPECT_TRUE(store->vipPlans().isEmpty());
}

TEST_F(StoreServiceTest, ASecondLoadOfTheSameKindWhileOneRunsDoesNothing) {
  answerPrices({planMap("1", "regular")}, 1000);
  int loadedCalls = 0;
  Running<void> first(
      store->loadPlans(QStringLiteral("buy"), token(), false, [&](const QList<Plan>&) { ++loadedCalls; }));
  // Without this wait the first request might not have left yet, and the checks below would not
  // prove that a load is really in flight.
  EXPECT_TRUE(pumpUntil([this] { return priceRequests() == 1; }, 2000));
  EXPECT_TRUE(store->plansLoading());
  int skipped = 0;
  // The skipped call still finishes, so awaiting it cannot hang, but neither its success nor its
  // error callback runs. A caller must not rely on a callback to learn that its load has ended.
  run(store->loadPlans(
      QStringLiteral("buy"), token(), false, [&](const QList<Plan>&) { ++skipped; }, std::nullopt,
      [&](std::exception_ptr) { ++skipped; }));
  EXPECT_EQ(skipped, 0);
  // Another kind loads at the same time.
  load(QStringLiteral("point"));
  EXPECT_EQ(priceRequests(), 2);

  clock->advance(1000);
  first.get();
  EXPECT_EQ(loadedCalls, 1);
  EXPECT_FALSE(store->plansLoading());
}

// The fetches in order: the first load has no earlier fetch time, so it goes out. At 5000 ms the
// age is under 10000 and the load is skipped, while the one without a limit fetches and restarts
// the age. After 11000 ms more the limit is exceeded, which makes three requests.
TEST_F(StoreServiceTest, MaximumAgeAndResetDecideWhetherToFetch) {
  load(QStringLiteral("buy"), 10'000);
  clock->advance(5'000);
  EXPECT_FALSE(load(QStringLiteral("buy"), 10'000)) << "younger than the maximum age";
  EXPECT_TRUE(load(QStringLiteral("buy"))) << "no maximum age always fetches";
  clock->advance(11'000);
  EXPECT_TRUE(load(QStringLiteral("buy"), 10'000)) << "older than the maximum age";
  EXPECT_EQ(priceRequests(), 3);

  QSignalSpy changes(store.get(), &StoreService::changed);
  // No time passes between the last fetch and the load after the reset, so that load would be
  // skipped if the reset kept the fetch time.
  store->resetStoreService();
  EXPECT_TRUE(store->regularPlans().isEmpty());
  EXPECT_EQ(changes.count(), 0) << "a reset is silent";
  EXPECT_TRUE(load(QStringLiteral("buy"), 10'000)) << "the reset forgot the fetch time";
  EXPECT_EQ(store->regularPlans().size(), 3);
}

TEST_F(StoreServiceTest, AFailedLoadKeepsTheListsAndAnnouncesNothing) {
  load(QStringLiteral("buy"));
  QSignalSpy changes(store.get(), &StoreService::changed);
  answerOnce(kPrice, {{"status", "fail"}, {"reason", "system busy"}});
  EXPECT_FALSE(load(QStringLiteral("buy")));
  EXPECT_EQ(errors.size(), 1);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_EQ(store->regularPlans().size(), 3);
  EXPECT_FALSE(store->plansLoading());
  // The running flag is kept per kind under "plans" plus the kind. Were it left set after a
  // failure, later loads of this kind would be taken for duplicates and skipped.
  EXPECT_FALSE(api().fetchInProgress.value(QStringLiteral("plansbuy")));
  EXPECT_TRUE(load(QStringLiteral("buy"))) << "the failure left no load running";
}

TEST_F(StoreServiceTest, ALanguageChangeDuringALoadLoadsAgain) {
  answerPrices({planMap("1", "regular")}, 1000);
  QSignalSpy changes(store.get(), &StoreService::changed);
  int loadedCalls = 0;
  Running<void> running(
      store->loadPlans(QStringLiteral("buy"), token(), false, [&](const QList<Plan>&) { ++loadedCalls; }));
  EXPECT_TRUE(pumpUntil([this] { return priceRequests() == 1; }, 2000));
  // The change falls between the request and its reply, so the plans that arrive belong to the old
  // language and have to be fetched again.
  appValues().currentLanguage = QStringLiteral("zh_hans");
  clock->advance(1000);
  running.get();
  EXPECT_EQ(priceRequests(), 2);
  // Both passes hand their plans to the callback, so a caller must cope with being called twice
  // for one load. Listeners of `changed` are told once.
  EXPECT_EQ(loadedCalls, 2);
  EXPECT_EQ(changes.count(), 1);
}

TEST_F(StoreServiceTest, ProductsAreLinkedToOnePlanEachVipFirst) {
  useStoreChannel();
  productStore->products = {ScriptedProductStore::product("p.shared"), ScriptedProductStore::product("p.two"),
                            ScriptedProductStore::product("p.vip")};
  // Plan 4 has the heaviest weight, yet it picks first because it is vip, and takes p.vip. Plan 1
  // then gets p.shared, and plan 2 finds that taken and falls back to p.two. Plan 3 names a
  // product the store does not know. Plan 5 is a point plan and does not keep p.two from plan 2.
  answerPrices({withProducts(planMap("1", "regular"), {"p.shared"}),
                withProducts(planMap("2", "regular"), {"p.shared", "p.two"}),
                withProducts(planMap("3", "regular"), {"p.missing"}),
                withProducts(planMap("4", "vip", {{"weight", "200"}}), {"p.vip", "p.shared"}),
                withProducts(planMap("5", "regular", {{"method", "point"}}), {"p.two"})});
  load(QStringLiteral("buy"), std::nullopt, true);

  // The ids of the plans are gathered into a single query rather than one per plan.
  EXPECT_EQ(productStore->queries.size(), 1);
  QMap<QString, QString> linked;
  for (const Plan& plan : store->regularPlans() + store->vipPlans())
    linked.insert(*plan.pid, plan.storeProduct ? plan.storeProduct->id : QStringLiteral("-"));
  // The vip plan takes its first id; the shared id is then the first regular plan's.
  EXPECT_EQ(linked, (QMap<QString, QString>{{"1", "p.shared"}, {"2", "p.two"}, {"3", "-"}, {"4", "p.vip"}}));
  ASSERT_TRUE(store->storeProducts().contains("p.shared"));
  // The link goes both ways: the plan holds its product, and the product entry holds the plan that
  // won it.
  ASSERT_TRUE(store->storeProducts()["p.shared"].plan);
  EXPECT_EQ(store->storeProducts()["p.shared"].plan->pid, QStringLiteral("1"));
  EXPECT_EQ(store->storeAvailable(), true);
  EXPECT_EQ(productStore->availabilityQuestions, 1);

  // The next load asks the store no more whether it takes payments.
  load(QStringLiteral("buy"), std::nullopt, true);
  EXPECT_EQ(productStore->availabilityQuestions, 1);
}

TEST_F(StoreServiceTest, NoProductsAreLinkedWithoutTokenOrStore) {
  useStoreChannel();
  productStore->products = {ScriptedProductStore::product("p.one")};
  const std::vector<ordered_json> plans{withProducts(planMap("1", "regular"), {"p.one"})};

  users->record.reset();
  answerPrices(plans);
  load(QStringLiteral("buy"));
  EXPECT_TRUE(productStore->queries.isEmpty()) << "no query without a token";

  // Signing in again leaves the store's availability as the one remaining reason for no query, so
  // the two conditions are tested apart.
  signIn();
  productStore->available = false;
  answerPrices(plans);
  load(QStringLiteral("buy"));
  EXPECT_TRUE(productStore->queries.isEmpty()) << "no query while the store takes no payments";
  EXPECT_FALSE(store->regularPlans()[0].storeProduct);
  EXPECT_EQ(store->storeAvailable(), false);
}

TEST_F(StoreServiceTest, AStoreErrorShowsItsDialogAndKeepsTheProductsFound) {
  useStoreChannel();
  productStore->products = {ScriptedProductStore::product("p.one")};
  // The store's answer carries an error together with products, so an error text alone does not
  // mean that nothing was found.
  productStore->answerError = QStringLiteral("one product is unknown");
  answerPrices({withProducts(planMap("1", "regular"), {"p.one", "p.two"})});
  EXPECT_TRUE(load(QStringLiteral("buy")));
  // Pending events are processed first so that the dialog is open when it is looked up.
  VirtualClock::drainEvents();
  ASSERT_EQ(dialogs().dialogs().size(), 1);
  const QVariantList messages = dialogs().topDialog()->model().value("messages").toList();
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].toMap().value("text").toString(), QStringLiteral("one product is unknown"));
  ASSERT_TRUE(store->regularPlans()[0].storeProduct);
  dialogs().closeAll();

  // A store that cannot be asked ends the load as a failure.
  productStore->queryThrows = true;
  answerPrices({withProducts(planMap("1", "regular"), {"p.one"})});
  EXPECT_FALSE(load(QStringLiteral("buy")));
  EXPECT_EQ(errors.size(), 1);
  EXPECT_FALSE(store->plansLoading());
}

TEST_F(StoreServiceTest, AStoreProductTakesThePlansPriceAndTheStoresTexts) {
  struct Case {
    const char* name;
    const char* price;
    const char* raw;
    const char* symbol;
    const char* title;
    const char* priceText;
    const char* priceJson;
  };
  // The plan's rmb amount is kept and the raw price is added as whole cents under usd, whatever
  // the symbol: 4.99 gives 499, also for the euro text. 0.29 guards the rounding, since 0.29 * 100
  // is slightly below 29 in floating point and cutting it off would give 28. A raw price that
  // cannot be read gives 0. In the text, leading letters go on a line of their own, so US$4.99 is
  // split before the dollar sign.
  const Case cases[] = {
      {"a symbol of two characters", "US$4.99", "4.99", "US$", "Month", "US\n$4.99",
       R"({"rmb": 3000, "usd": 499})"},
      {"a one-character symbol", "$4.99", "4.99", "$", "Month", "$4.99", R"({"rmb": 3000, "usd": 499})"},
      {"a price not starting with letters", "4,99 €", "4.99", "EUR", "", "4,99 €",
       R"({"rmb": 3000, "usd": 499})"},
      {"a price of a few cents", "$0.29", "0.29", "$", "Month", "$0.29", R"({"rmb": 3000, "usd": 29})"},
      {"an unreadable raw price", "$?", "n/a", "$", "Month", "$?", R"({"rmb": 3000, "usd": 0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plan plan = readPlan(planMap("1", "regular", {{"name", "Plan one"}, {"price", R"({"rmb":3000})"}}));
    plugins::StoreProductDetails details = ScriptedProductStore::product("p.one", c.price, c.raw);
    details.currencySymbol = QString::fromUtf8(c.symbol);
    details.title = QString::fromUtf8(c.title);
    StoreService::attachStoreProduct(plan, details);
    ASSERT_TRUE(plan.storeProduct);
    EXPECT_EQ(plan.storeProduct->priceText, QString::fromUtf8(c.priceText));
    // The comparison is on text, so key order and the spaces after colons and commas count too. A
    // plain `dump()` writes no such spaces.
    EXPECT_EQ(plan.storeProduct->priceJson, QString::fromUtf8(c.priceJson));
    // An empty store title falls back to the plan's own name.
    EXPECT_EQ(plan.storeProduct->name, *c.title ? QString::fromUtf8(c.title) : QStringLiteral("Plan one"));
    EXPECT_FALSE(plan.storeProduct->isSubscription);
  }

  Plan plan = readPlan(planMap("1", "regular"));
  StoreService::attachStoreProduct(plan, std::nullopt);
  EXPECT_FALSE(plan.storeProduct) << "no details, no product";

  plugins::StoreProductDetails monthly = ScriptedProductStore::product("p.sub");
  // The group id alone marks a subscription. The period is separate and may be absent, which
  // leaves the count unset.
  monthly.subscriptionGroupId = QStringLiteral("group");
  StoreService::attachStoreProduct(plan, monthly);
  EXPECT_TRUE(plan.storeProduct->isSubscription);
  EXPECT_FALSE(plan.storeProduct->periodCount);
  monthly.subscriptionPeriod = plugins::SubscriptionPeriod{3, QStringLiteral("month")};
  // Attaching again replaces the product the plan already had, so the new period shows up.
  StoreService::attachStoreProduct(plan, monthly);
  EXPECT_EQ(plan.storeProduct->periodCount, 3);
  EXPECT_EQ(plan.storeProduct->periodUnit, QStringLiteral("month"));
}

TEST_F(StoreServiceTest, CheckoutSendsEachMethodToItsEndpoint) {
  struct Case {
    const char* method;
    ordered_json params;
    const char* path;
    const char* replyKey;  // a key the success callback must see
  };
  const Case cases[] = {
      {"creditcard", {{"pid", "101"}, {"currency", "usd"}, {"link", "1"}}, "/light/spy/pay/v2", "payurl"},
      {"usdt", {{"pid", "101"}, {"link", "1"}}, "/api/v3/pay", "amount"},
      {"appstore",
       {{"pid", "com.morvaleq.mac.regular.1m"}, {"verificationData", "receipt-1"}},
       "/api/app/pay",
       "oid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Cleared for each case so that the last request can only be the one this checkout sent.
    standIn.clearRequests();
    std::optional<ordered_json> reply;
    run(store->checkout(nullptr, {}, QString::fromLatin1(c.method), c.params,
                        [&](const ordered_json& value) { reply = value; }));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->contains(c.replyKey)) << reply->dump();
    const standin::RecordedRequest sent = lastRequest();
    EXPECT_EQ(sent.path, QByteArray(c.path));
    EXPECT_FALSE(store->checkoutBusy());
    // Payments sent by GET carry their parameters and the token in the query, the others in a JSON
    // body. The values expected here are those of the creditcard case, the one case that has a
    // currency.
    if (sent.method == "GET") {
      EXPECT_EQ(sent.queryValue("pid"), QStringLiteral("101"));
      EXPECT_EQ(sent.queryValue("currency"), QStringLiteral("usd"));
      EXPECT_EQ(sent.queryValue("link"), QStringLiteral("1"));
      EXPECT_EQ(sent.queryValue("token"), token());
    } else {
      EXPECT_EQ(jsonText(sent.jsonBody(), "token"), token());
      EXPECT_EQ(jsonText(sent.jsonBody(), "method"), QString::fromLatin1(c.method));
      EXPECT_EQ(jsonText(sent.jsonBody(), "pid"), jsonText(c.params, "pid"));
    }
  }
}

TEST_F(StoreServiceTest, OneCheckoutAtATime) {
  standin::ScriptedReply slow;
  slow.delayMs = 1000;
  slow.times = 1;
  standIn.host(0).script("/light/spy/pay/v2", slow);
  int successes = 0;
  int dropped = 0;
  const ordered_json params{{"pid", "101"}, {"link", "0"}};
  Running<void> first(store->checkout(nullptr, {}, QStringLiteral("alipay"), params,
                                      [&](const ordered_json&) { ++successes; }));
  // Checked before any wait for the server: the guard has to be up as soon as the checkout starts,
  // or a quick second click could create a second payment.
  EXPECT_TRUE(store->checkoutBusy());
  EXPECT_TRUE(pumpUntil([this] { return !standIn.requests().isEmpty(); }, 2000));
  // Uses another payment method on purpose, because the guard covers checkout as a whole and not
  // one method. The dropped call finishes without running either callback.
  run(store->checkout(
      nullptr, [&](std::exception_ptr) { ++dropped; }, QStringLiteral("usdt"), params,
      [&](const ordered_json&) { ++dropped; }));
  EXPECT_EQ(dropped, 0);
  clock->advance(1000);
  first.get();
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(standIn.requests().size(), 1);
  EXPECT_FALSE(store->checkoutBusy());
}

TEST_F(StoreServiceTest, CheckoutFailuresReachTheErrorCallbackAndFreeTheGuard) {
  struct Case {
    const char* name;
    const char* method;
    ordered_json params;
    bool throwInSuccess;
    const char* message;
  };
  // The three cases fail at different points: the server refuses the plan, a parameter has the
  // wrong type (the number 2 instead of text), and the caller's own success callback throws after
  // the payment was created. An empty message means that the text is not checked.
  const Case cases[] = {
      {"an unknown plan", "alipay", {{"pid", "999"}}, false, "plan_not_found"},
      {"a device count that is no text", "alipay", {{"pid", "101"}, {"link", 2}}, false, ""},
      {"a throwing success callback", "alipay", {{"pid", "101"}}, true, "the page is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QSignalSpy changes(store.get(), &StoreService::changed);
    QStringList failures;
    run(store->checkout(
        nullptr, [&](std::exception_ptr error) { failures << describeException(error); },
        QString::fromLatin1(c.method), c.params,
        [&](const ordered_json&) {
          if (c.throwInSuccess) throw PlainError(QStringLiteral("the page is gone"));
        }));
    // Exactly one report per failure, also when the exception comes from the success callback.
    ASSERT_EQ(failures.size(), 1);
    if (*c.message) {
      // The reason may arrive as its translated text or as the bare key, and either is accepted.
      EXPECT_TRUE(failures[0].contains(textOf(c.message)) || failures[0].contains(c.message))
          << failures[0].toStdString();
    }
    EXPECT_FALSE(store->checkoutBusy());
    EXPECT_EQ(changes.count(), 0);
  }

  // Without a root view nothing is sent and nothing is called.
  rootNavigatorKey().setCurrentContext(nullptr);
  // Drops the requests of the cases above, so that an empty list proves this checkout sent
  // nothing.
  standIn.clearRequests();
  bool called = false;
  run(store->checkout(
      nullptr, [&](std::exception_ptr) { called = true; }, QStringLiteral("alipay"), {{"pid", "101"}},
      [&](const ordered_json&) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_TRUE(standIn.requests().isEmpty());
  EXPECT_FALSE(store->checkoutBusy());
}

}  // namespace
}  // namespace morvaleq::testing
