// The nodes screen and the home screen's node card in the root view,
// offscreen: the tabs, a tap on a region row, and the card with a selection.
// Screenshots go to build/.../screenshots.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/root_app.h"
#include "lib/app/startup.h"
#include "lib/home/home_screen.h"
#include "lib/server/host_discovery.h"
#include "lib/tunnel/node_service.h"
#include "lib/tunnel/nodes_screen.h"
#include "tests/lib/tunnel/tunnel_fixture.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/quick_view.h"
#include "tests/support/stand_in_screens.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Unlike the helper of the tree tests it takes a provider too, so the rows in the screenshots show
// one; an empty string is passed for London.
ordered_json viewNode(const std::string& id, const std::string& region, const std::string& provider,
                      bool disabled = false) {
  return ordered_json{{"id", id},          {"name", id},         {"host", id + ".example"}, {"ip", "10.0.0.1"},
                      {"port", "443"},     {"region", region},   {"provider", provider},    {"disable", disabled}};
}

class NodesViewTest : public AppStateTest {
 protected:
  // Qt wants the graphics backend chosen before the first window is made, hence the suite's set-up
  // and not the fixture's constructor. The software renderer lets the views be drawn without a
  // graphics device.
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  // The order matters: screens are registered, services and the user are ready, and the node lists
  // are filled before runRootApp, so the first page already finds its data. Navigation starts
  // after the initialization is marked complete.
  NodesViewTest() {
    resetInitCompleter();
    resetToStandInScreens();
    resetNavigationState();
    registerHomeScreen();
    registerNodesScreen();
    AppEnvironment::installAppLook();
    app.setUpServices();
    waitTask(buildAppContext());
    host.likeTheRealHost();
    setRegionTests(tests);
    HostDiscovery::instance().setHostsReady(true);
    users->user = true;
    users->signedIn = true;
    users->admin = true;
    users->remainingMs = 20 * 86'400'000LL;
    User record;
    record.type = QStringLiteral("vip");
    users->record = record;
    nodes = std::make_shared<NodeService>();
    provideNodeService(nodes);
    // Tokyo has one enabled and one disabled node, which the tap test below counts on. The sign-up
    // list holds a single disabled node, and the other types have two each.
    nodes->rebuildNodeLists({{"free",
                              {viewNode("SJC 1", "us_sjc", "aurora"), viewNode("NYC 1", "us_nyc", "borealis"),
                               viewNode("Tokyo 1", "jp_tyo", "cirrus"), viewNode("Tokyo 2", "jp_tyo", "aurora", true)}},
                             {"regular", {viewNode("Frankfurt 1", "de_fra", "aurora"), viewNode("London 1", "gb_lon", "")}},
                             {"vip", {viewNode("Hong Kong 1", "hk", "borealis"), viewNode("Taipei 1", "tw", "cirrus")}},
                             {"free_signup", {viewNode("Singapore 1", "sg", "cirrus", true)}}});
    // The factories hand out the fixture's own objects, so a change a test makes to users or nodes
    // reaches the screens that are already showing.
    stateHolderFactories().userService = [this] { return users; };
    stateHolderFactories().nodeService = [this] { return nodes; };
    runRootApp();
    // Without transitions a page is in place as soon as events have settled, so the searches and
    // taps that follow do not meet one that is still moving.
    app.engine().rootItem()->setProperty("transitions", false);
    app.window().show();
    AppRouter::completeInit();
    rootNavigatorKey().currentContext()->router->go("/");
    settle();
  }
  ~NodesViewTest() override {
    provideNodeService(nullptr);
    setRegionTests(nullptr);
    HostDiscovery::instance().reset();
    // The factories capture this fixture, so they must be replaced before it goes away; a later
    // call would otherwise reach a destroyed object.
    stateHolderFactories() = StateHolderFactories();
    resetScreens();
    resetInitCompleter();
    resetNavigationState();
  }

  // Settles first, so items created by the previous action can be found. The result is null when
  // no item has the name, which the callers check.
  QQuickItem* find(const QString& name) {
    settle();
    return findItem(app.engine().rootItem(), name);
  }
  void settle() { settleViews(); }
  void screenshot(const QString& name) {
    settle();
    saveScreenshot(app.window(), name);
  }
  // The click goes to the item's centre, converted to window coordinates. A missing item is
  // recorded as a fatal failure, but the assertion leaves just this helper, and the calling test
  // goes on.
  void tap(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(&app.window(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    settle();
  }

  FakeVpnHost host{app.engine().messenger()};
  std::shared_ptr<FakeUserService> users = std::make_shared<FakeUserService>();
  std::shared_ptr<FakeRegionTests> tests = std::make_shared<FakeRegionTests>();
  std::shared_ptr<NodeService> nodes;
};

TEST_F(NodesViewTest, ShowsEveryTabAndTestsATappedRegion) {
  rootNavigatorKey().currentContext()->router->pushNamed("nodes", QVariantMap{{"type", "vip"}});
  QQuickItem* page = find("nodesScreen");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->property("currentTab").toInt(), 2) << "the route's type opens its tab";
  // The administrator's extra tab is the fourth, index 3. Its button is checked before the page
  // switches to it, and a screenshot is kept of each tab.
  for (int tab = 0; tab < 4; ++tab) {
    ASSERT_NE(find(QStringLiteral("nodesTab_%1").arg(tab)), nullptr) << "an administrator has four tabs";
    page->setProperty("currentTab", tab);
    screenshot(QStringLiteral("nodes_tab_%1").arg(tab));
  }
  // The loop ended on the sign-up tab, while jp_tyo belongs to the free list, so the first tab is
  // shown again before the tap.
  page->setProperty("currentTab", 0);
  tap(find("nodeRegion_jp_tyo"));
  ASSERT_EQ(tests->regionRuns.size(), 1);
  EXPECT_EQ(tests->regionRuns[0].region, "jp_tyo");
  // Tokyo 2 is disabled and stays out of the run, which leaves Tokyo 1.
  EXPECT_EQ(tests->regionRuns[0].nodes.size(), 1) << "the region's enabled nodes";
}

TEST_F(NodesViewTest, TheHomeScreensCardShowsTheSelectedRegion) {
  Node node = nodeFromJson(viewNode("Tokyo 2", "jp_tyo", "aurora", true), QStringLiteral("free"));
  // The selection names the vip type although its node came from the free list and is disabled.
  // The card shows it as given: the region's name, a badge and, for an administrator, the line
  // with the node.
  nodes->setSelection(NodeSelection{QStringLiteral("vip"), QStringLiteral("jp_tyo"), node});
  nodes->notifyListeners();
  ASSERT_NE(find("selectedNodeCard"), nullptr);
  EXPECT_EQ(find("selectedNodeName")->property("text"), "jp_tyo");
  EXPECT_NE(find("selectedNodeBadge"), nullptr);
  ASSERT_NE(find("selectedNodeLine"), nullptr);
  EXPECT_TRUE(find("selectedNodeLine")->isVisible()) << "an administrator sees the node";
  screenshot("home_node_card");
  tap(find("selectedNodeCard"));
  EXPECT_NE(find("nodesScreen"), nullptr);
}

}  // namespace
