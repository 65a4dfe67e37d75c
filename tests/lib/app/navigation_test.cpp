/*
 * Drives navigation through the app's own functions and checks where it ends: routes opened by
 * name or alias, links opened outside or as routes, and app links taken in from the system. The
 * fixture builds a RootAppState without a view and reads back the router's stack, the top page's
 * arguments and what the fakes recorded. Before the init stages are completed, going to "/" lands
 * on "/init", so tests that need a started app call initialize() first. Work begun by a call may
 * still be queued when it returns, so tests wait for the task or drain events before they check.
 */
#include "lib/ui/navigation.h"

#include <gtest/gtest.h>

#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/root_app.h"
#include "lib/core/app_values.h"
#include "lib/ui/dialog_service.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/stand_in_screens.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// The root view's state without its QML: router, dialogs and links as the app has them.
class NavigationTest : public AppStateTest {
 protected:
  // Init completer, screens and navigation state live outside the fixture, so they are put back
  // first to keep one test's leftovers out of the next. The user service factory is replaced
  // before the state is built, so that the state takes this fixture's fake and its logouts can be
  // counted.
  NavigationTest() {
    resetInitCompleter();
    resetToStandInScreens();
    resetNavigationState();
    app.setUpServices();
    stateHolderFactories().userService = [this] { return user; };
    state = std::make_unique<RootAppState>();
    VirtualClock::drainEvents();
  }
  // The state goes first, while the factories and fakes it may use still stand. The factories are
  // then put back, because the one set above captures this and would dangle once the fixture is
  // gone.
  ~NavigationTest() override {
    state.reset();
    stateHolderFactories() = StateHolderFactories();
    resetInitCompleter();
    resetNavigationState();
  }

  Navigator& router() { return state->router(); }
  ScreenContext* context() { return &state->context(); }
  // Paths from the bottom page to the top one, with "404" in place of a not-found page's path.
  QStringList stack() {
    QStringList paths;
    for (RoutePage* page : router().pages())
      paths << (page->isNotFound() ? QStringLiteral("404") : page->path());
    return paths;
  }
  QVariantMap topValues() { return router().currentPage()->arguments().values; }
  void settle() { VirtualClock::drainEvents(); }
  QList<QVariantMap> eventsNamed(const QString& name) {
    QList<QVariantMap> found;
    for (const auto& [event, parameters] : app.analytics->events)
      if (event == name) found << parameters;
    return found;
  }
  void initialize() {
    AppRouter::completeInit();
    router().go("/");
  }

  std::shared_ptr<FakeUserService> user = std::make_shared<FakeUserService>();
  std::unique_ptr<RootAppState> state;
};

struct RouteCase {
  const char* name;
  QString route;
  // No map and an empty map differ: without one, an alias such as "nodes-regular" supplies its own
  // arguments, while a given map, even an empty one, is kept and the alias adds no type.
  std::optional<QVariantMap> params;
  bool clearStack;
  bool replaceCurrent;
  QStringList stack;  // after starting from "/" with "/menu" on top
  QVariantMap values;
};

class OpenRoute : public NavigationTest, public ::testing::WithParamInterface<RouteCase> {};

// The start from "/", "/menu" tells the options apart: a plain open adds a third page,
// replaceCurrent swaps "/menu" out, and clearStack leaves the new page directly above "/".
TEST_P(OpenRoute, OpensTheScreen) {
  const RouteCase& c = GetParam();
  initialize();
  router().pushNamed("menu");
  OpenRouteOptions options;
  options.params = c.params;
  options.clearStack = c.clearStack;
  options.replaceCurrent = c.replaceCurrent;
  openRoute(c.route, context(), options);
  EXPECT_EQ(stack(), c.stack);
  EXPECT_EQ(topValues(), c.values);
}

