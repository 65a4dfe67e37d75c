// VPNPlugin against an in-process helper: the method table, the one answer
// per call, the version check and the failure to reach the helper.
#include "host/vpn_plugin.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <thread>

#include "host/helper_version_check.h"
#include "host/host_log.h"
#include "platform/bundle/bundle.h"
#include "platform/core/clock.h"
#include "platform/engine/plugin_registry.h"
#include "tests/host/channel_call.h"
#include "tests/support/fake_system.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::host;
using morvaleq::testing::callPlugin;
using morvaleq::testing::FakeHelper;
using morvaleq::testing::textMap;
using Kind = engine::MethodResult::Kind;
using S = VPNPlugin::Settings;

namespace {

const QString kDylib = QStringLiteral("/App/Contents/Frameworks/core.dylib");

// Pairs each optional text of the settings with its name, so the tests can compare stored fields
// as plain strings. A field left out of this table would go unnoticed by setFields; vpnOn is not
// an optional text and is compared separately.
const std::vector<std::pair<const char*, std::optional<QString> S::*>> kFields = {
    {"tlsMode", &S::tlsMode},
    {"ip", &S::ip},
    {"port", &S::port},
    {"hive", &S::hive},
    {"ipv6Enable", &S::ipv6Enable},
    {"app", &S::app},
    {"uid", &S::uid},
    {"token", &S::token},
    {"device", &S::device},
    {"version", &S::version},
    {"state", &S::state},
    {"rules", &S::rules},
    {"deviceApp", &S::deviceApp},
    {"deviceName", &S::deviceName},
    {"deviceBrand", &S::deviceBrand},
    {"deviceModel", &S::deviceModel},
    {"deviceOsVersion", &S::deviceOsVersion},
    {"property", &S::property},
};

// The stored fields that are set, as "name=value".
QStringList setFields(const S& settings) {
  // Follows the order of kFields, not the order in which fields were stored. An unset field is
  // left out, while one set to an empty text appears as "ip=".
  QStringList set;
  for (const auto& [name, field] : kFields)
    if (settings.*field) set << QString::fromLatin1(name) + u'=' + *(settings.*field);
  return set;
}

// Puts FakeHelper where the plugin would connect to the real one. The fake records each request
// and, unless autoReply is on, holds it until the test calls reply with its index, so a test
// decides which calls are answered, when and in what order.
class VPNPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setHostLogSink([this](const QString& line) {
      std::lock_guard lock(logMutex);
      log << line;
    });
    // The connector reads helper and connectFailure when it is called, so a test can change either
    // one before the next connection. It belongs to the current plugin: a test that makes a new
    // plugin has to run SetUp again.
    plugin->setHelperConnector([this](VPNPlugin&) -> std::shared_ptr<ZEQHelperProtocol> {
      ++connects;
      // Counted before it throws, so failed attempts are included in connects. The failure stays
      // in force until the test resets it.
      if (connectFailure) throw *connectFailure;
      return helper;
    });
  }
  void TearDown() override { setHostLogSink({}); }

  QStringList logLines() {
    std::lock_guard lock(logMutex);
    return log;
  }

  ScopedVirtualClock clock;
  std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>();
  std::shared_ptr<VPNPlugin> plugin =
      std::make_shared<VPNPlugin>(ZEQXPC{QStringLiteral("1.2.0"), QStringLiteral("12")}, kDylib);
  std::optional<XPCError> connectFailure;
  int connects = 0;
  std::mutex logMutex;
  QStringList log;
};

struct Answer {
  // Not explicit, so that the table can write {} for a success without a value and
  // {Kind::NotImplemented} for a refusal.
  Answer(Kind kind = Kind::Success, QVariant value = {}) : kind(kind), value(std::move(value)) {}
  Kind kind;
  QVariant value;
};

// One row of the method table: a call, what the helper should receive from it, the answer, and
// what the plugin has stored afterwards.
struct MethodCase {
  const char* name;
  QString method;
  QVariant arguments;
  QStringList requests;  // "selector arg|arg|..." the helper received, in order
  Answer answer;
  QStringList fields;  // the stored fields afterwards
  bool vpnOn = false;
};

