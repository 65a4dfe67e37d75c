// The account pages in the root view offscreen, against the stand-in: the
// account page with its status panel, the device list, the verification-code
// page and the registration form, typed into, clicked and saved as
// screenshots under build/.../screenshots.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QTemporaryDir>
#include <QTest>

#include "lib/account/account_screen.h"
#include "lib/account/code_request_screen.h"
#include "lib/account/device_list_screen.h"
#include "lib/account/my_plans_slot.h"
#include "lib/account/register_screen.h"
#include "lib/app/deep_links.h"
#include "lib/app/root_app.h"
#include "lib/app/startup.h"
#include "tests/lib/account/login_fixture.h"
#include "tests/support/quick_view.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Runs the real root view in a window and drives it with clicks and key presses. The pages use the
// fixture's own services, so a test can change the user or the configuration and then look for the
// result among the items by their object names.
class AccountViewTest : public LoginTest {
 protected:
  // Qt wants the graphics backend chosen before the first QQuickWindow is created, so this runs
  // once ahead of the tests and not in SetUp. The software backend draws without a GPU.
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  // The order matters: the real pages replace the placeholders of the base set-up, and the service
  // factories are in place before the root app starts and asks for its services.
  void SetUp() override {
    LoginTest::SetUp();
    registerAccountScreen();
    registerDeviceListScreen();
    registerCodeRequestScreen();
    registerRegisterScreen();
    resetNavigationState();
    AppEnvironment::installAppLook();
    // The pages get the same service objects the test holds, so a user set through `users` is the
    // one they show.
    stateHolderFactories().userService = [this] { return users; };
    stateHolderFactories().orderService = [this] { return orders; };
    runRootApp();
    // Without transitions a page is in its final place once the view has settled, and clicks land
    // where the item is drawn.
    app.engine().rootItem()->setProperty("transitions", false);
    app.window().resize(480, 760);
    app.window().show();
    app.window().requestActivate();
    // Key presses go to the item with active focus, and an item has that only in an active window.
    EXPECT_TRUE(pumpUntil([this] { return app.window().isActive(); }));
    settle();
  }

  // The factories capture this fixture, so they are replaced before it goes away.
  void TearDown() override {
    stateHolderFactories() = StateHolderFactories();
    resetNavigationState();
    LoginTest::TearDown();
  }

  // Nothing is checked on the way, so this works only once the root app has attached its context.
  Navigator& rootRouter() { return *rootNavigatorKey().currentContext()->router; }
  QObject* topState() { return rootRouter().currentPage()->state(); }

  void show(const QString& route, const QVariant& extra = {}) {
    rootRouter().pushNamed(route, extra);
    settle();
  }

  // Settles first, so it sees what the last click or signal led to. The result is null when no
  // such item is found, and tests use that to show that something is absent.
  QQuickItem* find(const QString& name) {
    settle();
    return findItem(app.engine().rootItem(), name);
  }
  // Collects the visible items of that name, each parent before its children, so first() and at(1)
  // follow the order of the item tree. It starts at the window's content item, above the root item
  // that find() searches.
  QList<QQuickItem*> findAll(const QString& name) {
    settle();
    QList<QQuickItem*> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (!item) return;
      if (item->objectName() == name && item->isVisible()) found << item;
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(app.window().contentItem());  // the popups' overlay included
    return found;
  }
  void settle() { settleViews(); }
  void click(QQuickItem* item) { clickItem(app.window(), item); }
  // The keys go to the window, so the wanted field must have the focus already. Characters outside
  // Latin-1 cannot be typed this way.
  void type(const QString& text) {
    for (const QChar character : text) QTest::keyClick(&app.window(), character.toLatin1());
    settle();
  }
  void screenshot(const QString& name) { saveScreenshot(app.window(), name); }
  // Reads the titles alone, without the messages that openDialogs() adds.
  QStringList dialogTitles() {
    settle();
    QStringList titles;
    for (const OpenDialog* dialog : rootNavigatorKey().currentContext()->dialogs->dialogs())
      titles << dialog->model().value("title").toString();
    return titles;
  }
};

}  // namespace

