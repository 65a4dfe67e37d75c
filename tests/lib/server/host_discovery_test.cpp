// Host discovery against the stand-in: the sources in order, the failure
// report and its lists, mirror pages, the failure summary, time-outs on
// virtual time, untrusted certificates and the stored lists.
#include "lib/server/host_discovery.h"

#include <gtest/gtest.h>

#include "lib/core/analytics_service.h"
#include "lib/core/localizer.h"
#include "lib/core/preferences.h"
#include "lib/server/api_errors.h"
#include "lib/server/server_config.h"
#include "platform/core/json_variant.h"
#include "stand-ins/service/mirror_page.h"
#include "stand-ins/service/request_signature.h"
#include "tests/lib/server/server_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using namespace morvaleq::standin;

namespace {

// The detour through QVariant lets the tests compare stored values, report fields and settings as
// JSON arrays, where order and duplicates count.
ordered_json jsonList(const QStringList& items) { return variantToJson(QVariant(items)); }

class DiscoveryTest : public ServerTest {
 protected:
  explicit DiscoveryTest(QList<quint16> ports = {0, 0, 0}) : ServerTest(std::move(ports)) {}

  // A host test can set the country code from the answer, so the localizer state is put back after
  // the base class has shut down; otherwise one test's country would reach the next.
  void TearDown() override {
    ServerTest::TearDown();
    resetLocalizerState();
  }

  // Both settings are overridden on each call, so leaving out `pages` empties the built-in mirror
  // pages instead of keeping those of an earlier call.
  void setBuiltIns(const QStringList& hosts, const QStringList& pages = {}) {
    DeploymentSettings::instance().override("builtInHosts", jsonList(hosts));
    DeploymentSettings::instance().override("builtInMirrorPages", jsonList(pages));
  }

  // The write has to finish before the load, because the discovery service takes the list from
  // storage. Once this returns, the list is the saved source of the next search.
  void saveHostList(const QStringList& hosts) {
    waitTask(writeSecure("hostList", dumpJson(jsonList(hosts))));
    waitTask(discovery().loadSavedHostLists());
  }

  QStringList testedHosts() {
    QStringList hosts;
    for (const auto& request : standIn.requests())
      if (request.path == "/light/link") hosts << hostUrl(request.host);
    return hosts;
  }

  // The host answers its test without "mark": a failure that reaches the stand-in.
  void failTests(int index) { standIn.host(index).script("/light/link", replyJson({{"status", "ok"}})); }

  // Writes the preference directly, past any check of the address, so a test can also plant a host
  // that must be refused when it is read back.
  void setSavedHost(const QString& host) {
    waitTask(serviceLocator().get<Preferences>()->setString("host", host));
  }

  // The block of `hosts`, each character of its Base64 text written as `form` makes it.
  static QByteArray blockOf(const QStringList& hosts,
                            const std::function<QByteArray(qsizetype, char)>& form) {
    // The list is encrypted with the deployment's storage key, the one a reader of the page needs.
    // `form` gets the index and the character, so a test can vary the spelling by position; the
    // two markers are added afterwards and stay as they are.
    const QByteArray encrypted = encryptHostList(hosts, deploymentStorageKey());
    EXPECT_FALSE(encrypted.isEmpty());
    QByteArray text;
    for (qsizetype i = 0; i < encrypted.size(); ++i) text += form(i, encrypted[i]);
    return QByteArray(kMirrorStartMarker) + text + kMirrorEndMarker;
  }

  // A page of the host's own, served at "/needle/custom.html".
  QString servePage(int index, const QByteArray& page,
                    const QByteArray& contentType = "text/html; charset=utf-8") {
    // Earlier scripts of this host go first, so a loop can serve one page after another at the
    // same path. A script that a test needs on the same host must therefore be set after this
    // call.
    standIn.host(index).clearScripts();
    standIn.host(index).script("/needle/custom.html", replyBody(page, contentType));
    return hostUrl(index) + "/needle/custom.html";
  }

  // Counts the calls of the callback given to a search. It stays 0 when the search ends without a
  // host, even if a host is taken later on.
  int found = 0;
  std::function<void()> countFound() {
    return [this] { ++found; };
  }
};

// One host for each way to fail that the failure summary has to tell apart or add up.
class FiveHostDiscoveryTest : public DiscoveryTest {
 protected:
  FiveHostDiscoveryTest() : DiscoveryTest({0, 0, 0, 0, 0}) {}
};

}  // namespace