// Joining with bars keeps empty arguments visible: the library path followed by five empty texts
// ends in "|||||".
QStringList describe(const std::vector<FakeHelper::Request>& requests) {
  QStringList lines;
  for (const auto& request : requests) lines << request.selector + u' ' + request.arguments.join(u'|');
  return lines;
}

}  // namespace

TEST_F(VPNPluginTest, EachMethodStoresItsKeysCallsTheHelperAndAnswersAsTheTableSays) {
  const QString d = kDylib;
  // Two rules run through the rows. Keys that are present are stored even when a required one is
  // missing; the helper is then left alone and the call still succeeds without a value. Arguments
  // that are not a map of texts count as no keys at all: with port given as the number 443, not
  // even the valid ip is stored. A null entry is dropped by itself, so the row with a null port
  // keeps its ip and hive.
  const MethodCase cases[] = {
      {"init sends every device field",
       "init",
       textMap({{"app", "mvq"},
                {"device_name", "Mac"},
                {"device_brand", "apple"},
                {"device_model", "M1"},
                {"device_os_version", "14.1"}}),
       {"tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion: " + d +
        "|mvq|Mac|apple|M1|14.1"},
       {},
       {"deviceApp=mvq", "deviceName=Mac", "deviceBrand=apple", "deviceModel=M1", "deviceOsVersion=14.1"}},
      {"init without keys still calls, with empty texts",
       "init",
       QVariant(),
       {"tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion: " + d + "|||||"},
       {},
       {}},
      {"get_tunnel_version answers the helper's text",
       "get_tunnel_version",
       QVariant(),
       {"getTunnelVersion:completion: " + d},
       {Kind::Success, QStringLiteral("2.1.0")},
       {}},
      {"get_status is not implemented",
       "get_status",
       textMap({{"ip", "1.1.1.1"}}),
       {},
       {Kind::NotImplemented},
       {}},
      {"tunnel_property is not implemented",
       "tunnel_property",
       textMap({{"key", "k"}}),
       {},
       {Kind::NotImplemented},
       {}},
      {"set_rule is not implemented", "set_rule", textMap({{"rules", "r"}}), {}, {Kind::NotImplemented}, {}},
      {"names match exactly", "ON", QVariant(), {}, {Kind::NotImplemented}, {}},
      {"on sends its TLS mode and ignores dnsMode",
       "on",
       textMap({{"tlsMode", "1"}, {"dnsMode", "doh"}}),
       {"iosOn::completion: " + d + "|1"},
       {},
       {"tlsMode=1"},
       true},
      {"on without a TLS mode sends 0", "on", textMap({}), {"iosOn::completion: " + d + "|0"}, {}, {}, true},
      {"off", "off", QVariant(), {"iosOff:completion: " + d}, {}, {}},
      {"set_hive sends the node",
       "set_hive",
       textMap({{"ip", "10.0.0.1"}, {"port", "443"}, {"hive", "n1.example"}, {"ipv6Enable", "on"}}),
       {"setHive:ip:port:hive:ipv6Enable:completion: " + d + "|10.0.0.1|443|n1.example|on"},
       {},
       {"ip=10.0.0.1", "port=443", "hive=n1.example", "ipv6Enable=on"}},
      {"set_hive without ipv6Enable sends off",
       "set_hive",
       textMap({{"ip", "10.0.0.1"}, {"port", "443"}, {"hive", "n1.example"}}),
       {"setHive:ip:port:hive:ipv6Enable:completion: " + d + "|10.0.0.1|443|n1.example|off"},
       {},
       {"ip=10.0.0.1", "port=443", "hive=n1.example"}},
      {"set_hive with an empty text counts it as present",
       "set_hive",
       textMap({{"ip", ""}, {"port", "443"}, {"hive", "h"}}),
       {"setHive:ip:port:hive:ipv6Enable:completion: " + d + "||443|h|off"},
       {},
       {"ip=", "port=443", "hive=h"}},
      {"set_hive without port stays away from the helper",
       "set_hive",
       textMap({{"ip", "10.0.0.1"}, {"hive", "n1.example"}, {"port", QVariant()}}),
       {},
       {},
       {"ip=10.0.0.1", "hive=n1.example"}},
      {"set_token sends the five",
       "set_token",
       textMap({{"app", "mvq"}, {"uid", "7"}, {"token", "t0k"}, {"device", "d1"}, {"version", "1.6.0"}}),
       {"setToken:app:uid:token:device:version:completion: " + d + "|mvq|7|t0k|d1|1.6.0"},
       {},
       {"app=mvq", "uid=7", "token=t0k", "device=d1", "version=1.6.0"}},
      {"set_token without version stores four and stays away",
       "set_token",
       textMap({{"app", "mvq"}, {"uid", "7"}, {"token", "t0k"}, {"device", "d1"}}),
       {},
       {},
       {"app=mvq", "uid=7", "token=t0k", "device=d1"}},
      {"set_force_routing",
       "set_force_routing",
       textMap({{"state", "off"}}),
       {"setForce:state:completion: " + d + "|off"},
       {},
       {"state=off"}},
      {"set_force_routing without state", "set_force_routing", textMap({}), {}, {}, {}},
      {"set_rules",
       "set_rules",
       textMap({{"rules", "a.com,b.com"}}),
       {"setRule:rules:completion: " + d + "|a.com,b.com"},
       {},
       {"rules=a.com,b.com"}},
      {"a list counts as no keys", "set_hive", QVariantList{"10.0.0.1", "443", "h"}, {}, {}, {}},
      {"a map with a number counts as no keys",
       "set_hive",
       textMap({{"ip", "10.0.0.1"}, {"port", 443}, {"hive", "h"}}),
       {},
       {},
       {}},
  };
  // Each case on a fresh plug-in, so that the stored fields are exactly the case's.
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.name);
    helper->autoReply = true;
    // The fake helper is shared by all rows, so the requests of the row before are removed.
    helper->clear();
    auto record = callPlugin(*plugin, c.method, c.arguments);
    ASSERT_TRUE(morvaleq::testing::pumpUntil([&] { return record->answered(); }, 1000));
    EXPECT_EQ(describe(helper->requests()), c.requests);
    const auto outcome = record->last();
    EXPECT_EQ(outcome.kind, c.answer.kind);
    EXPECT_EQ(outcome.value, c.answer.value);
    // Exactly one answer, also for rows where the helper is not asked.
    EXPECT_EQ(record->answers, 1);
    QStringList fields = setFields(plugin->settings()), expected = c.fields;
    // Both lists are sorted, so the rows need not follow the order of kFields.
    fields.sort();
    expected.sort();
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(plugin->settings().vpnOn, c.vpnOn);
    plugin = std::make_shared<VPNPlugin>(plugin->xpcService, kDylib);
    // The new plugin has no connector yet; without this call its first request would go looking
    // for a real helper.
    SetUp();
  }
}

