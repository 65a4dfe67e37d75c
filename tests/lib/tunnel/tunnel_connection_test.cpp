// Connect, disconnect, status polling and the settings maps, against a host
// end of the channel that records every call, on virtual time.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThreadPool>
#include <atomic>
#include <future>

#include "lib/core/app_config.h"
#include "lib/tunnel/host_resolution.h"
#include "lib/tunnel/tunnel_controller.h"
#include "tests/lib/tunnel/tunnel_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// The routing map expected while global mode is on; a connect that succeeds without an earlier
// routing call sends it twice.
const ChannelArguments kRoutingOn{{"state", "on"}};

// Runs against a host set up by likeTheRealHost(). Times come from the virtual clock, so the tests
// can compare them to the exact millisecond.
class Connection : public TunnelTest {
 protected:
  void SetUp() override { host.likeTheRealHost(); }
  qint64 nowMs() { return clock->nowMs(); }
};

// The same controller with the full core. SetUp() is not overridden here, so the host does not get
// the likeTheRealHost() set-up that Connection gives it.
class ConnectionWithCore : public TunnelTest {
 protected:
  ConnectionWithCore() : TunnelTest(CoreKind::Full) {}
};

// A resolver that answers only when released; released at the latest when it goes.
class StuckResolver {
 public:
  // The future is shared and captured by value, so the lookup function can be copied and more than
  // one lookup can wait on the same release. The flag is set before the wait, which lets a test
  // tell that a worker is really blocked. The lambda also uses this, so no worker may outlive the
  // object.
  StuckResolver() {
    std::shared_future<void> released = release_.get_future().share();
    setAddressLookup([this, released](const QByteArray&) {
      asked_ = true;
      released.wait();
      return std::optional<QString>(QStringLiteral("10.0.0.9"));
    });
  }
  // The order matters: answer() frees the blocked workers and waits for them while the members
  // still exist, and only then is the lookup replaced.
  ~StuckResolver() {
    answer();
    setAddressLookup(nullptr);
  }
  bool asked() const { return asked_; }
  // Lets the lookup answer and waits until its worker is back.
  void answer() {
    // A promise can be set only once and throws on a second try. The guard lets a test call
    // answer() itself and the destructor call it again.
    if (!answered_) release_.set_value();
    answered_ = true;
    QThreadPool::globalInstance()->waitForDone();
  }

 private:
  std::promise<void> release_;
  // Written by a pool thread while the test thread polls it, hence atomic; answered_ is used by
  // the test thread alone.
  std::atomic<bool> asked_ = false;
  bool answered_ = false;
};

}  // namespace

TEST_F(Connection, TheFirstOnCarriesTheModesAndTheSecondAnEmptyMap) {
  // An empty optional means the value is not set at all, which gives "0" for the TLS mode and
  // "hide" for the DNS mode.
  struct Case {
    const char* name;
    std::optional<QString> tlsRemote;
    std::optional<QString> dnsPreference;
    ChannelArguments firstOn;
  };
  for (const Case& c : {
           Case{"defaults", std::nullopt, std::nullopt, {{"tlsMode", "0"}, {"dnsMode", "hide"}}},
           Case{"remote tls mode and stored dns mode", "2", "doh", {{"tlsMode", "2"}, {"dnsMode", "doh"}}},
       }) {
    SCOPED_TRACE(c.name);
    // Both cases run in one fixture, so the remote config and the stored DNS mode are reset before
    // the services start again, and the calls made while starting are dropped.
    resetAppConfig();
    app.preferences->values.remove("dnsMode");
    if (c.dnsPreference) app.preferences->values.insert("dnsMode", *c.dnsPreference);
    if (c.tlsRemote) appConfig().remoteConfig.insert("tls_mode", c.tlsRemote);
    startServices();
    host.clear();

    run(tunnel().connect());
    // Routing first, because none was sent yet, and again once the tunnel is up.
    EXPECT_EQ(host.methods(), (QStringList{"set_force_routing", "on", "get_status", "set_force_routing"}));
    EXPECT_EQ(host.argumentsOf("set_force_routing"), (QList<ChannelArguments>{kRoutingOn, kRoutingOn}));
    EXPECT_EQ(host.argumentsOf("on"), QList<ChannelArguments>{c.firstOn});
    EXPECT_FALSE(host.callsOf("get_status")[0].arguments.isValid());
    EXPECT_TRUE(tunnel().tunneled()) << "a host without a status takes the expected state";
    EXPECT_TRUE(tunnel().isConnected());
    EXPECT_TRUE(tunnel().onSent());

    host.clear();
    // No "off" came between, so this "on" has no modes to carry, and the routing call that came
    // before the first "on" is not repeated.
    run(tunnel().connect());
    EXPECT_EQ(host.methods(), (QStringList{"on", "get_status", "set_force_routing"}));
    const QVariant secondOn = host.callsOf("on")[0].arguments;
    // toMap() on an invalid variant would also give an empty map, so the type has to be checked
    // separately.
    EXPECT_EQ(secondOn.typeId(), QMetaType::QVariantMap) << "a map, not no map at all";
    EXPECT_TRUE(secondOn.toMap().isEmpty());
  }
}

