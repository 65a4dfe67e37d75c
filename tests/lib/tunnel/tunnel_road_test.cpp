// The whole road of the connect button: the controller's calls go over the
// real channel to the host's VPNPlugin, over XPC to the stand-in helper,
// which is installed on demand under a system root of the test's own.
#include <gtest/gtest.h>

#include "host/vpn_plugin.h"
#include "lib/core/app_config.h"
#include "lib/tunnel/tunnel_controller.h"
#include "platform/bundle/bundle.h"
#include "tests/lib/tunnel/tunnel_fixture.h"
#include "tests/support/helper_sandbox.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

class Road : public TunnelTest {
 public:
  Road() {
    plugin = host::VPNPlugin::registerPlugin(app.engine().registrarForPlugin(host::VPNPlugin::kName));
  }

  // Replaces the fake host end that the fixture installed.
  HelperSandbox sandbox;
  std::shared_ptr<host::VPNPlugin> plugin;
};

QStringList selectors(const QList<RecordedRequest>& requests) {
  QStringList names;
  for (const auto& request : requests) names << request.selector;
  return names;
}

}  // namespace

TEST_F(Road, TokenNodeAndRoutingAppliedTogetherThenOnReachTheHelper) {
  const QString core = plugin->dylib;
  ASSERT_EQ(core, QStringLiteral(MORVALEQ_BUNDLE_DIR "/Contents/Frameworks/core.dylib"));
  appConfig().remoteConfig.insert("tls_mode", QStringLiteral("1"));
  startServices();
  attachRootContext();
  User user;
  user.token = QStringLiteral("t0k");
  user.name = QStringLiteral("bob");
  hooks->user = user;
  hooks->selected = makeNode("127.0.0.1", "443", "n1.example");

  // "init" finds no helper under the root and installs it first.
  waitTask(tunnel().initTunnel());
  waitTask(whenAll(tunnel().applyToken(), tunnel().applyNode(), tunnel().applyRoutingMode()));
  waitTask(tunnel().connect());
  EXPECT_TRUE(tunnel().isConnected());

  ASSERT_TRUE(sandbox.waitForRecords([](const QList<QJsonObject>& lines) {
    return !lines.isEmpty() && lines.last().value("tunnel").toString() == "on";
  })) << "the helper never switched the tunnel on";
  ASSERT_EQ(sandbox.helperPids().size(), 1);
  const QList<RecordedRequest> requests = sandbox.requestsOf(sandbox.helperPids()[0]);
  const QStringList order = selectors(requests);

  const RecordedRequest init{
      "tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:",
      {core, "morvaleq", "test mac", "apple", "macbookpro18,1", osVersion().toLower()}};
  const RecordedRequest token{
      "setToken:app:uid:token:device:version:completion:",
      {core, "morvaleq", "bob", morvaleq::testing::redactedInRecord("t0k"), appValues().deviceId, "1.6.0"}};
  const RecordedRequest node{"setHive:ip:port:hive:ipv6Enable:completion:",
                             {core, "127.0.0.1", "443", "n1.example", "off"}};
  const RecordedRequest routing{"setForce:state:completion:", {core, "on"}};
  const RecordedRequest on{"iosOn::completion:", {core, "1"}};
  ASSERT_FALSE(requests.isEmpty());
  EXPECT_EQ(requests.first(), init);
  // The three settings were sent together and may arrive in any order, all before "on".
  const qsizetype onAt = requests.indexOf(on);
  ASSERT_GE(onAt, 0) << order.join(", ").toStdString();
  for (const RecordedRequest& setting : {token, node, routing}) {
    const qsizetype at = requests.indexOf(setting);
    EXPECT_GT(at, 0) << setting.selector.toStdString() << " in " << order.join(", ").toStdString();
    EXPECT_LT(at, onAt) << setting.selector.toStdString();
  }
  // Routing goes out once more when the tunnel is up; "access" is not asked without consent or core.
  EXPECT_EQ(requests.mid(onAt + 1), QList<RecordedRequest>{routing});
  EXPECT_FALSE(order.contains("access:completion:"));
  EXPECT_EQ(plugin->settings().tlsMode, std::optional<QString>("1"));
}

TEST_F(Road, ANodeChangedWhileConnectedTakesTheTunnelDownAndUpAgainAtTheHelper) {
  startServices();
  attachRootContext();
  User user;
  user.token = QStringLiteral("t0k");
  user.uid = QStringLiteral("7");
  hooks->user = user;
  hooks->selected = makeNode("127.0.0.1", "443", "n1.example");
  waitTask(tunnel().initTunnel());
  waitTask(whenAll(tunnel().applyToken(), tunnel().applyNode(), tunnel().applyRoutingMode()));
  waitTask(tunnel().connect());
  ASSERT_TRUE(tunnel().isConnected());

  hooks->selected = makeNode("127.0.0.2", "8443", "n2.example", true);
  waitTask(tunnel().applyNode());
  EXPECT_TRUE(tunnel().isConnected());
  ASSERT_TRUE(sandbox.waitForRecords([](const QList<QJsonObject>& lines) {
    return lines.size() > 2 && lines.last().value("tunnel").toString() == "on" &&
           lines.last().value("request").toString() == "setForce:state:completion:";
  }));
  const QStringList order = selectors(sandbox.requestsOf(sandbox.helperPids()[0]));
  const qsizetype off = order.indexOf("iosOff:completion:");
  ASSERT_GE(off, 0) << order.join(", ").toStdString();
  EXPECT_EQ(order.mid(off), (QStringList{"iosOff:completion:", "setHive:ip:port:hive:ipv6Enable:completion:",
                                         "iosOn::completion:", "setForce:state:completion:"}));
  EXPECT_EQ(plugin->settings().hive, std::optional<QString>("n2.example"));
  EXPECT_TRUE(plugin->settings().vpnOn);
}