// The regular nodes alias gives type "regular" and tab 1, while an empty map gives tab 0 and no
// type. Home ends at "/" alone even though clearStack is false, and "init" opens nothing, so
// "/menu" and its empty arguments remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRoute,
    ::testing::Values(RouteCase{"store_vip_alias",
                                "storeVip",
                                std::nullopt,
                                false,
                                false,
                                {"/", "/menu", "/store"},
                                {{"type", "vip"}}},
                      RouteCase{"a_given_map_stays",
                                "store-vip",
                                QVariantMap{{"id", "7"}},
                                false,
                                false,
                                {"/", "/menu", "/store"},
                                {{"id", "7"}}},
                      RouteCase{"nodes_regular_alias",
                                "nodes-regular",
                                std::nullopt,
                                false,
                                false,
                                {"/", "/menu", "/nodes"},
                                {{"initialTab", 1}, {"type", "regular"}}},
                      RouteCase{"even_an_empty_map_stays",
                                "nodesVip",
                                QVariantMap(),
                                false,
                                false,
                                {"/", "/menu", "/nodes"},
                                {{"initialTab", 0}}},
                      RouteCase{"share_history_alias",
                                "share-history",
                                std::nullopt,
                                false,
                                false,
                                {"/", "/menu", "/shareHistory"},
                                {}},
                      RouteCase{"top_sites_alias",
                                "topsites",
                                std::nullopt,
                                false,
                                false,
                                {"/", "/menu", "/topSites"},
                                {{"openedOnConnect", false}}},
                      RouteCase{"home_clears_the_stack", "home", std::nullopt, false, true, {"/"}, {}},
                      RouteCase{"clear_stack", "about", std::nullopt, true, false, {"/", "/about"}, {}},
                      RouteCase{"replace_current",
                                "redeem",
                                QVariantMap{{"code", "A1"}},
                                false,
                                true,
                                {"/", "/redeem"},
                                {{"code", "A1"}}},
                      RouteCase{
                          "init_is_no_name_to_open", "init", std::nullopt, false, false, {"/", "/menu"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Some names stand for actions rather than pages. They run through the same openRoute call, so the
// checks look at what the fakes recorded and at the open dialogs.
TEST_F(NavigationTest, ActionsSignOutShowDialogsAndOpenLinks) {
  initialize();
  router().pushNamed("account");
  OpenRouteOptions replace;
  replace.replaceCurrent = true;
  openRoute("logout", context(), replace);
  settle();
  EXPECT_EQ(user->logouts, 1);
  EXPECT_EQ(stack(), QStringList{"/"});

  // The action shows the dialog held by the hook and waits for its answer: closing it with true
  // leads to the one repair.
  hooks.home->repairNetworkDialog = std::make_shared<PopupDialog>();
  openRoute("repairNetwork", context());
  settle();
  ASSERT_EQ(state->dialogs().dialogs().size(), 1);
  state->dialogs().topDialog()->close(true);
  settle();
  EXPECT_EQ(hooks.tunnel->repairs, 1);

  // The configured text reaches the hook as the first notice text and the second is empty, yet a
  // single dialog opens and a single event is recorded.
  appConfig().remoteConfig.insert("home_popup", QStringLiteral("Home notice"));
  hooks.home->contactNoticeDialog = std::make_shared<PopupDialog>();
  openRoute("notice", context());
  settle();
  EXPECT_EQ(hooks.home->noticeTexts, (QStringList{"Home notice", ""}));
  EXPECT_EQ(state->dialogs().dialogs().size(), 1);
  EXPECT_EQ(eventsNamed("show_all_notices").size(), 1);
  state->dialogs().closeAll();

  openRoute("https://site.example/a", context());
  settle();
  EXPECT_EQ(app.urlLauncher->launched, QList<QUrl>{QUrl("https://site.example/a")});
  EXPECT_EQ(eventsNamed("launch_url_route").size(), 1);

  OpenRouteOptions noLink;
  noLink.openAsLink = false;
  openRoute("https://site.example/b", context(), noLink);
  settle();
  EXPECT_EQ(app.urlLauncher->launched.size(), 1);

  // The router is set and usable here, so the unmounted flag alone is what keeps "store" from
  // being opened.
  ScreenContext gone;
  gone.mounted = false;
  gone.router = &router();
  openRoute("store", &gone);
  EXPECT_EQ(stack(), QStringList{"/"});
}

// The form of the link decides: a full web address goes to the launcher, while "#faq" or a bare
// "store" is opened as a route on top of the stack.
TEST_F(NavigationTest, LinksOpenOutsideOrAsRoutes) {
  initialize();
  LinkOptions faq;
  faq.type = QStringLiteral("launch_url_faq");
  faq.eventParams = {{"title", "Help"}};
  // The launcher gets the address whole, but the event records it without query and fragment, so
  // the token does not reach analytics. The caller's own parameters are added to the event.
  waitTask(openLink(QStringLiteral("https://site.example:8443/p/q?token=secret#part"), faq));
  EXPECT_EQ(app.urlLauncher->launched.last(), QUrl("https://site.example:8443/p/q?token=secret#part"));
  const auto events = eventsNamed("launch_url_faq");
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].value("url"), "https://site.example:8443/p/q");
  EXPECT_EQ(events[0].value("title"), "Help");

  waitTask(openLink(QStringLiteral("#faq")));
  EXPECT_EQ(stack(), (QStringList{"/", "/faq"}));
  waitTask(openLink(QStringLiteral("store")));
  EXPECT_EQ(stack(), (QStringList{"/", "/faq", "/store"}));
  waitTask(openLink(QStringLiteral("init")));
  waitTask(openLink(std::nullopt));
  EXPECT_EQ(stack().size(), 3);
  waitTask(openLink(QStringLiteral("logout")));
  EXPECT_EQ(user->logouts, 1);

  // A null type turns the event off, while leaving the options out records "launch_url". The link
  // opens in both cases.
  LinkOptions silent;
  silent.type = QString();
  EXPECT_TRUE(waitTask(openExternalUrl(QStringLiteral("https://site.example/"), silent)));
  EXPECT_TRUE(eventsNamed("launch_url").isEmpty());
  EXPECT_TRUE(waitTask(openExternalUrl(QStringLiteral("https://site.example/"))));
  EXPECT_EQ(eventsNamed("launch_url").size(), 1);

  app.urlLauncher->fail = true;
  EXPECT_FALSE(waitTask(canOpenLink(QStringLiteral("https://site.example/"))));
  EXPECT_FALSE(waitTask(openExternalUrl(QStringLiteral("https://site.example/"))));
}

struct SchemeCase {
  const char* link;
  bool opens;
};

// Asking and opening have to agree for each address, or the app could offer a link that then does
// nothing. The scheme is compared without regard to case, an https address needs a host, and the
// app's own scheme is refused too.
TEST_F(NavigationTest, OnlyWebAndMailLinksLeaveTheApp) {
  const SchemeCase cases[] = {
      {"https://site.example/a", true},
      {"HTTP://site.example", true},
      {"mailto:help@site.example", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://share/x", false},
      {"morvaleq://open/store", false},
      {"https:///no-host", false},
      {"", false},
      {"tel:123", false},
  };
  // Even a system that claims it can open anything is not asked to.
  app.urlLauncher->openable = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(waitTask(canOpenLink(QString::fromLatin1(c.link))), c.opens);
    EXPECT_EQ(waitTask(openExternalUrl(QString::fromLatin1(c.link))), c.opens);
  }
  for (const QUrl& url : app.urlLauncher->launched)
    EXPECT_TRUE(plugins::isLaunchableScheme(url)) << url.toString().toStdString();
  EXPECT_FALSE(plugins::isLaunchableScheme(QUrl("file:///etc/passwd")));
}

// Token, name, user id and device id are filled in just for the server's host and the official
// domain with its "www" name. Elsewhere they become empty text, while the platform and the
// official domain are still filled in.
TEST_F(NavigationTest, AccountPlaceholdersOnlyReachTheOwnHosts) {
  setCurrentUserPlaceholders(UserPlaceholders{"tok", "ann", "42"});
  appValues().deviceId = QStringLiteral("dev9");
  hooks.server->host = QStringLiteral("https://api.morvaleq.example:8443");
  appConfig().officialWebDomain = QStringLiteral("morvaleq.example");
  // The whole host name counts, so "morvaleq.example.evil.example" gets no token although it
  // begins with the official domain. A link without a host, such as "#faq{{name}}", gets no
  // account values either and turns into "#faq".
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.morvaleq.example:8443/u?t={{token}}&d={{device}}&p={{platform}}",
       "https://api.morvaleq.example:8443/u?t=tok&d=dev9&p=macos"},
      {"https://www.morvaleq.example/me/{{uid}}?n={{name}}", "https://www.morvaleq.example/me/42?n=ann"},
      {"https://morvaleq.example/{{uid}}", "https://morvaleq.example/42"},
      {"https://evil.example/?t={{token}}&u={{uid}}&p={{platform}}", "https://evil.example/?t=&u=&p=macos"},
      {"https://morvaleq.example.evil.example/{{token}}", "https://morvaleq.example.evil.example/"},
      {"https://evil.example/{{officialWeb}}?{{device}}", "https://evil.example/morvaleq.example?"},
      {"https://{{token}}.evil.example/", "https://.evil.example/"},
      {"#faq{{name}}", "#faq"},
  };
  for (const auto& [link, filled] : cases)
    EXPECT_EQ(fillLinkTemplate(QString::fromLatin1(link)), filled) << link;
}

