// The redeem-code page against the stand-in's vouchers: what is sent, the
// dialog each outcome ends with, the entry after it, and the guards (not
// signed in, busy, characters the remote pattern rejects).
#include "lib/store/redeem_code_screen.h"

#include <gtest/gtest.h>

#include "tests/lib/account/login_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Runs the page's state directly, without a view: a test submits a code, then compares the
// requests the demo server recorded with the dialogs and the entry.
class RedeemCodeTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    attachWithRouter();
  }

  // Submits and lets the exchange with the stand-in end; the dialogs stay open.
  void submit(RedeemCodeScreen& screen) {
    screen.submit();
    // The page stops being busy before its dialog is sure to be up, so the events left over are
    // run as well before a test looks at the dialogs.
    EXPECT_TRUE(pumpUntil([&] { return !screen.busy(); }));
    VirtualClock::drainEvents();
  }

  int redemptions() { return requestsOf("card"); }
  // Gives the code of the first redemption since the requests were last cleared, so a test that
  // reuses the server has to clear them first.
  QString sentCode() {
    for (const auto& request : standIn.requests())
      if (request.queryValue("cmd") == QLatin1String("card")) return request.queryValue("cardno");
    return QStringLiteral("(none)");
  }
  void closeTopDialog() {
    // This returns from the helper only, but it keeps last() from being called on an empty list.
    ASSERT_FALSE(dialogService->dialogs().isEmpty());
    dialogService->dialogs().last()->close(true);
    VirtualClock::drainEvents();
  }
};

}  // namespace

TEST_F(RedeemCodeTest, EachOutcomeEndsWithItsDialog) {
  struct Case {
    const char* name;
    const char* typed;
    const char* sent;  // nullptr: nothing is sent
    QString dialog;
    // Only an accepted code empties the entry. The others stay exactly as typed, down to the three
    // spaces, so the user can correct them.
    const char* entryAfterClose;
  };
  // The first code loses its outer spaces on the way out. The one with "#" and the blank one end
  // in a dialog without any request.
  const Case cases[] = {
      {"valid, sent trimmed", "  MVQ-VIP-30 ", "MVQ-VIP-30", "Redeemed", ""},
      {"used", "MVQ-USED-0000", "MVQ-USED-0000", "Not redeemed | card used", "MVQ-USED-0000"},
      {"unknown", "MVQ-NOPE", "MVQ-NOPE", "Not redeemed | " + textOf("redemption_code_invalid"),
       "MVQ-NOPE"},
      {"malformed", "MVQ#30", nullptr, "Not redeemed | " + textOf("invalid_character"), "MVQ#30"},
      {"only spaces", "   ", nullptr, "Not redeemed | " + textOf("redemption_code_required"),
       "   "},
  };
  signInDemo();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RedeemCodeScreen screen(QString::fromLatin1(c.typed), users);
    // The server is shared by all cases while the screen is new in each, so without this the count
    // of redemptions would carry over.
    standIn.clearRequests();
    submit(screen);
    EXPECT_FALSE(screen.busy());
    EXPECT_EQ(openDialogs(), QStringList{c.dialog}) << "the progress dialog is closed";
    EXPECT_EQ(redemptions(), c.sent ? 1 : 0);
    if (c.sent) {
      EXPECT_EQ(sentCode(), c.sent);
    }
    EXPECT_EQ(screen.code(), c.typed) << "kept while the dialog shows";
    closeTopDialog();
    EXPECT_EQ(screen.code(), c.entryAfterClose);
  }
}

TEST_F(RedeemCodeTest, AnAcceptedCodeRefreshesTheUserBeforeItsDialog) {
  signInDemo();
  // The demo account already has orders, so the new one shows only as a difference of one.
  const int ordersBefore = demo().accountByName(kDemoName)->orders.size();
  RedeemCodeScreen screen(QStringLiteral("MVQ-REGULAR-7"), users);
  standIn.clearRequests();
  submit(screen);
  EXPECT_EQ(demo().accountByName(kDemoName)->orders.size(), ordersBefore + 1);
  EXPECT_EQ(requestsOf("status"), 1) << "the new plan shows at once";
  EXPECT_EQ(openDialogs(), QStringList{"Redeemed"});
  ASSERT_TRUE(demo().vouchers[1].used);
}

