// The node service against the service's stand-in: the lists by type and
// region, the refresh with its fetch cache and the country that changes
// meanwhile, the selection kept consistent with new lists and with the test
// of its node, the stored fall-backs of a start without network, and the
// region names and extras.
#include "lib/tunnel/node_service.h"

#include <gtest/gtest.h>

#include "lib/core/app_assets.h"
#include "lib/core/localizer.h"
#include "lib/core/preferences.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/tunnel/tunnel_hooks.h"
#include "tests/lib/server/server_fixture.h"
#include "tests/lib/tunnel/tunnel_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using namespace morvaleq::standin;

namespace {

// The user of the root view as the tunnel reads it; the selected node is the real hook's.
class UserHooks : public TunnelHooks {
 public:
  std::optional<User> user;
  std::optional<User> currentUser(const ScreenContext&) override { return user; }
};

// Sets up the user, the context and the fakes, but leaves the service to makeService(), so that a
// test can first prepare storage, hosts or the country. Results are read back in three places: the
// requests recorded by host 0, the nodes sent with set_hive and the stored values.
class NodeServiceTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    resetLocalizerState();
    // The request helpers below read host 0, so it has to be the current one.
    useHost(0);
    setTunnelHooks(hooks);
    setRegionTests(tests);
    User user;
    user.token = "tok-1";
    hooks->user = user;
    users->userType = "free_purchased";
    context->userService = users;
    context->localizer = std::make_shared<Localizer>();
    // The context becomes current once its user service and localizer are filled in, so whoever
    // reads it finds them.
    rootNavigatorKey().setCurrentContext(context);
    // A code is known, so that no refresh looks the country up unless a test wants it.
    setCountryCode("US");
  }
  void TearDown() override {
    // The service is withdrawn and released before the base fixture goes down, while the hooks and
    // region tests it works with are still set; those are removed afterwards.
    provideNodeService(nullptr);
    service.reset();
    ServerTest::TearDown();
    setRegionTests(nullptr);
    setTunnelHooks(nullptr);
    setAssetProbe({});
    resetLocalizerState();
  }

  // Construction starts reading what is stored, so stored lists and selections must be written
  // before this call. Draining lets that work get under way. A second call replaces the service,
  // which serves as a restart.
  NodeService& makeService() {
    service = std::make_shared<NodeService>();
    provideNodeService(service);
    VirtualClock::drainEvents();
    return *service;
  }

  // Runs the refresh and the region loads that it starts without waiting.
  void refresh(RefreshNodeListOptions options = {}) {
    run(service->refreshNodeList(options));
    settle();
  }
  void settle() {
    // The region names and the region info have a flag each. A key that is absent reads as false,
    // so this returns at once when a refresh started neither.
    EXPECT_TRUE(pumpUntil([&] {
      return !api().fetchInProgress.value("node_regions") &&
             !api().fetchInProgress.value("node_regions_misc");
    }));
    VirtualClock::drainEvents();
  }

  ordered_json& demoNodes() { return standIn.data().demo.nodes; }
  // Builds a new node from the demo data, so a test may alter it without touching the service's
  // lists. An unknown id records a failure and gives an empty node, and the test runs on.
  Node demoNode(const QString& type, const QString& id) {
    for (const ordered_json& node : demoNodes()[toStd(type)])
      if (node["id"] == toStd(id)) return nodeFromJson(node, type);
    ADD_FAILURE() << "no demo node " << id.toStdString();
    return Node();
  }
  // A node without an id appears as an empty text, so the number of entries still equals the
  // number of nodes.
  static QStringList ids(const QList<Node>& nodes) {
    QStringList found;
    for (const Node& node : nodes) found << node.id.value_or(QString());
    return found;
  }
  // An unknown type and an unknown region both give an empty list.
  QList<Node> enabled(const QString& type, const QString& region) {
    const RegionNodes* regions = service->enabledNodes().find(type);
    return regions ? regions->value(region) : QList<Node>();
  }
  QList<RecordedRequest> nodeRequests() { return standIn.host(0).requests("/light/dispatch/v2"); }
  int requestsOf(const QByteArray& path) { return int(standIn.host(0).requests(path).size()); }
  QList<ChannelArguments> sentNodes() { return vpn.argumentsOf("set_hive"); }
  // The stored value, null when there is none.
  ordered_json storedJson(const QString& key) { return stored(key).value_or(ordered_json()); }
  // No value means that nothing is stored under "node". A stored value must hold selected.id,
  // because constant JSON may not be indexed with a missing key.
  std::optional<QString> storedSelectionId() {
    const std::optional<ordered_json> stored = this->stored("node");
    if (!stored) return std::nullopt;
    return jsonTextForm((*stored)["selected"]["id"]);
  }

  std::shared_ptr<UserHooks> hooks = std::make_shared<UserHooks>();
  std::shared_ptr<FakeRegionTests> tests = std::make_shared<FakeRegionTests>();
  std::shared_ptr<FakeUserService> users = std::make_shared<FakeUserService>();
  std::shared_ptr<ScreenContext> context = std::make_shared<ScreenContext>();
  FakeVpnHost vpn{app.engine().messenger()};
  std::shared_ptr<NodeService> service;
};