TEST_F(Connection, ConnectPollsEveryHalfSecondUntilTheTunnelIsUp) {
  startServices();
  // The first answer goes to the status refresh straight after "on", the next two to polls: false
  // at 0 ms, false at 500 ms, true at 1000 ms, where polling stops.
  host.statusSequence({false, false, true});
  const qint64 start = nowMs();
  QSignalSpy notified(&tunnel(), &TunnelController::changed);
  run(tunnel().connect(true));

  QList<qint64> asked;
  for (const auto& call : host.callsOf("get_status")) asked << call.atMs - start;
  EXPECT_EQ(asked, (QList<qint64>{0, 500, 1000}));
  EXPECT_EQ(host.methods().last(), "set_force_routing");
  EXPECT_TRUE(tunnel().isConnected());
  EXPECT_EQ(app.analytics->defaults.value("connected"), QVariant(1));
  // Only a lower bound: how many times a connect notifies is not fixed here.
  EXPECT_GE(notified.count(), 1);
}

TEST_F(Connection, ATunnelThatNeverComesUpIsPolledThirtyTimesAndDisconnected) {
  startServices();
  // The single false serves every status request of this test, so the tunnel never counts as up.
  host.statusSequence({false});
  const qint64 start = nowMs();
  run(tunnel().connect(true));

  EXPECT_EQ(host.callsOf("get_status").size(), 1 + 30 + 1) << "the refresh, 30 polls, the refresh after off";
  // Index 0 is the refresh at 0 ms, so index 30 is the last poll, at 30 * 500 = 15000 ms. Index 31
  // belongs to the disconnect.
  EXPECT_EQ(host.callsOf("get_status")[30].atMs - start, 30 * 500);
  EXPECT_EQ(host.methods().mid(host.methods().size() - 2), (QStringList{"off", "get_status"}));
  // This is the call made before "on"; the second one is sent only when the tunnel comes up.
  EXPECT_EQ(host.argumentsOf("set_force_routing").size(), 1) << "routing is not sent again";
  EXPECT_FALSE(tunnel().tunneled());
  EXPECT_FALSE(tunnel().isConnected());
  // Giving up goes through "off", which also clears the mark that an "on" was sent, so a later
  // connect carries the modes again.
  EXPECT_FALSE(tunnel().onSent());
}

TEST_F(Connection, DisconnectSendsOffAndPollsUntilTheTunnelIsDown) {
  startServices();
  host.statusSequence({true});
  run(tunnel().connect());
  ASSERT_TRUE(tunnel().isConnected());

  host.clear();
  // As with connecting, one refresh at once and then polls 500 ms apart: true at 0 ms, true at 500
  // ms, false at 1000 ms.
  host.statusSequence({true, true, false});
  const qint64 start = nowMs();
  // Created after the connect, so it counts the disconnect alone: one notification, although the
  // status was asked three times.
  QSignalSpy notified(&tunnel(), &TunnelController::changed);
  run(tunnel().disconnect());
  EXPECT_EQ(host.methods(), (QStringList{"off", "get_status", "get_status", "get_status"}));
  EXPECT_FALSE(host.callsOf("off")[0].arguments.isValid()) << "off carries no map";
  EXPECT_EQ(host.callsOf("get_status").last().atMs - start, 1000);
  EXPECT_FALSE(tunnel().tunneled());
  EXPECT_EQ(tunnel().connectedCount(), 0);
  EXPECT_EQ(notified.count(), 1);

  // The next "on" is the first after an "off" again.
  host.clear();
  host.statusSequence({true});
  run(tunnel().connect());
  EXPECT_EQ(host.argumentsOf("on"), (QList<ChannelArguments>{{{"tlsMode", "0"}, {"dnsMode", "hide"}}}));
}

