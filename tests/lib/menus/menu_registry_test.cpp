// The menu registry: items as the configuration gives them and as
// normalisation leaves them, the audience and version rules, link checks,
// and the three lists with their defaults and fallbacks.
#include "lib/menus/menu_registry.h"

#include <gtest/gtest.h>

#include <QColor>

#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/menus/menu_tables.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

class MenuRegistryTest : public AppStateTest {
 protected:
  // Services come first, then the context is attached with the fake user. The context shares the
  // users pointer, so a test can change userType later and the next normalisation sees it.
  MenuRegistryTest() {
    app.setUpServices();
    users->userType = QStringLiteral("free");
    attachContext(users);
  }
  // The registry and the app values outlive the fixture, so the built lists and any version set by
  // a test are cleared here; otherwise they would carry over into the next test.
  ~MenuRegistryTest() override {
    MenuRegistry::instance().reset();
    appValues().appVersion.reset();
  }

  QVariantMap normalized(const QVariantMap& item) { return normalizedMenuItem(item); }
  bool excluded(const QVariantMap& item) { return normalized(item).value("is_excluded").toBool(); }
  // resolveMenuItem() is a task because it may ask whether a link opens; waitTask() runs it to its
  // end and returns the finished item.
  QVariantMap resolved(const QVariantMap& item) { return waitTask(resolveMenuItem(item)); }
  QStringList routes(const QVariantList& items) {
    QStringList found;
    for (const QVariant& item : items) found << item.toMap().value("route").toString();
    return found;
  }
  // The side menu is a list of groups, each itself a list of items, so the group boundaries are
  // kept and can be compared.
  QList<QStringList> groupRoutes(const QVariantList& groups) {
    QList<QStringList> found;
    for (const QVariant& group : groups) found << routes(group.toList());
    return found;
  }
  // Sets one configuration text, rebuilds the lists and drains the events, so that link tests have
  // finished before a list is read. Passing nullopt stands for a key that is absent.
  void load(const char* key, std::optional<QString> text) {
    appConfig().remoteConfig.insert(key, text);
    // The key is taken out again, so nullopt means a missing key and not a key with a null value.
    if (!text) appConfig().remoteConfig.remove(key);
    MenuRegistry::instance().applyMenuConfig();
    VirtualClock::drainEvents();
  }

  // Member initialisers run before the constructor body, so the service already exists when the
  // constructor sets its type.
  std::shared_ptr<FakeUserService> users = std::make_shared<FakeUserService>();
};