TEST_F(VPNPluginTest, FieldsAreReplacedNeverMergedAndStoredEvenWhenTheHelperCannotBeReached) {
  helper->autoReply = true;
  callPlugin(*plugin, "set_hive",
             textMap({{"ip", "1.1.1.1"}, {"port", "1"}, {"hive", "h"}, {"ipv6Enable", "on"}}));
  callPlugin(*plugin, "on", textMap({{"tlsMode", "2"}}));
  // The order is that of kFields, which puts tlsMode first although it was stored last.
  EXPECT_EQ(setFields(plugin->settings()),
            (QStringList{"tlsMode=2", "ip=1.1.1.1", "port=1", "hive=h", "ipv6Enable=on"}));

  connectFailure = XPCError::helperInstallation(
      QStringLiteral("Unable to get a valid empty authorization reference to load Helper daemon"));
  // With the proxy kept, the next call would not connect at all and the failure would not be met.
  plugin->setRemote(nullptr);
  auto record = callPlugin(*plugin, "set_hive", textMap({{"ip", "2.2.2.2"}, {"port", "2"}, {"hive", "g"}}));
  ASSERT_TRUE(record->answered());
  EXPECT_EQ(record->last().kind, Kind::Error);
  EXPECT_EQ(record->last().code, "xpc_connection_error");
  EXPECT_EQ(
      record->last().message,
      "Helper installation error. Unable to get a valid empty authorization reference to load Helper daemon");
  // The second set_hive had no ipv6Enable, so the earlier "on" is cleared rather than kept.
  // tlsMode stays, as it is not one of the keys of set_hive.
  EXPECT_EQ(setFields(plugin->settings()), (QStringList{"tlsMode=2", "ip=2.2.2.2", "port=2", "hive=g"}));
  EXPECT_FALSE(plugin->remote());

  record = callPlugin(*plugin, "on", textMap({{"dnsMode", "x"}}));
  EXPECT_EQ(record->last().code, "xpc_connection_error");
  // The wish to have the tunnel on is stored before the helper is reached, so it outlasts the
  // failure. The tlsMode of 2 is cleared, because this call did not give one.
  EXPECT_TRUE(plugin->vpnOn());
  EXPECT_FALSE(plugin->settings().tlsMode);

  // The next call tries again, connects and is relayed.
  connectFailure.reset();
  helper->clear();
  record = callPlugin(*plugin, "off");
  EXPECT_TRUE(record->isNoValue());
  EXPECT_EQ(helper->selectors(), QStringList{"iosOff:completion:"});
  // The four are the first set_hive, the two failed calls and this one; the first "on" used the
  // proxy that was already there.
  EXPECT_EQ(connects, 4);
  callPlugin(*plugin, "off");
  EXPECT_EQ(connects, 4);  // the proxy is kept
}