// With the full core there is no "get_status" in either direction. The routing calls still
// surround "on", but the count is 1 at once and the virtual clock has not moved.
TEST_F(ConnectionWithCore, ConnectTakesTheExpectedStateAtOnceWithoutAskingOrPolling) {
  startServices();
  const qint64 start = clock->nowMs();
  run(tunnel().connect());
  EXPECT_EQ(host.methods(), (QStringList{"set_force_routing", "on", "set_force_routing"}));
  EXPECT_TRUE(tunnel().tunneled());
  EXPECT_EQ(tunnel().connectedCount(), 1);
  EXPECT_EQ(clock->nowMs(), start) << "no poll waited";

  host.clear();
  run(tunnel().disconnect());
  EXPECT_EQ(host.methods(), QStringList{"off"});
  EXPECT_FALSE(tunnel().tunneled());
}

TEST(RoutingMode, SplitRulesFollowOnlyWhileGlobalModeIsOff) {
  // The rules field lists the expected "set_rules" calls, not the rules themselves: an empty list
  // means no call, while a map with an empty text means a call that was made without any rules to
  // give.
  struct Case {
    const char* name;
    CoreKind core;
    std::optional<QString> rulesRemote;
    ChannelArguments routing;
    QList<ChannelArguments> rules;
  };
  // The last case stores split mode too, but with the full core the routing is still "on", and so
  // its remote rules are not sent.
  for (const Case& c : {
           Case{"split, remote rules",
                CoreKind::Missing,
                "a.example,b.example",
                {{"state", "off"}},
                {{{"rules", "a.example,b.example"}}}},
           Case{"split, no remote rules",
                CoreKind::Missing,
                std::nullopt,
                {{"state", "off"}},
                {{{"rules", ""}}}},
           Case{"stored split mode with the core", CoreKind::Full, "a.example", {{"state", "on"}}, {}},
       }) {
    SCOPED_TRACE(c.name);
    // The core kind is a constructor argument and differs by case, so each case builds its own
    // fixture instead of using TEST_F. TestBody() is pure virtual in the base and has to be
    // defined. GoogleTest does not drive this object, so SetUp() is not run for it.
    struct Fixture : TunnelTest {
      explicit Fixture(CoreKind kind) : TunnelTest(kind) {}
      void TestBody() override {}
    } f(c.core);
    // Stored before the services start, so that the value is in place whenever they read it.
    f.app.preferences->values.insert("globalMode", false);
    if (c.rulesRemote) appConfig().remoteConfig.insert("split_tunnel_rules", c.rulesRemote);
    f.startServices();
    f.host.clear();
    f.run(f.tunnel().applyRoutingMode());
    EXPECT_EQ(f.host.argumentsOf("set_force_routing"), QList<ChannelArguments>{c.routing});
    EXPECT_EQ(f.host.argumentsOf("set_rules"), c.rules);
    EXPECT_EQ(f.tunnel().lastRoutingArgs(), c.routing);
    EXPECT_EQ(f.tunnel().globalMode(), c.routing.value("state") == "on");
  }
}

