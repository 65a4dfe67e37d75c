// The helper client against the real stand-in helper, started on demand
// under a system root of the test's own: interruption and replay,
// invalidation, installation failures and the update of an older helper.
#include "host/helper_client.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/host_log.h"
#include "host/vpn_plugin.h"
#include "platform/bundle/bundle.h"
#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"
#include "platform/security/authorization.h"
#include "platform/servicemanagement/service_management.h"
#include "tests/host/channel_call.h"
#include "tests/support/fake_system.h"
#include "tests/support/helper_sandbox.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::host;
using morvaleq::testing::callPlugin;
using morvaleq::testing::pumpUntil;
using morvaleq::testing::RecordedRequest;
using morvaleq::testing::textMap;
using Kind = engine::MethodResult::Kind;

namespace {

// The plugin is built with this path, and the tunnel requests expected below carry it as their
// first argument.
const QString d = QStringLiteral("/App/Contents/Frameworks/core.dylib");

// What a restarted helper should receive, in order: access first, the stored settings next and
// iosOn last. The values mirror sendSettings, so the two change together. Without a rule the list
// has six requests, with one rule seven. The token is expected in its redacted form, as the
// helper's records hold it.
QList<RecordedRequest> replayOf(std::initializer_list<QString> rules, const QString& tlsMode) {
  QList<RecordedRequest> replay{
      {"access:completion:", {d}},
      {"tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:",
       {d, "mvq", "Mac", "apple", "Mac14,2", "14.1"}},
      {"setToken:app:uid:token:device:version:completion:",
       {d, "mvq", "7", morvaleq::testing::redactedInRecord("t0k"), "d1", "1.6.0"}},
      {"setHive:ip:port:hive:ipv6Enable:completion:", {d, "10.0.0.1", "443", "n1.example", "off"}},
      {"setForce:state:completion:", {d, "off"}},
  };
  for (const QString& rule : rules) replay << RecordedRequest{"setRule:rules:completion:", {d, rule}};
  replay << RecordedRequest{"iosOn::completion:", {d, tlsMode}};
  return replay;
}

// Two kinds of time meet in these tests. The plugin's time-outs run on the virtual clock and pass
// when a test advances it, while the helper is a process of its own whose start, requests and end
// are waited for in real time.
class HelperClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lock lets a line be logged on another thread while the test reads the log.
    setHostLogSink([this](const QString& line) {
      std::lock_guard lock(logMutex);
      log << line;
    });
  }
  void TearDown() override {
    // Members are destroyed in reverse order, so log and logMutex would go before the plugin. The
    // sink that writes to them is therefore removed first, and whatever the plugin logs while it
    // is torn down no longer reaches them.
    setHostLogSink({});
    plugin.reset();
  }

  QStringList logLines() {
    std::lock_guard lock(logMutex);
    return log;
  }

  // Calls a method and waits (real time) for the helper's answer.
  std::shared_ptr<morvaleq::testing::CallRecord> answered(const QString& method,
                                                          const QVariant& arguments = {}) {
    auto record = callPlugin(*plugin, method, arguments);
    // A missing answer fails the test but does not end it, so the caller still gets a record, one
    // whose answered() is false.
    EXPECT_TRUE(pumpUntil([&] { return record->answered(); })) << method.toStdString();
    return record;
  }

  // Sends what the app sends before it connects; `rules` only when given.
  void sendSettings(std::optional<QString> rules) {
    // Each call is answered before the next is made, which keeps the order of the helper's records
    // fixed.
    answered("init", textMap({{"app", "mvq"},
                              {"device_name", "Mac"},
                              {"device_brand", "apple"},
                              {"device_model", "Mac14,2"},
                              {"device_os_version", "14.1"}}));
    answered(
        "set_token",
        textMap({{"app", "mvq"}, {"uid", "7"}, {"token", "t0k"}, {"device", "d1"}, {"version", "1.6.0"}}));
    // ipv6Enable is left out on purpose of the replay check: replayOf expects "off" in its place.
    answered("set_hive", textMap({{"ip", "10.0.0.1"}, {"port", "443"}, {"hive", "n1.example"}}));
    answered("set_force_routing", textMap({{"state", "off"}}));
    if (rules) answered("set_rules", textMap({{"rules", *rules}}));
  }

  // Looks at the requests of one process, so the same selector sent to an earlier helper does not
  // end the wait. An earlier request to the same process does, which is why the callers wait for a
  // selector that this helper has not had before.
  bool waitForRequest(qint64 pid, const QString& selector) {
    return sandbox.waitForRecords([&](const QList<QJsonObject>&) {
      for (const auto& request : sandbox.requestsOf(pid))
        if (request.selector == selector) return true;
      return false;
    });
  }

  qint64 secondHelper() {
    EXPECT_TRUE(sandbox.waitForHelpers(2));
    const auto pids = sandbox.helperPids();
    // The pids are read in the order in which the helpers started, ended ones included. If no
    // second one appeared, -1 lets the next wait fail instead of reading past the list.
    return pids.size() >= 2 ? pids[1] : -1;
  }

  // Declared first, so the virtual clock is in force before the plugin is built and until after it
  // is destroyed.
  ScopedVirtualClock clock;
  morvaleq::testing::HelperSandbox sandbox;
  // Build 12 is what a running helper is measured against; the update tests make theirs report 11
  // or 9.
  std::shared_ptr<VPNPlugin> plugin =
      std::make_shared<VPNPlugin>(ZEQXPC{QStringLiteral("1.2.0"), QStringLiteral("12")}, d);
  std::mutex logMutex;
  QStringList log;
};

}  // namespace

