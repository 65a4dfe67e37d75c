// The home screen's notices and app bar: the server's home notice with the
// memory of the last one closed and the "do not show again" tick, the expiry
// notice, the login button, the footer choice and the repair dialog.
#include <gtest/gtest.h>

#include "lib/core/app_config.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/preferences.h"
#include "tests/lib/home/home_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// The stored notice and the tick outlive a screen, so opening several screens within one test
// imitates restarts of the app.
class HomeNotice : public HomeTest {
 protected:
  // Leaving out the link removes the entry, so a link set by an earlier call can't turn a plain
  // notice into one with a link.
  void setNotice(std::optional<QString> text, std::optional<QString> link = std::nullopt) {
    appConfig().remoteConfig.insert("home_popup", text);
    if (link)
      appConfig().remoteConfig.insert("home_popup_link", link);
    else
      appConfig().remoteConfig.remove("home_popup_link");
  }
  // A fresh home screen's notice check (a start); the dialog it opened, if any.
  OpenDialog* startScreen() {
    // The old screen goes first. Assigning a new one in openScreen would build it while the old
    // one still exists.
    screen.reset();
    HomeScreen& home = openScreen();
    // Spawned, not run, since the caller decides later how the dialog is closed, and the text is
    // remembered as a result of that.
    spawn(home.showHomeNotice());
    settle();
    return dialogs().topDialog();
  }
  // The last closed text lies in the encrypted storage, while the tick lies in the ordinary
  // preferences, hence the two different helpers.
  std::optional<QString> remembered() { return waitTask(readSecure(kHomeNoticeKey)); }
  // This looks into the fake's values directly, so a tick that was never stored (empty) differs
  // from one stored as false.
  std::optional<bool> tickStored() {
    return app.preferences->values.contains(kHideHomeNoticeKey)
               ? std::optional<bool>(app.preferences->values.value(kHideHomeNoticeKey).toBool())
               : std::nullopt;
  }
};

TEST_F(HomeNotice, AnEmptyOrAbsentNoticeShowsNothingAndForgetsTheLastOne) {
  for (const std::optional<QString>& text : {std::optional<QString>(), std::optional<QString>("")}) {
    // The old text is written anew in each round; otherwise the second round would find the memory
    // already cleared by the first and prove nothing.
    waitTask(writeSecure(kHomeNoticeKey, QStringLiteral("old notice")));
    setNotice(text);
    EXPECT_EQ(startScreen(), nullptr);
    EXPECT_EQ(remembered(), std::nullopt);
  }
}

// The test goes through three stages: a notice closed with the tick, a restart with the same text,
// and a restart with a changed text.
TEST_F(HomeNotice, TheTickHidesTheSameTextUntilTheTextChanges) {
  setNotice("Maintenance tonight");
  OpenDialog* dialog = startScreen();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->model().value("title"), text("notice_home_title"));
  EXPECT_EQ(dialog->model().value("buttonLabel"), text("popup_dismiss"));
  // Without a link the notice has a dismiss button and no close mark; the test with links below
  // shows the other form.
  EXPECT_EQ(dialog->model().value("closeIcon"), false);
  EXPECT_EQ(dialog->model().value("checkboxLabel"), text("not_show_again"));
  EXPECT_TRUE(screen->noticeDialogOpen());
  // The tick has to be set before the dialog closes, as its state is taken over together with the
  // closing.
  dialog->setChecked(true);
  dialog->close(true);
  settle();
  EXPECT_FALSE(screen->noticeDialogOpen());
  EXPECT_EQ(remembered(), "Maintenance tonight");
  EXPECT_EQ(tickStored(), true);
  EXPECT_TRUE(app.urlLauncher->launched.isEmpty()) << "no link to open";

  // A restart: the same text stays hidden.
  waitTask(serviceLocator().get<Preferences>()->reload());
  // Both conditions for hiding hold now: the remembered text equals the server's and the tick is
  // stored.
  EXPECT_EQ(startScreen(), nullptr);

  // A new text is shown once more, and the tick is gone.
  setNotice("New servers in Osaka");
  dialog = startScreen();
  ASSERT_NE(dialog, nullptr);
  // The tick is stored as false rather than removed: an absent value would give an empty optional
  // and fail here.
  EXPECT_EQ(tickStored(), false);
  EXPECT_FALSE(screen->hideHomeNotice());
  // Closing without a result still counts as having seen the notice, so the new text replaces the
  // old one in the memory.
  dialog->close();
  settle();
  EXPECT_EQ(remembered(), "New servers in Osaka");
}

