// The tunnel controller's start-up with the core present, missing or broken,
// the channel wrapper's failures, the properties and the mode setters.
#include "lib/tunnel/tunnel_controller.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "lib/core/preferences.h"
#include "platform/engine/method_channel.h"
#include "tests/lib/tunnel/tunnel_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Starts the app with its VPN channel ending at a recording host, drives the controller on virtual
// time, and compares what reached the host, the core, the preferences, the analytics defaults and
// the log. The two fixtures differ only in the core that the bundle layout holds, which decides
// whether properties and status come over the channel or from the bound functions. A test stores
// its preferences before startServices(), because tunnel() takes the controller from the service
// locator. Clearing the host forgets the recorded calls but keeps the prepared answers, so one
// test can check several phases in turn.
const QString kFirst = QString::fromLatin1(kFirstPropertyKey);
const QString kSecond = QString::fromLatin1(kSecondPropertyKey);

// What the app sends with "init" for the fake device of AppEnvironment.
ChannelArguments expectedInitFields() {
  // The version is computed rather than written out, so the expectation follows whatever
  // osVersion() gives where the test runs.
  return {{"app", "morvaleq"},
          {"device_name", "test mac"},
          {"device_brand", "apple"},
          {"device_model", "macbookpro18,1"},
          {"device_os_version", osVersion().toLower()}};
}

// Filtering by text keeps only the lines about a core that could not be bound, so other log output
// cannot upset the counts.
QStringList nativeLogLines(const AppEnvironment& app) {
  return app.logLines().filter(QStringLiteral("[native] init error "));
}

class MissingCore : public TunnelTest {};

class CorePresent : public TunnelTest {
 protected:
  // The kind has to go through the base constructor, since the layout member is built there,
  // before any service starts.
  CorePresent() : TunnelTest(CoreKind::Full) {}
};

}  // namespace

TEST_F(MissingCore, InitSendsAccessOnlyAfterConsentAndAsksTheChannelForPropertiesAndStatus) {
  // Both rounds run in one fixture. The second again expects two property requests, and these go
  // out only while a property is empty, so startServices() must yield a controller that starts
  // afresh.
  for (const bool agreed : {false, true}) {
    SCOPED_TRACE(agreed ? "consent given" : "no consent");
    app.preferences->values.insert("privacyPolicyAgreed", agreed);
    startServices();
    // Cleared after the start of the services, so that the exact list below holds only what
    // initTunnel() causes.
    host.clear();
    host.answers.clear();
    host.answers["tunnel_property"] = [](const engine::MethodCall& call,
                                         const engine::MethodResultPtr& result) {
      const QString key = call.arguments.toMap().value("key").toString();
      result->success(key == kFirst ? QVariant("first-value") : QVariant("second-value"));
    };
    host.answerValue("get_status", true);

    run(tunnel().initTunnel());
    EXPECT_TRUE(tunnel().isReady());
    // The answers may land after initTunnel() has returned. Waiting for the second property is
    // enough, as its request goes out last.
    pumpUntil([&] { return !tunnel().secondProperty().isEmpty(); });

    QStringList expected{"init", "tunnel_property", "tunnel_property"};
    if (agreed) expected.prepend("access");
    EXPECT_EQ(host.methods(), expected);
    if (agreed) {
      // An invalid variant means that no argument was sent at all, which differs from an empty
      // map.
      EXPECT_FALSE(host.callsOf("access")[0].arguments.isValid()) << "access carries no map";
    }
    EXPECT_EQ(host.argumentsOf("init"), QList<ChannelArguments>{expectedInitFields()});
    EXPECT_EQ(host.argumentsOf("tunnel_property"),
              (QList<ChannelArguments>{{{"key", kFirst}}, {{"key", kSecond}}}));
    EXPECT_EQ(tunnel().firstProperty(), "first-value");
    EXPECT_EQ(tunnel().secondProperty(), "second-value");
    EXPECT_TRUE(nativeLogLines(app).isEmpty());

    // The host's status wins over the expected state.
    run(tunnel().refreshStatus({.expected = false}));
    EXPECT_EQ(host.methods().last(), "get_status");
    EXPECT_TRUE(tunnel().tunneled());
  }
}