TEST_F(NodeServiceTest, ARefreshFilesTheNodesByTypeAndRegionAndKeepsTheAnswer) {
  // A text "true" is no boolean: the node stays listed, though it reads as disabled.
  demoNodes()["free"][2]["disable"] = "true";
  users->admin = true;
  users->userType = "vip";
  makeService();
  refresh();

  const RecordedRequest request = nodeRequests().value(0);
  EXPECT_EQ(request.queryValue("cmd"), "nodev2");
  EXPECT_EQ(request.queryValue("token"), "tok-1");
  // The user type sent is the type joined with a suffix for administrators: vip and admin give
  // "vip-admin".
  EXPECT_EQ(request.queryValue("utype"), "vip-admin");
  EXPECT_EQ(request.queryValue("country_code"), "US");

  EXPECT_EQ(service->enabledNodes().keys(), QStringList({"free", "free_signup", "regular", "vip"}));
  // This order is not alphabetical, so the test also covers that the regions keep their order
  // instead of being sorted.
  EXPECT_EQ(service->enabledNodes().find("free")->keys(), QStringList({"us_sjc", "jp_tyo", "sg"}));
  EXPECT_EQ(ids(enabled("free", "us_sjc")), QStringList({"f-us-sjc-1"}));
  // A real boolean moves the node to the disabled lists, under the same type and region, while its
  // neighbour stays among the enabled ones.
  EXPECT_EQ(ids(service->disabledNodes().find("free")->value("us_sjc")), QStringList({"f-us-sjc-2"}));
  EXPECT_EQ(ids(enabled("regular", "jp_tyo")), QStringList({"r-jp-tyo-1", "r-jp-tyo-2"}));
  const Node textFlag = enabled("free", "jp_tyo").value(0);
  EXPECT_TRUE(textFlag.disable);
  EXPECT_EQ(textFlag.type, "free") << "the list's key is the type of a node that names none";
  // One set over the types: jp_tyo has both free and regular nodes and still counts once.
  EXPECT_EQ(service->knownRegions(),
            QSet<QString>({"us_sjc", "us_nyc", "jp_tyo", "sg", "de_fra", "gb_lon", "hk", "tw"}));
  EXPECT_TRUE(service->failedFlags().isEmpty()) << "every demo region has a flag (tw shows cn's)";

  EXPECT_EQ(service->rawNodeLists()["vip"].size(), 6u);
  // Storing may end after the refresh does, hence the wait. The comparison is with the raw answer,
  // not with the nodes parsed from it.
  EXPECT_TRUE(pumpUntil([&] { return stored("nodes") == service->rawNodeLists(); }))
      << "the answer is stored as it came";
  demoNodes()["vip"][0]["name"] = "San Jose 41 (renamed)";
  refresh();
  EXPECT_TRUE(pumpUntil([&] { return stored("nodes") == service->rawNodeLists(); }))
      << "and again once changed";
  // Fetch times are kept per list and language, which is why the same list can be due in one
  // language and not in another.
  EXPECT_TRUE(api().fetchTimeMicros("node_list", "en"));
  EXPECT_FALSE(api().fetchInProgress.value("node_list"));

  EXPECT_EQ(service->regionNames().value("en").value("hk"), "Hong Kong");
  EXPECT_EQ(service->regionWeights().value("hk"), 10);
  EXPECT_EQ(service->regionWeights().value("de_fra"), 80);
  EXPECT_EQ(storedJson("regionData")["hk"]["city"], "Hong Kong");
  EXPECT_EQ(storedJson("remoteRegions")["en"]["tw"], "Taiwan");
}

