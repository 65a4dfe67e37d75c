// The whole app offscreen on the account's road: a person registers a new
// account with the code the stand-in sends, signs out and in again with it,
// opens the account page and unbinds one of the account's other devices.
#include "lib/account/user_service.h"
#include "lib/core/app_values.h"
#include "tests/e2e/whole_app_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

constexpr const char* kNewName = "road@morvaleq.example";
constexpr const char* kNewPassword = "Road-4711-pw";
constexpr const char* kCode = "123456";  // the stand-in's verification code

class RegisterAccountTest : public WholeAppTest {
 protected:
  bool signedIn() { return context().userService->isSignedIn(); }

  // Opens a page of the side menu from the home page.
  void openFromMenu(const QString& entry) {
    click("homeMenuButton");
    ASSERT_TRUE(waitForItem("menuScreen"));
    ASSERT_TRUE(waitForItem(entry)) << entry.toStdString();
    click(entry);
  }
};

}  // namespace

TEST_F(RegisterAccountTest, RegistersSignsInAgainSeesTheAccountAndUnbindsADevice) {
  ASSERT_NO_FATAL_FAILURE(startToHome());
  ASSERT_FALSE(signedIn());

  // The sign-in button offers the guest trial; its sign-up link leads to the code page.
  click("homeLoginButton");
  ASSERT_TRUE(waitForItem("guestSheetSignUp"));
  click("guestSheetSignUp");
  ASSERT_TRUE(waitForItem("codeRequestScreen"));
  ASSERT_TRUE(pumpUntil([this] {
    QQuickItem* field = find("codeAccountField");
    return field && field->hasActiveFocus();
  }));
  type(QString::fromLatin1(kNewName));
  click("codeSubmitButton");

  // The code is on its way: the form, with the address carried over.
  ASSERT_TRUE(waitForItem("registerScreen"));
  EXPECT_EQ(textOf("registerAccountField"), kNewName);
  click("registerPasswordField");
  type(QString::fromLatin1(kNewPassword));
  click("registerCodeField");
  type(QString::fromLatin1(kCode));
  saveScreenshot(app.window(), "e2e_register_form");
  click("registerSubmitButton");
  ASSERT_TRUE(pumpUntil([this] { return textOf("popupTitle") == text("register_success_title"); }, 5000))
      << "no success dialog";
  EXPECT_TRUE(signedIn());
  click("popupButton");
  ASSERT_TRUE(pumpUntil([this] { return find("homeScreen") && !find("registerScreen"); }));
  ASSERT_NE(standIn.data().demo.accountByName(kNewName), nullptr);

  // Signed out from the side menu.
  ASSERT_NO_FATAL_FAILURE(openFromMenu("menuAccountEntry"));
  ASSERT_TRUE(pumpUntil([this] { return !signedIn() && find("homeScreen"); }));

  // The sign-in page holds the new account as the registration stored it.
  click("homeLoginButton");
  ASSERT_TRUE(waitForItem("guestSheetLogin"));
  click("guestSheetLogin");
  ASSERT_TRUE(waitForItem("loginScreen"));
  ASSERT_TRUE(pumpUntil([this] { return textOf("accountField") == kNewName; }));
  click("loginButton");
  ASSERT_TRUE(pumpUntil([this] { return signedIn() && !find("loginScreen") && find("homeScreen"); }, 5000));
  EXPECT_EQ(context().userService->currentUser()->name, kNewName);

  ASSERT_NO_FATAL_FAILURE(openFromMenu("menuEntry_account"));
  ASSERT_TRUE(waitForItem("accountScreen"));
  EXPECT_TRUE(textOf("accountGreeting").contains(kNewName)) << textOf("accountGreeting").toStdString();
  saveScreenshot(app.window(), "e2e_account_page");
  context().router->pop();

  // Meanwhile the account was signed in on a phone too.
  standin::DemoAccount* account = standIn.data().demo.accountByName(kNewName);
  ASSERT_NE(account, nullptr);
  standin::DemoDevice phone;
  phone.id = 9001;
  phone.token = QStringLiteral("road-phone-token");
  phone.device = QStringLiteral("road-phone");
  phone.platform = QStringLiteral("ios");
  phone.deviceName = QStringLiteral("Road's iPhone");
  account->devices.append(phone);

  ASSERT_NO_FATAL_FAILURE(openFromMenu("menuEntry_setting"));
  ASSERT_TRUE(waitForItem("settingsScreen"));
  click("settingsDevices");
  ASSERT_TRUE(waitForItem("deviceListScreen"));
  ASSERT_TRUE(waitForItem("unbindButton")) << "the phone's row has its button";
  EXPECT_TRUE(waitForItem("currentDevice")) << "this device is marked";
  saveScreenshot(app.window(), "e2e_device_list");
  click("unbindButton");
  ASSERT_TRUE(pumpUntil([&] { return account->devices.size() == 1; }, 5000)) << "the phone is still bound";
  EXPECT_EQ(account->devices.first().device, appValues().deviceId);
  ASSERT_TRUE(pumpUntil([this] { return !find("unbindButton"); })) << "the phone's row stays";
  EXPECT_TRUE(signedIn());

  EXPECT_FALSE(app.mentions(QString::fromLatin1(kNewPassword)));
  EXPECT_FALSE(app.mentions(QStringLiteral("code=") + kCode));
}