TEST_F(MissingCore, APropertyAnsweredWithNothingKeepsItsValueAndAnEmptyOneIsAskedAgain) {
  startServices();
  QHash<QString, QVariant> answers{{kFirst, "kept"}, {kSecond, QVariant()}};
  // The handler captures the table by reference, so assigning new answers below changes the
  // replies without installing another handler.
  host.answers["tunnel_property"] = [&](const engine::MethodCall& call,
                                        const engine::MethodResultPtr& result) {
    result->success(answers.value(call.arguments.toMap().value("key").toString()));
  };
  run(tunnel().loadTunnelProperties());
  EXPECT_EQ(tunnel().firstProperty(), "kept");
  EXPECT_EQ(tunnel().secondProperty(), "");

  host.clear();
  answers = {{kFirst, "other"}, {kSecond, 42}};  // not a text: no answer
  run(tunnel().loadTunnelProperties());
  // The first property already holds "kept", so only the second key is requested and "other" is
  // never delivered.
  EXPECT_EQ(host.argumentsOf("tunnel_property"), (QList<ChannelArguments>{{{"key", kSecond}}}));
  EXPECT_EQ(tunnel().secondProperty(), "");

  answers = {{kSecond, "filled"}};
  run(tunnel().loadTunnelProperties());
  EXPECT_EQ(tunnel().firstProperty(), "kept");
  EXPECT_EQ(tunnel().secondProperty(), "filled");

  host.answerNotImplemented("tunnel_property");  // as the real host answers
  // A new controller is needed because the shared one now has both texts and would ask for
  // nothing.
  auto fresh = std::make_shared<TunnelController>();
  run(fresh->loadTunnelProperties());
  EXPECT_EQ(fresh->firstProperty(), "");
}

TEST_F(MissingCore, ChannelFailuresGiveNothingAndOnlyPlatformErrorsAreEchoedToTheHost) {
  startServices();
  host.answerError("set_hive", "xpc_connection_error", "Helper is not installed");
  host.answerNotImplemented("set_rules");
  // The echo itself fails too. If that failure were echoed in turn, a second "print" would appear
  // here or in the exact call list checked after the next clear.
  host.answerError("print", "broken", "print fails too");
  host.answerValue("get_tunnel_version", "3.1.4");

  // Starts out valid, so an invalid variant afterwards proves that the call returned and overwrote
  // it.
  QVariant answer = QVariant("untouched");
  // The closure is a temporary that lives until the end of this full expression, and run() blocks
  // until the task ends. Keeping the task in a variable and running it in a later statement would
  // leave the coroutine with dangling captures.
  run([&]() -> QCoro::Task<void> {
    answer = co_await tunnel().invokeVpnMethod("set_hive", ChannelArguments{});
  }());
  EXPECT_FALSE(answer.isValid());
  // The echo is not part of the awaited call and may reach the host after the answer is back.
  pumpUntil([&] { return !host.callsOf("print").isEmpty(); });
  ASSERT_EQ(host.argumentsOf("print").size(), 1);
  // The host gave only a code and a message, so the last two places of the exception text read
  // null.
  EXPECT_EQ(host.argumentsOf("print")[0],
            (ChannelArguments{
                {"message",
                 "set_hive: PlatformException(xpc_connection_error, Helper is not installed, null, null)"}}));

  host.clear();
  run([&]() -> QCoro::Task<void> {
    answer = co_await tunnel().invokeVpnMethod("set_rules", ChannelArguments{});
  }());
  EXPECT_FALSE(answer.isValid());
  // Proving that nothing was sent needs the queue drained first; otherwise a late echo would go
  // unseen.
  VirtualClock::drainEvents();
  EXPECT_EQ(host.methods(), QStringList{"set_rules"}) << "a missing method is dropped without an echo";

  std::optional<QString> version;
  run([&]() -> QCoro::Task<void> { version = co_await tunnel().getTunnelVersion(); }());
  EXPECT_EQ(version, std::optional<QString>("3.1.4"));
  host.answerValue("get_tunnel_version", QVariant());
  run([&]() -> QCoro::Task<void> { version = co_await tunnel().getTunnelVersion(); }());
  // The variable still held "3.1.4" from the call before, so an empty optional shows that a
  // missing value is passed on as such.
  EXPECT_EQ(version, std::nullopt);

  // "get_status" alone passes every failure on, and is never echoed.
  host.clear();
  host.answerError("get_status", "busy", "later");
  // The then() drops the value and turns the task into the void task that run() takes. An
  // exception skips the continuation and is thrown again by run().
  EXPECT_THROW(run(tunnel().invokeVpnMethod("get_status").then([](QVariant) {})), engine::PlatformException);
  host.answerNotImplemented("get_status");
  EXPECT_THROW(run(tunnel().invokeVpnMethod("get_status").then([](QVariant) {})),
               engine::MissingPluginException);
  VirtualClock::drainEvents();
  EXPECT_EQ(host.methods(), (QStringList{"get_status", "get_status"}));
}