TEST_F(VPNPluginTest, PrintWritesItsMessageAtOnce) {
  auto record = callPlugin(*plugin, "print", textMap({{"message", "set_hive: PlatformException(x)"}}));
  EXPECT_TRUE(record->isNoValue());
  // Without a message an empty line is logged and the call is still answered.
  record = callPlugin(*plugin, "print");
  EXPECT_TRUE(record->isNoValue());
  EXPECT_EQ(logLines(), (QStringList{"set_hive: PlatformException(x)", ""}));
  // Printing is done by the host itself and does not connect to the helper.
  EXPECT_EQ(connects, 0);
}

TEST_F(VPNPluginTest, AccessAnswersGrantedRefusedOrNothingAfterFiveSeconds) {
  // This is what reply sends when it is given no values of its own, as for request 1 below.
  helper->accessReply = {false, QStringLiteral("dlopen_error"), QStringLiteral("TunnelInit")};
  auto refused = callPlugin(*plugin, "access");
  auto silent = callPlugin(*plugin, "access");
  auto granted = callPlugin(*plugin, "access");
  // Only the first access starts a version check.
  EXPECT_EQ(helper->selectors(), (QStringList{"getVersionWithCompletion:", "access:completion:",
                                              "access:completion:", "access:completion:"}));
  // Index 0 is the version check, so the three access calls are 1, 2 and 3. They are answered out
  // of order, which shows that a reply finds its own call.
  helper->reply(1);
  helper->reply(3, {true, QString(), QString()});
  ASSERT_TRUE(refused->answered());
  EXPECT_EQ(refused->last().kind, Kind::Error);
  EXPECT_EQ(refused->last().code, "dlopen_error");
  EXPECT_EQ(refused->last().message, "Failed to lookup 'TunnelInit'");
  EXPECT_TRUE(granted->isNoValue());
  EXPECT_FALSE(silent->answered());

  // One millisecond short of the limit the call is still open; the next one closes it with a
  // success without a value.
  clock->advance(4999);
  EXPECT_FALSE(silent->answered());
  clock->advance(1);
  EXPECT_TRUE(silent->isNoValue());
  // A reply at 6 seconds finds the call answered.
  clock->advance(1000);
  helper->reply(2, {false, QStringLiteral("late"), QStringLiteral("x")});
  // The late refusal is dropped: had it been let through, the outcome would now be an error.
  EXPECT_TRUE(silent->isNoValue());
  EXPECT_EQ(silent->answers, 1);
  // Being granted access does not mark the tunnel as on.
  EXPECT_FALSE(plugin->settings().vpnOn);
}