// No call is made between the kill and the second helper's start, so the plugin itself has to
// notice the interruption, connect again and send its settings.
TEST_F(HelperClientTest, AnInterruptionWithTheTunnelOnReplaysEverySettingToTheRestartedHelper) {
  sandbox.installHelper();
  answered("access");
  sendSettings(QStringLiteral("a.com,b.com"));
  answered("on", textMap({{"tlsMode", "1"}, {"dnsMode", "doh"}}));
  ASSERT_EQ(sandbox.helperPids().size(), 1);
  const qint64 first = sandbox.helperPids()[0];
  // The dnsMode given with the call does not appear: the request carries the library path and the
  // TLS mode.
  EXPECT_EQ(sandbox.requestsOf(first).back(), (RecordedRequest{"iosOn::completion:", {d, "1"}}));

  sandbox.kill(first);
  const qint64 second = secondHelper();
  // iosOn closes the replay, so once it is recorded the whole list is there to be compared.
  ASSERT_TRUE(waitForRequest(second, "iosOn::completion:"));
  EXPECT_EQ(sandbox.requestsOf(second), replayOf({"a.com,b.com"}, "1"));
  // The record also carries the helper's tunnel state, which shows that the restarted process
  // acted on the request and did not merely receive it.
  EXPECT_EQ(sandbox.records().last().value("tunnel").toString(), "on");

  // The same connection serves on.
  EXPECT_EQ(answered("get_tunnel_version")->last().value.toString(), "1.0.0");
}

