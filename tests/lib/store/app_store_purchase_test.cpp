// App Store purchases of a store-channel build against the scriptable store
// and the service stand-in: every kind of purchase update, the receipt's
// acceptance and refusals over several deliveries, a receipt that never
// reached the server, and the buy calls of the App Store plan view.
#include "lib/store/app_store_purchase.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

#include "lib/core/app_values.h"
#include "lib/server/api_client.h"
#include "lib/store/app_store_listener.h"
#include "lib/store/app_store_plan_view.h"
#include "lib/store/pending_transactions.h"
#include "lib/store/plan_list_view.h"
#include "lib/store/store_screen.h"
#include "lib/store/store_service.h"
#include "stand-ins/appstore/store_fake.h"
#include "tests/lib/account/login_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using plugins::PurchaseStatus;
using standin::StoreFake;

namespace {

constexpr const char* kVipMonth = "com.morvaleq.mac.vip.1m";
constexpr const char* kRegularMonth = "com.morvaleq.mac.regular.1m";

class AppStorePurchaseTest : public LoginTest {
 protected:
  // The order matters. The products are in the store before the plans load, because loading links
  // each product to its plan, and the load needs the token of the signed-in user. The requests are
  // cleared last, so the counts in a test begin at zero.
  void SetUp() override {
    LoginTest::SetUp();
    appValues().isStoreChannelBuild = true;
    ScreenContext& context = attachWithRouter();
    context.storeService = store;
    appStoreFake->products = {StoreFake::product(kVipMonth, "VIP for a month", "6.99", true),
                              StoreFake::product(kRegularMonth, "Regular for a month", "3.99")};
    store->setInAppPurchase(appStoreFake);
    signInDemo();
    waitTask(store->loadPlans("buy", users->currentUser()->token, true));
    ASSERT_TRUE(store->storeProducts().value(kVipMonth).plan.has_value()) << "the product is linked to its plan";
    watch = std::make_unique<HomeStoreWatch>(&home, &context);
    standIn.clearRequests();
  }

  // The watch goes first, so no further delivery is passed on while the rest is taken down.
  void TearDown() override {
    watch.reset();
    AppStorePurchases::instance().reset();
    LoginTest::TearDown();
  }

  // The store's queued deliveries arrive and every piece of purchase work
  // they started, with its requests to the stand-in, runs to its end, as do
  // the plans' loads and what an accepted receipt started without waiting
  // (the status refresh): a connection it opened would otherwise still carry
  // the next request to the stand-in after its port closed.
  void settle() {
    VirtualClock::drainEvents();
    EXPECT_TRUE(pumpUntil(
        [this] {
          return AppStorePurchases::instance().settled() && !store->plansLoading() && !store->checkoutBusy() &&
                 !awaitingStandIn();
        },
        10000));
    // The last answers may have queued events of their own; these run before the test looks at
    // anything.
    VirtualClock::drainEvents();
  }
  void deliver(const plugins::PurchaseDetails& update) {
    appStoreFake->deliver({update});
    settle();
  }
  int receiptsSent() { return requestsOf("/api/app/pay"); }
  // The number of answers counted so far against this transaction, read from the stored entry.
  qint64 attemptOf(const QString& key) { return waitTask(pendingTransactionAttempt(key)); }
  // Asks whether the stored value exists at all, so a list that was emptied but left in storage
  // would still count as stored.
  bool entryStored() { return waitTask(readSecure(QString::fromLatin1(kPendingTransactionsKey))).has_value(); }
  void closeDialogs() {
    dialogService->closeAll();
    settle();
  }

  QObject home;
  std::shared_ptr<StoreService> store = std::make_shared<StoreService>();
  std::shared_ptr<StoreFake> appStoreFake = std::make_shared<StoreFake>();
  std::unique_ptr<HomeStoreWatch> watch;
};

}  // namespace

