// The store screen's state against the stand-in: the route's presets, the
// lists' own selection, the device count and total, the cards' texts, the
// refresh, the notice popup, and each branch of the web checkout.
#include "lib/store/store_screen.h"

#include <gtest/gtest.h>

#include "lib/core/app_config.h"
#include "lib/store/payment_method_sheet.h"
#include "lib/store/plan_list_view.h"
#include "lib/store/plan_prices.h"
#include "tests/lib/store/store_fixture.h"

namespace morvaleq::testing {
namespace {

// Builds store screens the way the route does, from route arguments and the fixture's store
// service, and waits for plans and selection to come to rest before a test looks.
class StoreScreenTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The payment sheet reads its rows from this configuration, so it has to be there before a
    // checkout opens the sheet.
    setRemote("payment_methods", "alipay|creditcard|usdt");
  }

  // The screen once its plans are loaded and its lists have drawn.
  std::unique_ptr<StoreScreen> open(StoreArguments arguments = {}) {
    auto screen = std::make_unique<StoreScreen>(readStoreArguments(arguments), store);
    settle();
    return screen;
  }
  void settle() {
    // Both conditions count: before a load begins the store is not loading either, and only a
    // filled list shows that a reply has arrived. Running out of time is not reported here; the
    // test's own checks then fail.
    pumpUntil([this] { return !store->plansLoading() && !store->regularPlans().isEmpty(); }, 3000);
    // Loading ends before the lists have chosen their plan. Handling one event can post the next,
    // so several rounds are run.
    for (int i = 0; i < 4; ++i) VirtualClock::drainEvents();
  }
  static QString selectedPid(const StoreScreen& screen) {
    // A plan without a pid reads "-" and no selection reads "none", so a failure tells the two
    // apart.
    return screen.selectedPlan() ? screen.selectedPlan()->pid.value_or("-") : QStringLiteral("none");
  }
  // Returns a copy, looking through the regular plans first. An unknown pid fails the test but
  // still gives an empty plan, so the test goes on without a crash.
  Plan planOf(const char* pid) {
    for (const Plan& plan : store->regularPlans() + store->vipPlans())
      if (plan.pid == QLatin1String(pid)) return plan;
    ADD_FAILURE() << "no plan " << pid;
    return {};
  }
};