TEST_F(AccountViewTest, TheAccountPageGreetsTheUserAndFlipsItsPanel) {
  signInDemo();
  setRemote("acc_deletion_status", R"({"status": "on", "macos": "all"})");
  show("account");
  ASSERT_NE(find("accountScreen"), nullptr);
  EXPECT_EQ(find("accountGreeting")->property("text"), "Hello, demo@morvaleq.example");
  EXPECT_EQ(find("accountUserType")->property("text"), "SVIP");
  // 1 is Image.Ready in QML; a picture that could not be loaded would give 3, Image.Error.
  EXPECT_EQ(find("accountBadge")->property("status").toInt(), 1) << "the badge picture loaded";
  ASSERT_NE(find("statusEndDate"), nullptr);
  EXPECT_EQ(find("statusPoints")->property("text"), QString::number(users->points()));
  ASSERT_NE(find("deleteAccountButton"), nullptr);
  screenshot("account_screen");

  // The panel shows one side at a time: the plan value appears and the end date is gone from the
  // view.
  click(find("statusPlanButton"));
  ASSERT_NE(find("statusPlanValue"), nullptr);
  EXPECT_EQ(find("statusEndDate"), nullptr);
  screenshot("account_screen_data");

  // The confirmation is left unanswered, so no deletion is started here.
  click(find("deleteAccountButton"));
  EXPECT_EQ(dialogTitles(), QStringList{"Delete your account?"});
  screenshot("account_deletion_confirm");
}

TEST_F(AccountViewTest, TheStoresPlansSectionTakesItsPlaceOnTheAccountPage) {
  signInDemo();
  show("account");
  ASSERT_NE(find("myPlansSection"), nullptr);
  EXPECT_EQ(find("myPlansSection")->height(), 0) << "nothing until the store installs its section";

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile qml(dir.filePath("Plans.qml"));
  ASSERT_TRUE(qml.open(QIODevice::WriteOnly));
  // The section declares sectionState so that the page can hand it a state object, and its
  // implicit height of 80 is what the slot should take on.
  qml.write("import QtQuick\nRectangle { objectName: \"installedPlans\"; property QtObject sectionState;"
            " implicitHeight: 80; color: \"#2E7D32\" }\n");
  // Closing flushes the text to disk before the QML engine reads the file.
  qml.close();
  // The section is a QML file together with a factory for its state. The factory returns a
  // unique_ptr, so whoever calls it owns the state.
  installMyPlansSection({QUrl::fromLocalFile(qml.fileName()), [] {
                           auto state = std::make_unique<QObject>();
                           state->setObjectName("plansState");
                           return state;
                         }});
  // The open page was built before the section was installed, so it is closed and a new one is
  // opened.
  rootRouter().pop();
  show("account");
  QQuickItem* plans = find("installedPlans");
  // The installed section is shared beyond this page, so it is removed before the first assertion
  // that could end the test early. The item already found stays in use below.
  installMyPlansSection({});
  ASSERT_NE(plans, nullptr);
  auto* sectionState = plans->property("sectionState").value<QObject*>();
  ASSERT_NE(sectionState, nullptr);
  EXPECT_EQ(sectionState->objectName(), "plansState");
  // QML holds the very object that the page's state owns, not a second one.
  EXPECT_EQ(sectionState, qobject_cast<AccountScreen*>(topState())->myPlansState());
  EXPECT_EQ(find("myPlansSection")->height(), 80);
}