// An "/open/" link goes to its page above home and turns the query into arguments. A "launchapp"
// link starts again from home and pushes the named page, and a "/push" link pushes onto the stack
// as it stands, in the order given.
TEST_F(NavigationTest, AppLinksNavigateAndPush) {
  initialize();
  handleDeepLink(QUrl("https://morvaleq.example/open/store?type=vip"));
  settle();
  EXPECT_EQ(stack(), (QStringList{"/", "/store"}));
  EXPECT_EQ(topValues().value("type"), "vip");

  // A parameter belongs to a pushed page through its prefix: "faq-title=Help" arrives at "faq" as
  // title "Help".
  handleDeepLink(QUrl("morvaleq://app/launchapp?push=faq&faq-title=Help"));
  settle();
  EXPECT_EQ(stack(), (QStringList{"/", "/faq"}));
  EXPECT_EQ(topValues().value("title"), "Help");

  router().goNamed("menu");
  handleDeepLink(QUrl("morvaleq:///push?push=refer&push=nodesVip"));
  settle();
  EXPECT_EQ(stack(), (QStringList{"/", "/menu", "/refer", "/nodes"}));
  EXPECT_EQ(topValues(), (QVariantMap{{"initialTab", 0}}));

  hooks.home->contactLinks.insert("telegram", "https://t.example/morvaleq");
  handleDeepLink(QUrl("morvaleq:///push?push=telegram"));
  settle();
  EXPECT_EQ(app.urlLauncher->launched, QList<QUrl>{QUrl("https://t.example/morvaleq")});
}

