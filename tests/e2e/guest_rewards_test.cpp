// The whole app offscreen on the rewards' road: a visitor starts the guest
// trial from the sign-in button, then signs in with an account, checks in on
// the home page, opens the share page with the referral code and the points
// card, and the points history.
#include "lib/account/user_service.h"
#include "tests/e2e/whole_app_fixture.h"
#include "tests/support/core_layout.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

constexpr const char* kAccountName = "demo@morvaleq.example";
constexpr const char* kAccountPassword = "demo1234";

class GuestRewardsTest : public WholeAppTest {
 protected:
  bool signedIn() { return context().userService->isSignedIn(); }
  bool popupTitled(const char* key) {
    return pumpUntil([&] { return textOf("popupTitle") == text(key); }, 5000);
  }
  int itemsNamed(const QString& name) {
    int count = 0;
    QList<QQuickItem*> pending{app.engine().rootItem()};
    while (!pending.isEmpty()) {
      QQuickItem* item = pending.takeFirst();
      if (!item) continue;
      if (item->objectName() == name) ++count;
      pending += item->childItems();
    }
    return count;
  }

  // The guest request carries the core's two properties, which only the core
  // can tell (the host does not answer them): the bundle ships it, as a
  // release does.
  CoreLayout core{CoreKind::Full};
};

}  // namespace

TEST_F(GuestRewardsTest, StartsTheGuestTrialThenSignsInChecksInAndOpensTheShareAndPointsPages) {
  ASSERT_NO_FATAL_FAILURE(startToHome());
  ASSERT_FALSE(signedIn());

  // Signed out, the sign-in button offers the guest trial.
  click("homeLoginButton");
  ASSERT_TRUE(waitForItem("guestTrialButton"));
  saveScreenshot(app.window(), "e2e_guest_trial_sheet");
  click("guestTrialButton");
  ASSERT_TRUE(popupTitled("guest_mode_success_title")) << "no guest success dialog";
  ASSERT_TRUE(context().userService->currentUser().has_value());
  EXPECT_FALSE(signedIn()) << "a guest is not signed in";
  EXPECT_EQ(app.preferences->values.value(QStringLiteral("guest")), true);
  click("popupButton");
  ASSERT_TRUE(pumpUntil([this] { return !find("popupDialog"); }));

  // A guest's sign-in button shows the guest status, whose second button signs in.
  click("homeLoginButton");
  ASSERT_TRUE(popupTitled("guest_status_title"));
  click("dialogOutlinedButton");
  ASSERT_TRUE(waitForItem("loginScreen"));
  click("accountField");
  type(QString::fromLatin1(kAccountName));
  click("passwordField");
  type(QString::fromLatin1(kAccountPassword));
  click("loginButton");
  ASSERT_TRUE(pumpUntil([this] { return signedIn() && !find("loginScreen") && find("homeScreen"); }, 5000));

  // The demo's last check-in is more than a day old: the button is open, and a tap checks in.
  ASSERT_TRUE(pumpUntil([this] { return find("checkInButton") != nullptr; }));
  const qint64 scoreBefore = standIn.data().demo.accountByName(kAccountName)->score;
  click("checkInButton");
  ASSERT_TRUE(popupTitled("checkin_success_title")) << "no check-in success dialog";
  EXPECT_GT(standIn.data().demo.accountByName(kAccountName)->score, scoreBefore);
  saveScreenshot(app.window(), "e2e_check_in_success");
  click("popupButton");
  ASSERT_TRUE(pumpUntil([this] { return !find("popupDialog"); }));

  // The share page shows the account's referral code and its balance.
  click("homeShareButton");
  ASSERT_TRUE(waitForItem("shareScreen"));
  const QString uid = context().userService->currentUser()->uid.value_or(QString());
  ASSERT_TRUE(pumpUntil([&] { return textOf("shareReferralCode") == uid; })) << textOf("shareReferralCode").toStdString();
  ASSERT_TRUE(pumpUntil([&] {
    return textOf("pointsBalance") == QString::number(context().userService->currentUser()->point);
  }));
  saveScreenshot(app.window(), "e2e_share_page");

  // The points history lists the account's entries, the check-in's first.
  click("shareHistoryButton");
  ASSERT_TRUE(waitForItem("pointsHistoryScreen"));
  const int entries = int(standIn.data().demo.accountByName(kAccountName)->pointsHistory.size());
  ASSERT_TRUE(pumpUntil([&] { return itemsNamed("historyRow") == entries; }, 5000)) << itemsNamed("historyRow");
  saveScreenshot(app.window(), "e2e_points_history");
}