TEST_F(NodeServiceTest, RegionChangesForceTheRegionNamesAndNewRegionsWithoutAFlagAreNoted) {
  makeService();
  // Reports one flag as absent. The region zz_new added below asks for zz.png, the part before the
  // underscore, so the failed flag is noted as "zz".
  setAssetProbe([](const QString& path) { return !path.contains("/zz.png"); });
  refresh();
  EXPECT_EQ(requestsOf("/api/all/node_region"), 1) << "never fetched for the language";

  refresh();
  EXPECT_EQ(requestsOf("/api/all/node_region"), 1) << "same regions: no server time, so not due";

  demoNodes()["vip"].push_back(
      {{"id", "v-zz-1"}, {"region", "zz_new"}, {"host", "zz"}, {"ip", "198.51.100.99"}});
  refresh();
  // Two more requests, from 1 to 3: one forced for the current language, one for the other
  // language, whose stored regions no longer match.
  EXPECT_EQ(requestsOf("/api/all/node_region"), 3)
      << "a region was added, and the stored names now lack the other language";
  EXPECT_EQ(service->failedFlags(), QSet<QString>({"zz"}));

  // Removes the node that was just appended, the last in the list, and with it the region zz_new.
  demoNodes()["vip"].erase(demoNodes()["vip"].size() - 1);
  refresh();
  EXPECT_EQ(requestsOf("/api/all/node_region"), 4) << "a region was removed";
  // After four refreshes the weights were still fetched once: a changed set of regions forces the
  // names only.
  EXPECT_EQ(requestsOf("/api/all/node_region/miscellaneous"), 1);

  RefreshNodeListOptions recent;
  // An age limit of 60 s: at 30 s the lists are recent enough and no request goes out; another 31
  // s makes 61 s, and the fetch is due.
  recent.maxAgeMs = 60'000;
  clock->advance(30'000);
  refresh(recent);
  EXPECT_EQ(nodeRequests().size(), 4) << "fetched 30 seconds ago";
  clock->advance(31'000);
  refresh(recent);
  EXPECT_EQ(nodeRequests().size(), 5);
}

TEST_F(NodeServiceTest, ACountryCodeThatChangesDuringTheFetchFetchesOnceMore) {
  makeService();
  ScriptedReply slow = replyDelay(1000);
  // The delay applies to the first request alone, so the repeated fetch is answered at once.
  slow.times = 1;
  standIn.host(0).script("/light/dispatch/v2?cmd=nodev2", slow);
  // Starts the refresh without waiting for its end. The wait that follows makes sure the request
  // has gone out with the old code before the code changes.
  Running<void> refreshing(service->refreshNodeList());
  ASSERT_TRUE(pumpUntil([&] { return nodeRequests().size() == 1; }));
  EXPECT_TRUE(api().fetchInProgress.value("node_list"));
  run(service->refreshNodeList());
  EXPECT_EQ(nodeRequests().size(), 1) << "a fetch in flight is not repeated";

  // The first request carried US. When its answer arrives the code is JP, so the refresh asks
  // again before it ends; no second call from outside is needed.
  setCountryCode("JP");
  clock->advance(1000);
  refreshing.get();
  settle();
  ASSERT_EQ(nodeRequests().size(), 2);
  EXPECT_EQ(nodeRequests()[1].queryValue("country_code"), "JP");
  EXPECT_FALSE(api().fetchInProgress.value("node_list"));
}

TEST_F(NodeServiceTest, AHostThatNeverAnswersEndsTheFetchAtTheDeadlineAndTheNextOneIsSent) {
  makeService();
  ScriptedReply hang = replyHang();
  hang.times = 1;
  standIn.host(0).script("/light/dispatch/v2?cmd=nodev2", hang);
  Running<void> stuck(service->refreshNodeList());
  // The clock may move only once the host holds the request, otherwise the jump could come before
  // the wait for the answer has begun.
  ASSERT_TRUE(pumpUntil([&] { return standIn.host(0).hangingRequests() == 1; }));
  EXPECT_TRUE(api().fetchInProgress.value("node_list"));
  clock->advance(60'000);
  stuck.get();
  settle();
  // A flag left set would make the next refresh take the fetch for one still in flight and send
  // nothing.
  EXPECT_FALSE(api().fetchInProgress.value("node_list"));

  refresh();
  EXPECT_EQ(nodeRequests().size(), 2);
  EXPECT_EQ(ids(enabled("regular", "jp_tyo")), QStringList({"r-jp-tyo-1", "r-jp-tyo-2"}));
}

TEST_F(NodeServiceTest, WithoutACountryTheAutomaticChoiceIsLookedUpFirst) {
  // Undoes the code set in SetUp(), both the stored preference and the localizer's state, so that
  // the service starts with no country at all.
  waitTask(serviceLocator().get<Preferences>()->remove("countryCode"));
  resetLocalizerState();
  standIn.data().countryCode = "SG";
  makeService();
  refresh();
  EXPECT_EQ(countryCode(), "SG");
  // The lookup changes the code too, but before the request is sent. A change after that point
  // would have caused a second fetch.
  ASSERT_EQ(nodeRequests().size(), 1) << "the code found before the fetch is no change";
  EXPECT_EQ(nodeRequests()[0].queryValue("country_code"), "SG");
}

TEST_F(NodeServiceTest, AFailedRefreshKeepsTheListsAndARebuildStopsAtANodeWithoutRegion) {
  makeService();
  refresh();
  const int revision = service->revision();
  // A refused fetch leaves the lists as they were, yet the revision goes up, so whoever follows it
  // is told that the refresh is over.
  standIn.host(0).script("/light/dispatch/v2?cmd=nodev2", replyStatus(500));
  refresh();
  EXPECT_EQ(ids(enabled("regular", "jp_tyo")), QStringList({"r-jp-tyo-1", "r-jp-tyo-2"}));
  EXPECT_GT(service->revision(), revision) << "the screens hear of the failure";
  EXPECT_FALSE(api().fetchInProgress.value("node_list"));

  standIn.host(0).clearScripts();
  // A number is no region name. The rebuild files nodes in order and stops here: free is complete,
  // regular has the nodes before this one, and the types that would follow are missing.
  demoNodes()["regular"][3]["region"] = 5;
  refresh();
  EXPECT_EQ(service->enabledNodes().keys(), QStringList({"free", "regular"}));
  EXPECT_EQ(ids(enabled("regular", "jp_tyo")), QStringList({"r-jp-tyo-1"}));
  // The flag is cleared although the rebuild broke off, so the next refresh is not blocked.
  EXPECT_FALSE(api().fetchInProgress.value("node_list"));
  EXPECT_EQ(service->rawNodeLists()["regular"][3]["region"], 5) << "the answer itself is kept";
}

TEST_F(NodeServiceTest, ReconcilingKeepsReselectsOrClearsTheSelection) {
  // One row of the table. By default r-jp-tyo-2 is selected and reconciled with a test asked for,
  // and the expected outcome is a cleared selection with no tests and nothing sent.
  struct Case {
    const char* name;
    QString type = "regular", region = "jp_tyo", id = "r-jp-tyo-2";
    std::function<void(Node&)> change{};  // on the selected node before the reconcile
    // test and clearIfMissing are the two arguments of reconcileSelection(); the three flags after
    // them set up the surroundings.
    bool test = true;
    bool clearIfMissing = false;
    bool admin = false;
    bool hostsReady = true;
    bool testing = false;
    // Expected:
    std::optional<QString> keptId{};  // the selected node afterwards; none: cleared
    QString keptName = "Tokyo 34";    // the selected node's name afterwards
    // Tests of the selected node, silent tests of its region and set_hive calls, each counted for
    // this row alone.
    int nodeTests = 0, silentTests = 0, nodesSent = 0;
  };
  const auto renamed = [](Node& node) { node.name = "Old name"; };
  const auto disabled = [](Node& node) { node.disable = true; };
  // This id is in none of the demo lists, so the selected node counts as gone although its region
  // still has nodes.
  const auto moved = [](Node& node) { node.id = "r-jp-tyo-9"; };
  const auto ipv6 = [](Node& node) { node.ipv6_enable = true; };
  // A node still listed is kept; a changed disabled flag swaps in the listed node and sends it,
  // which is why the name there is the default "Tokyo 34". A missing node or region clears the
  // selection. A missing type clears it only with clearIfMissing. With no host ready nothing is
  // cleared, though the silent region test still runs. A disabled node stays selected for
  // administrators only.
  const std::vector<Case> cases = {
      {.name = "another name: the old node object stays",
       .change = renamed,
       .keptId = "r-jp-tyo-2",
       .keptName = "Old name",
       .nodeTests = 1},
      {.name = "no test asked",
       .change = renamed,
       .test = false,
       .keptId = "r-jp-tyo-2",
       .keptName = "Old name"},
      {.name = "a region test runs",
       .change = renamed,
       .testing = true,
       .keptId = "r-jp-tyo-2",
       .keptName = "Old name"},
      {.name = "the disabled flag changed",
       .change = disabled,
       .keptId = "r-jp-tyo-2",
       .nodeTests = 1,
       .nodesSent = 1},
      {.name = "the found node takes the IPv6 flag", .change = ipv6, .keptId = "r-jp-tyo-2", .nodeTests = 1},
      {.name = "gone from a region with two nodes", .change = moved, .silentTests = 1},
      {.name = "gone, no test asked", .change = moved, .test = false},
      {.name = "gone while no host is ready",
       .change = moved,
       .hostsReady = false,
       .keptId = "r-jp-tyo-9",
       .silentTests = 1},
      {.name = "a region that is gone", .region = "mars"},
      {.name = "a type that is gone", .type = "platinum", .keptId = "r-jp-tyo-2"},
      {.name = "a type that is gone, cleared if missing", .type = "platinum", .clearIfMissing = true},
      {.name = "a disabled node, administrator",
       .type = "free",
       .region = "us_sjc",
       .id = "f-us-sjc-2",
       .admin = true,
       .keptId = "f-us-sjc-2",
       .keptName = "San Jose 12",
       .nodeTests = 1},
      {.name = "a disabled node, anyone else",
       .type = "free",
       .region = "us_sjc",
       .id = "f-us-sjc-2",
       .silentTests = 1},
  };
  makeService();
  refresh();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The demo data has no platinum list, so that row borrows a regular node; the unknown type is
    // in the selection alone.
    Node node = demoNode(c.type == "platinum" ? "regular" : c.type, c.id);
    if (c.change) c.change(node);
    users->admin = c.admin;
    discovery().setHostsReady(c.hostsReady);
    service->setTesting(c.testing);
    // The fakes collect runs and calls over the whole test, so they are emptied before each row;
    // otherwise the counts would add up.
    tests->nodeRuns.clear();
    tests->regionRuns.clear();
    vpn.clear();
    service->setSelection(NodeSelection{c.type, c.region, node});
    // The selection is written by hand in its stored form, so that the check afterwards can tell a
    // value left in place from a deleted one.
    waitTask(writeSecure("node", dumpJson(selectionToJson(*service->selection()))));

    run(service->reconcileSelection(c.test, c.clearIfMissing));
    VirtualClock::drainEvents();
    const std::optional<Node> selected = service->selectedNode();
    // A cleared selection gives no value on both sides, and two empty optionals are equal.
    EXPECT_EQ(selected ? selected->id : std::nullopt, c.keptId);
    if (selected) {
      EXPECT_EQ(selected->name, c.keptName);
    }
    EXPECT_EQ(storedSelectionId(), c.keptId) << "what is stored follows: kept as it was, or deleted";
    EXPECT_EQ(tests->nodeRuns.size(), c.nodeTests);
    EXPECT_EQ(tests->regionRuns.size(), c.silentTests);
    // The two nodes named below belong to jp_tyo; the row with a disabled node in us_sjc also runs
    // a region test, but with other nodes.
    if (!tests->regionRuns.isEmpty() && c.region == "jp_tyo") {
      EXPECT_TRUE(tests->regionRuns[0].silent);
      EXPECT_EQ(ids(tests->regionRuns[0].nodes), QStringList({"r-jp-tyo-1", "r-jp-tyo-2"}));
    }
    EXPECT_EQ(sentNodes().size(), c.nodesSent);
    // The disconnect comes exactly with the clearing: one "off" when no node is kept, none when
    // one is, even if the node was sent again.
    EXPECT_EQ(vpn.callsOf("off").size(), c.keptId ? 0 : 1) << "a cleared selection disconnects";
    if (c.nodesSent) {
      EXPECT_EQ(sentNodes()[0].value("hive"), "r-jp-tyo-2.nodes.morvaleq.example");
    }
    if (c.nodeTests) {
      EXPECT_EQ(tests->nodeRuns[0].node.id, c.keptId);
    }
  }
  // The lists are not rebuilt between the rows, so the flag taken over in the IPv6 row is still
  // there. Index 1 is r-jp-tyo-2.
  EXPECT_TRUE(enabled("regular", "jp_tyo")[1].ipv6_enable) << "the lists' node took the flag";
  service->setTesting(false);
}

TEST_F(NodeServiceTest, TheAnswerOfTheSelectedNodesTestDecidesWhatFollows) {
  // Each row starts a test of the selected node and then gives the answer itself through outcome,
  // so the state in which the answer arrives can be arranged first.
  struct Case {
    const char* name;
    QString type = "regular", region = "jp_tyo", id = "r-jp-tyo-2";
    std::function<void(FakeRegionTests&)> outcome{};
    bool tunneled = false;
    bool selectOtherFirst = false;  // the user chose another node before the answer came
    // Expected:
    std::optional<QString> selectedId{};
    bool ipv6After = false;
    int silentTests = 0, nodesSent = 0;
  };
  // Delays of 0 and 800 stand on either side of what the service takes as slow.
  const auto quick = [](FakeRegionTests& t) { t.answer(0); };
  const auto slow = [](FakeRegionTests& t) { t.answer(800); };
  const auto failed = [](FakeRegionTests& t) { t.fail(); };
  // A slow answer keeps the node and looks for a better one in the region, unless the tunnel is up
  // or the node has no neighbour. A failure clears the selection, with a region test if there are
  // others. An answer about a node that is no longer selected changes nothing; ipv6After in that
  // last row therefore speaks of r-jp-tyo-1.
  const std::vector<Case> cases = {
      {.name = "quick answer", .outcome = quick, .selectedId = "r-jp-tyo-2"},
      {.name = "IPv6 found by the test",
       .outcome = [](FakeRegionTests& t) { t.answer(0, true); },
       .selectedId = "r-jp-tyo-2",
       .ipv6After = true,
       .nodesSent = 1},
      {.name = "slow answer, other nodes in the region",
       .outcome = slow,
       .selectedId = "r-jp-tyo-2",
       .silentTests = 1},
      {.name = "slow answer, tunnel up", .outcome = slow, .tunneled = true, .selectedId = "r-jp-tyo-2"},
      {.name = "slow answer, the only node",
       .type = "free",
       .region = "sg",
       .id = "f-sg-1",
       .outcome = slow,
       .selectedId = "f-sg-1"},
      {.name = "failed, other nodes in the region", .outcome = failed, .silentTests = 1},
      {.name = "failed, the only node", .type = "free", .region = "sg", .id = "f-sg-1", .outcome = failed},
      {.name = "failed after the user chose another",
       .outcome = failed,
       .selectOtherFirst = true,
       .selectedId = "r-jp-tyo-1",
       .ipv6After = true},
  };
  makeService();
  refresh();
  TunnelController& tunnel = *serviceLocator().get<TunnelController>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tests->nodeRuns.clear();
    tests->regionRuns.clear();
    service->setSelection(NodeSelection{c.type, c.region, demoNode(c.type, c.id)});
    run(service->reconcileSelection(true));
    // The test must be pending at this point, as outcome below answers it.
    ASSERT_EQ(tests->nodeRuns.size(), 1);
    if (c.selectOtherFirst) {
      // The other node is chosen while the first one's test is still unanswered.
      EXPECT_TRUE(run(service->selectNode("regular", "jp_tyo", demoNode("regular", "r-jp-tyo-1"))));
    }
    // Choosing another node sends it, so the calls are cleared after that step; what is counted
    // later was caused by the answer.
    vpn.clear();
    if (!c.selectOtherFirst) tunnel.setTunneled(c.tunneled);
    c.outcome(*tests);
    VirtualClock::drainEvents();
    if (c.ipv6After) {
      // The flag is expected in the stored selection too, and storing may end later than the
      // answer is handled.
      ASSERT_TRUE(pumpUntil([&] {
        const std::optional<ordered_json> node = stored("node");
        return node && jsonIsTrue(jsonAt(jsonAt(*node, "selected"), "ipv6_enable"));
      }));
    }
    VirtualClock::drainEvents();
    // The next row has to select and reconcile with the tunnel down again.
    tunnel.setTunneled(false);

    const std::optional<Node> selected = service->selectedNode();
    EXPECT_EQ(selected ? selected->id : std::nullopt, c.selectedId);
    if (selected) {
      EXPECT_EQ(selected->ipv6_enable, c.ipv6After);
    }
    EXPECT_EQ(tests->regionRuns.size(), c.silentTests);
    EXPECT_EQ(sentNodes().size(), c.nodesSent);
  }
}

TEST_F(NodeServiceTest, ASilentRegionTestHoldsTheSelectionAsideAndPutsItBackWhenNothingWasChosen) {
  makeService();
  refresh();
  const Node kept = demoNode("regular", "r-jp-tyo-2");
  for (const bool picks : {false, true}) {
    SCOPED_TRACE(picks ? "a node was chosen" : "nothing chosen");
    service->setSelection(NodeSelection{"regular", "jp_tyo", kept});
    // The gate holds the fake region test open until complete(), which gives the test time to look
    // at the selection in between and to change it.
    tests->regionGate.emplace();
    const QList<Node> nodes = enabled("regular", "jp_tyo");
    // Returns while the region test is still running; the selection is already set aside by then.
    service->retestRegionSilently("regular", "jp_tyo", nodes);
    EXPECT_FALSE(service->hasSelection()) << "held aside while the test runs";
    if (picks) {
      EXPECT_TRUE(run(service->selectNode("regular", "jp_tyo", nodes[0])));
    }
    tests->regionGate->complete();
    VirtualClock::drainEvents();
    // A choice made during the test wins. Without one the node held aside returns: r-jp-tyo-2 in
    // the first round, r-jp-tyo-1 in the second.
    EXPECT_EQ(service->selectedNode()->id, picks ? "r-jp-tyo-1" : "r-jp-tyo-2");
  }
  // Without the gate later region tests would no longer be held back.
  tests->regionGate.reset();

  // Without a mounted root view there is nothing to test with.
  context->mounted = false;
  tests->regionRuns.clear();
  service->retestRegionSilently("regular", "jp_tyo", enabled("regular", "jp_tyo"));
  EXPECT_TRUE(tests->regionRuns.isEmpty());
  // The selection is not even set aside here; with no test to end, nothing would put it back.
  EXPECT_TRUE(service->hasSelection());
}

TEST_F(NodeServiceTest, ASelectionSurvivesAStartWithoutNetwork) {
  // What an earlier run left: the lists and a selection, one of them not in the lists any more.
  ordered_json lists = demoNodes();
  waitTask(writeSecure("nodes", dumpJson(lists)));
  // The first id is in the stored lists, the second is not. Both nodes are copies of r-jp-tyo-2
  // with the id replaced, so the name is "Tokyo 34" in both rounds.
  for (const QString id : {"r-jp-tyo-2", "r-jp-tyo-7"}) {
    SCOPED_TRACE(id.toStdString());
    Node node = demoNode("regular", "r-jp-tyo-2");
    node.id = id;
    waitTask(writeSecure("node", dumpJson(selectionToJson(NodeSelection{"regular", "jp_tyo", node}))));
    // No host counts as ready and the port is closed, so neither the start nor the refresh can get
    // an answer.
    discovery().setHostsReady(false);
    standIn.host(0).closePort();
    tests->nodeRuns.clear();

    makeService();
    // The stored selection is read in the background after construction, without any refresh.
    ASSERT_TRUE(pumpUntil([&] { return service->hasSelection(); }));
    EXPECT_EQ(service->selectedNode()->id, id);
    // The tunnel asks the hook for the node to send, so the hook has to give the restored one as
    // well.
    EXPECT_EQ(tunnelHooks().selectedNode(*context)->id, id) << "the tunnel sends the restored node";
    VirtualClock::drainEvents();
    EXPECT_EQ(app.analytics->defaults.value("node_name"), "Tokyo 34");
    EXPECT_EQ(app.analytics->defaults.value("node_type"), "regular");

    refresh();
    EXPECT_EQ(ids(enabled("regular", "jp_tyo")), QStringList({"r-jp-tyo-1", "r-jp-tyo-2"}))
        << "the stored lists stand in";
    EXPECT_EQ(service->selectedNode()->id, id);
    EXPECT_EQ(storedSelectionId(), id);
    // The listed node is tested as usual. The unlisted one cannot be, but it is kept and the
    // tunnel is not stopped, because a selection is not cleared while no host is ready.
    EXPECT_EQ(tests->nodeRuns.size(), id == "r-jp-tyo-2" ? 1 : 0);
    EXPECT_TRUE(vpn.callsOf("off").isEmpty());
    // The next round closes the port again, after writing its own selection.
    standIn.host(0).openPort();
  }
}

TEST_F(NodeServiceTest, SelectingStoresAndSendsTheNodeAndClearingOnlyWhileAHostIsReady) {
  makeService();
  refresh();
  const Node node = demoNode("vip", "v-hk-1");
  EXPECT_TRUE(run(service->selectNode("vip", "hk", node)));
  ASSERT_EQ(sentNodes().size(), 1);
  EXPECT_EQ(sentNodes()[0].value("hive"), "v-hk-1.nodes.morvaleq.example");
  EXPECT_EQ(sentNodes()[0].value("port"), "443");
  // Sending is finished when selectNode() ends, but the stored value may follow later.
  ASSERT_TRUE(pumpUntil([&] { return storedSelectionId() == "v-hk-1"; }));
  EXPECT_EQ(storedJson("node")["region"], "hk");
  EXPECT_EQ(service->selectedNodeMap().value("name"), "Hong Kong 43");

  discovery().setHostsReady(false);
  // Without a ready host the request to clear has no effect: the selection stays, and the single
  // "off" counted further down shows that no disconnect was sent either.
  run(service->clearSelection());
  EXPECT_TRUE(service->hasSelection());

  discovery().setHostsReady(true);
  run(service->resetSelection());
  VirtualClock::drainEvents();
  EXPECT_FALSE(service->hasSelection());
  EXPECT_EQ(storedSelectionId(), std::nullopt);
  EXPECT_EQ(vpn.callsOf("off").size(), 1);
  // The default is removed rather than set to an empty text, since the value read back is invalid.
  EXPECT_FALSE(app.analytics->defaults.value("node_name").isValid());

  // change works on a copy of the Hong Kong node, and same says whether the copy still counts as
  // that node.
  struct Pair {
    const char* name;
    std::function<void(Node&)> change;
    bool same;
  };
  // Id, port and address decide; the name and the two flags do not. A node that has lost its id is
  // a different one.
  const Pair pairs[] = {
      {"itself", [](Node&) {}, true},
      {"another name and flags",
       [](Node& n) {
         n.name = "x";
         n.disable = true;
         n.ipv6_enable = true;
       },
       true},
      {"another port", [](Node& n) { n.port = "8443"; }, false},
      {"another address", [](Node& n) { n.ip = "198.51.100.200"; }, false},
      {"no id", [](Node& n) { n.id.reset(); }, false},
  };
  for (const Pair& pair : pairs) {
    Node other = node;
    pair.change(other);
    EXPECT_EQ(NodeService::sameNode(node, other), pair.same) << pair.name;
  }
  // Two absent nodes are the same, an absent and a present one are not.
  EXPECT_TRUE(NodeService::sameNode(std::nullopt, std::nullopt));
  EXPECT_FALSE(NodeService::sameNode(node, std::nullopt));
}

TEST_F(NodeServiceTest, RegionNamesFillTheOtherLanguageWhoseStoredRegionsDiffer) {
  makeService();
  // The stored Chinese names know one region, with an outdated name, so they differ from the
  // English list about to arrive.
  waitTask(writeSecure("remoteRegions", dumpJson({{"zh_hans", {{"hk", "旧名"}}}})));
  run(service->loadRegionNames());
  QList<QByteArray> languages;
  for (const RecordedRequest& request : standIn.host(0).requests("/api/all/node_region"))
    languages << request.queryValue("lang").toUtf8();
  // The current language comes first. The other one follows because its stored regions do not
  // match the new ones.
  EXPECT_EQ(languages, QList<QByteArray>({"en", "zh_hans"}));
  EXPECT_EQ(service->regionNames().value("zh_hans").value("hk"), QString::fromUtf8("香港"));
  // The full answer of 12 regions replaces the single stored entry, so the old name is gone from
  // storage as well.
  ASSERT_TRUE(pumpUntil([&] { return storedJson("remoteRegions")["zh_hans"].size() == 12; }));
  EXPECT_EQ(storedJson("remoteRegions")["en"]["hk"], "Hong Kong");

  run(service->loadRegionNames());
  EXPECT_EQ(standIn.host(0).requests("/api/all/node_region").size(), 2) << "nothing newer on the server";
  LoadRegionNamesOptions forced;
  // Force skips the question whether the list is due. It adds one request, from 2 to 3, as the
  // other language now matches.
  forced.force = true;
  run(service->loadRegionNames(forced));
  EXPECT_EQ(standIn.host(0).requests("/api/all/node_region").size(), 3);

  // A language change goes through the tunnel hook to the provided service.
  api().clearFetchState();
  // A plain TunnelHooks is used, not the fixture's hooks, so the base implementation has to find
  // the service through provideNodeService(). The fetch state was cleared because zh_hans had
  // already been fetched.
  run(TunnelHooks().loadRegionNames("zh_hans"));
  EXPECT_EQ(standIn.host(0).requests("/api/all/node_region").back().queryValue("lang"), "zh_hans");

  // The other language is not loaded while no host is ready.
  api().clearFetchState();
  discovery().setHostsReady(false);
  // The same outdated names that caused two requests at the start of the test; with no host ready
  // there is one.
  waitTask(writeSecure("remoteRegions", dumpJson({{"zh_hans", {{"hk", "旧名"}}}})));
  standIn.host(0).clearRequests();
  run(service->loadRegionNames());
  EXPECT_EQ(standIn.host(0).requests("/api/all/node_region").size(), 1);
}

TEST_F(NodeServiceTest, RegionWeightsAreWholeNumbersAndFetchedWhenTheServerSaysSo) {
  makeService();
  // Weights come as text: "7" gives 7, "1.5" is no whole number and gives 0 rather than 1, and a
  // region without a weight gives 0 too.
  standIn.host(0).script(
      "/api/all/node_region/miscellaneous",
      replyJson(
          {{"data",
            {{"hk", {{"weight", "7"}}}, {"sg", {{"weight", "1.5"}}}, {"tw", ordered_json::object()}}}}));
  run(service->loadRegionInfo());
  EXPECT_EQ(service->regionWeights(), (QHash<QString, qint64>{{"hk", 7}, {"sg", 0}, {"tw", 0}}));
  EXPECT_TRUE(api().fetchTimeMicros("node_regions_misc", "en"));

  run(service->loadRegionInfo());
  EXPECT_EQ(standIn.host(0).requests("/api/all/node_region/miscellaneous").size(), 1);
  // The first step puts the server's time after the last fetch, which makes the info due. The
  // second puts the new fetch after the server's time.
  clock->advance(1000);
  // The region info has no time of its own on the server here: a newer time for node_regions makes
  // it due.
  api().recordLastModified({{"node_regions", clock->nowMs()}});
  clock->advance(1000);
  standIn.host(0).clearScripts();
  run(service->loadRegionInfo());
  EXPECT_EQ(standIn.host(0).requests("/api/all/node_region/miscellaneous").size(), 2);
  EXPECT_EQ(service->regionWeights().value("de_fra"), 80);
  // The stored info follows the second answer: eight regions from the demo data in place of the
  // three scripted ones.
  ASSERT_TRUE(pumpUntil([&] { return storedJson("regionData").size() == 8; }));
}

}  // namespace
