// The account page's state against the stand-in: the name and badge it shows,
// the account-required dialog for a user who is not signed in, and the
// account's deletion with its confirmation, its failure and its clean-up.
#include "lib/account/account_screen.h"

#include <gtest/gtest.h>

#include "lib/core/app_config.h"
#include "lib/home/home_screen_hooks.h"
#include "tests/lib/account/login_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Puts the real account page on top of the sign-in fixture's router and swaps the home screen's
// hooks for a counter, so a test can follow a deletion from its first dialog to the update check
// at its end.
class AccountScreenTest : public LoginTest {
 protected:
  // The base set-up resets the pages to placeholders, so the real account page has to be
  // registered after it.
  void SetUp() override {
    LoginTest::SetUp();
    registerAccountScreen();
    setHomeScreenHooks(updates);
  }
  // The hooks are set through a free function and could outlast the test, so they are taken out
  // here.
  void TearDown() override {
    setHomeScreenHooks(nullptr);
    LoginTest::TearDown();
  }

  // Events are drained before the top page is read, so a dialog the page opens on arrival is
  // already up. Another page on top records a failure and gives null, which callers must check
  // before using the result.
  AccountScreen* openAccount() {
    openRoute(QStringLiteral("account"), rootNavigatorKey().currentContext());
    VirtualClock::drainEvents();
    auto* screen = qobject_cast<AccountScreen*>(router->currentPage()->state());
    if (!screen) ADD_FAILURE() << "the account page is not on top";
    return screen;
  }

  void enableDeletion() {
    setRemote("acc_deletion_status", R"({"status": "on", "macos": "all"})");
  }

  // Draining first lets a task that was just started reach its dialog. With no dialog open the
  // result is null.
  OpenDialog* topDialog() {
    VirtualClock::drainEvents();
    const QList<OpenDialog*> open = dialogService->dialogs();
    return open.isEmpty() ? nullptr : open.last();
  }

  // Counts just the checks that are neither interactive nor preceded by a refresh. A check of
  // another kind leaves the count at 0 and so fails the deletion test.
  struct UpdateChecks : HomeScreenHooks {
    int checks = 0;
    QCoro::Task<void> checkForUpdate(bool interactive, bool refreshFirst, bool) override {
      if (!interactive && !refreshFirst) ++checks;
      co_return;
    }
  };
  std::shared_ptr<UpdateChecks> updates = std::make_shared<UpdateChecks>();
};

}  // namespace

TEST_F(AccountScreenTest, TheNameAndBadgeOfTheUser) {
  attachWithRouter();
  signInDemo("8613800138000", "phone1234");
  AccountScreen* screen = openAccount();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->displayName(), "13800138000") << "a phone number without its country code";
  EXPECT_EQ(screen->userType(), "regular");
  EXPECT_EQ(screen->badgeSource(), "qrc:/assets/images/icons/regular_badge.png");
  EXPECT_TRUE(screen->signedIn());
  EXPECT_FALSE(screen->deletionEnabled()) << "no switch, no delete button";

  // Every change of the account service is followed.
  User user = *users->currentUser();
  user.type = "vip";
  user.name = "vip@morvaleq.example";
  users->setUser(user);
  // The changed copy is stored and then announced by hand. The new name and badge are expected at
  // once, with no events drained in between.
  emit users->changed();
  EXPECT_EQ(screen->displayName(), "vip@morvaleq.example");
  EXPECT_EQ(screen->badgeSource(), "qrc:/assets/images/icons/vip_badge.png");
  user.type = "business";
  users->setUser(user);
  emit users->changed();
  EXPECT_EQ(screen->userType(), "business");
  // The picture's name does not follow the type here: "business" shows free_badge.png.
  EXPECT_EQ(screen->badgeSource(), "qrc:/assets/images/icons/free_badge.png");
  EXPECT_EQ(openDialogs(), QStringList());
}

TEST_F(AccountScreenTest, AUserWhoIsNotSignedInIsAskedToAndThePageCloses) {
  attachWithRouter();
  AccountScreen* screen = openAccount();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(routeNames(), (QStringList{"home", "account"}));
  ASSERT_EQ(dialogService->dialogs().size(), 1);
  // More changes while it shows add no second dialog.
  emit users->changed();
  emit users->changed();
  // Draining inside topDialog gives a second dialog its chance to open before the pointers and the
  // count are compared.
  EXPECT_EQ(topDialog(), dialogService->dialogs().first());
  EXPECT_EQ(dialogService->dialogs().size(), 1);
  // Dismissing the dialog also closes the page beneath it, which leaves home alone.
  topDialog()->tapOutside();
  VirtualClock::drainEvents();
  EXPECT_EQ(routeNames(), QStringList{"home"});
}