TEST_F(CorePresent, InitBindsBothFunctionsAndNeverAsksTheChannelForPropertiesOrStatus) {
  startServices();
  run(tunnel().initTunnel());
  EXPECT_TRUE(nativeLogLines(app).isEmpty()) << app.logLines().join("\n").toStdString();
  EXPECT_EQ(host.methods(), (QStringList{"access", "init"})) << "access goes out without consent";
  EXPECT_EQ(host.argumentsOf("init"), QList<ChannelArguments>{expectedInitFields()});
  // The pair holds the fields of the latest TunnelInit call inside the core and the number of
  // calls so far.
  const auto [fields, calls] = layout.lastTunnelInit();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(fields, (QStringList{"morvaleq", "test mac", "apple", "macbookpro18,1", osVersion().toLower()}));
  // No host answer is prepared for "tunnel_property", so these texts can only come from the bound
  // function.
  EXPECT_EQ(tunnel().firstProperty(), "stand-in-security-2.4.1");
  EXPECT_EQ(tunnel().secondProperty(), "5f0c3e1a9b7d2c4e8f6a1b3d5c7e9f02");
  // Every string contains the empty string, so this loop also relies on both properties being
  // filled, as checked just above.
  for (const QString& line : app.logLines()) {
    EXPECT_FALSE(line.contains(tunnel().firstProperty())) << "property values are never logged";
    EXPECT_FALSE(line.contains(tunnel().secondProperty())) << "property values are never logged";
  }

  host.clear();
  std::optional<QString> unknown = QStringLiteral("untouched");
  run([&]() -> QCoro::Task<void> { unknown = co_await tunnel().getTunnelProperty("no-such-key"); }());
  EXPECT_EQ(unknown, std::nullopt);
  // With the core present the expected state is taken over as it is, and the host is not asked.
  run(tunnel().refreshStatus({.expected = true}));
  EXPECT_TRUE(tunnel().tunneled());
  EXPECT_TRUE(host.calls.isEmpty());

  // The functions are bound once; a second start-up reports it and keeps them.
  run(tunnel().initTunnel());
  ASSERT_EQ(nativeLogLines(app).size(), 1);
  EXPECT_TRUE(nativeLogLines(app)[0].contains("TunnelInit is already bound"));
  // The count goes from 1 to 2: the binding that was kept is called again despite the logged
  // error.
  EXPECT_EQ(layout.lastTunnelInit().second, 2);
}