TEST_F(AccountViewTest, TheDeviceListMarksThisDeviceAndUnbindsAnother) {
  signInDemo();
  show("unbind");
  ASSERT_NE(find("deviceListScreen"), nullptr);
  // The rows arrive with the fetch, so the test pumps until the demo's two devices and this one
  // are there.
  EXPECT_TRUE(pumpUntil([this] { return findAll("deviceRow").size() == 3; }));
  EXPECT_EQ(findAll("unbindButton").size(), 2) << "none for this device";
  ASSERT_EQ(findAll("currentDevice").size(), 1);
  // Device names are shown as plain text, so markup in a name appears as typed and is not
  // rendered.
  EXPECT_EQ(findAll("deviceName").first()->property("textFormat").toInt(), int(Qt::PlainText));
  screenshot("device_list");

  // Forgets the requests made so far, so the single delete counted below comes from the click.
  standIn.clearRequests();
  click(findAll("unbindButton").first());
  EXPECT_TRUE(pumpUntil([this] { return findAll("deviceRow").size() == 2; }));
  EXPECT_EQ(requestsOf("/api/app/user/token/delete"), 1);
  screenshot("device_list_unbound");
}

TEST_F(AccountViewTest, TheCodePageTypesAnAddressAndOpensTheForm) {
  show("code");
  ASSERT_NE(find("codeRequestScreen"), nullptr);
  auto* code = qobject_cast<CodeRequestScreen*>(topState());
  ASSERT_NE(code, nullptr);
  // Waits for the page's own start-up work before its title and fields are read.
  waitTask(code->started());
  EXPECT_EQ(find("codeTitle")->property("text"), "Create an account");
  // The page focuses the field by itself, and typing before that would send the keys elsewhere.
  EXPECT_TRUE(pumpUntil([this] { return find("codeAccountField")->hasActiveFocus(); }));
  type("view@q");
  ASSERT_NE(find("codeEmailCompletion"), nullptr);
  screenshot("code_screen_completion");
  QTest::keyClick(&app.window(), Qt::Key_Return);
  settle();
  EXPECT_EQ(find("codeAccountField")->property("text"), "view@qq.com");
  QTest::keyClick(&app.window(), Qt::Key_Return);
  EXPECT_TRUE(pumpUntil([this] { return find("registerScreen") != nullptr; }));
  EXPECT_EQ(find("registerAccountField")->property("text"), "view@qq.com");
  EXPECT_NE(find("registerReferralField"), nullptr);
  EXPECT_NE(find("registerNewsletter"), nullptr);
  EXPECT_EQ(find("registerModeSwitch"), nullptr);
  screenshot("register_screen");
}

TEST_F(AccountViewTest, PhoneEntryWithTheCountrySelector) {
  for (const auto& [key, value] : {std::pair{"phone_register_status", "on"}, std::pair{"phone_countries", "CN|US|JP"},
                                   std::pair{"default_register_method", "phone"}}) {
    standIn.data().remoteConfig[key] = value;
    setRemote(QString::fromLatin1(key), QString::fromLatin1(value));
  }
  show("code");
  auto* code = qobject_cast<CodeRequestScreen*>(topState());
  ASSERT_NE(code, nullptr);
  waitTask(code->started());
  ASSERT_NE(find("codePhoneInput"), nullptr);
  ASSERT_NE(find("codeModeSwitch"), nullptr);
  click(find("phoneNumberField"));
  // The letter and the space are dropped, which leaves 13912345678, and the selected country puts
  // +86 in front of it.
  type("139a1234 5678");
  EXPECT_EQ(find("phoneNumberField")->property("text"), "13912345678") << "digits only";
  EXPECT_EQ(code->phone()->value().number, "+8613912345678");
  screenshot("code_screen_phone");

  click(find("phoneCountryButton"));
  // A popup is a QObject but not an item, so find() cannot return it. It is looked up among the
  // object children of the phone input.
  QObject* selector = find("codePhoneInput")->findChild<QObject*>("phoneCountrySelector");
  ASSERT_NE(selector, nullptr);
  // The popup reports opened once it is fully up; before that its options may not be ready for a
  // click.
  ASSERT_TRUE(pumpUntil([selector] { return selector->property("opened").toBool(); }));
  ASSERT_EQ(findAll("phoneCountryOption").size(), 3);
  screenshot("code_screen_countries");
  // The options keep the order of CN|US|JP, so index 1 is US.
  click(findAll("phoneCountryOption").at(1));
  EXPECT_EQ(code->phone()->isoCode(), "US");
  EXPECT_EQ(find("phoneDialCode")->property("text"), "+1");
  EXPECT_EQ(find("phoneNumberField")->property("text"), "13912345678") << "the digits stay the national part";
  // A popup that is still showing could take the next click, which is meant for the mode switch.
  ASSERT_TRUE(pumpUntil([selector] { return !selector->property("visible").toBool(); })) << "the selector closed";

  click(find("codeModeSwitch"));
  EXPECT_NE(find("codeAccountField"), nullptr);
  EXPECT_EQ(find("codePhoneInput"), nullptr);
}