TEST_F(Connection, TheTokenMapTakesTheNameBeforeTheUidAndFallsBackToEmptyTexts) {
  struct Case {
    const char* name;
    std::optional<User> user;
    QString token, uid;
  };
  // Keeps a missing name apart from an empty one: an empty name still wins over the uid and sends
  // "", while a missing name lets uid "7" through.
  auto user = [](std::optional<QString> name, std::optional<QString> uid) {
    User u;
    u.token = QStringLiteral("t0k");
    u.name = std::move(name);
    u.uid = std::move(uid);
    return u;
  };
  startServices();
  // The map is built afresh only while there is a root view; without this every case would just
  // repeat the previous map.
  attachRootContext();
  for (const Case& c : {
           Case{"name and uid", user("bob", "7"), "t0k", "bob"},
           Case{"empty name", user("", "7"), "t0k", ""},
           Case{"uid only", user(std::nullopt, "7"), "t0k", "7"},
           Case{"neither", user(std::nullopt, std::nullopt), "t0k", ""},
           Case{"no user", std::nullopt, "", ""},
       }) {
    SCOPED_TRACE(c.name);
    hooks->user = c.user;
    host.clear();
    run(tunnel().applyToken());
    const ChannelArguments expected{{"app", "morvaleq"},
                                    {"token", c.token},
                                    {"uid", c.uid},
                                    {"device", appValues().deviceId},
                                    {"version", "1.6.0"}};
    EXPECT_EQ(host.argumentsOf("set_token"), QList<ChannelArguments>{expected});
    EXPECT_EQ(tunnel().lastTokenArgs(), expected);
  }

  // Without a root view the last map goes out again.
  rootNavigatorKey().setCurrentContext(nullptr);
  // The last case of the loop had no user, so the kept map has an empty uid. Sending "" rather
  // than "carol" shows that the new user was not read.
  hooks->user = user("carol", "9");
  host.clear();
  run(tunnel().applyToken());
  EXPECT_EQ(host.argumentsOf("set_token")[0].value("uid"), "");
}

TEST_F(Connection, TheNodeMapIsResolvedAndAnExplicitNodeGoesFirst) {
  // A DNS label may have at most 63 bytes, so one of 70 is refused by rule and the case does not
  // depend on a network.
  const QString tooLong =
      QString(70, QLatin1Char('a')) + QStringLiteral(".example");  // fails before any query
  struct Case {
    const char* name;
    bool rootView;
    std::optional<Node> selected;
    std::optional<Node> explicitNode;
    QList<ChannelArguments> sent;
  };
  // With nothing selected a map still goes out, with all its keys present: empty texts, and "off"
  // for IPv6.
  const ChannelArguments none{{"ip", ""}, {"port", ""}, {"hive", ""}, {"ipv6Enable", "off"}};
  const ChannelArguments n1{
      {"ip", "10.0.0.1"}, {"port", "443"}, {"hive", "n1.example"}, {"ipv6Enable", "on"}};
  const ChannelArguments n2{
      {"ip", "10.0.0.2"}, {"port", "8443"}, {"hive", "n2.example"}, {"ipv6Enable", "off"}};
  // A name that cannot be resolved is sent unchanged in "ip"; the other fields are as for any
  // other node.
  ChannelArguments unresolvable{{"ip", tooLong}, {"port", "1"}, {"hive", "x"}, {"ipv6Enable", "off"}};
  startServices();
  // The order of the cases matters: the last one has no root view and expects the map that the
  // unresolvable case left behind, even though a different node is selected by then.
  for (const Case& c : {
           Case{"nothing selected", true, std::nullopt, std::nullopt, {none}},
           Case{"selected node", true, makeNode("10.0.0.1", "443", "n1.example", true), std::nullopt, {n1}},
           Case{"explicit node first",
                true,
                makeNode("10.0.0.1", "443", "n1.example", true),
                makeNode("10.0.0.2", "8443", "n2.example"),
                {n2, n1}},
           Case{"unresolvable name", true, makeNode(tooLong, "1", "x"), std::nullopt, {unresolvable}},
           Case{"no root view: the last map again",
                false,
                makeNode("10.0.0.2", "8443", "n2.example"),
                std::nullopt,
                {unresolvable}},
       }) {
    SCOPED_TRACE(c.name);
    rootNavigatorKey().setCurrentContext(c.rootView ? std::make_shared<ScreenContext>() : nullptr);
    hooks->selected = c.selected;
    host.clear();
    // With n2 passed in and n1 selected, n2 is sent first and n1 second, so n1 is the map that
    // remains for a later repeat.
    run(tunnel().applyNode(c.explicitNode));
    EXPECT_EQ(host.argumentsOf("set_hive"), c.sent);
    EXPECT_EQ(tunnel().lastNodeArgs(), c.sent.last()) << "only the selected node's map is kept";
  }

  // A root view being taken down counts as none.
  auto leaving = std::make_shared<ScreenContext>();
  // The context exists but is not mounted, so the newly selected node is ignored and the
  // unresolvable map goes out once more.
  leaving->mounted = false;
  rootNavigatorKey().setCurrentContext(leaving);
  hooks->selected = makeNode("10.0.0.1", "443", "n1.example");
  host.clear();
  run(tunnel().applyNode());
  EXPECT_EQ(host.argumentsOf("set_hive"), QList<ChannelArguments>{unresolvable});
}