TEST_F(HelperClientTest, AReplayUsesItsDefaultsAndIsSkippedWhileANodeIsMissing) {
  sandbox.installHelper();
  // With no rules stored, the replay has no setRule request at all, not one with an empty text.
  // The missing tlsMode of the next call is replayed as "0".
  sendSettings(std::nullopt);
  answered("on", textMap({}));
  const qint64 first = sandbox.helperPids().value(0);
  sandbox.kill(first);
  qint64 second = secondHelper();
  ASSERT_TRUE(waitForRequest(second, "iosOn::completion:"));
  EXPECT_EQ(sandbox.requestsOf(second), replayOf({}, "0"));

  // Without a port, the helper is asked for access and told nothing more.
  answered("set_hive", textMap({{"ip", "10.0.0.1"}, {"hive", "n1.example"}}));
  // The incomplete set_hive has replaced the stored node, so the port is now unset although the
  // tunnel still counts as on. That is enough to start the helper again and ask for access, but
  // not to configure it.
  sandbox.kill(second);
  ASSERT_TRUE(sandbox.waitForHelpers(3));
  const qint64 third = sandbox.helperPids()[2];
  ASSERT_TRUE(waitForRequest(third, "access:completion:"));
  // Two round trips give a setting sent by mistake after the access reply time to reach the
  // records, where the exact list below would show it.
  answered("get_tunnel_version");
  answered("get_tunnel_version");
  EXPECT_EQ(sandbox.requestsOf(third), (QList<RecordedRequest>{{"access:completion:", {d}},
                                                               {"getTunnelVersion:completion:", {d}},
                                                               {"getTunnelVersion:completion:", {d}}}));
}

TEST_F(HelperClientTest, AnInterruptionWithTheTunnelOffOrAccessRefusedSendsNoSettings) {
  sandbox.installHelper();
  sendSettings(std::nullopt);
  // Turning the tunnel on and off again leaves a full set of settings stored, so it is the off
  // state alone that keeps them from being replayed.
  answered("on", textMap({{"tlsMode", "1"}}));
  answered("off");
  sandbox.kill(sandbox.helperPids().value(0));
  // The next request starts the helper again; nothing was sent before it.
  EXPECT_EQ(answered("get_tunnel_version")->last().value.toString(), "1.0.0");
  // The second round trip again leaves room for unwanted requests to show up before the list is
  // compared.
  answered("get_tunnel_version");
  const qint64 second = secondHelper();
  EXPECT_EQ(sandbox.requestsOf(second), (QList<RecordedRequest>{{"getTunnelVersion:completion:", {d}},
                                                                {"getTunnelVersion:completion:", {d}}}));

  // The second helper gets the tunnel turned on so that its loss does lead to a reconnection, this
  // time to a helper that refuses access.
  answered("on", textMap({{"tlsMode", "1"}}));
  // An environment is handed to a process when it starts, so the refusal applies to the third
  // helper and not to the one now running.
  sandbox.setHelperEnvironment("MORVALEQ_HELPER_REFUSE_CODE", QStringLiteral("dlopen_error"));
  sandbox.setHelperEnvironment("MORVALEQ_HELPER_REFUSE_NAME", QStringLiteral("TunnelInit"));
  sandbox.kill(second);
  ASSERT_TRUE(sandbox.waitForHelpers(3));
  const qint64 third = sandbox.helperPids()[2];
  ASSERT_TRUE(waitForRequest(third, "access:completion:"));
  answered("get_tunnel_version");
  answered("get_tunnel_version");
  // One access and two version requests make three; a replayed setting would raise the count.
  EXPECT_EQ(sandbox.requestsOf(third).size(), 3);
  EXPECT_EQ(sandbox.requestsOf(third).first().selector, "access:completion:");

  // The helper's refusal travels back through the plugin: its code becomes the error code, and its
  // name is set into the message.
  const auto refused = answered("access");
  EXPECT_EQ(refused->last().kind, Kind::Error);
  EXPECT_EQ(refused->last().code, "dlopen_error");
  EXPECT_EQ(refused->last().message, "Failed to lookup 'TunnelInit'");
}

