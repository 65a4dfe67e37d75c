// The whole app offscreen, as a person uses it: the init stages run, the
// person signs in on the sign-in page with the keyboard, and taps the connect
// button on the home page.
#include "lib/account/user_service.h"
#include "lib/home/home_screen.h"
#include "lib/tunnel/node_service.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/dialog_service.h"
#include "platform/core/deployment_settings.h"
#include "tests/e2e/whole_app_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

constexpr const char* kDemoName = "demo@morvaleq.example";
constexpr const char* kDemoPassword = "demo1234";

class SignInConnectTest : public WholeAppTest {
 protected:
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
  QString statusText() { return textOf("homeStatusText"); }

  // Every request so far came as the first of its connection; gives their number.
  qsizetype expectAConnectionEach() {
    const QList<standin::RecordedRequest> requests = standIn.requests();
    for (const standin::RecordedRequest& request : requests)
      EXPECT_EQ(request.onConnection, 1) << request.path.toStdString() << " was request "
                                         << request.onConnection << " on connection " << request.connection;
    return requests.size();
  }
};

}  // namespace

TEST_F(SignInConnectTest, SignsInOnTheSignInPageAndConnectsFromTheHomePage) {
  // The service's hosts and the address look-ups keep connections open, as
  // most web servers do: each request of the app must still come on a
  // connection of its own.
  standIn.setKeepAlive(true);
  // The init stages run after the init screen's first frame and hand over to the home page.
  ASSERT_NO_FATAL_FAILURE(startToHome());
  EXPECT_EQ(statusText(), text("disconnected"));

  // Signed out, the app bar's sign-in button offers the guest trial first; its sign-in button signs in.
  click("homeLoginButton");
  ASSERT_TRUE(waitForItem("guestSheetLogin"));
  click("guestSheetLogin");
  ASSERT_TRUE(waitForItem("accountField"));
  click("accountField");
  type(QString::fromLatin1(kDemoName));
  click("passwordField");
  type(QString::fromLatin1(kDemoPassword));
  click("loginButton");
  ASSERT_TRUE(pumpUntil([this] { return !find("accountField") && find("homeScreen"); }, 5000));
  ASSERT_TRUE(context().userService->isSignedIn());
  RecordProperty("requestsToSignIn", int(expectAConnectionEach()));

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
            morvaleq::testing::redactedInRecord(context().userService->currentUser()->token));
  EXPECT_EQ(requests[sent("setHive:ip:port:hive:ipv6Enable:completion:")].arguments.value(3),
            nodes->selectedNode()->host);
  saveScreenshot(app.window(), "e2e_home_connected");
  RecordProperty("requestsToConnected", int(expectAConnectionEach()));
}