// A tap outside stores the text but sets no tick. The second round therefore starts with the same
// text in the memory and must show it all the same.
TEST_F(HomeNotice, WithoutTheTickTheNoticeComesBackAtEveryStart) {
  setNotice("Maintenance tonight");
  for (int start = 0; start < 2; ++start) {
    OpenDialog* dialog = startScreen();
    ASSERT_NE(dialog, nullptr) << "start " << start;
    dialog->tapOutside();
    settle();
  }
  EXPECT_EQ(remembered(), "Maintenance tonight");
}

// The memory holds the very text the server sends and no tick is set. With the flag the match
// alone hides the notice; without it the same screen shows it.
TEST_F(HomeNotice, TheOpenFlagChecksTheMemoryEvenWithoutTheTick) {
  setNotice("Maintenance tonight");
  waitTask(writeSecure(kHomeNoticeKey, QStringLiteral("Maintenance tonight")));
  HomeScreen& home = openScreen();
  spawn(home.showHomeNotice(true));
  settle();
  EXPECT_EQ(dialogs().topDialog(), nullptr);
  spawn(home.showHomeNotice());
  settle();
  EXPECT_NE(dialogs().topDialog(), nullptr);
  dialogs().closeAll();
}

// The cases differ in link and way of closing. An address opens only if both fit: it can be opened
// and the main button was used.
TEST_F(HomeNotice, AnOpenableLinkIsOpenedOnlyByTheMainButton) {
  struct Case {
    const char* name;
    QString link;
    bool byMainButton;
    bool opened;
  };
  // With the ftp link the main button merely dismisses: the notice looks like one without a link,
  // and nothing may be launched or logged.
  const Case cases[] = {{"main_button", "https://news.example/today", true, true},
                        {"close_mark", "https://news.example/today", false, false},
                        {"link_not_openable", "ftp://news.example/today", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one app, so launches and events of the case before would otherwise be
    // counted again.
    app.urlLauncher->launched.clear();
    app.analytics->events.clear();
    setNotice(QStringLiteral("Read the news"), c.link);
    // This simple check of the prefix is enough for the links in this table; it also decides which
    // button label and close mark are expected.
    const bool openable = c.link.startsWith("https");
    OpenDialog* dialog = startScreen();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->model().value("buttonLabel"), text(openable ? "popup_redirect" : "popup_dismiss"));
    EXPECT_EQ(dialog->model().value("closeIcon"), openable);
    // An invalid QVariant stands for the close mark, true for the main button.
    dialog->close(c.byMainButton ? QVariant(true) : QVariant());
    settle();
    EXPECT_EQ(app.urlLauncher->launched.size(), c.opened ? 1 : 0);
    EXPECT_EQ(eventNames().contains("launch_url_home_notice"), c.opened);
    // However it was closed, the text is remembered. The next case uses the same text and still
    // gets its dialog, because no tick was set.
    EXPECT_EQ(remembered(), "Read the news");
  }
}