TEST_F(HelperClientTest, AnInstalledToolWithoutARegisteredJobInvalidatesTheConnection) {
  // An empty file at the tool's path is enough for the helper to look installed, so no
  // installation is tried and the connection fails for want of a registered job.
  QDir().mkpath(QFileInfo(sandbox.toolPath()).absolutePath());
  QFile tool(sandbox.toolPath());
  ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
  tool.close();

  // Nobody will reply to this call, so the test waits for the log line instead of using
  // answered().
  auto on = callPlugin(*plugin, "on", textMap({{"tlsMode", "1"}}));
  ASSERT_TRUE(pumpUntil([&] { return !logLines().isEmpty(); }));
  EXPECT_EQ(logLines(), QStringList{"Unable to connect to Helper although it is installed"});
  // Losing the connection does not answer the call. Its time-out does, 5000 ms after the call,
  // with a success that carries no value.
  EXPECT_FALSE(on->answered());
  clock->advance(5000);
  EXPECT_TRUE(on->isNoValue());

  // The proxy of the dead connection stays; later calls are answered by their time-outs.
  EXPECT_TRUE(plugin->remote());
  auto off = callPlugin(*plugin, "off");
  // The time-out is counted from this call and not from the earlier one: at 4999 ms the call is
  // open, at 5000 ms it is answered.
  clock->advance(4999);
  EXPECT_FALSE(off->answered());
  clock->advance(1);
  EXPECT_TRUE(off->isNoValue());
  // The second call went to the connection already known to be dead, so the failure is not logged
  // again.
  EXPECT_EQ(logLines().size(), 1);
  EXPECT_TRUE(sandbox.helperPids().isEmpty());
}

TEST_F(HelperClientTest, AMissingToolThatStillCannotBeReachedIsReportedAsNotInstalled) {
  // This service manager reports success but puts no tool in place. The installation step passes,
  // the connection then fails, and the missing file selects the other log message.
  auto blessing = std::make_shared<morvaleq::testing::FakeServiceManager>();
  servicemanagement::setServiceManagerForTesting(blessing);
  auto off = callPlugin(*plugin, "off");
  ASSERT_TRUE(pumpUntil([&] { return !logLines().isEmpty(); }));
  EXPECT_EQ(logLines(), QStringList{"Helper is not installed"});
  // The entry joins the launchd domain and the helper's label; a single one means that the failed
  // connection did not set off a second installation.
  EXPECT_EQ(blessing->blessed,
            std::vector<QString>{"com.apple.launchd.domain.system com.morvaleq.mac.helper"});
  clock->advance(5000);
  EXPECT_TRUE(off->isNoValue());
}

