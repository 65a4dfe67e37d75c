// The share page's state against the stand-in: the referral link, the user
// fields and the point plans' load, the plan options, the exchange of points
// with its confirmation and results, the share actions that need no view,
// and the points history rows and their loading.
#include <gtest/gtest.h>

#include "lib/ui/dialogs.h"
#include "lib/ui/page_notice.h"
#include "tests/lib/rewards/rewards_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

struct LinkCase {
  const char* name;
  std::optional<const char*> link;
  std::optional<const char*> code;
  const char* expected;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of LinkCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class ReferralLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ReferralLinks, AppendTheCodeUnchanged) {
  const LinkCase& c = GetParam();
  // Keeps a missing value apart from an empty string: nullopt stays nullopt and is not turned into
  // an empty QString.
  const auto text = [](std::optional<const char*> value) {
    return value ? std::optional<QString>(QString::fromUtf8(*value)) : std::nullopt;
  };
  // A link that already has a query gets "&u=", one without gets "?u=". The code goes in as it is,
  // so "a b&c=d#é" keeps its space, ampersand and hash. If either part is missing, the result is
  // empty and not half a link.
  EXPECT_EQ(referralLinkFor(text(c.link), text(c.code)), QString::fromUtf8(c.expected));
}

// The last argument names each test after its case, so case names have to be unique and keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ReferralLinks,
    ::testing::Values(LinkCase{"with_a_query", "https://x.example/i?a=1", "10001", "https://x.example/i?a=1&u=10001"},
                      LinkCase{"without_a_query", "https://x.example/i", "10001", "https://x.example/i?u=10001"},
                      LinkCase{"code_needing_escapes", "https://x.example/i", "a b&c=d#é",
                               "https://x.example/i?u=a b&c=d#é"},
                      LinkCase{"no_link", std::nullopt, "10001", ""},
                      LinkCase{"no_code", "https://x.example/i", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedeemPlanOptions, ShowAWholePointPriceDividedByTenAndOtherwiseOnlyTheName) {
  const Localizer localizer(QStringLiteral("en_US"));
  VirtualClock::drainEvents();
  const QString unit = localizer.translate(QStringLiteral("history_balance"));
  const auto option = [&](std::optional<ordered_json> price) {
    return buildRedeemPlanOption(pointPlan("301", "Regular", std::move(price)), localizer);
  };
  EXPECT_EQ(option(ordered_json{{"points", 1000}}).value("pointsText"), "100 " + unit);
  // A price written as a string counts too, and the division drops the remainder: 1005 / 10 gives
  // 100.
  EXPECT_EQ(option(ordered_json{{"points", "1005"}}).value("pointsText"), "100 " + unit);
  EXPECT_EQ(option(std::nullopt).value("pointsText"), "");
  // A fractional price is not rounded; it is treated like a missing one and leaves the text empty.
  EXPECT_EQ(option(ordered_json{{"points", 10.5}}).value("pointsText"), "");
  EXPECT_EQ(option(ordered_json{{"points", "many"}}).value("pointsText"), "");
  EXPECT_EQ(option(ordered_json{{"points", 1000}}).value("name"), "Regular");
  Plan withoutPid = pointPlan("x", "Nameless", std::nullopt);
  // The pid is optional in a plan; the option then carries an empty string for it.
  withoutPid.pid.reset();
  EXPECT_EQ(buildRedeemPlanOption(withoutPid, localizer).value("pid"), "");
}

class ShareScreenTest : public RewardsTest {
 protected:
  // An account of its own with no points.
  static constexpr const char* kOtherName = "admin@morvaleq.example";
  static constexpr const char* kOtherPassword = "admin1234";

  // The reference points into the share member, so it is good only until the next openShare().
  // Settling here lets the work begun by the constructor, such as the plan load, finish before the
  // test looks.
  ShareScreen& openShare() {
    share = std::make_unique<ShareScreen>(context());
    settle();
    return *share;
  }
  // Closing with true stands for the user's consent. The first settle() lets the dialog appear,
  // the last one lets the coroutine that waits for the answer go on. A failed ASSERT leaves only
  // this helper, so the calling test still continues.
  void confirmTopDialog() {
    settle();
    ASSERT_FALSE(dialogService->dialogs().isEmpty());
    dialogService->topDialog()->close(true);
    settle();
  }
  std::unique_ptr<ShareScreen> share;
};

TEST_F(ShareScreenTest, SignedOutThereIsNoCodeAndTheShareButtonAsksForAnAccount) {
  ShareScreen& page = openShare();
  EXPECT_FALSE(page.signedIn());
  EXPECT_FALSE(page.hasReferralCode());
  EXPECT_EQ(page.referralLink(), "");
  // Being signed out does not stop the plan load; it goes out with an empty token. The ASSERT
  // protects the index on the next line.
  ASSERT_EQ(store->loads.size(), 1) << "the code changed from the initial one";
  EXPECT_EQ(store->loads[0].token, "");
  page.onShareButtonTap();
  EXPECT_EQ(dialogTitles(), QStringList{text("account_required_title")});
}

TEST_F(ShareScreenTest, SignedInTheFieldsFollowTheUserAndAnotherAccountForcesAFreshPlanLoad) {
  signInDemo();
  ShareScreen& page = openShare();
  EXPECT_EQ(page.referralCode(), "10001");
  EXPECT_EQ(page.referralLink(), "https://morvaleq.example/invite?src=app&u=10001");
  // The page shows a tenth of the score: 1250 / 10 = 125.
  EXPECT_EQ(page.points(), 125) << "a score of 1250";
  ASSERT_EQ(store->loads.size(), 1);
  EXPECT_EQ(store->loads[0].token, users->user()->token);
  EXPECT_EQ(store->loads[0].kind, "point");
  // The first load accepts a list up to this age, whereas a change of account below asks for age
  // 0.
  EXPECT_EQ(store->loads[0].maxAgeMs, ShareScreen::kPlanListMaxAgeMs);
  EXPECT_EQ(page.selectedPlan(), "301") << "the first point plan";
  EXPECT_EQ(page.planOptions().size(), 2);

  // The same user again: nothing to reload.
  emit users->changed();
  EXPECT_EQ(store->loads.size(), 1);

  // The logout can itself cause a load, so the check below reads the last load and does not count
  // them.
  run(users->logout({}));
  signInDemo(kOtherName, kOtherPassword);
  EXPECT_EQ(page.referralCode(), "10003");
  EXPECT_EQ(store->loads.last().maxAgeMs, 0) << "another account's plans are fetched again";
  EXPECT_EQ(page.selectedPlan(), "301") << "the choice survives";
}

TEST_F(ShareScreenTest, WithoutPointPlansThereIsNoOptionAndNoSelection) {
  // Has to come before the page opens, because the fixture's SetUp has already put two plans into
  // the store.
  store->pointPlans().clear();
  signInDemo();
  ShareScreen& page = openShare();
  EXPECT_TRUE(page.planOptions().isEmpty());
  EXPECT_FALSE(page.hasSelectedPlan());
  // setPlans() emits changed(), and the page then selects the first plan of the new list by
  // itself.
  store->setPlans({pointPlan("302", "VIP", ordered_json{{"points", 5000}})});
  EXPECT_EQ(page.selectedPlan(), "302");
}

TEST_F(ShareScreenTest, EnoughPointsBuyThePlanAfterTheConfirmation) {
  signInDemo();
  ShareScreen& page = openShare();
  // With points on the account, one tap does two things: it reports the overlay region and opens
  // the confirmation. Nothing is exchanged until that dialog is answered.
  page.onRedeemPointsTap();
  EXPECT_EQ(home->overlayRegions, QStringList{"redeem_point"});
  ASSERT_EQ(dialogService->dialogs().size(), 1);
  const QVariantMap confirmation = dialogService->topDialog()->model();
  EXPECT_EQ(confirmation.value("title"), text("redeem_confirmation_title"));
  EXPECT_EQ(confirmation.value("body").toList().size(), 1) << "a vip user reads what the exchange does";
  confirmTopDialog();
  EXPECT_TRUE(pumpUntil([&] { return !page.busy(); }));
  EXPECT_EQ(dialogTitles(), QStringList{text("redeem_success")});
  EXPECT_EQ(requestsOf("exchange"), 1);
  // The score falls from 1250 to 250, and a tenth of that is 25. The page can show it only after
  // the user has been refreshed.
  EXPECT_EQ(page.points(), 25) << "the refreshed balance: 1250 less the plan's 1000";
}

TEST_F(ShareScreenTest, TooFewPointsShowTheInsufficientWarning) {
  signInDemo();
  ShareScreen& page = openShare();
  page.selectPlan("302");
  // Calls the exchange directly, without the tap and its confirmation. Plan 302 costs 5000 against
  // a score of 1250.
  run(page.runPointsExchange(page.selectedPlanText()));
  ASSERT_EQ(dialogTitles(), QStringList{text("point_insufficient_title")});
  EXPECT_EQ(dialogMessageTexts(dialogService->topDialog()),
            QStringList{text("point_insufficient_msg")});
  // The busy flag has to be cleared after a refusal as well, since a page that stayed busy would
  // ignore later exchanges.
  EXPECT_FALSE(page.busy());
  EXPECT_EQ(page.points(), 125);
}

TEST_F(ShareScreenTest, AnotherRefusalIsShownWithTheServersReason) {
  signInDemo();
  ShareScreen& page = openShare();
  // No plan in the fixture has the pid 999, so the refusal is about the plan and not the balance.
  // Its reason has no translation here and appears in the dialog as the server sent it.
  run(page.runPointsExchange(QStringLiteral("999")));
  ASSERT_EQ(dialogTitles(), QStringList{text("redeem_failed")});
  EXPECT_EQ(dialogMessageTexts(dialogService->topDialog()), QStringList{"not found pid"});
}

TEST_F(ShareScreenTest, ASecondExchangeWhileOneRunsDoesNothing) {
  signInDemo();
  ShareScreen& page = openShare();
  // spawn() returns while the exchange is still waiting for its reply, so busy() has to be true
  // already at the next line. That early flag is what turns the second call away.
  spawn(page.runPointsExchange(QStringLiteral("301")));
  EXPECT_TRUE(page.busy());
  spawn(page.runPointsExchange(QStringLiteral("301")));
  EXPECT_TRUE(pumpUntil([&] { return !page.busy(); }));
  settle();
  EXPECT_EQ(requestsOf("exchange"), 1);
}

TEST_F(ShareScreenTest, OnlyAPayingUserReadsWhatTheExchangeDoes) {
  const struct {
    const char* type;
    bool body;
  } cases[] = {{"vip", true}, {"regular", true}, {"free", false}, {"guest", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The builder depends only on the localizer and the type, so the cases need no sign-in. An
    // empty type counts as not paying.
    const ConfirmDialog dialog = buildRedeemConfirmationDialog(*context()->localizer, QString::fromLatin1(c.type));
    EXPECT_EQ(dialog.title, text("redeem_confirmation_title"));
    EXPECT_EQ(dialog.body.size(), c.body ? 1 : 0);
  }
}

TEST_F(ShareScreenTest, WithoutPointsTheRedeemTapOnlyShowsTheAdvertisement) {
  signInDemo(kOtherName, kOtherPassword);
  ShareScreen& page = openShare();
  ASSERT_EQ(page.points(), 0);
  page.onRedeemPointsTap();
  EXPECT_EQ(home->overlayRegions, QStringList{"redeem_point"});
  EXPECT_TRUE(dialogTitles().isEmpty());

  run(users->logout({}));
  // Forgets the region of the first tap, so that the check below sees only the tap made after the
  // logout.
  home->overlayRegions.clear();
  page.onRedeemPointsTap();
  EXPECT_EQ(home->overlayRegions, QStringList{"redeem_point"});
  EXPECT_TRUE(dialogTitles().isEmpty()) << "no points: nothing but the advertisement";
}

class ShareActionsTest : public RewardsTest {
 protected:
  // Keeps the order of the tiles, so the comparisons check the order as well as the choice.
  QStringList tileActions(const ShareActionsDialog& dialog) {
    QStringList actions;
    for (const QVariant& tile : dialog.tiles()) actions << tile.toMap().value("action").toString();
    return actions;
  }
  // Opens the dialog as the share page does.
  ShareActionsDialog* open(std::optional<QString> code, const QString& link) {
    // Spawned and not run to its end, because the dialog has to be still open when the test picks
    // a tile.
    spawn(ShareActionsDialog::show(code, link, link, &captureKey, context()));
    settle();
    if (dialogService->dialogs().isEmpty()) return nullptr;
    // The actions object sits inside the dialog's model: the first entry of customBody, then its
    // properties, then "actions". A missing dialog or body gives null, which callers check before
    // use. After an action has closed the dialog, open a new one instead of keeping the old
    // pointer.
    const QVariantList body = dialogService->topDialog()->model().value("customBody").toList();
    if (body.isEmpty()) return nullptr;
    return qobject_cast<ShareActionsDialog*>(
        body.first().toMap().value("properties").toMap().value("actions").value<QObject*>());
  }
  // Marks nothing: no QR area is on screen.
  CaptureKey captureKey;
};

TEST_F(ShareActionsTest, TheTilesFollowWhatThereIsToShare) {
  const ShareActionsDialog all(QStringLiteral("10001"), "https://x/i?u=10001", "https://x/i?u=10001", &captureKey,
                               context());
  EXPECT_EQ(tileActions(all), (QStringList{"shareQrCode", "saveQrCode", "shareLink", "copyLink", "copyCode"}));
  // An empty link removes the four tiles that need a link or its QR code and leaves only the code
  // to copy.
  const ShareActionsDialog codeOnly(QStringLiteral("10001"), "", "", &captureKey, context());
  EXPECT_EQ(tileActions(codeOnly), QStringList{"copyCode"});
}

TEST_F(ShareActionsTest, CopyingPutsTheTextOnTheClipboardClosesAndConfirms) {
  ShareActionsDialog* dialog = open(QStringLiteral("10001"), "https://x/i?u=10001");
  ASSERT_NE(dialog, nullptr);
  dialog->runAction("copyCode");
  settle();
  EXPECT_EQ(app.clipboard->text, "10001");
  EXPECT_TRUE(dialogService->dialogs().isEmpty());
  EXPECT_EQ(PageNotice::instance().text(), text("clipboard_copied", {{"text", text("referral_code")}}));
  // Moves the virtual clock by exactly the time a notice is shown, so its timer clears the text
  // without a real wait.
  clock->advance(PageNotice::kShownMs);
  EXPECT_EQ(PageNotice::instance().text(), "");

  dialog = open(QStringLiteral("10001"), "https://x/i?u=10001");
  ASSERT_NE(dialog, nullptr);
  dialog->runAction("copyLink");
  settle();
  EXPECT_EQ(app.clipboard->text, "https://x/i?u=10001");
  EXPECT_EQ(PageNotice::instance().text(), text("clipboard_copied", {{"text", text("referral_link")}}));
  EXPECT_EQ(eventsNamed("share"),
            (QList<QVariantMap>{{{"method", "code_copy"}}, {{"method", "link_copy"}}}));
}

TEST_F(ShareActionsTest, SharingTheLinkWaitsForTheSheetAndSaysWhenTheClipboardStoodIn) {
  // The gate keeps the fake sheet open until complete() is called, which lets the test look at the
  // state in between. It has to be set before the action runs.
  app.shareSheet->gate.emplace();
  app.shareSheet->outcome = plugins::ShareOutcome::OnClipboard;
  ShareActionsDialog* dialog = open(QStringLiteral("10001"), "https://x/i?u=10001");
  ASSERT_NE(dialog, nullptr);
  dialog->runAction("shareLink");
  settle();
  EXPECT_EQ(app.shareSheet->texts, QStringList{"https://x/i?u=10001"});
  EXPECT_EQ(eventsNamed("share"), (QList<QVariantMap>{{{"method", "link"}}})) << "logged on the tap";
  EXPECT_EQ(dialogService->dialogs().size(), 1) << "open while the sheet is";
  app.shareSheet->gate->complete();
  settle();
  EXPECT_TRUE(dialogService->dialogs().isEmpty());
  EXPECT_EQ(PageNotice::instance().text(), text("share_link_on_clipboard"));
}

TEST_F(ShareActionsTest, WithoutTheQrBlockOnScreenTheQrActionsDoNothingVisible) {
  ShareActionsDialog* dialog = open(QStringLiteral("10001"), "https://x/i?u=10001");
  ASSERT_NE(dialog, nullptr);
  // The capture key is tied to no item, so there is no picture to take. Saving logs its event on
  // the tap all the same, while sharing logs nothing; the dialog stays open in both cases.
  dialog->runAction("saveQrCode");
  dialog->runAction("shareQrCode");
  settle();
  EXPECT_EQ(dialogService->dialogs().size(), 1);
  EXPECT_TRUE(app.shareSheet->files.isEmpty());
  EXPECT_EQ(eventsNamed("share"), (QList<QVariantMap>{{{"method", "qrcode_save"}}})) << "no capture, no share event";
}

struct RowCase {
  const char* name;
  QVariantMap entry;
  QVariantMap expected;  // with "NA" for the translation of "not_applicable"
};
void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

// Takes WithParamInterface and not TestWithParam, since RewardsTest already brings the GoogleTest
// base class and a second one would be ambiguous.
class PointsHistoryRows : public RewardsTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(PointsHistoryRows, ShowEachCellOrNotApplicable) {
  const RowCase& c = GetParam();
  QVariantMap expected;
  // The table is built before a localizer exists, so expected texts are resolved here. "NA" and
  // values that begin with "key:" become translations, the latter with "x" as the item, and other
  // values are compared as written.
  for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it) {
    QString value = it.value().toString();
    if (value == QLatin1String("NA")) value = text("not_applicable");
    if (value.startsWith(QLatin1String("key:"))) value = text(value.mid(4).toLatin1().constData(), {{"item", "x"}});
    expected.insert(it.key(), value);
  }
  EXPECT_EQ(buildPointsHistoryRow(c.entry, *context()->localizer), expected);
}

// The time 23:59 makes a shift to a later hour visible as another date. A negative amount keeps
// its sign. An invalid date and an absent one both count as not applicable.
INSTANTIATE_TEST_SUITE_P(
    Table, PointsHistoryRows,
    ::testing::Values(
        RowCase{"complete",
                {{"date", QDateTime(QDate(2026, 3, 4), QTime(23, 59))},
                 {"activity", "history_redeem"},
                 {"activityItem", "x"},
                 {"points", -100}},
                {{"date", "2026/03/04"}, {"activity", "key:history_redeem"}, {"points", "-100"}}},
        RowCase{"without_date_or_points",
                {{"date", QVariant()}, {"activity", "referee_buy_desc"}, {"activityItem", "x"}},
                {{"date", "NA"}, {"activity", "key:referee_buy_desc"}, {"points", "NA"}}},
        RowCase{"without_activity", {{"points", 5}}, {{"date", "NA"}, {"activity", "NA"}, {"points", "5"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RewardsTest, TheHistoryPageLoadsOnceOnSignInAndAsksForAnAccountWhileSignedOut) {
  PointsHistoryScreen page(context());
  EXPECT_TRUE(dialogTitles().isEmpty()) << "the page is drawn before the dialog covers it";
  // Fires the zero-delay timer by which the page puts off its dialog.
  clock->advance(0);
  ASSERT_EQ(dialogTitles(), QStringList{text("account_required_title")});
  EXPECT_EQ(requestsOf("/api/app/user/points_history"), 0);
  dialogService->topDialog()->close();
  settle();

  signInDemo();
  // loading() is false before the load starts too, so the rows are part of the condition.
  EXPECT_TRUE(pumpUntil([&] { return !page.loading() && !page.rows().isEmpty(); }));
  EXPECT_EQ(page.rows().size(), 4) << "the stand-in's history of each kind";
  const QVariantMap newest = page.rows().first().toMap();
  EXPECT_EQ(newest.value("points"), "5");
  EXPECT_FALSE(page.needsLoading());
  // Announces the user again without a change; the loaded page must not ask the server a second
  // time.
  emit users->changed();
  settle();
  EXPECT_EQ(requestsOf("/api/app/user/points_history"), 1) << "no second load while signed in";
}

}  // namespace
