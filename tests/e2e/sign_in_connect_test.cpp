// The whole app offscreen, as a person uses it: the start-up sequence and its
// root view with the real services, the service's stand-in on loopback, and
// the VPN channel's host end over XPC to the stand-in helper under a system
// root of the test's own. The init stages run, the person signs in on the
// sign-in page with the keyboard, and taps the connect button on the home page.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "host/vpn_plugin.h"
#include "lib/account/user_service.h"
#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/init_screen.h"
#include "lib/app/root_app.h"
#include "lib/app/startup.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/home/home_screen.h"
#include "lib/tunnel/node_service.h"
#include "lib/tunnel/region_tests.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"
#include "stand-ins/service/service_stand_in.h"
#include "tests/support/app_environment.h"
#include "tests/support/helper_sandbox.h"
#include "tests/support/quick_view.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

constexpr const char* kDemoName = "demo@morvaleq.example";
constexpr const char* kDemoPassword = "demo1234";

class SignInConnectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  void SetUp() override {
    ASSERT_TRUE(standIn.start({0, 0, 0})) << standIn.errorString().toStdString();
    standIn.overrideDeploymentSettings();
    // The demo nodes answer real probes on the stand-in's status port.
    standIn.routeDemoNodesToProbes();
    setRegionTests(nullptr);
    resetInitCompleter();
    resetNavigationState();
    plugin = host::VPNPlugin::registerPlugin(app.engine().registrarForPlugin(host::VPNPlugin::kName));
    app.preferences->values.insert(QStringLiteral("privacyPolicyAgreed"), true);
    AppEnvironment::installAppLook();
    app.window().resize(420, 760);
  }

  void TearDown() override {
    if (HasFailure())
      ADD_FAILURE() << "the app's log:\n" << app.logLines().join(QLatin1Char('\n')).toStdString();
    VirtualClock::drainEvents();
    stateHolderFactories() = StateHolderFactories();
    resetInitCompleter();
    resetNavigationState();
    resetAppConfig();
    rootNavigatorKey().setCurrentContext(nullptr);
  }

  QQuickItem* find(const QString& name) { return findItem(app.engine().rootItem(), name); }
  bool waitForItem(const QString& name, int timeoutMs = 5000) {
    return pumpUntil([&] { return find(name) != nullptr; }, timeoutMs);
  }
  // Clicks the item once it has come to rest: a dialog grows into place as it opens.
  void click(const QString& name) {
    QRectF last;
    int steady = 0;
    pumpUntil(
        [&] {
          QQuickItem* item = find(name);
          const QRectF now = item ? item->mapRectToScene(item->boundingRect()) : QRectF();
          steady = now == last && !now.isEmpty() ? steady + 1 : 0;
          last = now;
          QTest::qWait(10);
          return steady >= 3;
        },
        2000);
    clickItem(app.window(), find(name));
  }
  void type(const QString& text) {
    for (const QChar character : text) QTest::keyClick(&app.window(), character.toLatin1());
    settleViews();
  }
  // The objectName of the node tree's first region row; empty while it shows none.
  QString firstRegionItem() {
    QList<QQuickItem*> pending{app.engine().rootItem()};
    while (!pending.isEmpty()) {
      QQuickItem* item = pending.takeFirst();
      if (!item) continue;
      if (item->isVisible() && item->objectName().startsWith(QLatin1String("nodeRegion_")))
        return item->objectName();
      pending += item->childItems();
    }
    return {};
  }
  ScreenContext& context() { return *rootNavigatorKey().currentContext(); }
  QString text(const char* key) { return context().localizer->translate(QString::fromLatin1(key)); }
  QString statusText() {
    QQuickItem* status = find("homeStatusText");
    return status ? status->property("text").toString() : QString();
  }

  ScopedVirtualClock clock;
  AppEnvironment app;
  standin::ServiceStandIn standIn;
  HelperSandbox sandbox;
  std::shared_ptr<host::VPNPlugin> plugin;
};

}  // namespace