TEST(MenuTables, IconsComeFromTheTableOrFromTheNumberTheWordSpells) {
  // Words are matched with their case, so "Menu" finds nothing. Other words are read as a decimal
  // or 0x number: 58892 is 0xE60C. Negative numbers are refused, and so is 0x110000, one past the
  // last Unicode code point, 0x10FFFF.
  const std::pair<QString, std::optional<int>> cases[] = {
      {"menu", 0xE3DC},           {"share", 0xE593},  {"nodes-vip", 0xE3AC}, {"Menu", std::nullopt},
      {"58892", 0xE60C},          {"0xE593", 0xE593}, {"-5", std::nullopt},  {"red", std::nullopt},
      {"0x110000", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [word, icon] : cases) EXPECT_EQ(menuIconForRoute(word), icon) << word.toStdString();
}

TEST(MenuTables, TitleKeysAreComparedExactlyAndUnknownWordsAreTheirOwnKeys) {
  // Case matters here too: "store" maps to menu_plan, while "Store" has no entry and comes back
  // unchanged as its own key.
  const std::pair<QString, QString> cases[] = {
      {"nodes-vip", "menu_nodes"},
      {"store", "menu_plan"},
      {"refer", "computer_refer_mobile"},
      {"live-chat", "online_support"},
      {"backupdomain", "backup_domain"},
      {"login", "login"},
      {"logout", "logout"},
      {"Store", "Store"},
      {"repairnetwork", "repairnetwork"},
  };
  for (const auto& [route, key] : cases) EXPECT_EQ(menuTitleKeyForRoute(route), key) << route.toStdString();
}

TEST_F(MenuRegistryTest, NormalisationFillsRouteIconAndTitle) {
  // One number fills all three fields: 42 becomes the text "42", which is read back as icon 42
  // and, having no title key of its own, is also the title.
  QVariantMap item = normalized({{"route", 42}});
  EXPECT_EQ(item.value("route"), "42");
  EXPECT_EQ(item.value("icon"), 42) << "a number route spells its code point";
  EXPECT_EQ(item.value("title"), "42");

  // An item without a route gets an empty route and so an empty title, which is enough to exclude
  // it.
  item = normalized({});
  EXPECT_EQ(item.value("route"), "");
  EXPECT_TRUE(item.value("is_excluded").toBool()) << "an empty title hides it";

  item = normalized({{"route", "share"}, {"icon", "sparkles"}, {"title", "{{app}} {{lang}}"}});
  EXPECT_EQ(item.value("icon"), 0xE593) << "an unknown icon word falls back to the route's";
  EXPECT_EQ(item.value("title"), fillTemplate(QStringLiteral("{{app}} {{lang}}")));
  EXPECT_FALSE(item.value("title").toString().contains("{{"));

  // {{name}} is filled and {{token}} becomes empty, so the space between them stays at the end:
  // "Ann ".
  setCurrentUserPlaceholders(UserPlaceholders{.token = "secret-token", .name = "Ann", .uid = "7"});
  EXPECT_EQ(normalized({{"route", "faq"}, {"title", "{{name}} {{token}}"}}).value("title"), "Ann ")
      << "the token is never shown in a title";

  // The icon may be given as text or as a number; both spellings of 58892 give the same code
  // point, 0xE60C.
  EXPECT_EQ(normalized({{"route", "x"}, {"icon", "58892"}}).value("icon"), 0xE60C);
  EXPECT_EQ(normalized({{"route", "x"}, {"icon", 58892}}).value("icon"), 0xE60C);
  // A link route has no icon of its own, and the key is left out instead of being set to 0.
  // resolveMenuItem() tests links that lack an icon.
  EXPECT_FALSE(normalized({{"route", "https://example.org"}}).contains("icon"));
  // The route "menu" is excluded without any rule in the item, so the menu never lists an entry
  // for itself.
  EXPECT_TRUE(excluded({{"route", "menu"}}));
  EXPECT_FALSE(excluded({{"route", "faq"}, {"is_excluded", true}})) << "a given mark is dropped";
}

TEST_F(MenuRegistryTest, ColoursAndFontSizesAreReadOrDropped) {
  // The value is alpha, red, green and blue from the top byte down. 0xFFF44336 is 4294198070 in
  // decimal, so the hexadecimal text, the number and the decimal text must all give the same
  // opaque red.
  const QColor red = QColor::fromRgba(0xFFF44336);
  EXPECT_EQ(normalized({{"route", "faq"}, {"color", "0xFFF44336"}}).value("color").value<QColor>(), red);
  EXPECT_EQ(normalized({{"route", "faq"}, {"color", 4294198070LL}}).value("color").value<QColor>(), red);
  EXPECT_EQ(normalized({{"route", "faq"}, {"color", "4294198070"}}).value("color").value<QColor>(), red);
  EXPECT_EQ(red.alpha(), 255);
  // An unreadable colour removes the key instead of storing an invalid QColor, so
  // contains("color") is enough to know that there is a usable one.
  EXPECT_FALSE(normalized({{"route", "faq"}, {"color", "red"}}).contains("color"));
  EXPECT_FALSE(normalized({{"route", "faq"}, {"color", QVariantList{1}}}).contains("color"));

  // Sizes are accepted as text or as numbers, fractions included; a word removes the key, as with
  // colours.
  EXPECT_DOUBLE_EQ(normalized({{"route", "faq"}, {"font_size", "18.5"}}).value("font_size").toDouble(), 18.5);
  EXPECT_DOUBLE_EQ(normalized({{"route", "faq"}, {"font_size", 14}}).value("font_size").toDouble(), 14);
  EXPECT_FALSE(normalized({{"route", "faq"}, {"font_size", "big"}}).contains("font_size"));
}

TEST_F(MenuRegistryTest, AudienceRulesFollowTheUserTypeAndReviewMode) {
  struct Case {
    const char* userType;
    QVariantMap item;
    bool hidden;
  };
  // Rules may be one word or a list. An item is hidden when its exclude rule matches, or when it
  // has an include rule that does not match.
  const QVariantMap excludeGuest{{"route", "faq"}, {"exclude", "guest"}};
  const QVariantMap onlySignedIn{{"route", "faq"}, {"include", QVariantList{"loggedin"}}};
  const QVariantMap onlyReview{{"route", "faq"}, {"include", "appreview"}};
  const QVariantMap notMac{{"route", "faq"}, {"exclude", "macos"}};
  const QVariantMap notThisApp{{"route", "faq"}, {"exclude", "com.morvaleq.mac"}};
  const QVariantMap onlyVip{{"route", "faq"}, {"include", QVariantList{"V.I.P", "regular"}}};
  // Tags cover user types, sign-in state, review mode, the platform and the app's identifier.
  // "loggedin" holds for free and vip but not for guest or anonymous, while "macos" hides the item
  // whatever the user type.
  const Case cases[] = {
      {"guest", excludeGuest, true},     {"free", excludeGuest, false}, {"guest", onlySignedIn, true},
      {"anonymous", onlySignedIn, true}, {"free", onlySignedIn, false}, {"vip", onlySignedIn, false},
      {"free", onlyReview, true},        {"free", notMac, true},        {"guest", notMac, true},
      {"free", notThisApp, true},        {"vip", onlyVip, false},       {"free", onlyVip, true},
  };
  for (const Case& c : cases) {
    // The type is read at each normalisation, so changing it between cases is enough and nothing
    // has to be rebuilt.
    users->userType = c.userType;
    const QVariantMap item = normalized(c.item);
    EXPECT_EQ(item.value("is_excluded").toBool(), c.hidden)
        << c.userType << " " << c.item.firstKey().toStdString();
    // Where a rule is still in the normalised item it must be a list, even if it was given as a
    // single word.
    for (const char* key : {"exclude", "include"}) {
      if (item.contains(key)) {
        EXPECT_EQ(item.value(key).typeId(), QMetaType::QVariantList);
      }
    }
  }
  // The same item was hidden for a free user above; only the review flag has changed.
  appConfig().reviewMode = true;
  EXPECT_FALSE(excluded(onlyReview));

  // Without a root view nobody is signed in or out.
  rootNavigatorKey().setCurrentContext(nullptr);
  // Without a user neither "loggedin" nor "guest" matches. An include rule that matches nothing
  // hides the item, while an exclude rule that matches nothing leaves it shown.
  EXPECT_TRUE(excluded(onlySignedIn));
  EXPECT_FALSE(excluded(excludeGuest));
}

TEST_F(MenuRegistryTest, VersionRangesIncludeTheirEnds) {
  struct Case {
    const char* appVersion;
    QVariantMap item;
    bool hidden;
  };
  // Parts compare as numbers, so 2.9.5 is below 2.10 because 9 is less than 10. A missing part
  // counts as 0, which makes 2.10 and 2.10.0 equal and both inside either limit, while 2.10.1 is
  // past the maximum.
  const QVariantMap from210{{"route", "faq"}, {"min_version", "2.10"}};
  const QVariantMap upTo210{{"route", "faq"}, {"max_version", "2.10.0"}};
  for (const Case& c :
       {Case{"2.9.5", from210, true}, Case{"2.10", from210, false}, Case{"2.10.0", from210, false},
        Case{"2.11", from210, false}, Case{"2.10", upTo210, false}, Case{"2.10.1", upTo210, true}}) {
    // This overrides the version for the whole process; the fixture's destructor resets it.
    appValues().appVersion = QString::fromLatin1(c.appVersion);
    EXPECT_EQ(excluded(c.item), c.hidden) << c.appVersion;
  }
}

TEST_F(MenuRegistryTest, ContactWordsBecomeTheirLinksAndAreTested) {
  // With a link configured, the word "telegram-group" is replaced by that link as the route. Icon
  // and title still come from the word, since a bare link has neither.
  appConfig().remoteConfig.insert("contact_telegram_group", QStringLiteral("https://t.example/group"));
  QVariantMap item = resolved({{"route", "telegram-group"}});
  EXPECT_EQ(item.value("route"), "https://t.example/group");
  EXPECT_EQ(item.value("external"), true);
  EXPECT_EQ(item.value("valid_route"), true);
  EXPECT_EQ(item.value("icon"), 0xF0586);
  EXPECT_EQ(item.value("title"), "contact_telegram_group");

  // No link configured: the word stays and is tested as the link.
  app.urlLauncher->asked.clear();
  item = resolved({{"route", "telegram"}});
  EXPECT_EQ(item.value("route"), "telegram");
  EXPECT_EQ(item.value("external"), true);
  EXPECT_EQ(item.value("valid_route"), false);
  // A contact word whose link test failed is kept as an item but counts as not visible, which is
  // what drops it from the contact menu and the app bar.
  EXPECT_FALSE(isMenuItemVisible(item));
}

TEST_F(MenuRegistryTest, LinksWithoutAnIconAreShownOnlyWhenTheyOpen) {
  // A link without an icon is tested, and only when it opens does it receive the general link
  // icon; the ftp link below fails and stays without one.
  QVariantMap item = resolved({{"route", "https://help.example/"}});
  EXPECT_EQ(item.value("valid_route"), true);
  EXPECT_EQ(item.value("icon"), kMenuLinkIcon);

  item = resolved({{"route", "ftp://files.example/"}});
  EXPECT_EQ(item.value("valid_route"), false);
  EXPECT_FALSE(item.contains("icon"));

  // A known icon that is not external is never tested.
  app.urlLauncher->asked.clear();
  // No valid_route key at all means "not tested", which is different from false, "tested and
  // failed".
  item = resolved({{"route", "https://help.example/"}, {"icon", "faq"}});
  EXPECT_FALSE(item.contains("valid_route"));
  EXPECT_TRUE(app.urlLauncher->asked.isEmpty());

  // "external": false skips the first test, not the one for a missing icon.
  app.urlLauncher->openable = false;
  // The item has no icon, so it is still tested, but exactly once. The next item has an icon and
  // is tested because it is marked external.
  item = resolved({{"route", "https://help.example/"}, {"external", false}});
  EXPECT_EQ(app.urlLauncher->asked.size(), 1);
  EXPECT_EQ(item.value("valid_route"), false);
  item = resolved({{"route", "https://help.example/"}, {"external", true}, {"icon", "faq"}});
  EXPECT_EQ(item.value("valid_route"), false);
}

TEST_F(MenuRegistryTest, DefaultMenusBeforeAnyConfiguration) {
  MenuRegistry& registry = MenuRegistry::instance();
  // The app bar has no default entries, unlike the side menu and the contact menu.
  EXPECT_TRUE(registry.appBarActions().isEmpty());
  EXPECT_EQ(groupRoutes(registry.sideMenu()),
            (QList<QStringList>{{"account"},
                                {"store", "redeem"},
                                {"share", "refer"},
                                {"contact", "topSites", "setting", "about"}}));
  // The titles are flattened across the groups in display order, to be compared with the key of
  // each route, such as menu_plan for "store".
  QStringList titles;
  for (const QVariant& group : registry.sideMenu())
    for (const QVariant& item : group.toList()) titles << item.toMap().value("title").toString();
  EXPECT_EQ(titles,
            (QStringList{"menu_account", "menu_plan", "menu_redeem", "menu_share", "computer_refer_mobile",
                         "menu_contact", "menu_top_sites", "menu_settings", "menu_about"}));
  // These are still the plain words: no link has been resolved or tested yet, so all nine entries
  // are present.
  EXPECT_EQ(routes(registry.contactMenu()),
            (QStringList{"notice", "faq", "liveChat", "telegram", "telegramGroup", "website", "backupDomain",
                         "featureRequest", "bugReport"}));

  // The side menu was already built above, so the registry is reset before review mode is switched
  // on; the second group then loses "redeem".
  registry.reset();
  appConfig().reviewMode = true;
  EXPECT_EQ(groupRoutes(registry.sideMenu())[1], QStringList{"store"}) << "no redeem in review mode";
}

TEST_F(MenuRegistryTest, TheDefaultContactMenuKeepsTheLinksThatOpen) {
  // Of the nine defaults, the live chat and bug report links open. The website's ftp link fails,
  // and telegram, telegramGroup and featureRequest have no link configured, so four entries go and
  // five remain.
  appConfig().remoteConfig.insert("live_chat_link", QStringLiteral("https://chat.example/"));
  appConfig().remoteConfig.insert("contact_website", QStringLiteral("ftp://site.example/"));
  appConfig().remoteConfig.insert("bug_report_link", QStringLiteral("mailto:bugs@example.org"));
  load("contact_menus", std::nullopt);
  QVariantList menu = MenuRegistry::instance().contactMenu();
  EXPECT_EQ(routes(menu), (QStringList{"notice", "faq", "https://chat.example/", "backupDomain",
                                       "mailto:bugs@example.org"}));
  QList<int> icons;
  for (const QVariant& item : menu) icons << item.toMap().value("icon").toInt();
  // The resolved links keep the icons of the words they replaced, in the same order as the routes.
  EXPECT_EQ(icons, (QList<int>{0xE450, 0xF00CF, 0xE621, 0xE172, 0xE115}));

  // Configuration that is not a list of objects falls back to the same.
  load("contact_menus", QStringLiteral(R"([{"route": "faq"}, 3])"));
  // One element that is not an object spoils the whole list: "faq" is not kept on its own, and the
  // default menu is used instead.
  EXPECT_EQ(routes(MenuRegistry::instance().contactMenu()), routes(menu));
  load("contact_menus", QStringLiteral(R"([{"route": "faq", "color": "0xFF00FF00"}, {"route": "menu"}])"));
  // A well-formed list replaces the defaults completely, and the usual exclusions still apply, so
  // "menu" is dropped.
  EXPECT_EQ(routes(MenuRegistry::instance().contactMenu()), QStringList{"faq"});
}

TEST_F(MenuRegistryTest, AppBarActionsComeOnlyFromTheConfiguration) {
  load("home_appbar_action_menus", std::nullopt);
  EXPECT_TRUE(MenuRegistry::instance().appBarActions().isEmpty());

  load("home_appbar_action_menus",
       QStringLiteral(
           R"([{"route": "faq"}, {"route": "telegram"}, {"route": "https://x.example/", "icon": 57344},
                          {"route": "share", "exclude": ["free"]}])"));
  // "telegram" goes because no link is configured for it, and "share" because the user is free.
  // The https item brings its own icon and is not marked external, so it stays without a test.
  EXPECT_EQ(routes(MenuRegistry::instance().appBarActions()), (QStringList{"faq", "https://x.example/"}));

  // Text that is not JSON, an object instead of a list, and a list with a non-object in it all
  // leave the app bar empty, since it has no defaults to fall back to.
  for (const char* bad : {"not json", R"({"route": "faq"})", R"([{"route": "faq"}, "about"])"}) {
    load("home_appbar_action_menus", QString::fromLatin1(bad));
    EXPECT_TRUE(MenuRegistry::instance().appBarActions().isEmpty()) << bad;
  }
}

TEST_F(MenuRegistryTest, SideMenuGroupsFromTheConfiguration) {
  load("menu_regions", QStringLiteral(R"([[{"route": "faq"}, {"route": "menu"}], {"route": "about"}, [],
                          [{"route": "ftp://x.example/"}, {"route": "setting", "include": "vip"}],
                          [{"route": "about", "title": "{{app}}"}]])"));
  // The bare object is skipped because it is not a group, and the empty group disappears. "menu"
  // is excluded and "setting" is only for vip, so three groups of one item each remain.
  const QVariantList groups = MenuRegistry::instance().sideMenu();
  EXPECT_EQ(groupRoutes(groups), (QList<QStringList>{{"faq"}, {"ftp://x.example/"}, {"about"}}));
  // A link that fails its test stays, to be shown disabled.
  EXPECT_EQ(groups[1].toList()[0].toMap().value("valid_route"), false);

  // The expected groups are built directly from the defaults. A list holding no group at all, or a
  // group with a non-object in it, discards the whole configuration, valid items included.
  const QList<QStringList> defaults = groupRoutes(defaultSideMenu());
  for (const char* bad : {"not json", "[3]", R"([[{"route": "faq"}, 3]])", R"({"a": 1})"}) {
    load("menu_regions", QString::fromLatin1(bad));
    EXPECT_EQ(groupRoutes(MenuRegistry::instance().sideMenu()), defaults) << bad;
  }
}

TEST_F(MenuRegistryTest, ARebuildAnnouncesItselfOncePerList) {
  int changes = 0;
  const QMetaObject::Connection counting =
      QObject::connect(&MenuRegistry::instance(), &MenuRegistry::changed, [&] { ++changes; });
  MenuRegistry::instance().applyMenuConfig();
  // The count is read only after the events are drained, because the rebuild finishes through the
  // event loop.
  VirtualClock::drainEvents();
  EXPECT_EQ(changes, 3);
  // The lambda holds a reference to a local variable and the registry outlives this test, so the
  // connection must be cut before the variable goes.
  QObject::disconnect(counting);
}

}  // namespace