TEST_F(HelperClientTest, AFailedInstallationAnswersTheCallWithItsDescriptionAndInstallsNothing) {
  QTemporaryDir spoiled;
  // The bundle is copied in part, just the files the installation looks at, so that the real
  // bundle stays intact for the other cases and for the call at the end.
  const QString copy = spoiled.filePath(QStringLiteral("Spoiled.app"));
  for (const QString& file :
       {QStringLiteral("Info.plist"), QStringLiteral("Resources/com.morvaleq.mac.helper.sha256"),
        QStringLiteral("Library/LaunchServices/com.morvaleq.mac.helper")}) {
    QDir().mkpath(QFileInfo(copy + "/Contents/" + file).absolutePath());
    QFile::copy(QStringLiteral(MORVALEQ_BUNDLE_DIR "/Contents/") + file, copy + "/Contents/" + file);
  }
  QFile tool(copy + "/Contents/Library/LaunchServices/com.morvaleq.mac.helper");
  ASSERT_TRUE(tool.open(QIODevice::Append));
  // Eight more bytes change the tool's digest, while the recorded digest was copied as it was.
  tool.write("tampered");
  tool.close();

  // Each case breaks one step of the installation; the message tells which step gave up.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString message;
  };
  const Case cases[] = {
      {"the user cancels", [] { DeploymentSettings::instance().override("authorizer", "cancel"); },
       "Helper installation error. Unable to get a valid loading authorization reference to load Helper "
       "daemon"},
      {"not even an empty reference",
       [] {
         // The authorizer answers the request for an empty reference separately from the one that
         // asks for rights, so this case fails one step earlier than a user who cancels.
         auto authorizer = std::make_shared<morvaleq::testing::FakeAuthorizer>();
         authorizer->emptyStatus = security::errAuthorizationInternal;
         security::setAuthorizerForTesting(authorizer);
       },
       "Helper installation error. Unable to get a valid empty authorization reference to load Helper "
       "daemon"},
      {"a tool that does not match its digest", [&] { bundle::Bundle::setMainBundlePath(copy); },
       "Helper installation error. Error while installing the Helper: The helper tool "
       "com.morvaleq.mac.helper does "
       "not match the digest that the application records."},
      {"the service's own error",
       [] {
         auto blessing = std::make_shared<morvaleq::testing::FakeServiceManager>();
         blessing->succeed = false;
         blessing->error =
             servicemanagement::ServiceManagementError{2, "The operation couldn't be completed."};
         servicemanagement::setServiceManagerForTesting(blessing);
       },
       "Helper installation error. Error while installing the Helper: The operation couldn't be completed."},
      {"a failure without an error",
       [] {
         auto blessing = std::make_shared<morvaleq::testing::FakeServiceManager>();
         blessing->succeed = false;
         servicemanagement::setServiceManagerForTesting(blessing);
       },
       "Helper installation error. Error while installing the Helper: Unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto access = callPlugin(*plugin, "access");
    // There is no pumping here: a failed installation has answered the call by the time callPlugin
    // returns.
    ASSERT_TRUE(access->answered());
    EXPECT_EQ(access->last().kind, Kind::Error);
    EXPECT_EQ(access->last().code, "xpc_connection_error");
    EXPECT_EQ(access->last().message, c.message);
    // No proxy is kept and no version check is marked as begun, so the next call starts from the
    // beginning. The loop depends on this, since its cases share one plugin.
    EXPECT_FALSE(plugin->remote());
    EXPECT_EQ(plugin->hasUpdate(), std::nullopt);
    EXPECT_FALSE(QFile::exists(sandbox.toolPath()));
    // Every failure path must give back the references it took, including the one where the
    // loading reference was granted and the installation failed afterwards.
    EXPECT_EQ(security::authorizationReferencesInUse(), 0);
    // Whatever the case changed is put back, without asking which case it was; otherwise the next
    // one could fail for the wrong reason.
    DeploymentSettings::instance().override("authorizer", "grant");
    security::setAuthorizerForTesting(nullptr);
    servicemanagement::setServiceManagerForTesting(nullptr);
    bundle::Bundle::setMainBundlePath(QStringLiteral(MORVALEQ_BUNDLE_DIR));
  }

  // The next call installs, connects and is relayed.
  EXPECT_TRUE(answered("access")->isNoValue());
  EXPECT_TRUE(QFile::exists(sandbox.toolPath()));
  EXPECT_EQ(sandbox.helperPids().size(), 1);
  // Five failed installations have left the log empty, because their descriptions went to the
  // callers as errors.
  EXPECT_TRUE(logLines().isEmpty());
}