TEST_F(StoreScreenTest, TheRouteChoosesTheTabThePlanAndTheDeviceCount) {
  struct Case {
    const char* name;
    StoreArguments arguments;
    int tab;
    const char* pid;
    int devices;
  };
  // Plan 102 covers two devices and allows 20 more, so a wish for 40 becomes 22 and a wish for 1
  // becomes 2. The pid of a vip plan opens the vip tab even though no type is given.
  const Case cases[] = {
      {"no preset: the regular list's recommended plan", {}, 0, "101", 2},
      {"vip type: the vip list's recommended plan", {.type = "vip"}, 1, "201", 3},
      {"a preset pid and count", {.devices = 5, .pid = "102"}, 0, "102", 5},
      {"a count above the extra devices", {.devices = 40, .pid = "102"}, 0, "102", 22},
      {"a count below the plan's own", {.devices = 1, .pid = "102"}, 0, "102", 2},
      {"a vip preset switches the tab", {.pid = "202"}, 1, "202", 5},
      {"a preset id", {.id = "3"}, 0, "103", 3},
      {"an unknown preset selects nothing", {.pid = "999"}, 0, "none", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = open(c.arguments);
    EXPECT_EQ(screen->currentTab(), c.tab);
    EXPECT_EQ(selectedPid(*screen), QLatin1String(c.pid));
    // With nothing selected the count is 0, not a default of one device.
    EXPECT_EQ(screen->deviceCount(), c.devices);
    EXPECT_EQ(screen->hasSelection(), QLatin1String(c.pid) != QLatin1String("none"));
  }
}

TEST_F(StoreScreenTest, ChoosingAnotherPlanResetsTheCountAndTheButtonsKeepItInRange) {
  auto screen = open();
  ASSERT_EQ(selectedPid(*screen), "101");
  screen->addDevice();
  EXPECT_EQ(screen->deviceCount(), 3);
  screen->selectPlan(planOf("101"));
  // Choosing the selected plan again, as a second tap on its card would, must not throw away the
  // device the user added.
  EXPECT_EQ(screen->deviceCount(), 3) << "the same plan keeps its count";
  screen->selectPlan(planOf("103"));
  EXPECT_EQ(screen->deviceCount(), 3) << "the new plan's own devices";

  screen->selectPlan(planOf("102"));  // two devices, 20 extra
  EXPECT_FALSE(screen->canRemoveDevice());
  // At the plan's own two devices the call changes nothing, so a caller need not ask
  // canRemoveDevice first.
  screen->removeDevice();
  EXPECT_EQ(screen->deviceCount(), 2);
  // Twenty of the 25 calls take effect, from 2 up to 22, and the last five are ignored.
  for (int i = 0; i < 25; ++i) screen->addDevice();
  EXPECT_EQ(screen->deviceCount(), 22);
  EXPECT_FALSE(screen->canAddDevice());
  EXPECT_TRUE(screen->canRemoveDevice());

  // 68 yuan for two devices, so 22 devices cost 748.
  EXPECT_EQ(screen->totalText(), formatYuan(748));
}

TEST_F(StoreScreenTest, WithoutARecommendedPlanNothingIsSelected) {
  // Scripted before the screen opens, since the reply serves one request only. The regular plan
  // carries no recommendation and the vip plan does.
  answerPrices(
      {planMap("1", "regular"), planMap("2", "vip", {{"price", R"({"rmb":100, "recommended":true})"}})});
  auto screen = open();
  EXPECT_FALSE(screen->hasSelection());
  screen->setCurrentTab(1);
  settle();
  EXPECT_EQ(selectedPid(*screen), "2") << "the vip list selects once it is drawn";
  screen->setCurrentTab(0);
  settle();
  // Plan 2 was chosen on the vip tab and is not carried over to the regular one.
  EXPECT_FALSE(screen->hasSelection()) << "the regular tab has no plan of its own to price";
}

TEST_F(StoreScreenTest, TheBottomPanelPricesAPlanOfTheTabShown) {
  auto screen = open();
  ASSERT_EQ(selectedPid(*screen), "101");
  // Raises the count to three so that the return to this tab can show that the added device is
  // forgotten.
  screen->addDevice();
  screen->setCurrentTab(1);
  // Read before any event has run: the panel must not price a regular plan under the vip tab even
  // for a moment.
  EXPECT_EQ(selectedPid(*screen), "201") << "at once, not a frame later";
  settle();
  EXPECT_EQ(selectedPid(*screen), "201") << "the vip tab's recommended plan";
  EXPECT_EQ(screen->deviceCount(), 3) << "that plan's own devices";
  EXPECT_EQ(screen->totalText(), formatYuan(45));
  // The list's rows carry the selection too, so the card and the bottom panel have to agree on
  // plan 201, the first vip row.
  EXPECT_TRUE(screen->planList(1).data(screen->planList(1).index(0)).toMap().value("selected").toBool());

  // A plan chosen on its own tab stays while that tab is shown.
  screen->selectPlan(planOf("202"));
  // Setting the tab already shown must not start a new selection, or plan 202 would give way to
  // the recommended 201.
  screen->setCurrentTab(1);
  settle();
  EXPECT_EQ(selectedPid(*screen), "202");
  screen->setCurrentTab(0);
  settle();
  EXPECT_EQ(selectedPid(*screen), "101");
  // Back to the plan's own two devices, not the three it had before the tabs changed.
  EXPECT_EQ(screen->deviceCount(), 2);
}

TEST_F(StoreScreenTest, ARefreshWithoutTheSelectedPlanSelectsAgain) {
  auto screen = open();
  screen->selectPlan(planOf("102"));
  // The new list lacks plan 102. Its only plan, 7, is recommended and covers four devices, which
  // gives the pid and the count expected below.
  answerPrices({planMap("7", "regular", {{"link", "4"}, {"price", R"({"rmb":100, "recommended":true})"}})});
  PlanListView& list = screen->planList(0);
  list.reloadPlans();
  // The flag rises within the call itself, before any reply, so a page can show the refresh at
  // once.
  EXPECT_TRUE(list.refreshing());
  settle();
  // settle() watches the store, while the list keeps a refreshing flag of its own that can fall
  // later, so it is waited for separately.
  pumpUntil([&] { return !list.refreshing(); }, 2000);
  for (int i = 0; i < 4; ++i) VirtualClock::drainEvents();
  EXPECT_EQ(list.refreshMessage(), QStringLiteral("Plans updated"));
  EXPECT_EQ(selectedPid(*screen), "7");
  EXPECT_EQ(screen->deviceCount(), 4);

  // A reply that arrives but reports "fail" has to count as a failed refresh just as a missing
  // reply would.
  answerOnce(kPrice, {{"status", "fail"}, {"reason", "system busy"}});
  list.reloadPlans();
  pumpUntil([&] { return !list.refreshing(); }, 2000);
  EXPECT_EQ(list.refreshMessage(), QStringLiteral("The plans could not be updated"));
  // The list still holds the one plan from the refresh before.
  EXPECT_EQ(store->regularPlans().size(), 1) << "a failed refresh keeps the list";
}

TEST_F(StoreScreenTest, TheCardsShowPricesPeriodsAndMarks) {
  struct Case {
    const char* name;
    ordered_json fields;
    const char* key;
    // An empty text stands for something the card leaves out: a missing key and an empty value
    // both read as "".
    QString shown;
  };
  const QString yuan30 = formatYuan(30);
  // Prices are in hundredths, so 3000 is 30 yuan and 2990 is 29.9. Times are in minutes, 1440 to a
  // day: 44640 is 31 days and 43200 is 30, which leaves one bonus day. A plan both recommended and
  // popular carries the first tag only.
  const Case cases[] = {
      {"the price", {{"price", R"({"rmb":3000,"rmb_display":5000})"}}, "price", yuan30},
      {"a list price struck through",
       {{"price", R"({"rmb":3000,"rmb_display":5000})"}},
       "listPrice",
       formatYuan(50)},
      {"no list price when equal", {{"price", R"({"rmb":3000,"rmb_display":3000})"}}, "listPrice", ""},
      {"no list price without one", {{"price", R"({"rmb":3000})"}}, "listPrice", ""},
      {"a price cut to hundredths", {{"price", R"({"rmb":2990})"}}, "price", formatYuan(29.9)},
      {"unlimited data", {{"flow", "-1"}}, "data", "Data: unlimited"},
      {"one device", {{"link", "1"}}, "devices", "1 device"},
      {"three devices", {{"link", "3"}}, "devices", "3 devices"},
      {"the bonus days",
       {{"time", "44640"}, {"price", R"({"rmb":100,"time_display":43200})"}},
       "bonus",
       "30 days + 1 days free"},
      {"the struck days",
       {{"time", "44640"}, {"price", R"({"rmb":100,"time_display":43200})"}},
       "struckDays",
       "30"},
      {"the period",
       {{"time", "44640"}, {"price", R"({"rmb":100,"time_display":43200})"}},
       "period",
       "31 days"},
      {"no bonus without extra time",
       {{"time", "43200"}, {"price", R"({"rmb":100,"time_display":43200})"}},
       "bonus",
       ""},
      {"a recommended tag",
       {{"price", R"({"rmb":100,"recommended":true,"popular":true})"}},
       "tag",
       "Recommended"},
      {"a popular tag", {{"price", R"({"rmb":100,"popular":true})"}}, "tag", "Popular"},
  };
  for (const Case& c : cases) {
    // The case's fields replace those of the default plan map one by one; a case that names no
    // price keeps the default 1000.
    const Plan plan = readPlan(planMap("1", "regular", c.fields));
    EXPECT_EQ(planCard(plan, QStringLiteral("regular"), false, false).value(c.key).toString(), c.shown)
        << c.name;
  }
}

TEST_F(StoreScreenTest, AppStoreCardsShowTheStoresNameAndPeriod) {
  // The plan brings 31 days of its own with 30 displayed, so a period taken from the app store's
  // product can be told from the plan's.
  Plan plan =
      readPlan(planMap("1", "vip", {{"time", "44640"}, {"price", R"({"rmb":100,"time_display":43200})"}}));
  plugins::StoreProductDetails details = ScriptedProductStore::product("p.month", "US$4.99");
  details.currencySymbol = QStringLiteral("US$");
  details.subscriptionGroupId = QStringLiteral("group");
  details.subscriptionPeriod = plugins::SubscriptionPeriod{1, QStringLiteral("month")};
  // Writes the product into the plan itself, so both cards below are made from the same changed
  // plan.
  StoreService::attachStoreProduct(plan, details);
  const QVariantMap store = planCard(plan, QStringLiteral("vip"), true, true);
  EXPECT_EQ(store.value("name").toString(), details.title);
  EXPECT_EQ(store.value("period").toString(), "1 months");
  EXPECT_EQ(store.value("bonus").toString(), "") << "a subscription's period shows no bonus";
  // The letters of the currency symbol go on a line of their own, so "US$4.99" becomes "US" above
  // "$4.99".
  EXPECT_EQ(store.value("price").toString(), "US\n$4.99");
  // With the last argument false the attached product is ignored, and the plan's own numbers
  // return: 100 hundredths make 1 yuan.
  const QVariantMap web = planCard(plan, QStringLiteral("vip"), true, false);
  EXPECT_EQ(web.value("period").toString(), "31 days");
  EXPECT_EQ(web.value("price").toString(), formatYuan(1));
}

TEST_F(StoreScreenTest, TheStoreNoticeOffersItsLinkOnlyWhenItOpens) {
  {
    auto screen = open();
    EXPECT_TRUE(dialogs().dialogs().isEmpty()) << "no popup without a text";
  }
  setRemote("shop_popup", "Half price this week");
  setRemote("shop_popup_link", "https://offers.example/week");
  // The notice has a link but the device cannot open it, so the button may only dismiss the popup.
  app.urlLauncher->openable = false;
  {
    auto screen = open();
    ASSERT_EQ(dialogs().dialogs().size(), 1);
    const QVariantMap model = dialogs().topDialog()->model();
    EXPECT_FALSE(model.value("closeIcon").toBool());
    EXPECT_EQ(model.value("buttonLabel").toString(), context->localizer->translate("popup_dismiss"));
    // Closed before the next screen opens, because the check for exactly one dialog is made again
    // there.
    dialogs().closeAll();
  }
  app.urlLauncher->openable = true;
  auto screen = open();
  ASSERT_EQ(dialogs().dialogs().size(), 1);
  EXPECT_TRUE(dialogs().topDialog()->model().value("closeIcon").toBool());
  EXPECT_EQ(dialogs().topDialog()->model().value("buttonLabel").toString(), "Open");
  EXPECT_EQ(
      dialogs().topDialog()->model().value("messages").toList().value(0).toMap().value("text").toString(),
      "Half price this week");
  // True stands for the notice's button being pressed; the link opens in the events that follow,
  // so they are run before the check.
  dialogs().topDialog()->close(true);
  VirtualClock::drainEvents();
  // The exact list also shows that the earlier round, where the link could not open, launched
  // nothing.
  EXPECT_EQ(app.urlLauncher->launched, QList<QUrl>{QUrl("https://offers.example/week")});
  EXPECT_TRUE(eventNames().contains("launch_url_shop_notice"));
}

// ------------------------------------------------------------------ checkout

class WebCheckoutTest : public StoreScreenTest {
 protected:
  void SetUp() override {
    StoreScreenTest::SetUp();
    // Every checkout test starts from the regular tab with plan 101 selected on its own two
    // devices.
    screen = open();
  }
  void TearDown() override {
    // The screen uses the store and the dialogs, so it goes before the base class takes those
    // down; as a plain member it would outlive them.
    screen.reset();
    StoreScreenTest::TearDown();
  }

  // Chooses `method` in the dialog that the checkout button opened.
  void choose(const QVariant& result) {
    // Starting the checkout only opens the dialog, and the payment begins when it closes with a
    // method. An invalid QVariant stands for closing it without a choice.
    screen->startCheckout();
    VirtualClock::drainEvents();
    ASSERT_FALSE(dialogs().dialogs().isEmpty());
    dialogs().topDialog()->close(result);
    // The screen and the store each keep a running flag, and both have to fall before the outcome
    // is complete. A checkout that was not started passes at once.
    pumpUntil([this] { return !screen->checkoutRunning() && !store->checkoutBusy(); }, 3000);
    for (int i = 0; i < 4; ++i) VirtualClock::drainEvents();
  }
  // Finds the first payment on either of the two payment routes, or nullptr if none was sent. The
  // result points to a copy, so it stays valid while the server records more requests.
  const standin::RecordedRequest* paymentRequest() {
    for (const auto& request : standIn.requests())
      if (request.path == "/light/spy/pay/v2" || request.path == "/api/v3/pay")
        return &requests.emplace_back(request);
    return nullptr;
  }

  std::unique_ptr<StoreScreen> screen;
  // A list, because its elements keep their address when more are added, and paymentRequest()
  // hands out pointers to them.
  std::list<standin::RecordedRequest> requests;
};

TEST_F(WebCheckoutTest, ClosingTheDialogWithoutAMethodDoesNothing) {
  choose(QVariant());
  EXPECT_EQ(paymentRequest(), nullptr);
  EXPECT_TRUE(screen->hasSelection());
  EXPECT_FALSE(eventNames().contains("payment_selected"));
  // The start is logged when the dialog opens, and the choice of a method is logged separately,
  // only once there is one.
  EXPECT_TRUE(eventNames().contains("begin_checkout"));
}

TEST_F(WebCheckoutTest, TheBeginningOfACheckoutIsLoggedWithThePlanAndTheDevices) {
  screen->addDevice();  // three devices on the plan of two at 25 yuan
  choose(QVariant());
  const QVariantMap event = lastEvent("begin_checkout");
  // The plan costs 25 yuan for two devices, so three cost 25 / 2 * 3 = 37.5.
  EXPECT_DOUBLE_EQ(event.value("value").toDouble(), 37.5);
  EXPECT_EQ(event.value("currency").toString(), "CNY");
  const QVariantList items = event.value("items").toList();
  ASSERT_EQ(items.size(), 1);
  const QVariantMap item = items[0].toMap();
  EXPECT_EQ(item.value("item_category").toString(), "regular");
  // The category names the two devices the plan comes with, while the variant below names the
  // three the user chose.
  EXPECT_EQ(item.value("item_category2").toString(), "link-2");
  EXPECT_EQ(item.value("item_id").toString(), "101");
  EXPECT_EQ(item.value("item_name").toString(), "Regular · 1 month");
  EXPECT_EQ(item.value("item_variant").toString(), "link-3");
  // The item keeps the plan's own price; only the event's value includes the added device. The
  // quantity stays 1 because one plan is bought, whatever the device count.
  EXPECT_DOUBLE_EQ(item.value("price").toDouble(), 25);
  EXPECT_EQ(item.value("quantity").toInt(), 1);
}

TEST_F(WebCheckoutTest, ASignedOutUserIsAskedForAnAccount) {
  // Signed out only after the screen has opened with its selection, so the check made at payment
  // time is what stops the checkout.
  users->signedIn = false;
  choose(QStringLiteral("alipay"));
  EXPECT_EQ(paymentRequest(), nullptr);
  // The choice is logged before the sign-in check, so it appears although nothing was sent.
  EXPECT_TRUE(eventNames().contains("payment_selected"));
  ASSERT_FALSE(dialogs().dialogs().isEmpty()) << "the account-required dialog";
}

TEST_F(WebCheckoutTest, AUsdtPaymentSendsTheExtraDevicesAndOpensThePendingPage) {
  screen->addDevice();  // three devices on a plan of two
  choose(QStringLiteral("usdt"));
  const auto* sent = paymentRequest();
  ASSERT_NE(sent, nullptr);
  // This method uses a payment route of its own; the replies scripted for the other methods go to
  // /light/spy/pay/v2.
  EXPECT_EQ(sent->path, "/api/v3/pay");
  // The request carries the devices beyond the plan's own, 3 - 2 = 1, and not the total.
  EXPECT_EQ(jsonText(sent->jsonBody(), "link"), "1");
  EXPECT_EQ(jsonText(sent->jsonBody(), "pid"), "101");
  EXPECT_FALSE(screen->checkoutRunning());
  ASSERT_EQ(navigator.kinds(), QStringList{"push:paymentPending"});
  const QVariantMap params = navigator.steps[0].extra;
  EXPECT_FALSE(params.value("qrcode").toBool());
  EXPECT_EQ(params.value("payment").toMap().value("method").toString(), "usdt");
  // The order number is the server's to choose, so the test asks only that there is one.
  EXPECT_EQ(params.value("payment").toMap().value("oid").toString().isEmpty(), false);
  // Its pay address is a wallet's, no page: nothing opens outside, and the
  // pending page's waiting text names no page that opened.
  EXPECT_TRUE(app.urlLauncher->launched.isEmpty());
  EXPECT_FALSE(context->localizer->translate("payment_pending").contains("opened"));
}

TEST_F(WebCheckoutTest, AQrPaymentLogsItsLinkInsteadOfOpeningIt) {
  screen->addDevice();
  choose(QStringLiteral("alipay"));
  ASSERT_EQ(navigator.kinds(), QStringList{"push:paymentPending"});
  const QVariantMap params = navigator.steps[0].extra;
  // This method is paid by scanning a code on the pending page, which is why no browser is opened.
  EXPECT_TRUE(params.value("qrcode").toBool());
  EXPECT_TRUE(eventNames().contains("payment_link"));
  // The event carries only the link's scheme, host and port, which here equal the demo server's
  // own address.
  EXPECT_EQ(lastEvent("payment_link").value("url").toString(), hostUrl(0));
  EXPECT_FALSE(eventNames().contains("launch_url_payment_link"));
  EXPECT_TRUE(app.urlLauncher->launched.isEmpty());
  // The reply cleared the selection; the list chose its recommended plan again, with its own devices.
  EXPECT_EQ(selectedPid(*screen), "101");
  EXPECT_EQ(screen->deviceCount(), 2);
}

TEST_F(WebCheckoutTest, AReplyWithoutLinkEndsQuietlyAndAMissingMethodIsAdded) {
  answerOnce("/light/spy/pay/v2", {{"status", "ok"}, {"oid", "A1"}});
  // Raises the count to three, so the two devices expected afterwards prove that the selection was
  // cleared and made again.
  screen->addDevice();
  choose(QStringLiteral("creditcard"));
  EXPECT_TRUE(navigator.steps.isEmpty());
  EXPECT_EQ(screen->deviceCount(), 2) << "the selection was made anew";

  // The next checkout needs a selected plan, so the list gets time to choose one.
  settle();
  // The reply names no method, so the pending page is expected to get the one the user chose.
  answerOnce("/light/spy/pay/v2",
             {{"status", "ok"}, {"oid", "A2"}, {"payurl", "https://pay.example:8443/x?t=1"}});
  choose(QStringLiteral("creditcard"));
  ASSERT_EQ(navigator.kinds(), QStringList{"push:paymentPending"});
  EXPECT_EQ(navigator.steps[0].extra.value("payment").toMap().value("method").toString(), "creditcard");
  // The whole link opens outside; its event carries the short form only.
  EXPECT_EQ(app.urlLauncher->launched, QList<QUrl>{QUrl("https://pay.example:8443/x?t=1")});
  EXPECT_EQ(lastEvent("launch_url_payment_link").value("url").toString(), "https://pay.example:8443");
}

TEST_F(WebCheckoutTest, AMethodChosenWhileACheckoutRunsSendsNothingMore) {
  standin::ScriptedReply slow;
  // The delay runs on the virtual clock, so the first payment stays open until the test advances
  // the time.
  slow.delayMs = 5000;
  slow.times = 1;
  standIn.host(0).script("/light/spy/pay/v2", slow);
  screen->startCheckout();
  VirtualClock::drainEvents();
  dialogs().topDialog()->close(QStringLiteral("creditcard"));
  VirtualClock::drainEvents();
  ASSERT_TRUE(screen->checkoutRunning());
  // The first payment has to reach the server before the second choice, or the count at the end
  // could not tell which of them was sent.
  ASSERT_TRUE(pumpUntil([this] { return paymentRequest() != nullptr; }, 2000));

  // A second dialog, opened before the progress covered the button.
  screen->startCheckout();
  VirtualClock::drainEvents();
  dialogs().topDialog()->close(QStringLiteral("alipay"));
  VirtualClock::drainEvents();
  // The log records what the user chose, even when the running checkout keeps the choice from
  // being sent.
  EXPECT_EQ(app.analytics->parametersOf("payment_selected").size(), 2) << "logged for each choice";
  EXPECT_TRUE(screen->checkoutRunning());
  // Lets the held reply arrive; the first checkout can then end and the payments can be counted.
  clock->advance(5000);
  pumpUntil([this] { return !screen->checkoutRunning(); }, 3000);
  int payments = 0;
  // The comparison adds 1 for a payment and 0 for any other request.
  for (const auto& request : standIn.requests()) payments += request.path == "/light/spy/pay/v2";
  EXPECT_EQ(payments, 1);
}

TEST_F(WebCheckoutTest, AReplysOwnMethodIsKept) {
  answerOnce("/light/spy/pay/v2",
             {{"status", "ok"}, {"oid", "A3"}, {"method", "wechat"}, {"payurl", "https://pay.example/x"}});
  // The user chooses one method and the reply names another; the pending page follows the reply.
  choose(QStringLiteral("creditcard"));
  ASSERT_EQ(navigator.kinds(), QStringList{"push:paymentPending"});
  EXPECT_EQ(navigator.steps[0].extra.value("payment").toMap().value("method").toString(), "wechat");
}

TEST_F(WebCheckoutTest, AFailedPaymentKeepsThePlanAndShowsTheReason) {
  answerOnce("/light/spy/pay/v2", {{"status", "fail"}, {"reason", "system busy"}});
  choose(QStringLiteral("creditcard"));
  // The plan stays selected after a failure, so the user can try again at once. A successful reply
  // clears it.
  EXPECT_TRUE(screen->hasSelection());
  EXPECT_FALSE(screen->checkoutRunning());
  ASSERT_EQ(dialogs().dialogs().size(), 1) << "the progress dialog closed, the failure shown";
  const QVariantList messages = dialogs().topDialog()->model().value("messages").toList();
  ASSERT_EQ(messages.size(), 1);
  // The server's reason "system busy" is shown as the app's own translated text, not word for
  // word.
  EXPECT_EQ(messages[0].toMap().value("text").toString(), textOf("payment_gateway_busy"));
  EXPECT_EQ(dialogs().topDialog()->model().value("title").toString(), "The payment could not be started");
}

TEST_F(WebCheckoutTest, ACheckoutKeptFromStartingDoesNotLeaveThePageBusy) {
  standin::ScriptedReply slow;
  slow.delayMs = 5000;
  slow.times = 1;
  standIn.host(0).script("/light/spy/pay/v2", slow);
  // Started on the store directly, so the store is busy while the screen knows nothing of it. The
  // slow reply keeps it that way until the clock moves.
  Running<void> other(
      store->checkout(nullptr, {}, QStringLiteral("alipay"), {{"pid", "101"}}, [](const ordered_json&) {}));
  screen->startCheckout();
  VirtualClock::drainEvents();
  // Done by hand, since choose() would wait for the store to be free, which here needs the clock
  // to advance.
  dialogs().topDialog()->close(QStringLiteral("creditcard"));
  for (int i = 0; i < 4; ++i) VirtualClock::drainEvents();
  // The store turns the second checkout away, and the screen has to take back its own running
  // state, or its button would stay blocked.
  EXPECT_FALSE(screen->checkoutRunning());
  EXPECT_TRUE(dialogs().dialogs().isEmpty()) << "the progress dialog closed";
  pumpUntil([this] { return paymentRequest() != nullptr; }, 2000);
  clock->advance(5000);
  // Ends the first checkout inside the test, so that its coroutine does not outlive the store and
  // the server it uses.
  other.get();
}

TEST_F(WebCheckoutTest, TheLinkFormKeepsSchemeHostAndAnUnusualPort) {
  struct Case {
    const char* link;
    const char* form;
  };
  // A port is kept only if it is not the scheme's usual one: 443 goes for https and 80 for http,
  // while 8443 stays. Path and query are dropped, which keeps a token out of the log. Text that is
  // no web link is cut to its first ten characters, and a shorter one stays whole.
  const Case cases[] = {
      {"https://pay.example:8443/path/x?token=secret", "https://pay.example:8443"},
      {"https://pay.example:443/path", "https://pay.example"},
      {"http://pay.example:80/path", "http://pay.example"},
      {"https://pay.example/path?q=1", "https://pay.example"},
      {"TQmvqStandInDemoWalletAddr", "TQmvqStand"},
      {"short", "short"},
  };
  for (const Case& c : cases) EXPECT_EQ(StoreScreen::paymentLinkForm(c.link), c.form) << c.link;
}

TEST(PaymentMethodSheet, TheConfigurationListsTheMethods) {
  struct Case {
    const char* methods;
    QStringList rows;
    QString selected;
  };
  // Entries are split at the bars, trimmed and put in lower case. Nothing between two bars still
  // makes an empty row, and the first entry is preselected. A missing setting gives no rows and no
  // selection.
  const Case cases[] = {
      {" USDT | CreditCard ", {"usdt", "creditcard"}, "usdt"},
      {"usdt||creditcard", {"usdt", "", "creditcard"}, "usdt"},
      {nullptr, {}, ""},
  };
  for (const Case& c : cases) {
    // The configuration is shared by the whole process, so without this the case with no setting
    // would still see the previous list.
    resetAppConfig();
    if (c.methods) appConfig().remoteConfig.insert("payment_methods", QString::fromLatin1(c.methods));
    // Written in mixed case on purpose of comparison: the recommendation has to match the
    // lower-case row "creditcard".
    appConfig().remoteConfig.insert("rec_payment_methods", "CreditCard");
    PaymentMethodSheet sheet;
    EXPECT_EQ(sheet.paymentMethods(), c.rows);
    EXPECT_EQ(sheet.selectedMethod(), c.selected);
    EXPECT_EQ(sheet.hasMethods(), !c.rows.isEmpty());
    const QVariantList rows = sheet.rows();
    for (const QVariant& row : rows)
      EXPECT_EQ(row.toMap().value("recommended").toBool(),
                row.toMap().value("method").toString() == "creditcard");
  }
  // Leaves no payment settings behind for the tests that run after this one.
  resetAppConfig();
  // The card method has an image name of its own, while "usdt" shows the form where the method's
  // name is the file's name.
  EXPECT_EQ(PaymentMethodSheet::methodImage("creditcard"), "assets/images/icons/card.png");
  EXPECT_EQ(PaymentMethodSheet::methodImage("usdt"), "assets/images/icons/usdt.png");
}

}  // namespace
}  // namespace morvaleq::testing