TEST_F(AppStorePurchaseTest, AnAcceptedReceiptFinishesThePurchaseAndShowsSuccess) {
  const plugins::PurchaseDetails purchase = appStoreFake->newPurchase(kVipMonth, PurchaseStatus::Purchased);
  deliver(purchase);
  ASSERT_EQ(receiptsSent(), 1);
  // The refresh of the user's plan that follows may already have been sent.
  const auto requests = standIn.requests();
  // Searched from the end for the newest receipt. The requests were copied into a local first,
  // since both ends of the search must belong to the same list.
  const auto receipt =
      std::find_if(requests.rbegin(), requests.rend(),
                   [](const standin::RecordedRequest& r) { return r.path == "/api/app/pay"; });
  ASSERT_NE(receipt, requests.rend());
  // Each field is read with an empty default, so one that is missing shows up as a failed
  // comparison and does not throw.
  const ordered_json sent = receipt->jsonBody();
  EXPECT_EQ(sent.value("method", ""), "appstore");
  EXPECT_EQ(sent.value("verificationData", ""), purchase.verificationData.toStdString());
  EXPECT_EQ(sent.value("pid", ""), kVipMonth);
  // The id of the linked plan, next to the store's own product id in "pid"; the preset plan
  // further down is chosen by this same "201".
  EXPECT_EQ(sent.value("mappedPid", ""), "201");
  EXPECT_EQ(sent.value("name", ""), "VIP for a month");
  // A text holding JSON, compared character by character, so spacing and key order count. The 699
  // matches the store's price of 6.99 in hundredths.
  EXPECT_EQ(sent.value("amount", ""), R"({"rmb": 4500, "usd": 699})");
  // An accepted purchase must be closed in each place that tracks it: completed in the store, gone
  // from its open transactions, gone from secure storage and no longer counted as open.
  EXPECT_EQ(appStoreFake->completed.size(), 1);
  EXPECT_TRUE(appStoreFake->openTransactions().isEmpty());
  EXPECT_FALSE(entryStored());
  EXPECT_EQ(AppStorePurchases::instance().openPurchaseCount(), 0);
  EXPECT_EQ(routeNames().last(), "paymentStatus");
  EXPECT_EQ(router->currentPage()->arguments().values.value("status"), "success");
  EXPECT_TRUE(eventNames().contains("payment_success"));
  EXPECT_EQ(openDialogs(), QStringList()) << "no progress dialog left";
  EXPECT_TRUE(pumpUntil([this] { return requestsOf("status") >= 1; })) << "the user's plan is refreshed";
}

