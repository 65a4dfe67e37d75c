// The settings, country and languages pages in the root view: the routing
// mode and its tip, the rows that open the other pages, the automatic and
// the hand-picked country, and a language change that re-translates the
// pages already open.
#include <gtest/gtest.h>

#include "lib/core/app_values.h"
#include "lib/core/preferences.h"
#include "lib/home/home_services.h"
#include "lib/settings/country_screen.h"
#include "lib/settings/languages_screen.h"
#include "lib/settings/settings_screen.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/page_notice.h"
#include "tests/lib/menus/page_view_fixture.h"
#include "tests/lib/tunnel/tunnel_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Opens the real pages in a root view above a fake VPN host and works them as a user would, by
// clicking items found by name and reading their texts back. What a click causes is then checked
// behind the view: in the calls that reached the host, the stored preferences, the analytics
// events and the fake server's calls. Values that decide what a page shows, such as whether the
// core is missing or which country is set, are put in place before the page is opened. Work that
// takes time runs on the virtual clock.
class SettingsViewTest : public PageViewTest {
 protected:
  SettingsViewTest() {
    host.likeTheRealHost();
    registerSettingsScreen();
    registerCountryScreen();
    registerLanguagesScreen();
  }
  // The flag belongs to the whole process; resetting it leaves it unset, neither true nor false,
  // for the next test.
  ~SettingsViewTest() override { appValues().coreMissing.reset(); }