// The link first goes home, waits 50 on the test clock, and then opens the route, so the page is
// made anew and not merely kept. The checks at 49 and 50 pin both sides of that wait.
TEST_F(NavigationTest, AnAppLinkToThePageShownGoesHomeFirst) {
  initialize();
  router().goNamed("nodes");
  RoutePage* shown = router().currentPage();
  handleDeepLink(QUrl("https://morvaleq.example/open/nodes"));
  settle();
  EXPECT_EQ(stack(), QStringList{"/"});
  clock->advance(49);
  EXPECT_EQ(stack(), QStringList{"/"});
  clock->advance(1);
  EXPECT_EQ(stack(), (QStringList{"/", "/nodes"}));
  EXPECT_NE(router().currentPage(), shown);
}

// A running version below min_version sends the link to its fallback, or home when it names none.
// The last link is within its max_version, so it opens "/store" and its fallback is ignored.
TEST_F(NavigationTest, AppLinksOutsideTheVersionRangeFollowTheFallback) {
  initialize();
  handleDeepLink(QUrl("https://morvaleq.example/open/store?min_version=99.0.0&fallback=/about"));
  settle();
  EXPECT_EQ(stack(), (QStringList{"/", "/about"}));
  handleDeepLink(QUrl("https://morvaleq.example/open/store?min_version=99.0.0"));
  settle();
  EXPECT_EQ(stack(), QStringList{"/"});
  handleDeepLink(QUrl("https://morvaleq.example/open/store?max_version=99.0.0&fallback=/about"));
  settle();
  EXPECT_EQ(stack(), (QStringList{"/", "/store"}));
}

// The true passed with the link marks it as initialized, so it opens "/store" above home although
// the stages are not completed here. The link's type does not arrive with the page on this way.
TEST_F(NavigationTest, TheInitScreenHandsItsLinkOverMarkedInitialized) {
  router().go("/");
  EXPECT_EQ(stack(), QStringList{"/init"});
  handleDeepLink(QUrl("https://morvaleq.example/open/store?type=vip"), true);
  settle();
  EXPECT_EQ(stack(), (QStringList{"/", "/store"}));
  EXPECT_TRUE(topValues().isEmpty());
  // A "/push" link without the mark navigates nowhere.
  handleDeepLink(QUrl("morvaleq:///push"));
  settle();
  EXPECT_EQ(stack(), (QStringList{"/", "/store"}));
}

// An app link may open the payment pages but not say where to pay or how much: "oid" arrives,
// "payurl" and "amount" are dropped.
TEST_F(NavigationTest, AppLinksCannotSignOutOrHandOverPaymentDetails) {
  initialize();
  handleDeepLink(
      QUrl("https://morvaleq.example/open/paymentPending?payurl=https://evil.example&url=u&amount=1&oid=9"));
  settle();
  EXPECT_EQ(stack(), (QStringList{"/", "/paymentPending"}));
  const QVariantMap payment = topValues().value("payment").toMap();
  EXPECT_EQ(payment.value("oid"), "9");
  EXPECT_FALSE(payment.value("payurl").isValid());
  EXPECT_FALSE(payment.value("amount").isValid());

  // For pushed pages "link" is dropped and "status" kept. Sign-out is tried in three spellings:
  // plain, as "#logout", and as "{{token}}logout", which would read "logout" if an empty token
  // were filled in after the check.
  handleDeepLink(
      QUrl("morvaleq:///push?push=paymentStatus&paymentStatus-link=https://evil.example"
           "&paymentStatus-status=paid&push=logout&push=%23logout&push=%7B%7Btoken%7D%7Dlogout"));
  settle();
  EXPECT_EQ(router().currentPage()->path(), "/paymentStatus");
  EXPECT_EQ(topValues(), (QVariantMap{{"status", "paid"}}));
  EXPECT_EQ(user->logouts, 0);
}