TEST_F(AppStorePurchaseTest, EachUpdateOfTheStoreEndsAsItShould) {
  // The update's status and whether it still needs completion go in; the receipts sent, the
  // completions and the dialogs left open are what must come out.
  struct Case {
    const char* name;
    PurchaseStatus status;
    bool needsCompletion;
    int receipts;
    int completions;
    QStringList dialogs;
  };
  // A receipt is sent only for a purchase that was paid for and still needs completion: "restored"
  // gives one receipt and one completion, "purchased, already completed" neither. Errors and
  // cancellations go straight to completion, if there is anything to complete. The two cases that
  // expect "progress" are those in which the update decides nothing, so the dialog stays.
  const Case cases[] = {
      {"pending", PurchaseStatus::Pending, false, 0, 0, {"progress"}},
      {"error", PurchaseStatus::Error, true, 0, 1, {"The purchase did not go through | declined"}},
      {"cancelled", PurchaseStatus::Canceled, true, 0, 1, {}},
      {"cancelled, nothing to complete", PurchaseStatus::Canceled, false, 0, 0, {}},
      {"restored", PurchaseStatus::Restored, true, 1, 1, {}},
      {"purchased, already completed", PurchaseStatus::Purchased, false, 0, 0, {"progress"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    appStoreFake->completed.clear();
    standIn.clearRequests();
    // With the dialog up beforehand, an empty list of dialogs afterwards means that the update
    // closed it.
    AppStorePurchases::instance().showPurchaseProgress();  // from the buy that came before
    plugins::PurchaseDetails update = appStoreFake->newPurchase(kRegularMonth, c.status);
    update.pendingCompletePurchase = c.needsCompletion;
    if (c.status == PurchaseStatus::Error) update.errorMessage = QStringLiteral("declined");
    deliver(update);
    EXPECT_EQ(receiptsSent(), c.receipts);
    EXPECT_EQ(appStoreFake->completed.size(), c.completions);
    EXPECT_EQ(openDialogs(), c.dialogs);
    EXPECT_FALSE(entryStored()) << "nothing left open";
    closeDialogs();
    // The cases that leave the progress up would otherwise carry it into the next one.
    AppStorePurchases::instance().closePurchaseProgress();
    while (router->canPop()) router->pop();
  }
}

// Each delivery of one transaction, and the server's answer to its receipt.
TEST_F(AppStorePurchaseTest, RefusedReceiptsOverSeveralDeliveries) {
  // openDialogs() gives a dialog as its title and message with " | " between them; the table below
  // cuts the message out of such a text again at that mark.
  const QString retryable = "The purchase is being checked | "
                            "The App Store purchase could not be checked yet. It is checked again "
                            "automatically; you will not be charged twice.";
  const QString nonRetryable = "The purchase could not be credited | "
                               "The App Store purchase could not be verified. If you were charged, please "
                               "contact us with the receipt from the App Store.";
  const QString failed = textOf("checkout_failed");
  struct Delivery {
    const char* answer;  // the refusal's reason; "" accepts; "network" never reaches the server
    QString dialog;
    bool open;  // the transaction is left open
  };
  struct Case {
    const char* name;
    QList<Delivery> deliveries;
  };
  const QString other = failed + " | " + textOf("payment_gateway_error");
  // The third answer that counts is the last. Two retryable refusals leave the transaction open
  // and the third closes it with the final message, while a non-retryable one closes it at once.
  // Other refusals follow the same count, and at the third the final message is added to their own
  // after " -- ". Failed connections are not counted, so in the last case the closing refusal
  // comes with the fifth delivery.
  const Case cases[] = {
      {"retryable twice, then for good",
       {{"receipt_verification_error_retryable", retryable, true},
        {"receipt_verification_error_retryable", retryable, true},
        {"receipt_verification_error_retryable", nonRetryable, false}}},
      {"non-retryable at once", {{"receipt_verification_error_non_retryable", nonRetryable, false}}},
      {"another refusal, then accepted", {{"not found payment", other, true}, {"", "", false}}},
      {"another refusal at the third delivery",
       {{"system busy", failed + " | " + textOf("payment_gateway_busy"), true},
        {"system busy", failed + " | " + textOf("payment_gateway_busy"), true},
        {"system busy",
         failed + " | " + textOf("payment_gateway_busy") + " -- " +
             nonRetryable.section(" | ", 1),
         false}}},
      {"the network is down three times, then the server accepts",
       {{"network", "", true}, {"network", "", true}, {"network", "", true}, {"", "", false}}},
      {"the network is down twice, then two refusals still leave it open",
       {{"network", "", true},
        {"network", "", true},
        {"receipt_verification_error_retryable", retryable, true},
        {"receipt_verification_error_retryable", retryable, true},
        {"receipt_verification_error_retryable", nonRetryable, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const plugins::PurchaseDetails purchase = appStoreFake->newPurchase(kVipMonth, PurchaseStatus::Purchased);
    const QString key = transactionKey(purchase.productId, purchase.purchaseId);
    // The delivery is only queued here and arrives in settle(), so the loop still has time to
    // script the answer to it.
    appStoreFake->deliver({purchase});
    int counted = 0;
    for (int i = 0; i < c.deliveries.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const Delivery& delivery = c.deliveries[i];
      const QString answer = QString::fromLatin1(delivery.answer);
      if (answer == "network")
        standIn.host(0).closePort();
      else if (!answer.isEmpty())
        demo().refuseNext("/api/app/pay", standin::ScriptedRefusal(answer));
      // From the second round on, the store hands out again what was left open, so it is the same
      // transaction under the same key that is counted.
      if (i > 0) appStoreFake->deliverOpenTransactions();
      settle();
      if (answer == "network") {
        // Opened again before the next round, whose receipt has to reach the server.
        ASSERT_TRUE(standIn.host(0).openPort());
        ++counted;  // no answer: the delivery is taken back
        const QStringList shown = openDialogs();
        ASSERT_EQ(shown.size(), 1);
        // Only the title is compared, as the message depends on how the connection failed. The
        // missing " -- " shows that the delivery was not taken for the last one, not even at the
        // third failure in a row.
        EXPECT_TRUE(shown.first().startsWith(failed + " | "));
        EXPECT_FALSE(shown.first().contains(" -- "));
      } else if (!delivery.dialog.isEmpty()) {
        EXPECT_EQ(openDialogs(), QStringList{delivery.dialog});
      }
      EXPECT_EQ(appStoreFake->openTransactions().size(), delivery.open ? 1 : 0);
      if (delivery.open) {
        // In the last case the fourth delivery has i = 3 and two failed connections behind it, so
        // the stored count must be 3 + 1 - 2 = 2.
        EXPECT_EQ(attemptOf(key), i + 1 - counted) << "only the server's answers count";
      }
      closeDialogs();
    }
    // Each case ends with a delivery that closes the transaction, so its entry must be gone from
    // storage whichever way it closed.
    EXPECT_FALSE(entryStored());
    while (router->canPop()) router->pop();
  }
}

TEST_F(AppStorePurchaseTest, AnUpdateWithoutAPurchaseIdIsKeyedByItsProduct) {
  // The refusal is there to keep the entry: an accepted receipt would remove it, and there would
  // be no key to read.
  demo().refuseNext("/api/app/pay", standin::ScriptedRefusal("receipt_verification_error_retryable"));
  plugins::PurchaseDetails purchase = appStoreFake->newPurchase(kVipMonth, PurchaseStatus::Purchased);
  // Normally the key is made from product and purchase id; without an id the product alone has to
  // do.
  purchase.purchaseId.reset();
  deliver(purchase);
  EXPECT_EQ(waitTask(readPendingTransactions()).begin().key(), kVipMonth);
}

TEST_F(AppStorePurchaseTest, SignedOutPurchasesWaitForTheNextSignIn) {
  waitTask(users->logout({}));
  settle();
  // Paused and not cancelled: an update that arrives meanwhile is held back, and the sign-in below
  // releases it without a new delivery from the store.
  EXPECT_EQ(watch->subscription(), HomeStoreWatch::Subscription::Paused);
  deliver(appStoreFake->newPurchase(kVipMonth, PurchaseStatus::Purchased));
  EXPECT_EQ(receiptsSent(), 0);
  signInDemo();
  settle();
  EXPECT_EQ(watch->subscription(), HomeStoreWatch::Subscription::Active);
  EXPECT_EQ(receiptsSent(), 1);
  // The end of the store's stream is final, unlike the pause of a sign-out.
  appStoreFake->endStream();
  settle();
  EXPECT_EQ(watch->subscription(), HomeStoreWatch::Subscription::Cancelled);
}

// ------------------------------------------------------------------ buying

TEST_F(AppStorePurchaseTest, BuyingAPlanCallsTheStoreAndShowsProgress) {
  // Two levels, to tell a callback that never came (outer empty) from one that cleared the
  // selection (outer set, inner empty).
  std::optional<std::optional<Plan>> selected;
  AppStorePlanView view([&](std::optional<Plan> plan) { selected = plan; });
  const Plan vip = *store->storeProducts().value(kVipMonth).plan;
  // Keeps the purchase undecided, so the progress is still showing when the second buy is tried.
  appStoreFake->outcomes.insert(kVipMonth, StoreFake::Outcome::Pending);
  waitTask(view.onAppStorePlanChosen(vip));
  settle();
  ASSERT_TRUE(selected.has_value());
  EXPECT_FALSE(selected->has_value()) << "the store screen's selection is cleared";
  ASSERT_EQ(appStoreFake->buys.size(), 1);
  EXPECT_FALSE(appStoreFake->buys.first().consumable) << "a subscription";
  const User user = *users->currentUser();
  // The store is given a hash in place of the account's ids: MD5 over uid and app with "|" between
  // them, a missing part counting as empty.
  EXPECT_EQ(appStoreFake->buys.first().param.applicationUserName,
            ApiClient::md5Hex(user.uid.value_or("") + "|" + user.app.value_or("")));
  EXPECT_EQ(openDialogs(), QStringList{"progress"});

  // While the progress shows, a second buy does nothing.
  waitTask(view.buyFromAppStore(vip));
  EXPECT_EQ(appStoreFake->buys.size(), 1);

  // Decides the purchase already waiting in the store; no new buy is made, and the usual path of
  // receipt and payment page follows.
  appStoreFake->settlePending(kVipMonth, StoreFake::Outcome::Purchased);
  settle();
  EXPECT_EQ(receiptsSent(), 1);
  EXPECT_EQ(routeNames().last(), "paymentStatus");
  EXPECT_EQ(openDialogs(), QStringList());
}

TEST_F(AppStorePurchaseTest, AnOpenPurchaseOrARefusedBuyStopsTheNextBuy) {
  AppStorePlanView view({});
  const Plan regular = *store->storeProducts().value(kRegularMonth).plan;
  // The refusal leaves the VIP purchase open, which is the state that has to block the next buy.
  demo().refuseNext("/api/app/pay", standin::ScriptedRefusal("receipt_verification_error_retryable"));
  deliver(appStoreFake->newPurchase(kVipMonth, PurchaseStatus::Purchased));
  closeDialogs();
  ASSERT_EQ(AppStorePurchases::instance().openPurchaseCount(), 1);
  // Another product than the open one: a single open purchase blocks them all, and the store is
  // not even asked.
  waitTask(view.buyFromAppStore(regular));
  EXPECT_TRUE(appStoreFake->buys.isEmpty());
  EXPECT_EQ(openDialogs(), QStringList{"A purchase is still being completed | Please wait until your last purchase "
                                       "has been completed, then try again."});
  closeDialogs();

  appStoreFake->deliver({});  // a new list: nothing open in it
  settle();
  // This message can only come from the store, so seeing it also proves that the empty list lifted
  // the block.
  appStoreFake->refuseNextBuy = QStringLiteral("Payments are disabled on this device.");
  waitTask(view.buyFromAppStore(regular));
  EXPECT_EQ(openDialogs(), QStringList{"The purchase did not go through | Payments are disabled on this device."});
  // A refused buy must release the view, or its buttons would stay locked.
  EXPECT_FALSE(view.busy());
}

TEST_F(AppStorePurchaseTest, TheStoreRoutesPresetPlanActsOnce) {
  StoreScreenFields fields;
  fields.showIAP = true;
  fields.pid = QStringLiteral("201");
  {
    // Kept in its own scope, so this screen is gone before the second one is made from the same
    // fields.
    StoreScreen screen(fields, store);
    settle();
    ASSERT_TRUE(screen.appStoreView());
    EXPECT_EQ(appStoreFake->buys.size(), 1) << "the preset plan is bought";
    EXPECT_FALSE(screen.hasSelection());
    // Stands for a later drawing of the list. The preset has been used up, so the number of buys
    // stays at one.
    screen.planList(screen.currentTab()).applyPlanSelection();
    settle();
    EXPECT_EQ(appStoreFake->buys.size(), 1);
  }
  closeDialogs();
  // Forgets the purchase just begun, so that what the second screen shows comes from the missing
  // sign-in alone.
  AppStorePurchases::instance().reset();

  // Signed out, the preset meets the account-required dialog once, not at every drawing.
  waitTask(users->logout({}));
  settle();
  closeDialogs();
  StoreScreen screen(fields, store);
  settle();
  EXPECT_EQ(openDialogs().size(), 1);
  closeDialogs();
  // The dialog has been closed, so one opened by this second pass would be the only one and would
  // show in the count.
  screen.planList(screen.currentTab()).applyPlanSelection();
  settle();
  EXPECT_EQ(openDialogs().size(), 0);
  // Still the buy of the first screen: a signed-out preset never gets as far as the store.
  EXPECT_EQ(appStoreFake->buys.size(), 1);
}

TEST_F(AppStorePurchaseTest, WhatThePlanViewShowsWithoutAStore) {
  // An unset "available" means that the store has not answered yet, which is different from one
  // that said no.
  struct Case {
    std::optional<bool> available;
    bool showPlans;
    bool review;
    std::optional<QString> key;
  };
  // An available store needs no notice, and one still connecting says so. When it is unavailable,
  // the notice is dropped only if the plans are shown outside a review; with the review flag set
  // it appears although the plans are shown.
  const Case cases[] = {
      {true, false, true, std::nullopt},
      {std::nullopt, false, false, QStringLiteral("iap_store_connecting")},
      {false, false, false, QStringLiteral("iap_store_unavailable")},
      {false, true, false, std::nullopt},
      {false, true, true, QStringLiteral("iap_store_unavailable")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AppStorePlanView::noticeKey(c.available, c.showPlans, c.review), c.key)
        << c.available.value_or(false) << c.showPlans << c.review;
}

// The home page's watch of the user lets go, after the frame that drew the
// change, of a node of a kind that the user's plan no longer gives.
TEST_F(AppStorePurchaseTest, ANodeOfAKindTheUserNoLongerHasIsLetGo) {
  provideNodeService(nodeService);
  // A guard and not a last line, because a failed ASSERT returns early and the provided service
  // would outlive the test.
  const auto unprovide = qScopeGuard([] { provideNodeService(nullptr); });
  const auto select = [this](const char* type) {
    nodeService->setSelection(
        NodeSelection{QString::fromLatin1(type), QStringLiteral("jp_tyo"), std::nullopt});
  };
  // The change, and the frame that draws it.
  const auto userChanges = [this] {
    emit users->changed();
    clock->advance(0);
  };
  ASSERT_EQ(users->currentUser()->type, "vip");
  for (const char* type : {"regular", "vip", "free"}) {
    select(type);
    userChanges();
    EXPECT_TRUE(nodeService->hasSelection()) << "a vip user keeps a " << type << " node";
  }

  // Taking the current order from the server's account makes the next status refresh report the
  // user as free, so the type changes the way it would in use.
  demo().accountByName(kDemoName)->currentOid.clear();
  run(users->refreshUserStatus({}));
  ASSERT_EQ(users->currentUser()->type, "free");
  for (const char* type : {"regular", "vip"}) {
    select(type);
    // The signal is sent without the frame, unlike in userChanges, to look at the moment between
    // them: the node must survive the signal and go only with the frame.
    emit users->changed();
    EXPECT_TRUE(nodeService->hasSelection()) << "kept while the change is drawn";
    clock->advance(0);
    EXPECT_FALSE(nodeService->hasSelection()) << "a free user lets a " << type << " node go";
  }
  // The counterpart to the loop above: it is the kind of the node that decides, not the mere fact
  // that the user is free.
  select("free");
  userChanges();
  EXPECT_TRUE(nodeService->hasSelection()) << "a free user keeps a free node";
}