  TunnelController& tunnel() { return *serviceLocator().get<TunnelController>(); }
  QString text(const QString& name) {
    QQuickItem* item = find(name);
    return item ? item->property("text").toString() : QStringLiteral("<none>");
  }
  OpenDialog* topDialog() { return context().dialogs->topDialog(); }
  // Keeps the order of the calls and drops the other methods. Each entry is the method and its
  // "state" argument, or its "rules" where there is no state, such as "set_force_routing:off".
  QStringList callsOf(std::initializer_list<const char*> methods) {
    QStringList found;
    for (const ChannelCallRecord& call : host.calls)
      for (const char* method : methods)
        if (call.method == QLatin1String(method))
          found
              << call.method + ":" +
                     call.arguments.toMap().value("state", call.arguments.toMap().value("rules")).toString();
    return found;
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test's own checks
  // still run afterwards.
  void switchRoutingMode() {
    QQuickItem* toggle = find("settingsRoutingModeSwitch");
    ASSERT_NE(toggle, nullptr);
    click(toggle);
    settle();
  }
  // No connect call is needed: after this confirmed status refresh the controller counts as
  // tunneled, which the routing test checks.
  void connectTunnel() {
    runOnVirtualTime(*clock, tunnel().refreshStatus({.notify = true, .expected = true, .confirm = true}));
  }

  // Built from the base fixture's messenger, which exists before this member and outlives it.
  FakeVpnHost host{app.engine().messenger()};
};

TEST_F(SettingsViewTest, WithTheCorePresentThePageHasNoRoutingRow) {
  appValues().coreMissing = false;
  startRootView();
  open("setting");
  ASSERT_NE(find("settingsScreen"), nullptr);
  EXPECT_EQ(find("settingsRoutingMode"), nullptr);
  EXPECT_EQ(text("settingsLanguageSubtitle"), "English");
  EXPECT_EQ(text("settingsCountrySubtitle"), localizer().translate("not_applicable"));
  EXPECT_NE(find("settingsDevices"), nullptr);

  click("settingsLanguage");
  EXPECT_EQ(currentRoute(), "languages");
  // Back to the settings before each further click, since the next row is on that page and not on
  // the one just opened.
  router().pop();
  click("settingsCountry");
  EXPECT_EQ(currentRoute(), "country");
  router().pop();
  click("settingsDevices");
  EXPECT_EQ(currentRoute(), "unbind");
}

TEST_F(SettingsViewTest, TheRoutingModeSwitchAppliesTheModeAndShowsTheTipUntilTicked) {
  appValues().coreMissing = true;
  appConfig().remoteConfig.insert("split_tunnel_rules", QStringLiteral("domain:example.org"));
  // Starting in global mode makes the first switch go to split mode, the direction in which the
  // rules have to be sent.
  tunnel().setGlobalMode(true);
  startRootView();
  connectTunnel();
  open("setting");
  EXPECT_EQ(text("settingsRoutingModeSubtitle"), localizer().translate("global_mode"));
  screenshot("settings_page");
  // Drops the calls made while connecting, so the list below holds those of the switch alone.
  host.calls.clear();

  switchRoutingMode();
  EXPECT_FALSE(tunnel().globalMode());
  EXPECT_EQ(text("settingsRoutingModeSubtitle"), localizer().translate("split_mode"));
  // The comparison covers order and number: forced routing goes off first, then the rules follow,
  // each once.
  EXPECT_EQ(callsOf({"set_force_routing", "set_rules"}),
            (QStringList{"set_force_routing:off", "set_rules:domain:example.org"}));
  EXPECT_TRUE(tunnel().tunneled()) << "the tunnel stays up";
  EXPECT_TRUE(app.analytics->eventNames().contains("global_mode_change"));
  ASSERT_NE(topDialog(), nullptr);
  EXPECT_EQ(topDialog()->model().value("title"), localizer().translate("routing_mode_title"));
  screenshot("routing_mode_tip");
  // Closed without the tick, so nothing is stored and the tip must come back.
  topDialog()->close(true);
  settle();

  // Shown again at the next switch; ticked, it stays away for good.
  switchRoutingMode();
  EXPECT_TRUE(tunnel().globalMode());
  ASSERT_NE(topDialog(), nullptr);
  topDialog()->setChecked(true);
  topDialog()->close(true);
  settle();
  EXPECT_EQ(app.preferences->values.value(kHideRouteModeTipKey), true);
  switchRoutingMode();
  EXPECT_FALSE(tunnel().globalMode());
  // The mode has changed once more, so the missing dialog is due to the tick and not to a switch
  // that did nothing.
  EXPECT_EQ(topDialog(), nullptr);

  // A new visit reads the stored choice.
  router().pop();
  // Popping and opening again gives a new page state, which can know the tick only from the
  // preferences.
  open("setting");
  EXPECT_TRUE(pageState<SettingsScreen>()->hideRouteModeTip());
}

TEST_F(SettingsViewTest, TheAutomaticCountryFollowsTheLookupAndTheTunnel) {
  startRootView();
  setCountryCode("jp");
  setAutoCountry(false);
  open("country");
  EXPECT_EQ(text("countryChosenSubtitle"), "Japan");
  EXPECT_NE(find("countryChosenArrow"), nullptr);

  // Connected: the switch stays off and the dialog explains why.
  connectTunnel();
  click("countryAutomaticSwitch");
  EXPECT_FALSE(isCountryAuto());
  // The item is checked as well as the stored setting, because a clicked switch could stay flipped
  // in the view although the change was refused.
  EXPECT_FALSE(find("countryAutomaticSwitch")->property("checked").toBool());
  ASSERT_NE(topDialog(), nullptr);
  EXPECT_EQ(topDialog()->model().value("title"), localizer().translate("country_fetch_failed"));
  topDialog()->close();
  runOnVirtualTime(*clock, tunnel().disconnect());

  // Disconnected: the present code is stored as automatic at once.
  click("countryAutomaticSwitch");
  EXPECT_TRUE(isCountryAuto());
  // The setting itself changes at once, but the preference is read only after the pending events
  // have run.
  VirtualClock::drainEvents();
  // One entry holds both facts: "jp_auto" is Japan chosen automatically, and "jp", further down,
  // the same country fixed by hand.
  EXPECT_EQ(app.preferences->values.value("countryCode").toString(), "jp_auto");
  EXPECT_EQ(find("countryChosenArrow"), nullptr);
  click("countryChosen");
  EXPECT_FALSE(pageState<CountryScreen>()->pickerOpen()) << "no picker while automatic";

  click("countryAutomaticSwitch");
  EXPECT_FALSE(isCountryAuto());
  VirtualClock::drainEvents();
  EXPECT_EQ(app.preferences->values.value("countryCode").toString(), "jp");
}

TEST_F(SettingsViewTest, ACountryPickedByHand) {
  startRootView();
  // The picker opens only when the country is not automatic.
  setAutoCountry(false);
  open("country");
  EXPECT_EQ(text("countryChosenSubtitle"), localizer().translate("not_applicable"));
  click("countryChosen");
  ASSERT_NE(find("countryPicker"), nullptr);
  // Part of a name is enough and case does not matter: "germ" leaves Germany alone.
  pageState<CountryScreen>()->setSearch("germ");
  settle();
  const QVariantList matching = pageState<CountryScreen>()->countries();
  ASSERT_EQ(matching.size(), 1);
  EXPECT_EQ(matching[0].toMap().value("code"), "DE");
  screenshot("country_picker");
  click("country_DE");
  EXPECT_EQ(countryCode(), "DE");
  EXPECT_EQ(find("countryPicker"), nullptr);
  EXPECT_EQ(text("countryChosenSubtitle"), "Germany");
  // The nodes fetched for the old country are dropped with the pick.
  EXPECT_TRUE(hooks.server->calls.contains("clearFetched:node_list"));

  // The same country again changes nothing.
  hooks.server->calls.clear();
  // Lower case on purpose: "de" must count as the stored "DE", or the node list would be thrown
  // away for nothing.
  pageState<CountryScreen>()->onCountryPicked("de");
  EXPECT_FALSE(hooks.server->calls.contains("clearFetched:node_list"));
  screenshot("country_page");
}

TEST(CountryNames, ComeFromIcuInTheLanguage) {
  EXPECT_EQ(countryDisplayName("DE", "en"), "Germany");
  EXPECT_EQ(countryDisplayName("de", "zh_hans"), QString::fromUtf8("德国"));
  // Three codes without a name give an empty text and not the code itself: two letters that stand
  // for no country, a single letter, and one with a digit.
  EXPECT_EQ(countryDisplayName("QQ", "en"), "");
  EXPECT_EQ(countryDisplayName("D", "en"), "");
  EXPECT_EQ(countryDisplayName("1E", "en"), "");
  // A loose bound, since the exact number depends on the ICU data installed.
  EXPECT_GT(countryList("en").size(), 200);
}

TEST_F(SettingsViewTest, ALanguageChangeReTranslatesTheOpenPages) {
  appValues().coreMissing = false;
  startRootView();
  open("setting");
  // The settings page stays open underneath, so after the pop it shows whether a page that was
  // covered during the change was translated too.
  open("languages");
  EXPECT_EQ(text("language_en_name"), "English");
  EXPECT_EQ(text("language_zh_hans_name"), QString::fromUtf8("简体中文"));
  screenshot("languages_page_en");

  // The current language: reported, nothing changes, no notice.
  click("language_en");
  EXPECT_EQ(localizer().language(), "en");
  EXPECT_EQ(PageNotice::instance().text(), "");
  // The event is reported even for the language already in use, so the real change below brings
  // the count to 2 and not to 1.
  EXPECT_EQ(app.analytics->eventNames().count("lang_code_switch"), 1);

  click("language_zh_hans");
  EXPECT_EQ(localizer().language(), "zh_hans");
  EXPECT_EQ(app.analytics->eventNames().count("lang_code_switch"), 2);
  EXPECT_EQ(PageNotice::instance().text(), QString::fromUtf8("语言已切换为简体中文"));
  EXPECT_EQ(text("pageNoticeText"), PageNotice::instance().text());
  // The title changes on the page as it stands, without its being opened again.
  EXPECT_EQ(text("pageTitle"), QString::fromUtf8("语言"));
  screenshot("languages_page_zh_hans");

  router().pop();
  settle();
  EXPECT_EQ(text("settingsLanguageSubtitle"), QString::fromUtf8("简体中文"));
  EXPECT_EQ(text("settingsDevicesTitle"), localizer().translate("device_list"));
  screenshot("settings_page_zh_hans");

  // The notice is a single shared object; letting its time run out also leaves it empty for the
  // test that comes next.
  clock->advance(PageNotice::kShownMs);
  EXPECT_EQ(PageNotice::instance().text(), "");
}

}  // namespace
