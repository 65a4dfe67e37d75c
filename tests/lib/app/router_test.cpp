#include <gtest/gtest.h>

#include <QJsonDocument>

#include "lib/app/app_router.h"
#include "lib/store/route_arguments.h"
#include "lib/ui/navigator_observer.h"
#include "platform/core/json_variant.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/stand_in_screens.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Appends each reported route name in order, repeats included, so a test can compare the whole
// history of a router and not just its final stack.
class RecordingObserver : public NavigatorObserver {
 public:
  QStringList shown;
  void routeShown(const QString& routeName) override { shown << routeName; }
};

class RouterTest : public AppStateTest {
 protected:
  // Init completion and the screen registry are shared beyond one router, so both are reset before
  // anything is built. Tests therefore start before init and signed out, and opt in to the other
  // states by calling completeInit or setting user->signedIn.
  RouterTest() {
    resetInitCompleter();
    resetToStandInScreens();
    app.setUpServices();
    user->signedIn = false;
    context = &attachContext(user);
  }
  // Undoes what a test did to the shared state, such as completing init or registering its own
  // screens, so that later tests in the same process don't inherit it.
  ~RouterTest() override {
    resetInitCompleter();
    resetScreens();
  }

  // The router gets plain pointers to the fixture's context and observer. A test holds the router
  // in a local variable, so it is destroyed before the fixture members it points to.
  std::unique_ptr<AppRouter> makeRouter() {
    return std::make_unique<AppRouter>(context, std::vector<NavigatorObserver*>{&observer});
  }

  // Reduces the pages to strings, bottom first. A not-found page has its path replaced by "404",
  // which has no leading slash and so can't be confused with a real location.
  static QStringList stackOf(const AppRouter& router) {
    QStringList names;
    for (RoutePage* page : router.pages())
      names << (page->isNotFound() ? QStringLiteral("404") : page->path());
    return names;
  }

  // Initialised before the constructor body runs, which hands it to attachContext. The fixture
  // keeps its own share so that a test can still change signedIn afterwards.
  std::shared_ptr<FakeUserService> user = std::make_shared<FakeUserService>();
  ScreenContext* context = nullptr;
  RecordingObserver observer;
};

// Gives nested braces a definite map type. Without it, a braced list placed where a QVariant is
// expected would not say that it means a QVariantMap.
QVariantMap map(std::initializer_list<std::pair<const QString, QVariant>> entries) {
  return QVariantMap(entries);
}

struct NavigationCase {
  // Becomes the suffix of the test name, so GoogleTest needs it to be unique in the table and made
  // only of letters, digits and underscores.
  const char* name;
  bool initialized;
  bool signedIn;
  QString location;
  // Empty braces give an invalid QVariant, meaning that the navigation carries no extra.
  QVariant extra;
  QStringList stack;   // page paths, bottom first ("404" for the not-found page)
  QVariantMap values;  // what the top page's screen was given
};

class Navigation : public RouterTest, public ::testing::WithParamInterface<NavigationCase> {};

// Init and sign-in state are set before go, because redirects depend on them. Both maps are
// compared as compact JSON: keys come out sorted, so the order in a case doesn't matter, while the
// number 3 and the text "3" still differ.
TEST_P(Navigation, LandsOnThePageWithItsParameters) {
  const NavigationCase& c = GetParam();
  if (c.initialized) AppRouter::completeInit();
  user->signedIn = c.signedIn;
  auto router = makeRouter();
  router->go(c.location, c.extra);
  EXPECT_EQ(stackOf(*router), c.stack);
  // Stops here on a null page, since the next check dereferences it.
  ASSERT_NE(router->currentPage(), nullptr);
  EXPECT_EQ(
      QJsonDocument::fromVariant(router->currentPage()->arguments().values).toJson(QJsonDocument::Compact),
      QJsonDocument::fromVariant(c.values).toJson(QJsonDocument::Compact));
}

// The value must be a boolean: the text "true" leaves the router on /init. As an extra map it also
// replaces the query instead of merging with it, so /faq?title=Query&contain=1 sent with this map
// yields only contain=false and no title.
const QVariant kInitialized = map({{"initialized", true}});