TEST(UnusableCore, OneInitErrorLineAndStartUpGoesOnOverTheChannel) {
  struct Case {
    const char* name;
    CoreKind kind;
    const char* errorText;  // part of the logged error
    // TunnelInit is bound and called even when the lookup of TunnelProperty fails, hence 1; a file
    // that cannot be loaded gives 0.
    int tunnelInitCalls;
  };
  for (const Case& c : {
           Case{"without TunnelProperty", CoreKind::WithoutProperty,
                "Failed to lookup symbol 'TunnelProperty'", 1},
           Case{"not a library", CoreKind::NotALibrary, "Failed to load dynamic library", 0},
       }) {
    SCOPED_TRACE(c.name);
    // The core kind changes per round, so the fixture is built by hand. TestBody() is pure virtual
    // in the base and needs a body, and each round ends by destroying its whole app.
    struct Fixture : TunnelTest {
      explicit Fixture(CoreKind kind) : TunnelTest(kind) {}
      void TestBody() override {}
    } f(c.kind);
    f.startServices();
    f.run(f.tunnel().initTunnel());
    EXPECT_TRUE(f.tunnel().isReady());

    const QStringList lines = nativeLogLines(f.app);
    ASSERT_EQ(lines.size(), 1) << f.app.logLines().join("\n").toStdString();
    EXPECT_TRUE(lines[0].startsWith("[native] init error " + f.layout.appPath() + " -> "))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(c.errorText)) << lines[0].toStdString();

    // Unlike with a missing core, access goes out although no consent was stored, even when the
    // library cannot be loaded. The exact list also shows that the properties are not requested
    // over the channel instead.
    EXPECT_EQ(f.host.methods(), (QStringList{"access", "init"})) << "the channel still gets both";
    EXPECT_EQ(f.layout.lastTunnelInit().second, c.tunnelInitCalls);
    EXPECT_EQ(f.tunnel().firstProperty(), "") << "an unbound function leaves the property empty";
    EXPECT_EQ(f.tunnel().secondProperty(), "");
  }
}

TEST_F(MissingCore, SetTunneledFalseClearsTheCountMirrorsBothAndARepeatDoesNothing) {
  startServices();
  run(tunnel().initTunnel());
  tunnel().setTunneled(true);
  tunnel().setConnectedCount(1);
  // Checked first, because the false expected below would mean nothing if the tunnel had never
  // counted as connected.
  ASSERT_TRUE(tunnel().isConnected());
  QSignalSpy notified(&tunnel(), &TunnelController::changed);

  tunnel().setTunneled(false);
  EXPECT_EQ(tunnel().connectedCount(), 0);
  EXPECT_FALSE(tunnel().isConnected());
  EXPECT_EQ(app.analytics->defaults.value("tunneled"), QVariant(0));
  EXPECT_EQ(app.analytics->defaults.value("connected"), QVariant(0));
  EXPECT_EQ(notified.count(), 0) << "the status setters do not notify";

  // Nothing is sent again while the value and its parameter are already there.
  app.analytics->defaults.clear();
  // With the defaults just emptied, any value sent again would show up as a new entry.
  tunnel().setTunneled(false);
  tunnel().setConnectedCount(0);
  EXPECT_TRUE(app.analytics->defaults.isEmpty());
}

TEST_F(MissingCore, SetGlobalModeStoresSavesMirrorsAndNotifiesOncePerChange) {
  startServices();
  ASSERT_TRUE(tunnel().globalMode());
  QSignalSpy notified(&tunnel(), &TunnelController::changed);
  tunnel().setGlobalMode(false);
  EXPECT_FALSE(tunnel().globalMode());
  EXPECT_EQ(app.preferences->values.value("globalMode"), QVariant(false));
  EXPECT_EQ(app.analytics->defaults.value("global_mode"), QVariant(0));
  EXPECT_EQ(notified.count(), 1);
  // The mode is already false, so the count stays at 1.
  tunnel().setGlobalMode(false);
  EXPECT_EQ(notified.count(), 1);
}

TEST_F(CorePresent, GlobalModeStaysOnWhateverIsAskedOrStored) {
  // Stored before the services start, since the mode is read from the preferences then.
  app.preferences->values.insert("globalMode", false);
  startServices();
  EXPECT_EQ(tunnel().savedGlobalMode(), std::optional<bool>(false));
  EXPECT_FALSE(tunnel().globalMode()) << "read as stored until the next change";
  QSignalSpy notified(&tunnel(), &TunnelController::changed);

  // Asking for false still yields true while a core is present. The stored false thus becomes
  // true, which is a change: it is saved and notified once.
  tunnel().setGlobalMode(false);
  EXPECT_TRUE(tunnel().globalMode());
  EXPECT_EQ(app.preferences->values.value("globalMode"), QVariant(true));
  EXPECT_EQ(notified.count(), 1);

  tunnel().setGlobalMode(false);
  EXPECT_TRUE(tunnel().globalMode());
  EXPECT_EQ(notified.count(), 1) << "true again, and already mirrored: nothing happens";
}