// Links that arrive before the stages are complete are held until then, and "/faq", the last to
// arrive, is what remains above home. The link the app was launched with is kept apart as
// initialLink(). Disposing the state ends the listening.
TEST_F(NavigationTest, IncomingLinksWaitForTheInitStagesInOrder) {
  app.appLinks->launchLink = QStringLiteral("https://morvaleq.example/open/about");
  waitTask(listenForDeepLinks(state.get()));
  EXPECT_EQ(initialLink(), QUrl("https://morvaleq.example/open/about"));
  app.appLinks->handleLink(QStringLiteral("https://morvaleq.example/open/store"));
  app.appLinks->handleLink(QStringLiteral("https://morvaleq.example/open/faq"));
  settle();
  EXPECT_EQ(stack(), QStringList{"/init"});
  AppRouter::completeInit();
  settle();
  EXPECT_EQ(stack(), (QStringList{"/", "/faq"}));
  disposeRootApp(*state);
  app.appLinks->handleLink(QStringLiteral("https://morvaleq.example/open/menu"));
  settle();
  EXPECT_EQ(stack(), (QStringList{"/", "/faq"}));
}

TEST_F(NavigationTest, OnlyTheAppsOwnLinksAreTakenFromOutside) {
  struct Case {
    const char* link;
    bool taken;
    bool inApp = false;  // a location inside the app, as the initial "/", which only the app hands on
  };
  // Taken are the app's own scheme, with or without a host, and https addresses on its own hosts
  // with the default port, no user name and a path below "/open/". The refused ones break at least
  // one of these conditions.
  const Case cases[] = {
      {"morvaleq://open/nodes", true},
      {"morvaleq:///open/nodes", true},
      {"https://morvaleq.example/open/nodes", true},
      {"https://www.morvaleq.example/open/nodes", true},
      {"HTTPS://MORVALEQ.EXAMPLE/open/nodes", true},
      {"https://mvq-link.example:443/open/nodes", true},
      {"zzz://x/nodes", false},
      {"file:///open/nodes", false},
      {"http://morvaleq.example/open/nodes", false},
      {"https://evil.example/open/nodes", false},
      {"https://evilmorvaleq.example/open/nodes", false},
      {"https://morvaleq.example.evil.example/open/nodes", false},
      {"https://user@morvaleq.example/open/nodes", false},
      {"https://morvaleq.example:8443/open/nodes", false},
      {"https://morvaleq.example/nodes", false},
      {"https://morvaleq.example/opennodes", false},
      {"nodes", false, true},
  };
  waitTask(listenForDeepLinks(state.get()));
  initialize();
  settle();
  // Each link goes in twice, first as the system delivers it and then straight into
  // handleDeepLink, with a return to "/" after each half so that both start alike.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const int logLines = app.logLines().size();
    app.appLinks->handleLink(QString::fromLatin1(c.link));
    settle();
    EXPECT_EQ(stack(), c.taken ? QStringList({"/", "/nodes"}) : QStringList{"/"});
    // A refused link is logged without what follows its host.
    const QStringList logged = app.logLines().mid(logLines);
    EXPECT_EQ(logged.filter("not an app link").size(), c.taken ? 0 : 1) << logged.join("\n").toStdString();
    EXPECT_TRUE(logged.filter("/open/nodes").isEmpty());
    router().go("/");
    // The same link handed to the app's link handling directly.
    handleDeepLink(QUrl(QString::fromLatin1(c.link)));
    settle();
    EXPECT_EQ(stack(), c.taken || c.inApp ? QStringList({"/", "/nodes"}) : QStringList{"/"});
    router().go("/");
  }
}

// The start link falls back to "/" when the launch link is not the app's own, so a foreign link
// cannot choose the first page.
TEST_F(NavigationTest, AForeignLaunchLinkLeavesTheStartAtHome) {
  app.appLinks->launchLink = QStringLiteral("zzz://x/nodes");
  waitTask(listenForDeepLinks(state.get()));
  EXPECT_EQ(initialLink(), QUrl("/"));
  router().go("/");
  // Even when handed such a link, the init screen's hand-over reaches home.
  handleDeepLink(QUrl("zzz://x/nodes"), true);
  settle();
  EXPECT_EQ(stack(), QStringList{"/"});
}

}  // namespace
