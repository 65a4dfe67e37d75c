// The store's pages in the root view offscreen, against the stand-in: the
// store with its cards and checkout panel, the payment-method dialog, the
// pending page in its QR and USDT forms and the status page, clicked through
// and saved as screenshots under build/.../screenshots.
#include <gtest/gtest.h>

#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/root_app.h"
#include "lib/app/startup.h"
#include "lib/store/payment_pending_screen.h"
#include "lib/store/payment_status_screen.h"
#include "lib/store/store_screen.h"
#include "lib/store/store_screens.h"
#include "tests/lib/store/store_fixture.h"
#include "tests/support/qr_decode.h"
#include "tests/support/quick_view.h"
#include "tests/support/stand_in_screens.h"

namespace morvaleq::testing {
namespace {

// Runs the root app in a window over the services of StoreTest. A test opens a page with show(),
// looks items up by object name and clicks them; the lookups settle the views first, so a result
// reflects the click before it.
class StoreViewTest : public StoreTest {
 protected:
  // Qt wants the graphics API chosen before the first window exists, so this happens once for the
  // suite, ahead of the first fixture object. The software renderer needs no GPU.
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  void SetUp() override {
    StoreTest::SetUp();
    resetInitCompleter();
    resetToStandInScreens();
    registerStoreScreens();
    AppRouter::completeInit();
    resetNavigationState();
    AppEnvironment::installAppLook();
    // The pages get the fixture's own objects, so what a test reads from store or orders is what
    // the page works with. The factories must be in place before runRootApp().
    stateHolderFactories().userService = [this] { return users; };
    stateHolderFactories().storeService = [this] { return store; };
    stateHolderFactories().orderService = [this] { return orders; };
    runRootApp();
    // With transitions off a page change has no intermediate state that a lookup or screenshot
    // could catch. The test of the closing status page turns them on again.
    app.engine().rootItem()->setProperty("transitions", false);
    app.window().resize(420, 760);
    app.window().show();
    app.window().requestActivate();
    // Activation is granted asynchronously by the window system, so the request alone does not
    // mean that the window is active yet.
    EXPECT_TRUE(pumpUntil([this] { return app.window().isActive(); }));
    settle();
  }

  void TearDown() override {
    // The factories capture this fixture, so they are replaced by empty ones before it is
    // destroyed.
    stateHolderFactories() = StateHolderFactories();
    resetNavigationState();
    resetScreens();
    resetInitCompleter();
    StoreTest::TearDown();
  }