TEST_F(SignInConnectTest, SignsInOnTheSignInPageAndConnectsFromTheHomePage) {
  waitTask(startApp(), 10000);
  ASSERT_NE(app.engine().rootItem(), nullptr) << "no root view";
  app.engine().rootItem()->setProperty("transitions", false);
  app.window().show();
  app.window().requestActivate();
  ASSERT_TRUE(pumpUntil([this] { return app.window().isActive(); }));

  // The init stages run after the init screen's first frame and hand over to the home page.
  ASSERT_TRUE(waitForItem("homeScreen", 10000));
  ASSERT_TRUE(initCompleter().isCompleted());
  EXPECT_EQ(statusText(), text("disconnected"));

  // Signed out, the app bar's sign-in button asks for an account first; its footer button signs in.
  click("homeLoginButton");
  ASSERT_TRUE(waitForItem("dialogFooterButton"));
  click("dialogFooterButton");
  ASSERT_TRUE(waitForItem("accountField"));
  click("accountField");
  type(QString::fromLatin1(kDemoName));
  click("passwordField");
  type(QString::fromLatin1(kDemoPassword));
  click("loginButton");
  ASSERT_TRUE(pumpUntil([this] { return !find("accountField") && find("homeScreen"); }, 5000));
  ASSERT_TRUE(context().userService->isSignedIn());

  std::shared_ptr<NodeService> nodes = context().nodeService;
  // The sign-in refreshes the node lists; a first start has no stored choice, so one is picked.
  ASSERT_TRUE(pumpUntil([&] { return !nodes->enabledNodes().isEmpty(); }, 5000)) << "no node list";
  // A first start has no stored choice: the node card opens the nodes screen, where a tap on a
  // region tests its nodes and picks one that answered.
  ASSERT_FALSE(nodes->hasSelection());
  {
    click("selectedNodeCard");
    ASSERT_TRUE(waitForItem("nodesScreen"));
    QString first;
    ASSERT_TRUE(pumpUntil([&] { return !(first = firstRegionItem()).isEmpty(); }, 5000))
        << "the tree shows no region";
    saveScreenshot(app.window(), "nodes_page");
    click(first);
    ASSERT_TRUE(pumpUntil([&] { return nodes->testing(); }, 2000)) << "no region test started";
    ASSERT_TRUE(pumpUntil([&] { return !standIn.nodeProbes()->probedHosts().isEmpty(); }, 5000))
        << "no node was probed";
    // The pick waits for the test's 3-second tick; the sockets run in real time meanwhile.
    const auto picked = [&] { return nodes->hasSelection() && find("homeScreen") && !find("nodesScreen"); };
    for (int step = 0; step < 40 && !picked(); ++step) {
      pumpUntil(picked, 50);
      clock->advance(250);
    }
    ASSERT_TRUE(pumpUntil(picked, 2000)) << "no node was picked on the nodes screen";
  }
  settleViews();
  EXPECT_FALSE(find("selectedNodeName")->property("text").toString().isEmpty());

  click("connectButton");
  // The side menu lists the top sites, so a connect opens their page over the home page.
  ASSERT_TRUE(waitForItem("topSitesBody", 10000)) << "no top-sites page after the connect";
  context().router->pop();
  ASSERT_TRUE(pumpUntil([this] { return statusText() == text("connected"); }, 10000))
      << statusText().toStdString();
  ASSERT_TRUE(sandbox.waitForRecords([](const QList<QJsonObject>& lines) {
    return !lines.isEmpty() && lines.last().value("tunnel").toString() == "on";
  })) << "the helper never switched the tunnel on";
  // The helper was sent the signed-in account's token and the chosen node before "on".
  const QList<RecordedRequest> requests = sandbox.requestsOf(sandbox.helperPids().last());
  QStringList order;
  for (const RecordedRequest& request : requests) order << request.selector;
  const auto sent = [&](const char* selector) { return order.indexOf(QLatin1String(selector)); };
  const qsizetype on = sent("iosOn::completion:");
  ASSERT_GE(on, 0) << order.join(", ").toStdString();
  ASSERT_GE(sent("setToken:app:uid:token:device:version:completion:"), 0);
  ASSERT_GE(sent("setHive:ip:port:hive:ipv6Enable:completion:"), 0);
  EXPECT_LT(sent("setToken:app:uid:token:device:version:completion:"), on);
  EXPECT_LT(sent("setHive:ip:port:hive:ipv6Enable:completion:"), on);
  EXPECT_EQ(requests[sent("setToken:app:uid:token:device:version:completion:")].arguments.value(3),
            context().userService->currentUser()->token);
  EXPECT_EQ(requests[sent("setHive:ip:port:hive:ipv6Enable:completion:")].arguments.value(3),
            nodes->selectedNode()->host);
  saveScreenshot(app.window(), "e2e_home_connected");
}