TEST_F(AccountScreenTest, CancellingTheDeletionDeletesNothing) {
  enableDeletion();
  attachWithRouter();
  signInDemo();
  AccountScreen* screen = openAccount();
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(screen->deletionEnabled());
  standIn.clearRequests();
  // The task stays suspended on its dialog while Running holds it, so the test can answer the
  // dialog and then wait for the end with get().
  Running<void> confirming(screen->runConfirmDeletion());
  OpenDialog* confirm = topDialog();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->kind(), "confirm");
  EXPECT_EQ(confirm->model().value("title"), "Delete your account?");
  // Closing without a value counts as a refusal, and the event records false. The deletion test
  // closes with true instead.
  confirm->close();
  confirming.get();
  EXPECT_EQ(lastEvent("delete_acc"), (QVariantMap{{"value", false}}));
  EXPECT_EQ(requestsOf("/api/app/user/delete"), 0);
  EXPECT_TRUE(users->isSignedIn());
  EXPECT_FALSE(screen->busy());
}

TEST_F(AccountScreenTest, ADeletionClearsTheAccountAndReturnsHome) {
  enableDeletion();
  // Set to true beforehand so that the false read at the end can only come from the clean-up. That
  // read also defaults to true, so a key that was merely removed would fail.
  appConfig().updateInfo["isUpdating"] = true;
  // Starting at the store puts two pages above home, and the return has to drop both.
  attachWithRouter(QStringLiteral("/store"));
  signInDemo();
  // The name, the password and the kLastOidKey entry are stored first, or their absence afterwards
  // would prove nothing.
  saveCredentials(kDemoName, kDemoPassword);
  waitTask(writeSecure(QString::fromLatin1(kLastOidKey), QStringLiteral("A10002")));
  AccountScreen* screen = openAccount();
  ASSERT_NE(screen, nullptr);

  Running<void> confirming(screen->runConfirmDeletion());
  topDialog()->close(true);
  // The success dialog, over nothing else: neither the progress nor the account-required dialog.
  EXPECT_TRUE(pumpUntil([this] { return openDialogs(false) == QStringList{"Your account has been deleted"}; }))
      << openDialogs().join(", ").toStdString();
  EXPECT_EQ(lastEvent("delete_acc"), (QVariantMap{{"value", true}}));
  EXPECT_EQ(requestsOf("/api/app/user/delete"), 1);
  EXPECT_FALSE(users->hasUser());
  for (const char* key : {kStoredUserKey, kSavedUsernameKey, kSavedPasswordKey, kLastOidKey})
    EXPECT_EQ(storedText(key), std::nullopt) << key;
  EXPECT_FALSE(screen->busy());
  // The pages stay as they were until the success dialog is closed; the return home comes after
  // it.
  EXPECT_EQ(routeNames(), (QStringList{"home", "store", "account"}));

  topDialog()->close(true);
  confirming.get();
  VirtualClock::drainEvents();
  EXPECT_EQ(routeNames(), QStringList{"home"});
  EXPECT_EQ(appConfig().updateInfo.value("isUpdating", true), false);
  EXPECT_EQ(updates->checks, 1);
  EXPECT_EQ(openDialogs(), QStringList());
}

TEST_F(AccountScreenTest, ARefusedDeletionShowsItsErrorAndKeepsTheAccount) {
  enableDeletion();
  attachWithRouter();
  signInDemo();
  AccountScreen* screen = openAccount();
  ASSERT_NE(screen, nullptr);
  demo().refuseNext("/api/app/user/delete", standin::ScriptedRefusal("system busy"));
  // Calls the deletion directly, without the confirmation. The page is busy as soon as the task
  // starts, which is what turns the second call away and keeps the request count at 1.
  Running<void> deleting(screen->deleteAccount());
  EXPECT_TRUE(screen->busy());
  // A second tap while it runs does nothing.
  waitTask(screen->deleteAccount());
  deleting.get();
  EXPECT_EQ(requestsOf("/api/app/user/delete"), 1);
  EXPECT_FALSE(screen->busy());
  EXPECT_EQ(openDialogs(), QStringList{"The account was not deleted | Please try again later."});
  EXPECT_TRUE(users->isSignedIn());
  EXPECT_EQ(routeNames(), (QStringList{"home", "account"}));
}