// The saved list is the first source and its host answers, so the search ends there. What follows
// comes from the failure report, which is sent even when nothing failed and whose answer brings
// new host and mirror lists.
TEST_F(DiscoveryTest, ASavedHostThatAnswersBecomesCurrentAndTheReportRenewsTheLists) {
  saveHostList({hostUrl(0)});
  setBuiltIns({hostUrl(1)});
  // The order is the reverse of the one expected in the saved list. The current list keeps the
  // hub's order, 1 then 0, while the saved list puts the host that answered first, 0 then 1. The
  // hub list contains the working host, so it replaces the current list without a test of host 1.
  standIn.data().hub = {hostUrl(1), hostUrl(0)};
  standIn.data().needle = {hostUrl(2) + "/needle/plain.html"};

  run(discovery().discoverHosts(countFound()));

  EXPECT_EQ(discovery().currentHost(), hostUrl(0));
  EXPECT_TRUE(discovery().hostsReady());
  EXPECT_EQ(found, 1);
  EXPECT_EQ(testedHosts(), QStringList{hostUrl(0)}) << "the built-in hosts are not needed";
  // In these results 1 stands for a host that answered and -1 for one that failed.
  EXPECT_EQ(discovery().hostTestResults().value(hostUrl(0)).status, 1);

  // The report goes out with empty lists and is signed.
  ASSERT_EQ(standIn.data().reports.size(), 1);
  const ordered_json report = standIn.data().reports.front();
  for (const char* key : {"hub_invalid", "msg", "error_type", "error_code"})
    EXPECT_EQ(report[key], ordered_json::array()) << key;
  EXPECT_EQ(report["device_model"], toStd(appValues().deviceModelName));
  EXPECT_EQ(report["device_os_version"], toStd(osVersion()));
  EXPECT_EQ(report["app"], "morvaleq");
  EXPECT_FALSE(report.contains("token"));
  EXPECT_EQ(standIn.host(0).requests("/api/v2/domain/report").front().signature.check, SignatureCheck::Valid);

  // Its lists are taken over; the saved host list starts with the host that answered.
  EXPECT_EQ(discovery().currentHostList(), standIn.data().hub);
  EXPECT_EQ(discovery().savedHostList(), (QStringList{hostUrl(0), hostUrl(1)}));
  EXPECT_EQ(discovery().currentMirrorList(), standIn.data().needle);
  EXPECT_TRUE(discovery().currentHostInList());
  EXPECT_EQ(stored("hostList"), jsonList({hostUrl(0), hostUrl(1)}));
  EXPECT_EQ(stored("needleList"), jsonList(standIn.data().needle));

  EXPECT_EQ(lastEvent("chosen_domain").value("host"), hostUrl(0));
  const QVariantMap defaults = serviceLocator().get<AnalyticsService>()->defaultParameters();
  EXPECT_EQ(defaults.value("host"), hostUrl(0));
  // Both checks are needed: `value()` gives an invalid QVariant for a missing key too, so only
  // `contains()` shows that the parameter was set, with a null value.
  EXPECT_TRUE(defaults.contains("test_hub"));
  EXPECT_FALSE(defaults.value("test_hub").isValid());
}

// The search runs through three sources here: the saved host and the built-in host refuse the
// connection, then the built-in mirror page on host 2 names host 2 itself, which answers.
TEST_F(DiscoveryTest, DeadKnownHostsGiveWayToAMirrorPageAndAreReported) {
  saveHostList({hostUrl(0)});
  setBuiltIns({hostUrl(1)}, {hostUrl(2) + "/needle/entities.html"});
  // Of the three entries the first fails for its plain http and the second for its user info, so
  // the page adds just one host.
  standIn.data().mirrorHosts = {"http://plain.example", "https://user@evil.example", hostUrl(2)};
  standIn.host(0).closePort();
  standIn.host(1).closePort();
  // The list is copied inside the callback because the answer to the report can replace it before
  // `discoverHosts` returns.
  QStringList listWhenFound;
  std::function<void()> onFound = [&] { listWhenFound = discovery().currentHostList(); };

  run(discovery().discoverHosts(onFound));

  EXPECT_EQ(discovery().currentHost(), hostUrl(2));
  EXPECT_EQ(listWhenFound, (QStringList{hostUrl(0), hostUrl(1), hostUrl(2)}))
      << "mirror hosts join the list, other than https ones without user info never";
  ASSERT_EQ(standIn.data().reports.size(), 1);
  const ordered_json report = standIn.data().reports.front();
  // Failed hosts are listed in the order of their sources, and the code and type arrays below hold
  // one entry for each of them.
  EXPECT_EQ(report["hub_invalid"], jsonList({hostUrl(0), hostUrl(1)}));
  EXPECT_EQ(report["error_code"], ordered_json::array({"error_7400", "error_7400"}));
  EXPECT_EQ(report["error_type"], ordered_json::array({"ClientException", "ClientException"}));
  // This has to be an assertion that stops the test: the next line converts the value to a string,
  // and the JSON library throws if it is of another type.
  ASSERT_TRUE(report["msg"][0].is_string());
  EXPECT_FALSE(QString::fromStdString(report["msg"][0]).contains("timestamp"));
  EXPECT_EQ(discovery().hostTestResults().value(hostUrl(0)).status, -1);
}