// The settings go to the old helper first. The later access starts the version check, which finds
// build 11 below 12, installs the new tool and tells the old process to exit.
TEST_F(HelperClientTest, AnOlderHelperIsReplacedAndTheTunnelConfiguredAgainTwoSecondsLater) {
  sandbox.installHelper();
  sandbox.setHelperEnvironment("MORVALEQ_HELPER_BUILD", QStringLiteral("11"));
  sendSettings(std::nullopt);
  answered("on", textMap({{"tlsMode", "1"}}));
  const qint64 old = sandbox.helperPids().value(0);
  EXPECT_TRUE(answered("access")->isNoValue());

  ASSERT_TRUE(waitForRequest(old, "exitHelper"));
  ASSERT_TRUE(sandbox.waitUntilGone(old));
  EXPECT_EQ(plugin->hasUpdate(), true);
  // The proxy is dropped at once, while the reconnection waits for 2000 ms of virtual time; the
  // time spent waiting for the process to end does not count.
  EXPECT_FALSE(plugin->remote());
  QStringList oldSelectors;
  for (const auto& request : sandbox.requestsOf(old)) oldSelectors << request.selector;
  // One check is made, and exitHelper is the last request the old process sees.
  EXPECT_EQ(oldSelectors.filter("getVersionWithCompletion:").size(), 1);
  EXPECT_EQ(oldSelectors.last(), "exitHelper");

  clock->advance(1999);
  EXPECT_FALSE(plugin->remote());
  clock->advance(1);
  EXPECT_TRUE(plugin->remote());
  const qint64 fresh = secondHelper();
  ASSERT_TRUE(waitForRequest(fresh, "iosOn::completion:"));
  // The expected list has no version request, so the fresh helper is not checked again as part of
  // the replay.
  EXPECT_EQ(sandbox.requestsOf(fresh), replayOf({}, "1"));
  EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(HelperClientTest, AnUpdateWhileTheTunnelIsOffLeavesTheConnectionToTheNextCall) {
  sandbox.installHelper();
  // Builds compare as numbers: 9 is below 12, although as text "9" would sort after "12".
  sandbox.setHelperEnvironment("MORVALEQ_HELPER_BUILD", QStringLiteral("9"));
  answered("access");
  const qint64 old = sandbox.helperPids().value(0);
  ASSERT_TRUE(waitForRequest(old, "exitHelper"));
  ASSERT_TRUE(sandbox.waitUntilGone(old));

  clock->advance(2000);
  EXPECT_FALSE(plugin->remote());
  // The old helper is gone but still listed, so a size of 1 means that no new one was started.
  EXPECT_EQ(sandbox.helperPids().size(), 1);

  answered("on", textMap({}));
  const qint64 fresh = secondHelper();
  // The fresh helper gets this call and nothing else: no replay, since the tunnel was off, and no
  // version check, which belongs to access.
  EXPECT_EQ(sandbox.requestsOf(fresh), (QList<RecordedRequest>{{"iosOn::completion:", {d, "0"}}}));
}

namespace {

// Holds the prompt open until the main thread's event loop releases it (or,
// when that loop is blocked, gives up after a while and refuses).
class PromptThatWaitsForTheEventLoop : public security::Authorizer {
 public:
  security::OSStatus authorize(const std::vector<std::string>& rights, security::AuthorizationFlags) override {
    // The request for an empty reference names no rights and shows no prompt, so it passes at
    // once; the wait is for the request that names some.
    if (rights.empty()) return security::errAuthorizationSuccess;
    std::unique_lock lock(mutex);
    // The flag is the condition, so a release that comes before the wait is not lost and a
    // spurious wake-up does not count as an answer.
    const bool released = answered.wait_for(lock, std::chrono::seconds(3), [this] { return answer; });
    return released ? security::errAuthorizationSuccess : security::errAuthorizationDenied;
  }
  void release() {
    std::lock_guard lock(mutex);
    answer = true;
    answered.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable answered;
  bool answer = false;
};

}  // namespace

// While the user answers the administrator's prompt, the main thread keeps
// serving its event loop.
TEST_F(HelperClientTest, TheInstallationPromptLeavesTheEventLoopRunning) {
  auto prompt = std::make_shared<PromptThatWaitsForTheEventLoop>();
  security::setAuthorizerForTesting(prompt);
  bool ranDuringPrompt = false;
  // Nothing runs the event loop between this line and callPlugin, so the timer can fire early
  // enough only if the loop is served during the installation. Were the main thread blocked, the
  // prompt would give up after three seconds and refuse.
  QTimer::singleShot(0, [&] {
    ranDuringPrompt = true;
    prompt->release();
  });
  auto access = callPlugin(*plugin, "access");
  security::setAuthorizerForTesting(nullptr);
  // Checked before pumpUntil, which would run the timer itself and hide a blocked loop.
  EXPECT_TRUE(ranDuringPrompt);
  ASSERT_TRUE(pumpUntil([&] { return access->answered(); }));
  EXPECT_TRUE(access->isNoValue()) << access->last().message.toStdString();
  EXPECT_TRUE(QFile::exists(sandbox.toolPath()));
}