TEST_F(Connection, AHostNameIsSentAsTheFirstAddressItResolvesTo) {
  startServices();
  attachRootContext();
  hooks->selected = makeNode("localhost", "443", "n1.example");
  run(tunnel().applyNode());
  ASSERT_EQ(host.argumentsOf("set_hive").size(), 1);
  const QString ip = host.argumentsOf("set_hive")[0].value("ip");
  // The system may list either the IPv4 or the IPv6 loopback address first, so both are accepted.
  EXPECT_TRUE(ip == "127.0.0.1" || ip == "::1") << ip.toStdString();
  EXPECT_EQ(tunnel().lastNodeArgs().value("ip"), ip) << "resolved in place";
  EXPECT_EQ(tunnel().lastNodeArgs().value("hive"), "n1.example");
}

TEST_F(Connection, ANameTheResolverNeverAnswersIsSentAsItIsOnceTheLookupsDeadlinePasses) {
  StuckResolver resolver;
  startServices();
  attachRootContext();
  hooks->selected = makeNode("stuck.example", "443", "n1.example");
  // The call cannot finish until the clock is moved, so it is started here without waiting for it,
  // and the shared state reports when it is done.
  auto applied = std::make_shared<morvaleq::testing::detail::WaitState<void>>();
  morvaleq::testing::detail::capture<void>(tunnel().applyNode(), applied);
  // The lookup runs on a real thread, which virtual time does not drive. Waiting until it has
  // asked makes sure it is blocked before the clock moves.
  ASSERT_TRUE(pumpUntil([&] { return resolver.asked(); }));
  // Stops one millisecond short of the deadline, and the next step adds the missing one, which
  // pins the limit exactly.
  clock->advance(kHostResolutionDeadlineMs - 1);
  VirtualClock::drainEvents();
  EXPECT_TRUE(host.argumentsOf("set_hive").isEmpty()) << "still waiting for the resolver";
  clock->advance(1);
  ASSERT_TRUE(pumpUntil([&] { return applied->done; }));
  ASSERT_EQ(host.argumentsOf("set_hive").size(), 1);
  EXPECT_EQ(host.argumentsOf("set_hive")[0].value("ip"), "stuck.example");

  // Returns once the worker is back; draining the events then delivers anything it posted, so a
  // late overwrite would show up in the check.
  resolver.answer();
  VirtualClock::drainEvents();
  EXPECT_EQ(tunnel().lastNodeArgs().value("ip"), "stuck.example") << "the late answer changes nothing";
}

TEST_F(Connection, ANodeAppliedWhileTheTunnelIsUpDisconnectsFirstAndReconnects) {
  startServices();
  attachRootContext();
  run(tunnel().connect());
  ASSERT_TRUE(tunnel().isConnected());

  host.clear();
  hooks->selected = makeNode("10.0.0.2", "8443", "n2.example");
  run(tunnel().applyNode());
  const QStringList methods = host.methods();
  // indexOf() gives the first position, or -1 if the method was not called. Only "off" needs its
  // own check: at -1 it would pass the comparison below, whereas a missing "set_hive" or "on"
  // fails it.
  const auto at = [&](const char* method) { return methods.indexOf(QString::fromLatin1(method)); };
  ASSERT_GE(at("off"), 0) << methods.join(", ").toStdString();
  EXPECT_LT(at("off"), at("set_hive"));
  EXPECT_LT(at("set_hive"), at("on"));
  EXPECT_EQ(host.argumentsOf("on"), (QList<ChannelArguments>{{{"tlsMode", "0"}, {"dnsMode", "hide"}}}))
      << "the first on after the off";
  // The reconnect runs its full course, up to the routing call that follows once the tunnel is up.
  EXPECT_EQ(methods.last(), "set_force_routing");
  EXPECT_TRUE(tunnel().tunneled());
  EXPECT_EQ(tunnel().connectedCount(), 1);
}