// Hosts 0 to 4 fail in turn by hanging, by refusing the connection, by a self-signed certificate,
// by status 500 and by an answer without "mark". All five come from one source, so a single
// time-out period is enough to end the search.
TEST_F(FiveHostDiscoveryTest, WhenEveryHostFailsTheSummaryCountsTheKinds) {
  standIn.host(0).script("/light/link", replyHang());
  standIn.host(1).closePort();
  standIn.host(2).setCertificateMode(CertificateMode::SelfSigned);
  standIn.host(3).script("/light/link", replyStatus(500));
  standIn.host(4).script("/light/link", replyJson({{"status", "ok"}}));
  setBuiltIns(standIn.hostUrls());
  QList<ordered_json> summary;
  DiscoverOptions options;
  options.onFailures = [&](QList<ordered_json> failures) { summary = std::move(failures); };

  // The search is started without waiting for its end, because the test has to move the virtual
  // clock while host 0 hangs.
  Running<void> search(discovery().discoverHosts(countFound(), options));
  // The tests of one source run at once: all are out before the time-out.
  const auto& results = discovery().hostTestResults();
  // Four failures must be in and host 0's request must have arrived before the clock moves.
  // Otherwise the time-out could also strike a slower host and change the counts of the summary.
  ASSERT_TRUE(pumpUntil([&] {
    return standIn.host(0).hangingRequests() == 1 && results.value(hostUrl(1)).status == -1 &&
           results.value(hostUrl(2)).status == -1 && results.value(hostUrl(3)).status == -1 &&
           results.value(hostUrl(4)).status == -1;
  }));
  VirtualClock::drainEvents();
  clock->advance(HostDiscovery::kHostTestTimeoutMs);
  search.get();

  EXPECT_FALSE(discovery().hostsReady());
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(standIn.data().reports.isEmpty());
  // A current host is thus no proof that a host works; `hostsReady()` is what tells the two apart.
  EXPECT_EQ(discovery().currentHost(), hostUrl(0)) << "the first listed host stays the target";
  EXPECT_GE(app.logIndex("No valid host, all heartbeat failed"), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(discovery().hostTestResults().value(hostUrl(i)).status, -1) << i;

  // One time-out, one refused connection, one TLS failure, two other failures.
  ASSERT_EQ(summary.size(), 2);
  EXPECT_EQ(summary[0]["host"], toStd(hostUrl(0)));
  EXPECT_EQ(summary[0]["error"]["message"], toStd(serverText("error_9408") + "1, 74001"));
  EXPECT_EQ(summary[1]["host"], toStd(hostUrl(2)));
  EXPECT_EQ(summary[1]["error"]["message"], toStd(serverText("error_9502") + "1, 95002"));
}

// Checks the limit from both sides: one millisecond short of it the search is still running, and
// with the last millisecond it ends.
TEST_F(DiscoveryTest, AHangingHostTimesOutAfterSixtySecondsOfVirtualTime) {
  standIn.host(0).script("/light/link", replyHang());
  setBuiltIns({hostUrl(0)});
  QList<ordered_json> summary;
  DiscoverOptions options;
  options.onFailures = [&](QList<ordered_json> failures) { summary = std::move(failures); };

  Running<void> search(discovery().discoverHosts(countFound(), options));
  ASSERT_TRUE(pumpUntil([&] { return standIn.host(0).hangingRequests() == 1; }));
  clock->advance(HostDiscovery::kHostTestTimeoutMs - 1);
  // Pending events are handled before the check, so a time-out that fired too early would show.
  VirtualClock::drainEvents();
  EXPECT_FALSE(search.done());
  clock->advance(1);
  search.get();

  ASSERT_EQ(summary.size(), 1);
  EXPECT_EQ(summary[0]["error"]["error_code"], "error_9408");
  EXPECT_EQ(summary[0]["error"]["message"], toStd(serverText("error_9408"))) << "one group: no counts";
  const QVariantMap event = lastEvent("invalid_domain");
  EXPECT_EQ(event["code"], "error_9408");
  EXPECT_EQ(event["host"], hostUrl(0));
}

// The reset happens while the search waits for host 0. When the time-out later wakes the old
// search, it must end without testing host 1, calling back or writing a result into the new state.
TEST_F(DiscoveryTest, ASearchRunningAcrossAResetEndsWithoutTouchingTheFreshState) {
  saveHostList({hostUrl(0)});
  standIn.host(0).script("/light/link", replyHang());
  setBuiltIns({hostUrl(1)});
  Running<void> search(discovery().discoverHosts(countFound()));
  ASSERT_TRUE(pumpUntil([&] { return standIn.host(0).hangingRequests() == 1; }));

  discovery().reset();
  clock->advance(HostDiscovery::kHostTestTimeoutMs);
  // The old task still has to finish after the reset; a search that was dropped halfway would
  // leave this waiting.
  search.get();
  // The checks below are about things that must not happen, so late events get their chance to run
  // first.
  VirtualClock::drainEvents();

  EXPECT_TRUE(standIn.host(1).requests("/light/link").isEmpty()) << "the old search went on to the next source";
  EXPECT_EQ(found, 0);
  EXPECT_TRUE(discovery().currentHost().isEmpty());
  EXPECT_FALSE(discovery().hostsReady());
  EXPECT_TRUE(discovery().hostTestResults().isEmpty());
}

// Covers a self-signed certificate and one issued for another name. Both hosts are tested along
// with host 2 and end up in the report as failed.
TEST_F(DiscoveryTest, AHostWithAnUntrustedCertificateIsNeverUsed) {
  standIn.host(0).setCertificateMode(CertificateMode::SelfSigned);
  standIn.host(1).setCertificateMode(CertificateMode::OtherName);
  setBuiltIns({hostUrl(0), hostUrl(1), hostUrl(2)});
  // The good answer is held back until the clock moves. The report is expected to name both failed
  // handshakes, so they should come in before host 2 ends the search.
  standIn.host(2).script("/light/link", replyDelay(100));
  Running<void> search(discovery().discoverHosts(countFound()));
  ASSERT_TRUE(pumpUntil([&] { return standIn.host(2).requests().size() == 1; }));
  clock->advance(100);
  search.get();

  EXPECT_EQ(discovery().currentHost(), hostUrl(2));
  // The TLS handshake comes before any HTTP data, so a host whose certificate is refused doesn't
  // get to see a request at all.
  EXPECT_TRUE(standIn.host(0).requests().isEmpty());
  EXPECT_TRUE(standIn.host(1).requests().isEmpty());
  const ordered_json report = standIn.data().reports.front();
  EXPECT_EQ(report["error_code"], ordered_json::array({"error_9502", "error_9502"}));
  EXPECT_EQ(report["error_type"], ordered_json::array({"HandshakeException", "HandshakeException"}));
}

// The hub names hosts 1 and 2 but not host 0, which has just answered. Replacing the list at once
// would drop the one host known to work, so host 0 stays at the end of the list until the hub's
// hosts have been tested in the background. Host 2 answers and takes over as current host; host 1
// fails with 404.
TEST_F(DiscoveryTest, AHubListWithoutTheWorkingHostIsTestedBeforeItReplacesTheList) {
  saveHostList({hostUrl(0)});
  standIn.data().hub = {hostUrl(1), hostUrl(2)};
  // Answered on virtual time, so that the list is seen before every hub host has answered.
  ScriptedReply notFound = replyStatus(404);
  notFound.delayMs = 100;
  standIn.host(1).script("/light/link", notFound);

  run(discovery().discoverHosts(countFound()));
  EXPECT_EQ(discovery().currentHostList(), (QStringList{hostUrl(1), hostUrl(2), hostUrl(0)}));
  // Once every hub host has answered, the hub list alone is kept.
  ASSERT_TRUE(pumpUntil([&] { return standIn.host(1).requests("/light/link").size() == 1; }));
  clock->advance(100);
  // The hub tests go on after `discoverHosts` has returned, so their effect is polled for instead
  // of read at once.
  ASSERT_TRUE(pumpUntil([&] { return discovery().currentHostList() == standIn.data().hub; }));
  EXPECT_EQ(discovery().currentHost(), hostUrl(2));
  EXPECT_EQ(discovery().savedHostList(), (QStringList{hostUrl(2), hostUrl(1)})) << "answered hosts first";
  // Storage is written after the list in memory has changed, hence a second wait.
  ASSERT_TRUE(pumpUntil([&] { return stored("hostList") == jsonList({hostUrl(2), hostUrl(1)}); }));
}

// The first call just starts the period and tests nothing. A later call tests hosts once a full
// period has passed since the last run, and a call in between returns without a request.
TEST_F(DiscoveryTest, TheForegroundCheckRunsAtMostOncePerPeriod) {
  setBuiltIns({hostUrl(0)});
  run(discovery().startPeriodicHostCheck());
  EXPECT_TRUE(standIn.requests().isEmpty()) << "the period counts from the first use";

  clock->advance(2 * 60 * 1000);
  run(discovery().startPeriodicHostCheck());
  // The number of tests in one run isn't fixed here; the later checks only ask whether it has
  // grown.
  const qsizetype afterFirstRun = testedHosts().size();
  EXPECT_GE(afterFirstRun, 1);
  run(discovery().startPeriodicHostCheck());
  EXPECT_EQ(testedHosts().size(), afterFirstRun);

  // With no readable number the period falls back to 120,000 ms: after 119,999 ms the call does
  // nothing, and one millisecond later it runs.
  setRemote("domain_check_period", "abc");
  clock->advance(2 * 60 * 1000 - 1);
  run(discovery().startPeriodicHostCheck());
  EXPECT_EQ(testedHosts().size(), afterFirstRun);
  clock->advance(1);
  run(discovery().startPeriodicHostCheck());
  EXPECT_GT(testedHosts().size(), afterFirstRun) << "an unreadable period counts as two minutes";
}

// The result goes to the callback and to the caller alike, and a usable answer carries the "mark"
// that the search relies on. The country in the same answer is stored as a side effect.
TEST_F(DiscoveryTest, AHostTestSetsTheCountryWhileTheChoiceIsAutomatic) {
  standIn.data().countryCode = "DE";
  std::optional<ordered_json> seen;
  const auto result = run(discovery().testHost(hostUrl(0), [&](const ordered_json& r) { seen = r; }));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["mark"], "morvaleq");
  EXPECT_EQ(seen, result);
  EXPECT_EQ(countryCode(), "DE");
  EXPECT_GE(app.logIndex(hostUrl(0) + " response"), 0);

  // Plain http is refused as an address, which gives "error_9500"; a refused connection to an
  // accepted address would give "error_7400". The caller still gets a result with "host" and
  // "error", not an empty optional.
  const auto refused = run(discovery().testHost("http://127.0.0.1:1", {}));
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["host"], "http://127.0.0.1:1");
  EXPECT_EQ((*refused)["error"]["error_code"], "error_9500");
  EXPECT_FALSE(HostDiscovery::isNotFailedResult(*refused));
}

