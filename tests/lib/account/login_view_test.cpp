// The sign-in page in the root view offscreen, against the stand-in: typed
// into with the keyboard, clicked, and saved as screenshots under
// build/.../screenshots.
#include <gtest/gtest.h>

#include <QTest>

#include "lib/app/deep_links.h"
#include "lib/app/root_app.h"
#include "lib/app/startup.h"
#include "tests/lib/account/login_fixture.h"
#include "tests/support/quick_view.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Runs the real root app in a window on top of the sign-in fixture, sharing its user and order
// services. The tests can thus act through keys and clicks and check the result on the fixture's
// objects. The helpers settle the view after input and before a lookup, so that items are found in
// their current state.
class LoginViewTest : public LoginTest {
 protected:
  // Qt requires the graphics API to be chosen before the first QQuickWindow is created, hence once
  // for the suite and not in SetUp().
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  void SetUp() override {
    LoginTest::SetUp();
    resetNavigationState();
    AppEnvironment::installAppLook();
    // Has to be in place before runRootApp(), so that the app works with the fixture's services
    // and a sign-in in the window is visible in users.
    stateHolderFactories().userService = [this] { return users; };
    stateHolderFactories().orderService = [this] { return orders; };
    runRootApp();
    app.engine().rootItem()->setProperty("transitions", false);
    app.window().resize(420, 720);
    app.window().show();
    app.window().requestActivate();
    // Key events and active focus depend on an active window, so no test may start before this
    // holds.
    EXPECT_TRUE(pumpUntil([this] { return app.window().isActive(); }));
    settle();
  }

  void TearDown() override {
    // The factories capture this fixture and must be gone before it is.
    stateHolderFactories() = StateHolderFactories();
    resetNavigationState();
    LoginTest::TearDown();
  }

  Navigator& rootRouter() { return *rootNavigatorKey().currentContext()->router; }

  // Returns null if the page on top is no LoginScreen. Otherwise the saved credentials and the
  // logo have arrived, so that the first checks and the screenshot see the finished page.
  LoginScreen* showLogin() {
    rootRouter().pushNamed(QStringLiteral("login"));
    auto* screen = qobject_cast<LoginScreen*>(rootRouter().currentPage()->state());
    if (!screen) return nullptr;
    waitTask(screen->credentialsRestored());
    EXPECT_TRUE(pumpUntil([screen] { return !screen->logoSource().isEmpty(); }));
    settle();
    return screen;
  }

  QQuickItem* find(const QString& name) {
    settle();
    return findItem(app.engine().rootItem(), name);
  }
  void settle() { settleViews(); }
  void click(QQuickItem* item) { clickItem(app.window(), item); }
  void type(const QString& text) {
    // Each character is sent as a Latin-1 key, so the text must not contain anything beyond that
    // range.
    for (const QChar character : text) QTest::keyClick(&app.window(), character.toLatin1());
    settle();
  }
  void press(Qt::Key key) {
    QTest::keyClick(&app.window(), key);
    settle();
  }
  void screenshot(const QString& name) { saveScreenshot(app.window(), name); }
};

}  // namespace

TEST_F(LoginViewTest, TypingCompletingAndSigningIn) {
  LoginScreen* screen = showLogin();
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(find("loginScreen"), nullptr);
  EXPECT_EQ(find("loginTitle")->property("text"), "Sign in to Morvaleq");
  EXPECT_NE(find("loginLogo"), nullptr);
  EXPECT_TRUE(find("accountField")->hasActiveFocus());
  screenshot("login_screen");

  type("demo@mo");
  EXPECT_EQ(find("emailCompletion"), nullptr);  // no listed domain holds "@mo"
  // Two backspaces turn "demo@mo" into "demo@", which matches the listed domains again.
  for (int i = 0; i < 2; ++i) press(Qt::Key_Backspace);
  ASSERT_NE(find("emailCompletion"), nullptr);
  // Moves from the first option to the second, which the following Enter inserts.
  press(Qt::Key_Down);
  screenshot("login_completion");
  press(Qt::Key_Return);
  EXPECT_EQ(find("accountField")->property("text"), "demo@qq.com");
  EXPECT_TRUE(find("accountField")->hasActiveFocus());
  press(Qt::Key_Return);
  EXPECT_TRUE(find("passwordField")->hasActiveFocus());

  // Back to the demo account, then the password and Enter.
  click(find("accountField"));
  // Selects the whole account text, so that typing replaces it instead of adding to it.
  QTest::keyClick(&app.window(), Qt::Key_A, Qt::ControlModifier);
  type(QString::fromLatin1(kDemoName));
  click(find("passwordField"));
  type(QString::fromLatin1(kDemoPassword));
  // One bullet, U+2022, for each of the eight characters.
  EXPECT_EQ(find("passwordField")->property("displayText").toString(), QString(8, QChar(0x2022)));
  click(find("passwordVisibilityButton"));
  EXPECT_EQ(find("passwordField")->property("displayText"), QString::fromLatin1(kDemoPassword));
  press(Qt::Key_Return);
  EXPECT_TRUE(
      pumpUntil([this] { return users->isSignedIn() && !findItem(app.engine().rootItem(), "loginScreen"); }));
  EXPECT_EQ(rootRouter().currentPath(), "/");
}

// Shows the restored mode through the real field: the click selects the whole password, so the
// first key typed replaces it.
TEST_F(LoginViewTest, ARestoredPasswordIsHiddenAndReplacedByTheFirstKey) {
  saveCredentials(kDemoName, kDemoPassword);
  LoginScreen* screen = showLogin();
  ASSERT_NE(screen, nullptr);
  QQuickItem* password = find("passwordField");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(find("accountField")->property("text"), QString::fromLatin1(kDemoName));
  EXPECT_TRUE(find("loginButtonHolder")->hasActiveFocus());
  EXPECT_EQ(password->property("displayText").toString(), QString(8, QChar(0x2022)));
  EXPECT_FALSE(find("passwordVisibilityButton")->isEnabled());
  screenshot("login_restored");

  click(password);
  EXPECT_EQ(password->property("selectedText"), QString::fromLatin1(kDemoPassword));
  type("x");
  EXPECT_EQ(password->property("text"), "x");
  // The field and the screen must agree; the text reaches the screen through the field's binding,
  // not through a direct call.
  EXPECT_EQ(screen->passwordText(), "x");
  EXPECT_TRUE(find("passwordVisibilityButton")->isEnabled());
}