TEST_F(VPNPluginTest, TheReplyAndTheTimeOutRacingGiveExactlyOneAnswer) {
  // Replies arrive on another thread while the time-out fires on the main one.
  std::vector<std::shared_ptr<morvaleq::testing::CallRecord>> calls;
  for (int round = 0; round < 200; ++round) {
    // Clearing makes the request of every round index 0, which is what the other thread replies
    // to.
    helper->clear();
    auto call = callPlugin(*plugin, "get_tunnel_version");
    std::thread replier([this] { helper->reply(0, {QStringLiteral("9.9")}); });
    // This runs the time-out on the main thread while the reply may be under way on the other;
    // which of them comes first differs from round to round.
    clock->advance(5000);
    replier.join();
    calls.push_back(call);
  }
  int replies = 0, timeouts = 0;
  // Checked after all the rounds and not within them, so a second answer that trails in later is
  // still counted.
  for (const auto& call : calls) {
    ASSERT_EQ(call->answers, 1);
    const auto outcome = call->last();
    ASSERT_EQ(outcome.kind, Kind::Success);
    // A valid value means that the reply won, an invalid one that the time-out did.
    if (outcome.value.isValid()) {
      EXPECT_EQ(outcome.value.toString(), "9.9");
      ++replies;
    } else {
      ++timeouts;
    }
  }
  // Only the sum is fixed. How the rounds divide depends on the scheduler, so neither count is
  // tested by itself.
  EXPECT_EQ(replies + timeouts, 200);
}

// The first call is due at 5000 ms, the second, made at 3000 ms, at 8000 ms. The reply at 3000 ms
// answers only the second, and the clock then reaches 5000 ms, where the first times out. Going on
// to 10000 ms passes the second's limit, which must not answer it again.
TEST_F(VPNPluginTest, CallsInFlightEachKeepTheirOwnSlotAndTimeOut) {
  auto first = callPlugin(*plugin, "off");
  clock->advance(3000);
  auto second = callPlugin(*plugin, "off");
  EXPECT_EQ(helper->selectors(), (QStringList{"iosOff:completion:", "iosOff:completion:"}));
  helper->reply(1);
  EXPECT_TRUE(second->isNoValue());
  clock->advance(2000);
  EXPECT_TRUE(first->isNoValue());
  clock->advance(5000);
  EXPECT_EQ(first->answers + second->answers, 2);
}

TEST_F(VPNPluginTest, AnsweredCallsLeaveNoTimerBehind) {
  // Compared with the count at the start, since the set-up may hold timers of its own.
  const int before = clock->pendingTimers();
  for (int i = 0; i < 1000; ++i) {
    auto call = callPlugin(*plugin, "get_tunnel_version");
    // The requests are not cleared here, so the request of round i has index i.
    helper->reply(i, {QStringLiteral("9.9")});
    ASSERT_EQ(call->answers, 1);
  }
  // Work that the answers left in the event queue is done before the timers are counted.
  clock->drainEvents();
  EXPECT_EQ(clock->pendingTimers(), before);
}