// Whatever the form of the page, the same hosts must come out in the same order. A missing page or
// an address that isn't https gives an empty list and no error.
TEST_F(DiscoveryTest, MirrorPagesGiveTheirHostsInEveryForm) {
  standIn.data().mirrorHosts = {hostUrl(0), hostUrl(1), hostUrl(2)};
  for (const QString& page : standIn.mirrorPageUrls(1)) {
    SCOPED_TRACE(page.toStdString());
    EXPECT_EQ(run(discovery().fetchMirrorHosts(page)), standIn.data().mirrorHosts);
  }
  EXPECT_TRUE(run(discovery().fetchMirrorHosts(hostUrl(1) + "/needle/none.html")).isEmpty());
  // Clears the page requests made so far, so that the check after the next call sees nothing but
  // that call.
  standIn.clearRequests();
  EXPECT_TRUE(run(discovery().fetchMirrorHosts("http://127.0.0.1/needle/plain.html")).isEmpty());
  EXPECT_TRUE(standIn.requests().isEmpty());
  // The pattern stands for one literal backslash, "u" and four captured hex digits; "002F" is the
  // code of "/".
  EXPECT_EQ(HostDiscovery::decodeUnicodeEscape(
                QRegularExpression("\\\\u([0-9A-Fa-f]{4})").match(QStringLiteral("\\u002F"))),
            "/");
}