// Values are converted as they are read: code=12a-34 becomes "1234", sub=on becomes true, and
// devices=x is dropped because it isn't a number. For /nodes, type vip selects tab 2, regular tab
// 1 and other text tab 0. Sources matter too: prev=store in the query of /login arrives as
// "login", but the same value in an extra map is kept. A list with one item that isn't a map is
// dropped whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, Navigation,
    ::testing::Values(
        NavigationCase{"before_init_store_lands_on_init", false, false, "/store", {}, {"/init"}, {}},
        NavigationCase{"before_init_the_initialized_extra_reaches_the_store",
                       false,
                       false,
                       "/store",
                       kInitialized,
                       {"/", "/store"},
                       {}},
        NavigationCase{
            "before_init_the_query_never_counts", false, false, "/store?initialized=true", {}, {"/init"}, {}},
        NavigationCase{"before_init_the_text_true_is_not_the_boolean",
                       false,
                       false,
                       "/store",
                       map({{"initialized", "true"}}),
                       {"/init"},
                       {}},
        NavigationCase{
            "before_init_init_with_the_extra_goes_home", false, false, "/init", kInitialized, {"/"}, {}},
        NavigationCase{"after_init_init_goes_home", true, false, "/init", {}, {"/"}, {}},
        NavigationCase{"unnamed_home", true, false, "/home", {}, {"/home"}, {}},
        NavigationCase{"signed_in_login_lands_on_account", true, true, "/login", {}, {"/", "/account"}, {}},
        NavigationCase{"signed_in_code_lands_on_account", true, true, "/code", {}, {"/", "/account"}, {}},
        NavigationCase{
            "signed_in_register_lands_on_account", true, true, "/register", {}, {"/", "/account"}, {}},
        NavigationCase{"signed_out_reaches_login",
                       true,
                       false,
                       "/login?prev=store&name=ann",
                       {},
                       {"/", "/login"},
                       {{"name", "ann"}, {"prev", "login"}}},
        NavigationCase{"login_takes_prev_from_an_extra_map",
                       true,
                       false,
                       "/login",
                       map({{"prev", "store"}}),
                       {"/", "/login"},
                       {{"prev", "store"}}},
        NavigationCase{"an_extra_map_wins_over_the_query",
                       true,
                       false,
                       "/faq?title=Query",
                       map({{"title", "Extra"}}),
                       {"/", "/faq"},
                       {{"contain", false}, {"title", "Extra"}}},
        NavigationCase{"the_initialized_map_brings_no_other_parameter",
                       false,
                       false,
                       "/faq?title=Query&contain=1",
                       kInitialized,
                       {"/", "/faq"},
                       {{"contain", false}}},
        NavigationCase{
            "register_code_keeps_digits",
            true,
            false,
            "/register?code=12a-34&sub=on",
            {},
            {"/", "/register"},
            {{"code", "1234"}, {"name", ""}, {"prev", "register"}, {"sub", true}, {"type", "register"}}},
        NavigationCase{
            "store_devices_not_a_number", true, false, "/store?devices=x", {}, {"/", "/store"}, {}},
        NavigationCase{"store_devices_three",
                       true,
                       false,
                       "/store?devices=3&type=vip&showIAP=0",
                       {},
                       {"/", "/store"},
                       {{"devices", 3}, {"showIAP", false}, {"type", "vip"}}},
        NavigationCase{"nodes_vip_tab",
                       true,
                       false,
                       "/nodes?type=vip",
                       {},
                       {"/", "/nodes"},
                       {{"initialTab", 2}, {"type", "vip"}}},
        NavigationCase{"nodes_regular_tab",
                       true,
                       false,
                       "/nodes?type=regular",
                       {},
                       {"/", "/nodes"},
                       {{"initialTab", 1}, {"type", "regular"}}},
        NavigationCase{"nodes_other_tab",
                       true,
                       false,
                       "/nodes?type=x",
                       {},
                       {"/", "/nodes"},
                       {{"initialTab", 0}, {"type", "x"}}},
        NavigationCase{"payment_pending_url_and_qr_mode",
                       true,
                       false,
                       "/paymentPending?url=U&mode=QRCode",
                       {},
                       {"/", "/paymentPending"},
                       {{"payment", map({{"oid", {}},
                                         {"method", {}},
                                         {"amount", {}},
                                         {"expire", {}},
                                         {"payurl", "U"},
                                         {"mode", "QRCode"}})},
                        {"qrcode", true}}},
        NavigationCase{
            "payment_map_gets_present_values_only",
            true,
            false,
            "/paymentPending",
            map({{"payment", map({{"oid", "o-1"}, {"payurl", "old"}, {"note", "n"}})},
                 {"payurl", "new"},
                 {"amount", "5"}}),
            {"/", "/paymentPending"},
            {{"payment", map({{"oid", "o-1"}, {"payurl", "new"}, {"note", "n"}})}, {"qrcode", false}}},
        NavigationCase{"payment_status_link_from_url",
                       true,
                       false,
                       "/paymentStatus?url=L&success=1",
                       {},
                       {"/", "/paymentStatus"},
                       {{"link", "L"}, {"success", true}}},
        NavigationCase{"top_sites_not_opened_on_connect",
                       true,
                       false,
                       "/topSites",
                       {},
                       {"/", "/topSites"},
                       {{"openedOnConnect", false}}},
        NavigationCase{"unbind_takes_only_lists_of_maps",
                       true,
                       false,
                       "/unbind",
                       map({{"tokens", QVariantList{map({{"id", "1"}}), "x"}}}),
                       {"/", "/unbind"},
                       {}},
        NavigationCase{"no_route_matches", true, false, "/nowhere", {}, {"404"}, {}},
        NavigationCase{"a_trailing_slash_matches", true, false, "/menu/", {}, {"/", "/menu"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected history traces the calls: creation gives init, completing init and going to the
// store add home and store, the push adds faq, the pop shows store again, and the replacement adds
// about. Going to the unnamed /home adds an empty string, and the refused pop adds nothing.
TEST_F(RouterTest, StartsOnTheInitScreenAndReportsScreenViews) {
  auto router = makeRouter();
  EXPECT_EQ(stackOf(*router), QStringList{"/init"});
  AppRouter::completeInit();
  router->goNamed("store");
  router->pushNamed("faq", map({{"title", "Help"}}));
  EXPECT_EQ(stackOf(*router), (QStringList{"/", "/store", "/faq"}));
  EXPECT_EQ(router->currentPage()->arguments().values.value("title"), "Help");
  router->pop();
  router->pushReplacementNamed("about");
  EXPECT_EQ(stackOf(*router), (QStringList{"/", "/about"}));
  router->go("/home");  // unnamed: no screen view
  router->pop();        // cannot pop the last page
  EXPECT_EQ(observer.shown, (QStringList{"init", "home", "store", "faq", "store", "about", ""}));
  EXPECT_EQ(stackOf(*router), QStringList{"/home"});
}

// Pages are compared by pointer, so this checks identity and not just equal paths. Repeating a
// location keeps its page. Changing only the query from type=vip to type=regular rebuilds the top
// page, while the home page below is kept.
TEST_F(RouterTest, GoingKeepsThePagesItSharesAndRebuildsTheRest) {
  AppRouter::completeInit();
  auto router = makeRouter();
  router->go("/nodes?type=vip");
  RoutePage* home = router->pages()[0];
  RoutePage* nodes = router->pages()[1];
  router->go("/nodes?type=vip");
  EXPECT_EQ(router->pages()[1], nodes);
  router->go("/nodes?type=regular");
  EXPECT_EQ(router->pages()[0], home);
  EXPECT_NE(router->pages()[1], nodes);
}

TEST_F(RouterTest, RedirectChainsHaveALimitAndNoLoops) {
  // Each redirect moves one step along a chain of the given length.
  const auto chain = [](int length) {
    // The length is captured by value because the returned function outlives the call to chain.
    // Returning nullopt means that no further redirect applies, which ends the chain at the
    // current location.
    return [length](const QString& location) -> std::optional<QString> {
      const int step = location.mid(1).toInt();
      if (step >= length) return std::nullopt;
      return "/" + QString::number(step + 1);
    };
  };
  // chain(5) goes from /0 to /5 in five redirects, which is still within the limit. The sixth
  // redirect of chain(6) exceeds it, and the result is nullopt instead of the last location
  // reached.
  EXPECT_EQ(followRedirects("/0", chain(5), AppRouter::kRedirectLimit), std::optional<QString>("/5"));
  EXPECT_EQ(followRedirects("/0", chain(6), AppRouter::kRedirectLimit), std::nullopt);
  const auto loop = [](const QString& location) -> std::optional<QString> {
    return location == "/a" ? "/b" : location == "/b" ? "/c" : "/a";
  };
  EXPECT_EQ(followRedirects("/a", loop, AppRouter::kRedirectLimit), std::nullopt);
  // A redirect to the same location counts as having arrived, unlike the loop above, which comes
  // back to /a through other locations.
  const auto self = [](const QString& location) -> std::optional<QString> { return location; };
  EXPECT_EQ(followRedirects("/x", self, AppRouter::kRedirectLimit), std::optional<QString>("/x"));
}

TEST_F(RouterTest, AFailingOrMissingScreenShowsTheNotFoundPage) {
  AppRouter::completeInit();
  registerScreen("menu",
                 [](const RouteArguments&) -> ScreenPage { throw std::runtime_error("cannot build"); });
  registerScreen("share", [](const RouteArguments& arguments) {
    ScreenPage page;
    page.source = QUrl("qrc:/share.qml");
    page.properties.insert("route", arguments.routeName);
    return page;
  });
  auto router = makeRouter();
  router->go("/menu");
  EXPECT_EQ(stackOf(*router), (QStringList{"/", "404"}));
  router->go("/share");
  EXPECT_EQ(router->currentPage()->source(), QUrl("qrc:/share.qml"));
  EXPECT_EQ(router->currentPage()->properties().value("route"), "share");

  // A route whose screen registered no page has none to show.
  resetScreens();
  // A new router is needed because going reuses shared pages, so the first one would keep its home
  // page. Here home and refer both match routes but have no screen, giving two 404s, whereas a
  // location that matches no route gives a single one.
  auto bare = makeRouter();
  bare->go("/refer");
  EXPECT_EQ(stackOf(*bare), (QStringList{"404", "404"}));
}

TEST_F(RouterTest, ScreenFieldsComeFromTheirReaders) {
  AppRouter::completeInit();
  // Listed in decoded form: the link in the query below is percent-encoded, with %3A for a colon
  // and %2F for a slash, and must be decoded before it can match.
  hooks.app->openableLinks << "https://pay.example/r";
  auto router = makeRouter();
  router->go("/store?type=vip&id=7");
  // The pointer form of any_cast gives null when the stored type differs, so the assertion catches
  // a wrong type. The result points into the current page, so it is read before the next
  // navigation.
  const auto* store = std::any_cast<StoreScreenFields>(&router->currentPage()->arguments().fields);
  ASSERT_NE(store, nullptr);
  // The store puts vip on tab 1, while the nodes screen puts the same type on tab 2.
  EXPECT_EQ(store->initialTab, 1);
  EXPECT_EQ(store->id, "7");
  EXPECT_FALSE(store->showIAP);

  router->go("/paymentStatus?link=https%3A%2F%2Fpay.example%2Fr");
  const auto* status = std::any_cast<PaymentStatusFields>(&router->currentPage()->arguments().fields);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->status, "not_receive");
  // The answer arrives through a future, so the test has to wait for it. The status is already
  // readable when the page is built.
  EXPECT_TRUE(waitTask(status->linkOpenable.future()));

  router->go("/about");
  const auto* logo = std::any_cast<Completer<QString>>(&router->currentPage()->arguments().fields);
  ASSERT_NE(logo, nullptr);
  EXPECT_TRUE(waitTask(logo->future()).endsWith(".png"));
}

TEST_F(RouterTest, TheSignInRetryTravelsOnlyInAnExtraMap) {
  AppRouter::completeInit();
  int retries = 0;
  SignInRetry retry{[&retries](std::optional<QString>) -> QCoro::Task<void> {
    ++retries;
    co_return;
  }};
  auto router = makeRouter();
  router->go("/unbind",
             map({{"login", QVariant::fromValue(retry)}, {"tokens", QVariantList{map({{"id", "1"}})}}}));
  // A copy, so the values remain usable whatever happens to the page.
  const QVariantMap values = router->currentPage()->arguments().values;
  ASSERT_TRUE(values.value("login").canConvert<SignInRetry>());
  // The coroutine reaches its counter through the lambda's captures. The temporary SignInRetry
  // lives until the end of this full expression, so waiting within it keeps the lambda alive while
  // the task runs.
  waitTask(values.value("login").value<SignInRetry>().run(std::nullopt));
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(values.value("tokens").toList().size(), 1);
  // Query values are plain text, which is neither a SignInRetry nor a list of maps, so both
  // parameters are dropped.
  router->go("/unbind?login=x&tokens=y");
  EXPECT_TRUE(router->currentPage()->arguments().values.isEmpty());
}

// The sizes are asserted before indexing, so a shorter table fails the test instead of being read
// past its end.
TEST(RouteTable, TwentyOneChildrenUnderHome) {
  const auto& routes = appRoutes();
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].path, "/init");
  EXPECT_EQ(routes[0].name, std::optional<QString>("init"));
  EXPECT_EQ(routes[1].path, "/home");
  EXPECT_FALSE(routes[1].name);
  EXPECT_EQ(routes[2].path, "/");
  ASSERT_EQ(routes[2].children.size(), 21u);
  for (const Route& child : routes[2].children) {
    // Child paths have no leading slash because they are relative to "/". A child named store has
    // the path "store" and the location "/store".
    EXPECT_EQ(child.path, *child.name);
    EXPECT_EQ(locationOf(*child.name), "/" + *child.name);
  }
  // The name home belongs to "/", not to the separate /home route, which has no name.
  EXPECT_EQ(locationOf("home"), "/");
  EXPECT_TRUE(routeRedirectFor("register"));
  // No redirect is reported for the store, although /store lands on /init before init completes.
  // That redirect therefore isn't visible through this lookup.
  EXPECT_FALSE(routeRedirectFor("store"));
}

}  // namespace