TEST_F(VPNPluginTest, TheVersionCheckFollowsTheRunningBuild) {
  struct Case {
    const char* name;
    QString runningBuild;
    std::optional<bool> hasUpdate;
    bool exitsOldHelper;
  };
  // Only an older build leads to an installation. The fakes let it succeed without a prompt and
  // record what was installed.
  security::setAuthorizerForTesting(std::make_shared<morvaleq::testing::FakeAuthorizer>());
  auto blessing = std::make_shared<morvaleq::testing::FakeServiceManager>();
  servicemanagement::setServiceManagerForTesting(blessing);
  for (const Case& c : {Case{"current", "12", false, false}, Case{"newer", "13", false, false},
                        Case{"older", "11", true, true}}) {
    SCOPED_TRACE(c.name);
    // A fresh plugin has no check result yet, which is what makes its first access start a check.
    plugin = std::make_shared<VPNPlugin>(plugin->xpcService, kDylib);
    helper = std::make_shared<FakeHelper>();
    SetUp();
    callPlugin(*plugin, "access");
    // The version "1.0" is below the plugin's 1.2.0 in every round, yet builds 12 and 13 count as
    // up to date: the build alone decides.
    helper->reply(0, {QStringLiteral("1.0"), c.runningBuild});
    EXPECT_EQ(plugin->hasUpdate(), c.hasUpdate);
    EXPECT_EQ(helper->selectors().contains("exitHelper"), c.exitsOldHelper);
    // After the old helper is told to exit its proxy is dropped, so that the next call connects to
    // the new one.
    EXPECT_EQ(plugin->remote() == nullptr, c.exitsOldHelper);
  }
  // Three rounds and one installation, the one for build 11.
  EXPECT_EQ(blessing->blessed.size(), 1u);
  EXPECT_TRUE(blessing->lastAuthorizationGranted);
  EXPECT_EQ(security::authorizationReferencesInUse(), 0);

  // While a newer helper is in, access starts no further check.
  helper->clear();
  // The last round dropped the proxy but left hasUpdate at true. A check starts only where
  // hasUpdate is unset, so access now sends just its own request.
  plugin->setRemote(helper);
  callPlugin(*plugin, "access");
  EXPECT_EQ(helper->selectors(), QStringList{"access:completion:"});
  // The fakes are set for the whole process and would otherwise serve the tests that follow.
  security::setAuthorizerForTesting(nullptr);
  servicemanagement::setServiceManagerForTesting(nullptr);
}

TEST_F(VPNPluginTest, AVersionCheckWithoutAReplyIsRetriedAndALateReplyStillCounts) {
  callPlugin(*plugin, "access");
  // The value is already false before any reply has come. It marks the check as under way and
  // keeps a second access from starting another.
  EXPECT_EQ(plugin->hasUpdate(), false);
  clock->advance(5000);
  // Without a reply the mark is taken back after five seconds, so a later access may check again.
  EXPECT_EQ(plugin->hasUpdate(), std::nullopt);
  clock->advance(2000);
  helper->reply(0, {QStringLiteral("1.2"), QStringLiteral("12")});  // arrives at 7 seconds
  EXPECT_EQ(plugin->hasUpdate(), false);

  // The late reply has settled the check, so the state after a time-out is restored by hand to see
  // the retry.
  plugin->storeHasUpdate(std::nullopt);
  helper->clear();
  callPlugin(*plugin, "access");
  EXPECT_EQ(helper->selectors(), (QStringList{"getVersionWithCompletion:", "access:completion:"}));
}

TEST_F(VPNPluginTest, AFailedReinstallationIsReportedAndLeavesTheOldHelperServing) {
  auto authorizer = std::make_shared<morvaleq::testing::FakeAuthorizer>();
  // This status applies to the request that names rights, so the empty reference is still granted
  // and the loading reference is the one refused.
  authorizer->status = security::errAuthorizationCanceled;
  security::setAuthorizerForTesting(authorizer);
  callPlugin(*plugin, "access");
  helper->reply(0, {QStringLiteral("1.0"), QStringLiteral("9")});
  // Unset rather than true: the update did not happen, and the next access should try it again.
  EXPECT_EQ(plugin->hasUpdate(), std::nullopt);
  // The old helper is told to exit only after a successful installation, so a refused prompt does
  // not leave the user without a helper.
  EXPECT_EQ(plugin->remote(), helper);
  EXPECT_FALSE(helper->selectors().contains("exitHelper"));
  EXPECT_TRUE(
      logLines().contains("Helper installation error. Unable to get a valid loading authorization reference "
                          "to load Helper daemon"));
  EXPECT_EQ(security::authorizationReferencesInUse(), 0);
  security::setAuthorizerForTesting(nullptr);
}