TEST_F(AccountViewTest, ThePasswordFormHasNoSignUpFields) {
  show("register", QVariantMap{{"type", "pass_set"}, {"name", "demo@morvaleq.example"}, {"prev", "login"}});
  auto* form = qobject_cast<RegisterScreen*>(topState());
  ASSERT_NE(form, nullptr);
  waitTask(form->started());
  EXPECT_EQ(find("registerAccountLabel")->property("text"), "E-mail or phone");
  EXPECT_EQ(find("registerAccountField")->property("text"), "demo@morvaleq.example");
  EXPECT_EQ(find("registerReferralField"), nullptr);
  EXPECT_EQ(find("registerNewsletter"), nullptr);
  EXPECT_EQ(find("registerModeSwitch"), nullptr);
  click(find("registerPasswordField"));
  type("hidden1");
  // 2 is TextInput.Password and 0 is TextInput.Normal, so the button turns the dots into readable
  // text.
  EXPECT_EQ(find("registerPasswordField")->property("echoMode").toInt(), 2) << "behind dots";
  click(find("registerPasswordVisibility"));
  EXPECT_EQ(find("registerPasswordField")->property("echoMode").toInt(), 0);
  screenshot("password_form");
}

TEST_F(AccountViewTest, ThePlanUsageCardInItsStates) {
  signInDemo();
  // The card is created alone with the app's own engine. The caller owns what create() returns,
  // and it is null if the QML has an error.
  QQmlComponent component(&app.engine().qmlEngine(), QUrl("qrc:/lib/account/PlanUsageCard.qml"));
  std::unique_ptr<QObject> created(component.create());
  auto* card = qobject_cast<QQuickItem*>(created.get());
  ASSERT_NE(card, nullptr) << component.errorString().toStdString();
  // Sets the visual parent only; the unique_ptr still owns the card. The high z keeps it above the
  // page.
  card->setParentItem(app.window().contentItem());
  card->setPosition({140, 360});
  card->setWidth(200);
  card->setZ(100);
  User user = *users->currentUser();
  // Stores a plan that ends leftMs milliseconds from now and announces it. The end time is in
  // microseconds, hence the factor of 1000. The copy of the user is kept between calls, with both
  // values replaced each time.
  const auto showPlan = [&](qint64 leftMs, std::optional<double> flow) {
    user.endTime = clockService().nowMicros() + leftMs * 1000;
    user.flow = flow;
    users->setUser(user);
    emit users->changed();
    settle();
  };
  QQuickItem* value = findItem(card, "planUsageValue");
  ASSERT_NE(value, nullptr);

  // Three days and one second are left, and with a day or more to go the card shows whole days
  // with a plus.
  showPlan(3 * 86'400'000LL + 1000, 5e9);
  EXPECT_EQ(value->property("text"), "3+ days");
  screenshot("plan_usage_days");
  // Two hours and 5000 ms are left, which is under a day, so the card counts down as 2:00:05.
  showPlan(2 * 3'600'000LL + 5000, 5e9);
  EXPECT_EQ(value->property("text"), "2:00:05");
  screenshot("plan_usage_countdown");
  // Three days are left but no data, and the lack of data wins over the time: the card shows 0 B
  // in red.
  showPlan(3 * 86'400'000LL, 0.0);
  EXPECT_EQ(value->property("text"), "0 B");
  EXPECT_EQ(value->property("color").value<QColor>(), QColor(0xF4, 0x43, 0x36));
  screenshot("plan_usage_no_data");
}