TEST_F(DiscoveryTest, AMirrorPageNestedFarTooDeepIsReadAsTextAndGivesItsHosts) {
  // A JSON page a hundred thousand levels deep around its block: the page is
  // never built as a document, so its depth does no harm.
  const QByteArray block = blockOf({hostUrl(0), hostUrl(2)}, [](qsizetype, char c) { return QByteArray(1, c); });
  // The brackets are balanced, so this is valid JSON. A parser that calls itself for each level
  // could use up the stack on it.
  const QByteArray deep = QByteArray(100'000, '[') + "\"" + block + "\"" + QByteArray(100'000, ']');
  for (const QByteArray& contentType : {QByteArray("application/json; charset=utf-8"), QByteArray("text/html")}) {
    SCOPED_TRACE(contentType.toStdString());
    EXPECT_EQ(run(discovery().fetchMirrorHosts(servePage(1, deep, contentType))),
              (QStringList{hostUrl(0), hostUrl(2)}));
  }
  // With no markers in the text there is no block to read, and the unclosed braces don't matter.
  EXPECT_TRUE(HostDiscovery::mirrorPageHosts(QString::fromLatin1(QByteArray(100'000, '{'))).isEmpty());
}

// First the `tested` set filters the hosts: host 0 is in it from the start, and both pages name
// hosts 0 and 1, so only host 1 is tested. Then, with a host found, even the untested host 2 no
// longer starts a test.
TEST_F(DiscoveryTest, MirrorHostsAlreadyTestedOrFoundLateStartNoTests) {
  // Shared by pointer, so the hosts that `testMirrorPages` adds are visible to the caller; that
  // keeps one host from being tested again for another page.
  auto tested = std::make_shared<QSet<QString>>(QSet<QString>{hostUrl(0)});
  standIn.data().mirrorHosts = {hostUrl(0), hostUrl(1)};
  auto pending = run(discovery().testMirrorPages(
      {hostUrl(2) + "/needle/plain.html", hostUrl(2) + "/needle/two-blocks.html"}, {}, false, tested));
  EXPECT_EQ(pending.size(), 1u) << "one test for the one new host of both pages";
  // `testMirrorPages` returns the tests it started without waiting for their answers; they are
  // awaited together here.
  const auto results = run(whenAll(std::move(pending)));
  EXPECT_TRUE(results.front()->contains("mark"));
  EXPECT_TRUE(tested->contains(hostUrl(1)));

  standIn.data().mirrorHosts = {hostUrl(2)};
  EXPECT_TRUE(run(discovery().testMirrorPages({hostUrl(2) + "/needle/plain.html"}, {}, false, {})).empty())
      << "hosts are ready";
}

TEST(FailureSummary, GroupsAndCountsTheFailures) {
  // Builds a failed result in the shape a host test gives. With a null `kind` the "raw" part is
  // left out, and the summary counts such a failure among the others.
  const auto failure = [](const char* host, const char* kind, const char* message, const char* reason = "") {
    ordered_json error{{"message", message}, {"reason", reason}};
    if (kind) error["raw"] = {{"type", "T"}, {"kind", kind}, {"text", reason}};
    return ordered_json{{"error", error}, {"host", host}};
  };
  // Two time-outs, one client time-out, three other client errors, one other.
  const FailedResults spec = {failure("a", "client", "c1", "Connection refused"),
                              failure("b", "timeout", "t"),
                              failure("c", "client", "c2", "Operation timed out"),
                              failure("d", "timeout", "t"),
                              failure("e", "client", "c3"),
                              failure("f", "client", "c4"),
                              failure("g", nullptr, "o")};
  // In "t2, 74081, 74003" the time-out message comes with its count 2, then "7408" with 1 for the
  // client failure whose reason says "timed out", then "7400" with 3 for the remaining client
  // failures. The failure without a kind forms the second group, "o1".
  auto summary = HostDiscovery::failureSummary(spec);
  ASSERT_EQ(summary.size(), 2);
  EXPECT_EQ(summary[0]["error"]["message"], "t2, 74081, 74003");
  EXPECT_EQ(summary[1]["error"]["message"], "o1");

  // No failure has the kind "timeout" here, so a client failure leads the first group. The words
  // "timed out" in the host name are enough to set x apart from y, giving "x1" and "74001". The
  // last entry has an error without a message and isn't counted: s and o alone make "s1, 95001".
  const FailedResults clientOnly = {
      failure("host that timed out", "client", "x"), failure("b", "client", "y"), failure("c", "tls", "s"),
      failure("d", nullptr, "o"), ordered_json{{"host", "e"}, {"error", {{"code", 1}}}}};
  summary = HostDiscovery::failureSummary(clientOnly);
  ASSERT_EQ(summary.size(), 2);
  EXPECT_EQ(summary[0]["host"], "host that timed out");
  EXPECT_EQ(summary[0]["error"]["message"], "x1, 74001");
  EXPECT_EQ(summary[1]["error"]["message"], "s1, 95001");

  EXPECT_TRUE(HostDiscovery::failureSummary({}).isEmpty());
}

// The configuration's lists are texts separated by "|". Their hosts go to the front of the saved
// list, and saved hosts they don't name follow.
TEST_F(DiscoveryTest, HubListsOfTheConfigurationMergeIntoTheSavedLists) {
  saveHostList({"https://b.example", "https://a.example"});
  // Taken after `saveHostList`, whose own write must not count.
  const int writes = app.secureStorage->writes;
  // Without the repeat this holds the same two hosts as the saved list in another order. The lists
  // are compared as sets, so nothing is written and the saved order stays.
  setRemote("hub_domains", "https://a.example|https://b.example|https://a.example");
  run(discovery().loadHubLists());
  EXPECT_EQ(app.secureStorage->writes, writes) << "the same set is not written again";

  // The empty entry and the http address drop out, leaving c and a. The saved list was b, a, so
  // the merge gives c, a, b.
  setRemote("hub_domains", "https://c.example||http://d.example|https://a.example");
  setRemote("hub_needles", "https://m.example/p");
  run(discovery().loadHubLists());
  EXPECT_EQ(discovery().savedHostList(),
            (QStringList{"https://c.example", "https://a.example", "https://b.example"}));
  EXPECT_EQ(discovery().savedMirrorList(), QStringList{"https://m.example/p"});
  ASSERT_TRUE(pumpUntil([&] { return stored("needleList") == jsonList({"https://m.example/p"}); }));
  EXPECT_EQ(stored("hostList"), jsonList(discovery().savedHostList()));
  EXPECT_EQ(discovery().currentMirrorList(), QStringList{"https://m.example/p"})
      << "first used only now, so it copies the saved list";
}

// Each list is looked up on its own: the hosts come from secure storage, while the mirror pages,
// absent there, come from the older preferences. Entries that aren't text or aren't accepted
// addresses are dropped without losing the rest.
TEST_F(DiscoveryTest, SavedListsComeFromSecureStorageElseTheLegacyPreferences) {
  auto preferences = serviceLocator().get<Preferences>();
  waitTask(preferences->setStringList("needleList", {"https://old.example/page", "ftp://x"}));
  waitTask(writeSecure("hostList", R"(["https://h.example", 5])"));
  run(discovery().loadSavedHostLists());
  EXPECT_EQ(discovery().savedHostList(), QStringList{"https://h.example"});
  EXPECT_EQ(discovery().savedMirrorList(), QStringList{"https://old.example/page"});

  // An object in place of a list, and below it an empty array. Neither may wipe out a list that
  // was loaded before.
  waitTask(writeSecure("hostList", R"({"not":"a list"})"));
  waitTask(writeSecure("needleList", "[]"));
  run(discovery().loadSavedHostLists());
  EXPECT_EQ(discovery().savedHostList(), QStringList{"https://h.example"})
      << "unusable values change nothing";
  EXPECT_EQ(discovery().savedMirrorList(), QStringList{"https://old.example/page"});
}

// The expected order is answered hosts from fast to slow, then hosts without a result, then failed
// ones. An untested host still has a chance, so it ranks above one known to fail.
TEST_F(DiscoveryTest, HostsSortByAnswerThenSpeed) {
  run(discovery().testHost(hostUrl(0), {}));
  standIn.host(1).script("/light/link", replyDelay(50));
  Running<std::optional<ordered_json>> slow(discovery().testHost(hostUrl(1), {}));
  ASSERT_TRUE(pumpUntil([&] { return standIn.host(1).requests().size() == 1; }));
  clock->advance(50);
  slow.get();
  standIn.host(2).closePort();
  run(discovery().testHost(hostUrl(2), {}));
  // Starts in an order that differs from the result at every position, so an unsorted list can't
  // pass.
  QStringList hosts{"https://untested.example", hostUrl(2), hostUrl(1), hostUrl(0)};
  discovery().sortHostsByResult(hosts);
  EXPECT_EQ(hosts, (QStringList{hostUrl(0), hostUrl(1), "https://untested.example", hostUrl(2)}));
  // The duration is measured on virtual time and therefore exact.
  EXPECT_EQ(discovery().hostTestResults().value(hostUrl(1)).durationMs, 50);
}

// ------------------------------------------------------------------ the order of the sources

TEST_F(DiscoveryTest, ChannelHostsComeBeforeTheBuiltInOnesAndNoSourceRetestsAFailedHost) {
  // Each row starts with host 0 as the saved host, which fails. `builtIns`, `failing`, `tested`
  // and `current` hold host indexes, turned into addresses by `hosts`.
  struct Case {
    const char* name;
    ordered_json channelTable;
    QList<int> builtIns;
    QList<int> failing;
    QList<int> tested;  // in order, each once
    int current;
  };
  const auto hosts = [this](const QList<int>& indexes) {
    QStringList urls;
    for (int index : indexes) urls << hostUrl(index);
    return urls;
  };
  // In the second row host 0 fails as the saved host, the channel adds host 1, which fails too,
  // and of the built-in 0, 1 and 2 just host 2 is left to test. In the third row the table has no
  // entry for the app's own channel, so the search goes straight on to the built-in hosts.
  const Case cases[] = {
      {"a channel host answers", {{"morvaleq", jsonList(hosts({1}))}}, {2}, {0}, {0, 1}, 1},
      {"failed hosts are left out", {{"morvaleq", jsonList(hosts({0, 1}))}}, {0, 1, 2}, {0, 1}, {0, 1, 2}, 2},
      {"another channel's hosts", {{"mvqpartner", jsonList(hosts({1}))}}, {2}, {0}, {0, 2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so everything an earlier row left behind is cleared here:
    // results and lists, scripts, requests, reports and the stored mirror list.
    discovery().reset();
    for (int i = 0; i < standIn.hostCount(); ++i) standIn.host(i).clearScripts();
    standIn.clearRequests();
    standIn.data().reports.clear();
    standIn.data().needle.clear();
    waitTask(writeSecure("needleList", std::nullopt));
    saveHostList({hostUrl(0)});
    DeploymentSettings::instance().override("channelHostTable", c.channelTable);
    setBuiltIns(hosts(c.builtIns));
    // Has to come after the scripts were cleared above, or the hosts would answer normally.
    for (int index : c.failing) failTests(index);
    QStringList listWhenFound;
    std::function<void()> onFound = [&] { listWhenFound = discovery().currentHostList(); };

    run(discovery().discoverHosts(onFound));

    EXPECT_EQ(testedHosts(), hosts(c.tested));
    EXPECT_EQ(discovery().currentHost(), hostUrl(c.current));
    EXPECT_EQ(listWhenFound, hosts(c.tested)) << "the hosts of each source join the list";
    ASSERT_EQ(standIn.data().reports.size(), 1);
    EXPECT_EQ(standIn.data().reports.front()["hub_invalid"], jsonList(hosts(c.failing)));
  }
}

// The saved mirror list is read before the built-in pages. Its page leads to host 0, which fails;
// of the built-in pages the known one is then skipped, and the new one leads to host 1.
TEST_F(DiscoveryTest, TheBuiltInMirrorPagesLeaveOutThePagesOfTheFirstMirrorSource) {
  const QString known = hostUrl(2) + "/needle/plain.html";
  standIn.data().mirrorHosts = {hostUrl(0)};
  failTests(0);
  const QString fresh =
      servePage(2, blockOf({hostUrl(1)}, [](qsizetype, char c) { return QByteArray(1, c); }));
  standIn.data().needle = {known};
  standIn.host(2).clearRequests();
  waitTask(writeSecure("needleList", dumpJson(jsonList({known}))));
  run(discovery().loadSavedHostLists());
  // With no built-in hosts and no saved ones, the search reaches the mirror pages without testing
  // a host first.
  setBuiltIns({}, {known, fresh});

  run(discovery().discoverHosts(countFound()));

  EXPECT_EQ(discovery().currentHost(), hostUrl(1));
  EXPECT_EQ(standIn.host(2).requests("/needle/plain.html").size(), 1) << "the known page is read once";
  EXPECT_EQ(standIn.host(2).requests("/needle/custom.html").size(), 1);
  EXPECT_EQ(testedHosts(), (QStringList{hostUrl(0), hostUrl(1)}));
}

// The host in the preferences isn't one of the sources this search goes through, so the failure
// summary names host 0 alone. It gets its own test after the search has reported failure, and an
// answer makes it current without calling the search's callback.
TEST_F(DiscoveryTest, WhenEveryHostFailedTheSavedHostIsStillTestedAndTakenOnceItAnswers) {
  setSavedHost(hostUrl(2));
  setBuiltIns({hostUrl(0)});
  standIn.host(0).closePort();
  QList<ordered_json> summary;
  DiscoverOptions options;
  options.onFailures = [&](QList<ordered_json> failures) { summary = std::move(failures); };

  run(discovery().discoverHosts(countFound(), options));
  ASSERT_EQ(summary.size(), 1);
  EXPECT_EQ(summary[0]["host"], toStd(hostUrl(0)));

  ASSERT_TRUE(pumpUntil([&] { return discovery().hostsReady(); })) << "the saved host was not tested";
  EXPECT_EQ(discovery().currentHost(), hostUrl(2));
  // Host 0 is absent because its closed port lets no request through.
  EXPECT_EQ(testedHosts(), QStringList{hostUrl(2)});
  EXPECT_EQ(found, 0) << "the search itself found nothing";
}

// ------------------------------------------------------------------ mirror page forms

TEST_F(DiscoveryTest, MirrorBlocksAreReadWhateverReferencesEscapesAndPageFormTheyUse) {
  const QStringList hosts{hostUrl(0), hostUrl(1)};
  // Named references of the whole table, upper-case and legacy ones without
  // ";", and a tag whose quoted value holds a ">".
  const QByteArray references = blockOf(hosts, [](qsizetype i, char c) {
    // Base64 has three characters beyond letters and digits, and each is written here as a named
    // reference that must be turned back.
    const QByteArray marks = c == '+'   ? "&plus;"
                             : c == '/' ? "&sol;"
                             : c == '=' ? "&equals;"
                                        : QByteArray(1, c);
    // None of these stands for a Base64 character, so the reader has to drop them. One follows
    // every fifth character: index 4 gets the first, index 19 gets "&nbsp", which runs straight
    // into the next character because it has no ";".
    const QByteArray fillers[] = {"&shy;", "&ZeroWidthSpace;", "&AMP;", "&nbsp", "&#8203;", "&NoBreak;"};
    return marks + (i % 5 == 4 ? fillers[(i / 5) % std::size(fillers)] : QByteArray()) +
           (i == 30 ? "<span title=\"a>b\">" : "");
  });
  // A one-line JSON object: "\/" and "\u" escapes, "\n" line breaks.
  const QByteArray escaped = blockOf(hosts, [](qsizetype i, char c) {
    // The backslashes are doubled for C++, so the page holds the escapes as text. A two-character
    // "\n" follows index 39, 79 and so on, breaking the block into lines of 40.
    const QByteArray escape = c == '/' ? "\\/" : c == '+' ? "\\u002B" : QByteArray(1, c);
    return escape + (i % 40 == 39 ? "\\n" : "");
  });
  struct Case {
    const char* name;
    QByteArray page;
    QByteArray contentType;
  };
  // In the last row the byte 0xFF, which is not valid UTF-8, stands before the block. A strict
  // JSON parser would reject the whole page, yet the hosts must still be found.
  const Case cases[] = {
      {"every named reference", "<article><p>" + references + "</p></article>", "text/html; charset=utf-8"},
      {"one-line JSON object", R"({"title":"notes","body":"<p>)" + escaped + R"(</p>","views":3})",
       "application/json; charset=utf-8"},
      {"JSON object with a malformed byte", "{\"a\":\"\xff\",\"b\":\"" + escaped + "\"}",
       "application/json; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(discovery().fetchMirrorHosts(servePage(2, c.page, c.contentType))), hosts);
  }
}

// ------------------------------------------------------------------ addresses

TEST(ServerAddresses, HostsAreHttpsHostAndPortAloneAndPagesHaveNoFragment) {
  // An accepted host is also brought to one form: lower-case scheme and name, no final "/", the
  // port and the brackets of an IPv6 address kept. Without this, two spellings of one host would
  // count as two.
  const std::pair<QString, QString> hosts[] = {
      {"https://api.example", "https://api.example"},
      {"https://api.example/", "https://api.example"},
      {"HTTPS://API.Example:8443/", "https://api.example:8443"},
      {"https://[::1]:8443", "https://[::1]:8443"},
  };
  for (const auto& [text, host] : hosts) EXPECT_EQ(acceptedHost(text), host) << text.toStdString();
  // One final "/" is accepted but two count as a path, and a bare "#" is already a fragment. Ports
  // above 65535, spaces, a backslash and a line break are refused as well, not trimmed or
  // repaired.
  const QString refusedHosts[] = {
      "",
      "api.example",
      "http://api.example",
      "https://",
      "https:///",
      "https://api.example//",
      "https://api.example/v1",
      "https://api.example?x=1",
      "https://api.example/?x=1",
      "https://api.example#",
      "https://api.example/#x",
      "https://user@api.example",
      "https://user:pw@api.example",
      "https://api.example:99999",
      "https://api.example:port",
      " https://api.example",
      "https://api.example ",
      "https://api.ex ample",
      "https://api.example\\x",
      "https://api.example\n",
  };
  for (const QString& text : refusedHosts) EXPECT_EQ(acceptedHost(text), std::nullopt) << text.toStdString();
  // The first two become equal once the final "/" is gone and are kept once; the third has a path
  // and drops out.
  EXPECT_EQ(acceptedHosts({"https://a.example/", "https://a.example", "https://b.example/x"}),
            QStringList{"https://a.example"});

  // Unlike a host, a page may have a path and a query, since it is fetched as it stands.
  for (const QString page : {"https://pages.example/m/index.html", "https://pages.example/raw?file=a.md"})
    EXPECT_TRUE(isAcceptedMirrorPage(page)) << page.toStdString();
  for (const QString page :
       {"http://pages.example/p", "https://pages.example/p#top", "https://pages.example/p#",
        "https://u@pages.example/p", "https://pages.example/a b", "https:///p"})
    EXPECT_FALSE(isAcceptedMirrorPage(page)) << page.toStdString();
}

// Feeds the same bad addresses through each entry point in turn, mixed with one good address where
// a list is taken, so that a check missing at one of them shows up as an extra entry or as a
// request to host 0.
TEST_F(DiscoveryTest, AddressesWithAPathQueryOrFragmentAreRefusedWhereverTheyEnter) {
  // Every refused text names host 0, which therefore never gets a request.
  const QString authority = hostUrl(0).mid(8);
  const QStringList refused{hostUrl(0) + "/light", hostUrl(0) + "?a=b", hostUrl(0) + "#",
                            "https://u@" + authority};
  const QString page = hostUrl(2) + "/needle/plain.html";
  // All three name the same page, but the fragment and the user info rule out the first two. A
  // correct reader is left with `page` alone.
  const QStringList pages{page + "#top", "https://u@" + hostUrl(2).mid(8) + "/needle/plain.html", page};

  // The deployment's lists.
  setBuiltIns(refused + QStringList{hostUrl(1) + "/"}, pages);
  DeploymentSettings::instance().override("channelHostTable", {{"morvaleq", jsonList(refused)}});
  EXPECT_EQ(HostDiscovery::builtInHosts(), QStringList{hostUrl(1)});
  EXPECT_TRUE(HostDiscovery::channelHosts().isEmpty());
  EXPECT_EQ(HostDiscovery::builtInMirrorPages(), QStringList{page});

  // The stored lists and the configuration's hub lists.
  waitTask(writeSecure("hostList", dumpJson(jsonList(refused + QStringList{hostUrl(1)}))));
  waitTask(writeSecure("needleList", dumpJson(jsonList(pages))));
  run(discovery().loadSavedHostLists());
  EXPECT_EQ(discovery().savedHostList(), QStringList{hostUrl(1)});
  EXPECT_EQ(discovery().savedMirrorList(), QStringList{page});
  setRemote("hub_domains", (refused + QStringList{hostUrl(2) + "/"}).join('|'));
  setRemote("hub_needles", pages.join('|'));
  run(discovery().loadHubLists());
  // Host 2 comes from the configuration, without its final "/", and goes before host 1 from
  // storage.
  EXPECT_EQ(discovery().savedHostList(), (QStringList{hostUrl(2), hostUrl(1)}));
  EXPECT_EQ(discovery().savedMirrorList(), QStringList{page});

  // A mirror page's list.
  standIn.data().mirrorHosts = refused + QStringList{hostUrl(1)};
  EXPECT_EQ(run(discovery().fetchMirrorHosts(page)), QStringList{hostUrl(1)});

  // The failure report's lists, after a search that took the host with its final "/".
  discovery().reset();
  standIn.data().hub = refused + QStringList{hostUrl(1)};
  standIn.data().needle = pages;
  // The final "/" is removed when the list is read. If it stayed, the test request would go to
  // "//light/link" and the lookup by path below would find nothing.
  setBuiltIns({hostUrl(1) + "/"});
  run(discovery().discoverHosts(countFound()));
  EXPECT_EQ(discovery().currentHost(), hostUrl(1));
  EXPECT_EQ(discovery().currentHostList(), QStringList{hostUrl(1)});
  EXPECT_EQ(discovery().currentMirrorList(), QStringList{page});
  const QList<RecordedRequest> tests = standIn.host(1).requests("/light/link");
  ASSERT_FALSE(tests.isEmpty()) << "the final \"/\" is not doubled into the path";
  EXPECT_EQ(tests.front().signature.check, SignatureCheck::Valid);

  // The saved host, the current host, a host test and the configuration's explicit host.
  setSavedHost(hostUrl(0) + "/light");
  EXPECT_EQ(savedHost(), std::nullopt);
  // A refused address leaves the current host as it was, so host 1 from the search above remains.
  discovery().setCurrentHost(hostUrl(0) + "#");
  EXPECT_EQ(discovery().currentHost(), hostUrl(1));
  // The address is turned down before anything is sent, with the same error code as for a plain
  // http host.
  const std::optional<ordered_json> result = run(discovery().testHost(hostUrl(0) + "?a=b", {}));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["error"]["error_code"], "error_9500");
  RefreshConfigOptions config;
  config.explicitHost = hostUrl(0) + "/light";
  EXPECT_TRUE(run(refreshServerConfig(config)).error);

  // Closes the whole test: had any entry point above let one of the bad addresses through to the
  // network, host 0 would have recorded it.
  EXPECT_TRUE(standIn.host(0).requests().isEmpty());
}