TEST_F(RedeemCodeTest, AFailedRefreshAfterAnAcceptedCodeIsReportedAsAFailure) {
  signInDemo();
  // Only the status request is refused. The redemption before it goes through, so the voucher ends
  // up used although the dialog reports a failure.
  demo().refuseNext("/light/dispatch/v2?cmd=status", standin::ScriptedRefusal(QStringLiteral("system busy")));
  RedeemCodeScreen screen(QStringLiteral("MVQ-VIP-30"), users);
  submit(screen);
  EXPECT_TRUE(demo().vouchers[0].used);
  EXPECT_EQ(openDialogs(), QStringList{"Not redeemed | system busy"});
  EXPECT_EQ(screen.code(), "MVQ-VIP-30");
}

TEST_F(RedeemCodeTest, ARefusedTokenSignsOutInsteadOfTheFailureDialog) {
  signInDemo();
  demo().refuseNext("/light/dispatch/v2?cmd=card", standin::ScriptedRefusal(QStringLiteral("invalid token")));
  RedeemCodeScreen screen(QStringLiteral("MVQ-VIP-30"), users);
  submit(screen);
  EXPECT_FALSE(screen.busy());
  // The page's own dialog service and the installed one are counted apart: the first stays empty
  // while the second holds the single dialog of the sign-out.
  EXPECT_EQ(openDialogs(), QStringList()) << "neither the progress nor the page's failure dialog";
  ASSERT_EQ(installedDialogs.dialogs->openCount(), 1);
  // The user stays signed in until that dialog is gone; the sign-out then completes over further
  // events, hence the wait.
  installedDialogs.dialogs->closeAll();
  EXPECT_TRUE(pumpUntil([this] { return !users->isSignedIn(); }));
  EXPECT_FALSE(demo().vouchers[0].used);
}

TEST_F(RedeemCodeTest, NothingIsSentWithoutASignedInUser) {
  RedeemCodeScreen screen(QStringLiteral("MVQ-VIP-30"), users);
  standIn.clearRequests();
  submit(screen);
  EXPECT_EQ(redemptions(), 0);
  EXPECT_EQ(openDialogs(), QStringList{textOf("account_required_title") + " | " + textOf("account_required_msg")});
  EXPECT_FALSE(screen.showDescription());
}

TEST_F(RedeemCodeTest, ASecondTapWhileBusySendsNothingMore) {
  signInDemo();
  RedeemCodeScreen screen(QStringLiteral("MVQ-VIP-30"), users);
  standIn.clearRequests();
  // Called directly, since the helper would wait for the exchange to end and the page would no
  // longer be busy for the second tap.
  screen.submit();
  EXPECT_TRUE(screen.busy());
  // This second submit is ignored; the helper then waits for the first one to finish, which gives
  // the one request and the one dialog.
  submit(screen);
  EXPECT_EQ(redemptions(), 1);
  EXPECT_EQ(openDialogs(), QStringList{"Redeemed"});
}

TEST_F(RedeemCodeTest, TheExplanationShowsForPaidPlansOnly) {
  signInDemo();
  RedeemCodeScreen screen({}, users);
  EXPECT_TRUE(screen.showDescription()) << "the demo user's plan is a vip plan";
  // A copy is changed and handed back through setUser, so the same screen has to answer from the
  // user set last.
  User user = *users->currentUser();
  // An empty type counts as not paid, and "free_purchased" goes with the free plans.
  for (const auto& [type, shown] : {std::pair{"regular", true}, std::pair{"free", false}, std::pair{"", false},
                                    std::pair{"free_purchased", false}}) {
    user.type = QString::fromLatin1(type);
    users->setUser(user);
    EXPECT_EQ(screen.showDescription(), shown) << type;
  }
}