// The first frame is reported twice to show that the second report does nothing: one dialog, one
// update check.
TEST_F(HomeNotice, TheFirstFrameRunsTheNoticesAndTheSilentUpdateCheckOnce) {
  setNotice("Maintenance tonight");
  HomeScreen& home = openScreen();
  home.onHomeFirstFrame();
  home.onHomeFirstFrame();
  settle();
  EXPECT_EQ(dialogs().dialogs().size(), 1);
  // The three values are interactive, refreshFirst and fromStart, in the order in which the fake
  // hook records them.
  EXPECT_EQ(screenHooks->updateChecks, (QList<QList<bool>>{{false, false, false}}));
  EXPECT_TRUE(home.hostRetryRunning()) << "no host is ready";
  dialogs().closeAll();
}

// The days are a string because they are put as they are into the translated text; an empty
// optional means that no notice may appear.
struct ExpiryCase {
  const char* name;
  bool signedIn;
  qint64 remainingMs;
  QString type;
  std::optional<QString> days;  // none: no notice
};
void PrintTo(const ExpiryCase& c, std::ostream* out) { *out << c.name; }

class ExpiryNotice : public HomeTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(ExpiryNotice, ShowsTheDaysLeftOfAPaidPlanForTenSeconds) {
  const ExpiryCase& c = GetParam();
  signIn(c.remainingMs, c.type);
  // This must follow signIn, which sets signedIn to true; the other way round the case
  // "not_signed_in" would be signed in.
  users->signedIn = c.signedIn;
  HomeScreen& home = openScreen();
  home.showExpiryNotice();
  if (!c.days) {
    EXPECT_EQ(home.expiryNotice(), "");
    return;
  }
  Localizer::Options options;
  options.args.insert("days", *c.days);
  EXPECT_EQ(home.expiryNotice(), context()->localizer->translate("expiry_notice", options));
  // The two steps enclose the limit: after 9,999 ms the notice still stands, and one millisecond
  // later, at 10,000 ms, it is gone.
  clock->advance(9'999);
  EXPECT_NE(home.expiryNotice(), "");
  clock->advance(1);
  EXPECT_EQ(home.expiryNotice(), "");
}

// One day in milliseconds: 24 × 3,600 × 1,000.
constexpr qint64 kDay = 86'400'000;

// Started days don't count: 7 days and 5 hours are 622,800,000 ms and give "7". Eight full days
// are too many for a notice, while a plan that has run out still shows "0". A "regular" plan
// counts as paid, a "free" one doesn't.
INSTANTIATE_TEST_SUITE_P(Cases, ExpiryNotice,
                         ::testing::Values(ExpiryCase{"seven_days_and_hours", true, 7 * kDay + 5 * 3'600'000,
                                                      "vip", "7"},
                                           ExpiryCase{"eight_days", true, 8 * kDay, "vip", std::nullopt},
                                           ExpiryCase{"run_out", true, 0, "regular", "0"},
                                           ExpiryCase{"free_account", true, 2 * kDay, "free", std::nullopt},
                                           ExpiryCase{"not_signed_in", false, 2 * kDay, "vip", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// One button leads through three states: without guest time it offers the guest mode, with time
// left it opens the status dialog, and after a sign-in it is hidden.
TEST_F(HomeTest, TheLoginButtonOffersTheGuestModeOrItsStatus) {
  HomeScreen& home = openScreen();
  EXPECT_TRUE(home.showLoginButton());
  EXPECT_EQ(home.loginIcon(), 0xE496);
  home.onLoginButtonTap();  // no record
  users->user = true;
  // With 999 ms, just under a second, the guest counts as having no time left, so this tap also
  // ends in an offer.
  users->remainingMs = 999;
  home.onLoginButtonTap();  // a guest without time
  settle();
  EXPECT_EQ(users->guestOffers, (QList<bool>{false, false}));

  users->remainingMs = 3'600'000;
  // An hour of guest time changes the icon as well as what the tap does.
  EXPECT_EQ(home.loginIcon(), 0xE491);
  home.onLoginButtonTap();
  settle();
  EXPECT_EQ(hooks.home->guestStatusDialogs, 1);

  users->signedIn = true;
  EXPECT_FALSE(home.showLoginButton());
}

TEST_F(HomeTest, TheAppBarAndTheBodyOpenTheirRoutes) {
  screenHooks->actions = {QVariantMap{{"route", "faq"}, {"icon", 0xF00CF}}};
  // The "#" marks a route inside the app: "#about" must end at "/about" and not be launched as an
  // address.
  appConfig().remoteConfig.insert("home_notice_bar_link", QStringLiteral("#about"));
  HomeScreen& home = openScreen();
  EXPECT_EQ(home.appBarActions(), screenHooks->actions);
  const std::pair<std::function<void()>, QString> taps[] = {
      {[&] { home.onHomeMenuTap(); }, "/menu"},
      {[&] { home.onHomeShareTap(); }, "/share"},
      {[&] { home.onAppBarActionTap("faq"); }, "/faq"},
      {[&] { home.onNoticeBarTap(); }, "/about"},
  };
  // Every tap starts from "/", so a tap that does nothing can't pass on the page opened by the one
  // before.
  for (const auto& [tap, path] : taps) {
    tap();
    settle();
    EXPECT_EQ(state->router().currentPath(), path);
    state->router().go("/");
  }
  EXPECT_EQ(eventNames().contains("launch_url_home_notice_bar"), false)
      << "an in-app route is no outside link";
}

// A change in the user service makes the footer pick again. What happens when nothing comes back
// depends on whether the region is showing an item and whether this screen holds one.
TEST_F(HomeTest, TheFooterKeepsItsItemWhileTheRegionShowsAndRetriesWithoutOne) {
  // The item must be queued before the screen opens, because the first pick has already happened
  // when openScreen returns. "anchor" within field_behavior makes the footer anchored.
  screenHooks->footerItems = {QVariantMap{{"title", "Summer sale"}, {"field_behavior", "anchor|close"}}};
  HomeScreen& home = openScreen();
  EXPECT_TRUE(home.hasFooterItem());
  EXPECT_TRUE(home.footerAnchored());
  home.measureFooterBanner(54);
  EXPECT_DOUBLE_EQ(home.anchorHeight(), 54);

  // Nothing comes back while the region shows this item: it stays.
  screenHooks->footerShowing = true;
  // The fake's list is empty by now, so this pick gives nothing and only footerShowing keeps the
  // item in place.
  emit users->changed();
  EXPECT_TRUE(home.hasFooterItem());
  // The region stops showing: the item goes.
  screenHooks->footerShowing = false;
  emit users->changed();
  EXPECT_FALSE(home.hasFooterItem());

  // Shown elsewhere and none here: tried again after 500 ms.
  screenHooks->footerShowing = true;
  emit users->changed();
  // The count is read after the signal, since the signal itself causes a pick; only the retry may
  // raise it from here on.
  const int picks = screenHooks->picks;
  screenHooks->footerItems = {QVariantMap{{"title", "Inline"}}};
  // As with the expiry notice, two steps enclose the limit: no pick at 499 ms, exactly one at 500
  // ms.
  clock->advance(499);
  EXPECT_EQ(screenHooks->picks, picks);
  clock->advance(1);
  EXPECT_EQ(screenHooks->picks, picks + 1);
  EXPECT_TRUE(home.hasFooterItem());
  // The new item has no field_behavior, so the anchoring of the earlier item must not carry over.
  EXPECT_FALSE(home.footerAnchored());
}

// The dialog is only built, not opened, so its fields are compared directly with the translations.
TEST_F(HomeTest, TheRepairDialogAsksWithTheRepairTexts) {
  const Localizer& localizer = *context()->localizer;
  auto dialog = buildRepairNetworkDialog(localizer);
  EXPECT_EQ(dialog->title, text("repair_network_title"));
  EXPECT_EQ(dialog->buttonLabel, text("repair_network"));
  EXPECT_EQ(dialog->message, text("repair_network_desc"));
  EXPECT_TRUE(dialog->closeIcon);
}

}  // namespace
