// The side-menu page in the root view: its entries group by group, taps that
// replace it, the sign-in and sign-out entry, and its sizes.
#include <gtest/gtest.h>

#include "lib/core/app_config.h"
#include "lib/menus/menu_registry.h"
#include "lib/menus/menu_screen.h"
#include "tests/lib/menus/page_view_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

class MenuViewTest : public PageViewTest {
 protected:
  MenuViewTest() { registerMenuScreen(); }

  void showMenu() {
    startRootView();
    open("menu");
  }
  QStringList entryKinds() {
    QStringList kinds;
    // A divider becomes "|" and any other entry its route, so groups and their order can be
    // compared in one list.
    for (const QVariant& entry : pageState<MenuScreen>()->buildMenuItems()) {
      const QVariantMap map = entry.toMap();
      kinds << (map.value("divider").toBool() ? QStringLiteral("|") : map.value("route").toString());
    }
    return kinds;
  }
  void configureSideMenu(const char* json) {
    // The page may already be open: the registry is rebuilt and the view settled, so the entries
    // seen afterwards are the new ones.
    appConfig().remoteConfig.insert("menu_regions", QString::fromUtf8(json));
    MenuRegistry::instance().applyMenuConfig();
    settle();
  }
};

TEST_F(MenuViewTest, ShowsTheDefaultMenuAndOpensAnEntryInItsPlace) {
  showMenu();
  ASSERT_NE(find("menuScreen"), nullptr);
  EXPECT_EQ(entryKinds(), (QStringList{"account", "|", "store", "redeem", "|", "share", "refer", "|",
                                       "contact", "topSites", "setting", "about"}));
  QQuickItem* account = find("menuAccountEntry");
  ASSERT_NE(account, nullptr);
  // The fake user is not signed in by default, so the account entry offers to log in.
  EXPECT_EQ(findItem(account, "menuEntryText")->property("text"), localizer().translate("login"));
  EXPECT_EQ(findItem(find("menuEntry_about"), "menuEntryText")->property("text"),
            localizer().translate("menu_about"));
  // The image's status is polled until it is ready, so that the screenshot does not miss it.
  ASSERT_TRUE(pumpUntil([&] {
    QQuickItem* brand = find("menuBrandImage");
    return brand && brand->property("status").toInt() == 1;  // Image.Ready
  }));
  screenshot("menu_page");

  click("menuEntry_about");
  EXPECT_EQ(currentRoute(), "about");
  EXPECT_EQ(router().depth(), 2) << "the menu page was replaced";
}

TEST_F(MenuViewTest, DividersStandOnlyBetweenNonEmptyGroupsAndFailedLinksDoNothing) {
  appConfig().remoteConfig.insert("menu_region_margin", QStringLiteral("24"));
  showMenu();
  // The first group holds only "menu", which is excluded, so it leaves neither an entry nor a
  // divider. Three entries remain: the ftp link, one divider of the configured height 24, and
  // "faq".
  configureSideMenu(R"([[{"route": "menu"}], [{"route": "ftp://files.example/"}], [{"route": "faq"}]])");
  const QVariantList entries = pageState<MenuScreen>()->buildMenuItems();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_FALSE(entries[0].toMap().value("enabled").toBool());
  EXPECT_DOUBLE_EQ(entries[1].toMap().value("height").toDouble(), 24);

  // The ftp link failed its test and is shown disabled, so the click neither launches it nor
  // leaves the page.
  click("menuEntry_ftp://files.example/");
  EXPECT_EQ(currentRoute(), "menu");
  EXPECT_TRUE(app.urlLauncher->launched.isEmpty());
}

TEST_F(MenuViewTest, SigningOutFromTheLastEntryClosesThePage) {
  // Both flags are set before the page opens, so the account entry is built as the sign-out entry.
  users->signedIn = true;
  users->user = true;
  showMenu();
  QQuickItem* account = find("menuAccountEntry");
  EXPECT_EQ(findItem(account, "menuEntryText")->property("text"), localizer().translate("logout"));
  click(account);
  EXPECT_EQ(users->logouts, 1);
  EXPECT_EQ(currentRoute(), "home");
}

TEST_F(MenuViewTest, TheFontScaleSizesIconsAndTextsExceptItemsWithTheirOwnSize) {
  // A scale of 1.5 gives an icon of 36 and a text of 30, that is 24 and 20 unscaled. The item with
  // its own font_size stays at 12 and is not scaled to 18.
  appConfig().remoteConfig.insert("menu_font_scale", QStringLiteral("1.5"));
  appConfig().remoteConfig.insert("menu_vertical_padding", QStringLiteral("-3"));
  showMenu();
  configureSideMenu(R"([[{"route": "faq"}, {"route": "about", "font_size": 12}]])");
  MenuScreen* menu = pageState<MenuScreen>();
  // The configured padding of -3 is raised to 0.
  EXPECT_DOUBLE_EQ(menu->verticalPadding(), 0);
  const QVariantList entries = menu->buildMenuItems();
  EXPECT_DOUBLE_EQ(entries[0].toMap().value("iconSize").toDouble(), 36);
  EXPECT_DOUBLE_EQ(entries[0].toMap().value("fontSize").toDouble(), 30);
  EXPECT_DOUBLE_EQ(entries[1].toMap().value("fontSize").toDouble(), 12);
  // The same size must reach the drawn text, not only the entry's data.
  EXPECT_DOUBLE_EQ(
      findItem(find("menuEntry_faq"), "menuEntryText")->property("font").value<QFont>().pixelSize(), 30);
}

}  // namespace