TEST_F(VPNPluginTest, WithoutAProxyTheCheckReportsAndResets) {
  // Starts from a finished check, so that the reset to unset can be seen.
  plugin->storeHasUpdate(false);
  checkHelperVersion(nullptr, plugin->xpcService, *plugin);
  EXPECT_EQ(plugin->hasUpdate(), std::nullopt);
  EXPECT_EQ(logLines(), QStringList{"Helper not initialized"});
}

// The result says where the running version stands against the expected one: with 1.10 expected, a
// running 1.9 is lower, because its second run, 9, is less than 10.
TEST(VersionComparison, RunningBuildsCompareByNumericRuns) {
  struct Case {
    const char* expected;
    const char* running;
    VersionOrder order;
  };
  // A missing run equals zero when it trails, so "1.2" and "1.2.0" are equal, and leading zeros do
  // not count, so "1.01" equals "1.1". An empty text is still below "0", and an empty run in the
  // middle is below a written zero, as "1..2" against "1.0.2" shows. Letters compare with their
  // case, "A" before "a".
  const Case cases[] = {
      {"1.2", "1.2.0", VersionOrder::equal},   {"1.10", "1.9", VersionOrder::lower},
      {"2", "1.9.9", VersionOrder::lower},     {"3", "4", VersionOrder::higher},
      {"", "12", VersionOrder::higher},        {"", "1.2", VersionOrder::higher},
      {"", "0", VersionOrder::higher},         {"12", "12", VersionOrder::equal},
      {"1.01", "1.1", VersionOrder::equal},    {"1.2", "1.2.1", VersionOrder::higher},
      {"1..2", "1.0.2", VersionOrder::higher}, {"100", "99", VersionOrder::lower},
      {"1.2b", "1.2a", VersionOrder::lower},   {"1.2A", "1.2a", VersionOrder::higher},
      {"12", "", VersionOrder::lower},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compareVersions(QString::fromLatin1(c.expected), QString::fromLatin1(c.running)), c.order)
        << "expected \"" << c.expected << "\", running \"" << c.running << "\"";
}

TEST(VPNPluginRegistration, TheChannelIsServedThroughTheRegistrar) {
  ScopedVirtualClock clock;
  // The library path, version and build checked below are taken from the main bundle, so it has to
  // be set before registering.
  bundle::Bundle::setMainBundlePath(QStringLiteral(MORVALEQ_BUNDLE_DIR));
  engine::BinaryMessenger messenger;
  engine::PluginRegistry registry;
  auto plugin =
      VPNPlugin::registerPlugin(engine::PluginRegistrar("com.morvaleq.app/vpn", &messenger, &registry));
  EXPECT_TRUE(messenger.hasHandler("com.morvaleq.app/vpn"));
  EXPECT_EQ(registry.find("com.morvaleq.app/vpn"), plugin);
  EXPECT_EQ(plugin->dylib, QStringLiteral(MORVALEQ_BUNDLE_DIR "/Contents/Frameworks/core.dylib"));
  EXPECT_EQ(plugin->xpcService.bld, "12");
  EXPECT_EQ(plugin->xpcService.ver, "1.2.0");
  // Without a state this call is answered by the plugin alone, so the way through the messenger is
  // tried without any helper.
  const QVariant answer = morvaleq::testing::waitTask(
      messenger.invoke("com.morvaleq.app/vpn", engine::MethodCall{"set_force_routing", textMap({})}));
  EXPECT_FALSE(answer.isValid());
  // A method that the plugin reports as not implemented reaches the caller as an exception, not as
  // an empty answer.
  EXPECT_THROW(morvaleq::testing::waitTask(
                   messenger.invoke("com.morvaleq.app/vpn", engine::MethodCall{"get_status", {}})),
               engine::MissingPluginException);
}