  Navigator& rootRouter() { return *rootNavigatorKey().currentContext()->router; }
  DialogService& rootDialogs() { return *rootNavigatorKey().currentContext()->dialogs; }
  template <typename T>
  T* top() {
    // Gives null when the top page's state is of another type, which lets a test check which page
    // is on top.
    return qobject_cast<T*>(rootRouter().currentPage()->state());
  }
  void show(const QString& route, const QVariant& extra = {}) {
    rootRouter().pushNamed(route, extra);
    settle();
  }
  void settle() { settleViews(); }
  QQuickItem* find(const QString& name) {
    settle();
    return findItem(app.window().contentItem(), name);
  }
  // The shown items of that name, from the top.
  QList<QQuickItem*> visibleItems(const QString& name) {
    settle();
    QList<QQuickItem*> items;
    // The walk goes on below hidden items but collects nothing there, because isVisible() of a
    // Quick item also takes its parents into account.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (!item) return;
      if (item->objectName() == name && item->isVisible()) items << item;
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(app.window().contentItem());
    // The order of child items need not be the order on screen, so the scene's y decides. The
    // stable sort leaves items at the same height in tree order.
    std::stable_sort(items.begin(), items.end(), [](QQuickItem* a, QQuickItem* b) {
      return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    return items;
  }
  int countVisible(const QString& name) { return int(visibleItems(name).size()); }
  void click(QQuickItem* item) { clickItem(app.window(), item); }
  // The shown cards from the top, each with its name and its border's width.
  QList<std::pair<QString, int>> shownCards() {
    QList<std::pair<QString, int>> shown;
    // The border is a grouped QML property: it is read as an object first and its width from that
    // object. The tests expect 4 for the marked card and 1 for the others.
    for (QQuickItem* card : visibleItems("planCard"))
      shown.append({findItem(card, "planName")->property("text").toString(), findItem(card, "planCardBorder")
                                                                                 ->property("border")
                                                                                 .value<QObject*>()
                                                                                 ->property("width")
                                                                                 .toInt()});
    return shown;
  }
  void screenshot(const QString& name) { saveScreenshot(app.window(), name); }
  void waitForPlans() {
    // Not loading is not enough, since that also holds for a store whose plan list is empty, and
    // then there would be no cards to look at.
    pumpUntil([this] { return !store->plansLoading() && !store->regularPlans().isEmpty(); }, 3000);
    settle();
  }
};

TEST_F(StoreViewTest, TheStoreShowsThePlansAndTheCheckoutPanel) {
  setRemote("shop_notice_bar", "Every plan includes all locations");
  show("store");
  waitForPlans();
  ASSERT_NE(find("storeScreen"), nullptr);
  EXPECT_EQ(countVisible("planCard"), 3);
  ASSERT_NE(find("checkoutPanel"), nullptr) << "the recommended plan is chosen";
  EXPECT_EQ(find("deviceCount")->property("text").toString(), "2");
  // Widths are copied into plain values here, so this list does not change with later clicks; each
  // later state needs a fresh call of shownCards().
  const QList<std::pair<QString, int>> chosen = shownCards();
  ASSERT_EQ(chosen.size(), 3);
  EXPECT_EQ(chosen[0].second, 4) << "the chosen plan's card is marked";
  EXPECT_EQ(chosen[1].second, 1);
  EXPECT_EQ(chosen[2].second, 1);
  EXPECT_EQ(find("storeNoticeBar")->isVisible(), true);
  screenshot("store_screen");

  click(find("addDeviceButton"));
  EXPECT_EQ(find("deviceCount")->property("text").toString(), "3");

  click(find("storeTab_1"));
  EXPECT_EQ(countVisible("planCard"), 2);
  screenshot("store_screen_vip");

  // The regular plan chosen before is not on this tab: the tab's recommended one is marked.
  const QList<std::pair<QString, int>> vip = shownCards();
  ASSERT_EQ(vip.size(), 2);
  EXPECT_EQ(vip[0].second, 4);
  EXPECT_EQ(vip[1].second, 1);
  // value(1) is the lower of the two cards. The size was asserted just above; with fewer cards
  // value() would give a null item.
  click(visibleItems("planCard").value(1));
  const QList<std::pair<QString, int>> tapped = shownCards();
  ASSERT_EQ(tapped.size(), 2);
  EXPECT_EQ(tapped[0].second, 1);
  EXPECT_EQ(tapped[1].second, 4) << "the mark follows the tap";
}

TEST_F(StoreViewTest, ThePaymentMethodDialogListsTheConfiguredMethods) {
  // The remote value is one text with the names separated by bars: three names give three rows.
  // The recommended list has the same form, and its single name marks one row.
  setRemote("payment_methods", "alipay|creditcard|usdt");
  setRemote("rec_payment_methods", "usdt");
  show("store");
  waitForPlans();
  click(find("checkoutButton"));
  ASSERT_NE(find("paymentMethodSheet"), nullptr);
  EXPECT_EQ(countVisible("paymentMethodRow"), 3);
  EXPECT_EQ(countVisible("paymentMethodRecommended"), 1);
  screenshot("payment_method_sheet");
  const QList<OpenDialog*> open = rootDialogs().dialogs();
  ASSERT_EQ(open.size(), 1);
  open.first()->close();
  settle();
}

TEST_F(StoreViewTest, ThePendingPageInQrFormShowsTheCodeOfThePayAddress) {
  const QString payUrl = hostUrl(0) + "/stand-in/pay?oid=A77";
  show("paymentPending",
       QVariantMap{{"payment",
                    QVariantMap{{"oid", "A77"}, {"method", "alipay"}, {"payurl", payUrl}, {"expire", "15"}}},
                   {"qrcode", true}});
  // The code is checked by decoding the rendered picture, not by reading a property, so a code
  // that is drawn wrongly or covered fails as well.
  QQuickItem* code = find("paymentQrCode");
  ASSERT_NE(code, nullptr);
  const QImage image = saveScreenshot(app.window(), "payment_pending_qr");
  // The item's rectangle in scene units is used as a pixel rectangle of the screenshot, which fits
  // as long as the window renders at a scale of one.
  const QRectF area = code->mapRectToScene(QRectF(0, 0, code->width(), code->height()));
  EXPECT_EQ(decodeQrCodes(image.copy(area.toRect())), QStringList{payUrl});
  // An expiry of 15 starts the countdown at fourteen minutes, one less than the value given. One
  // second on the virtual clock then makes it 0:13:59.
  EXPECT_EQ(find("paymentCountdownText")->property("text").toString(), "0:14:00");
  clock->advance(1000);
  settle();
  EXPECT_EQ(find("paymentCountdownText")->property("text").toString(), "0:13:59");
}

TEST_F(StoreViewTest, ThePendingPageInUsdtFormShowsTheAmountAndAddress) {
  show("paymentPending",
       QVariantMap{{"payment", QVariantMap{{"oid", "A78"},
                                           {"method", "usdt"},
                                           {"amount", "12500000"},
                                           {"expire", "30"},
                                           {"payurl", "TQmvqStandInDemoWalletAddr0000001"}}}});
  ASSERT_NE(find("usdtAmount"), nullptr);
  // The amount arrives in millionths: 12500000 / 1000000 = 12.5. The address below is the payurl
  // field, shown and copied unchanged.
  EXPECT_EQ(find("usdtAmount")->property("text").toString(), "12.5");
  EXPECT_EQ(find("usdtAddress")->property("text").toString(), "TQmvqStandInDemoWalletAddr0000001");
  EXPECT_EQ(find("paymentQrCode"), nullptr);
  screenshot("payment_pending_usdt");
  click(find("copyPayUrlButton"));
  EXPECT_EQ(app.clipboard->text, "TQmvqStandInDemoWalletAddr0000001");
}

TEST_F(StoreViewTest, TheStatusPageShowsItsResult) {
  show("paymentStatus", QVariantMap{{"status", "success"}});
  ASSERT_NE(find("paymentSuccessMark"), nullptr);
  EXPECT_EQ(find("paymentStatusMessage")->property("text").toString(), "Thank you!");
  screenshot("payment_status_success");

  // The launcher and the hook are told about the link before the page is built from it. With a
  // link in place of a status the page ends in its failure form with the inquiry button.
  app.urlLauncher->openable = true;
  hooks.app->openableLinks.insert("https://www.morvaleq.example/pay/inquiry?oid=A1");
  rootRouter().pushReplacementNamed("paymentStatus",
                                    QVariantMap{{"link", "https://www.morvaleq.example/pay/inquiry?oid=A1"}});
  settle();
  ASSERT_NE(find("paymentFailureMark"), nullptr);
  ASSERT_NE(find("paymentStatusInquiryButton"), nullptr);
  screenshot("payment_status_not_received");
}

// The status page replaces the pending one while its slide is still under way;
// Close then jumps home, and the slide that ends after the jump must not hide
// the home page.
TEST_F(StoreViewTest, ClosingTheStatusPageDuringItsSlideShowsHome) {
  // With one method configured, the row found below can only be that of alipay.
  setRemote("payment_methods", "alipay");
  show("store");
  waitForPlans();
  click(find("checkoutButton"));
  ASSERT_NE(find("paymentMethodRow"), nullptr);
  click(find("paymentMethodRow"));
  ASSERT_NE(find("paymentPayButton"), nullptr);
  click(find("paymentPayButton"));
  ASSERT_TRUE(pumpUntil([this] { return find("paymentPendingScreen") != nullptr; }, 3000));
  EXPECT_TRUE(rootDialogs().dialogs().isEmpty()) << "the payment-method dialog is gone";

  QQuickItem* stack = findItem(app.window().contentItem(), "pageStack", false);
  ASSERT_NE(stack, nullptr);
  // Transitions come on only now, so that the steps up to the pending page are not animated. The
  // hour-long duration keeps the slide from finishing by itself.
  app.engine().rootItem()->setProperty("transitions", true);
  stack->setProperty("duration", 3600 * 1000);  // under way until the test ends it
  rootRouter().pushReplacementNamed("paymentStatus", QVariantMap{{"status", "success"}});
  settle();
  ASSERT_NE(top<PaymentStatusScreen>(), nullptr);
  // Calling the page's state directly needs no click on an item that is still moving.
  top<PaymentStatusScreen>()->close();
  settle();
  // The QML NumberAnimation is a private C++ class of Qt, so it is recognised by its class name
  // and called by method name. complete() jumps to the end values, so the slide ends after the
  // jump home.
  for (QObject* child : stack->children())
    if (QByteArray(child->metaObject()->className()).contains("NumberAnimation"))
      QMetaObject::invokeMethod(child, "complete");
  settle();

  EXPECT_EQ(rootRouter().currentPath(), "/");
  auto* current = stack->property("currentItem").value<QQuickItem*>();
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(current->isVisible());
  // Opacity and position are checked besides visibility, since a slide that was cut off could
  // leave the page visible but faded or shifted aside.
  EXPECT_EQ(current->opacity(), 1.0);
  EXPECT_EQ(current->x(), 0.0);
  int shownPages = 0;
  // Counts the visible direct children of the stack, so a page left over beneath or above home
  // would raise the sum to 2.
  for (QQuickItem* host : stack->childItems()) shownPages += host->isVisible() ? 1 : 0;
  EXPECT_EQ(shownPages, 1) << "only the home page shows";
  EXPECT_EQ(find("paymentStatusScreen"), nullptr);
  EXPECT_EQ(find("paymentPendingScreen"), nullptr);
  screenshot("payment_status_closed");
}

}  // namespace
}  // namespace morvaleq::testing
