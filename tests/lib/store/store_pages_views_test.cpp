// The store's own pages in the root view offscreen, against the stand-in:
// the user's plans on the account page and the redeem-code page, clicked,
// typed into and saved as screenshots under build/.../screenshots.
#include <gtest/gtest.h>

#include <QTest>

#include "lib/account/account_screen.h"
#include "lib/account/my_plans_slot.h"
#include "lib/app/deep_links.h"
#include "lib/app/root_app.h"
#include "lib/app/startup.h"
#include "lib/store/my_plans_section.h"
#include "lib/store/redeem_code_screen.h"
#include "tests/lib/account/login_fixture.h"
#include "tests/support/quick_view.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Runs the whole root app in a window with the fixture's users and orders behind it. Tests open a
// route, look items up by object name, and act through clicks and keys as a user would.
class StorePagesViewTest : public LoginTest {
 protected:
  // Qt takes the graphics API only before the first quick window exists, so it is chosen once for
  // the suite. Software rendering needs no graphics hardware.
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  void SetUp() override {
    LoginTest::SetUp();
    registerAccountScreen();
    registerRedeemCodeScreen();
    installStoreMyPlansSection();
    resetNavigationState();
    AppEnvironment::installAppLook();
    // The factories are replaced before the app runs, so the state holders made through them are
    // the fixture's own and the tests can inspect them.
    stateHolderFactories().userService = [this] { return users; };
    stateHolderFactories().orderService = [this] { return orders; };
    runRootApp();
    app.engine().rootItem()->setProperty("transitions", false);
    app.window().resize(480, 900);
    app.window().show();
    app.window().requestActivate();
    // Key presses and focus need an active window, and activation arrives as a later event.
    EXPECT_TRUE(pumpUntil([this] { return app.window().isActive(); }));
    settleViews();
  }

  void TearDown() override {
    installMyPlansSection({});
    // These factories outlive the test and hold lambdas over this fixture, so they are reset
    // before it goes away.
    stateHolderFactories() = StateHolderFactories();
    resetNavigationState();
    LoginTest::TearDown();
  }

  Navigator& rootRouter() { return *rootNavigatorKey().currentContext()->router; }
  QObject* topState() { return rootRouter().currentPage()->state(); }
  void show(const QString& route, const QVariant& extra = {}) {
    rootRouter().pushNamed(route, extra);
    settleViews();
  }
  // Gives nullptr when no item has the name. Settling first lets delegates and bindings from the
  // last action exist before the search.
  QQuickItem* find(const QString& name) {
    settleViews();
    return findItem(app.engine().rootItem(), name);
  }
  // Collects visible items depth first, a parent before its children, so the lists for different
  // names run in the same order and can be compared by position.
  QList<QQuickItem*> findAll(const QString& name) {
    settleViews();
    QList<QQuickItem*> found;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (!item) return;
      if (item->objectName() == name && item->isVisible()) found << item;
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(app.window().contentItem());
    return found;
  }
  void click(QQuickItem* item) { clickItem(app.window(), item); }
  void screenshot(const QString& name) { saveScreenshot(app.window(), name); }
  QStringList dialogTitles() {
    settleViews();
    QStringList titles;
    for (const OpenDialog* dialog : rootNavigatorKey().currentContext()->dialogs->dialogs())
      titles << dialog->model().value("title").toString();
    return titles;
  }
};

}  // namespace

TEST_F(StorePagesViewTest, MyPlansListTheOrdersAndAskBeforeASwitch) {
  signInDemo();
  show("account");
  // The rows appear only once the orders have been answered, so this waits; the checks after it
  // then find all four rows in place.
  EXPECT_TRUE(pumpUntil([this] { return findAll("enabledOrderRow").size() == 2; }));
  EXPECT_EQ(findAll("disabledOrderRow").size(), 2);
  EXPECT_EQ(find("myPlansTitle")->property("text"), "My plans");
  const QList<QQuickItem*> names = findAll("orderName");
  ASSERT_EQ(names.size(), 4);
  EXPECT_EQ(names.first()->property("text"), "Regular · 3 months");
  // Plain text keeps markup inside an order's name from being rendered.
  EXPECT_EQ(names.first()->property("textFormat").toInt(), int(Qt::PlainText));
  QList<bool> checked;
  for (QQuickItem* choice : findAll("orderChoice")) checked << choice->property("checked").toBool();
  EXPECT_EQ(checked, (QList<bool>{false, true, false, false})) << "the current order is the choice";
  screenshot("my_plans");

  // The first order's choice is unchecked, so a tap on its row asks for a switch; the order in use
  // is the second one.
  click(findAll("orderRowTap").first());
  EXPECT_EQ(dialogTitles(), QStringList{"Switch to this plan?"});
  screenshot("my_plans_switch_confirm");
}

TEST_F(StorePagesViewTest, TheRedeemPageRedeemsATypedCode) {
  signInDemo();
  show("redeem", QVariantMap{{"code", "MVQ-VIP-30"}});
  ASSERT_NE(find("redeemCodeScreen"), nullptr);
  EXPECT_EQ(find("redeemCodeField")->property("text"), "MVQ-VIP-30") << "the link's code, not yet sent";
  EXPECT_EQ(requestsOf("card"), 0);
  EXPECT_NE(find("redeemDescription"), nullptr) << "shown to a vip user";
  // The code stands clear of the field's border: next to the border, the
  // picture shows nothing but the field's own fill.
  QQuickItem* field = find("redeemCodeField");
  auto* box = field->property("background").value<QQuickItem*>();
  ASSERT_NE(box, nullptr);
  const QImage picture = saveScreenshot(app.window(), "redeem_code");
  // Two pixels come off each side to leave the border out. Scene coordinates are used directly as
  // picture pixels, which holds at one pixel per unit.
  const QRect inside = box->mapRectToScene(box->boundingRect()).toRect().adjusted(2, 2, -2, -2);
  // The inner top left corner serves as the reference for the empty field's colour.
  const QRgb fill = picture.pixel(inside.left(), inside.top());
  int inked = 0;
  // Counts pixels of another colour in the six leftmost columns over the full height; a letter
  // touching the border would make the count positive.
  for (int x = inside.left(); x < inside.left() + 6; ++x)
    for (int y = inside.top(); y <= inside.bottom(); ++y) inked += picture.pixel(x, y) != fill;
  EXPECT_EQ(inked, 0);

  // Return goes to the item with the focus, so the field takes it first and the code is sent by
  // the keyboard alone.
  find("redeemCodeField")->forceActiveFocus();
  QTest::keyClick(&app.window(), Qt::Key_Return);
  EXPECT_TRUE(pumpUntil([this] { return dialogTitles() == QStringList{"Redeemed"}; }));
  EXPECT_EQ(requestsOf("card"), 1);
  screenshot("redeem_code_success");
  // The entry is emptied on closing, not on the server's answer, so the dialog has to go before
  // the field is read.
  rootNavigatorKey().currentContext()->dialogs->topDialog()->close(true);
  settleViews();
  EXPECT_EQ(find("redeemCodeField")->property("text"), "") << "emptied once the dialog is closed";
}
