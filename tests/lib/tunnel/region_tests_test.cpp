// Region and node tests against real probes: the stand-in's node status port
// answers over TLS as each test scripts it, and the region test's timers run
// on virtual time while the sockets run for real in between.
#include "lib/tunnel/region_tests.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "lib/server/host_discovery.h"
#include "lib/tunnel/node_probe.h"
#include "platform/core/bounded_json.h"
#include "platform/core/deployment_settings.h"
#include "stand-ins/service/node_probe_server.h"
#include "stand-ins/service/test_certificates.h"
#include "tests/lib/home/home_fixture.h"
#include "tests/lib/server/server_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using namespace morvaleq::standin;
using Kind = ProbeBehaviour::Kind;

namespace {

// The real tests, counting the node tests that ended.
class CountingRegionTests : public RegionTests {
 public:
  // Tests wait on this number before they move virtual time, so that answers from real sockets are
  // in before a timer falls due.
  int ended = 0;
  QCoro::Task<bool> testNode(NodeService& service, Node node, NodeTestResultHandler onResult, bool allowRetry,
                             NodeTestFailureHandler onFailed) override {
    const bool result =
        co_await RegionTests::testNode(service, std::move(node), std::move(onResult), allowRetry, std::move(onFailed));
    // Counted after the inner test has returned, so a second attempt made inside it is already
    // over. Calls that do not allow a retry are left out, which keeps the count at one for a node.
    if (allowRetry) ++ended;
    co_return result;
  }
};

// A network of the test's own for the calling thread: only the loopback
// device, and then one ephemeral port, so that a second connection to the same
// address and port is refused by the system as an address it cannot assign.
// Needs the right to make network namespaces (root); the thread's own
// network comes back when it ends.
class OnePortNetwork {
 public:
  static constexpr int kPort = 40000;
  OnePortNetwork() { ready_ = enter(); }
  // The thread returns to its earlier network before the descriptor that names it is closed. If
  // the new network was never entered there is nothing to leave, and the descriptor is closed if
  // it was opened.
  ~OnePortNetwork() {
    if (entered_) ::setns(saved_, CLONE_NEWNET);
    if (saved_ >= 0) ::close(saved_);
  }
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  // Listening sockets take their ports from the same range: narrowed once
  // the servers listen.
  bool narrowPorts() {
    // The lower and the upper bound are written as the same number, so 40000 is the one port left
    // for outgoing connections that do not choose their own. The setting belongs to the network
    // the thread is in, so the rest of the system keeps its range.
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::WriteOnly) && range.write(QByteArray::number(kPort) + ' ' + QByteArray::number(kPort)) > 0)
      return true;
    return fail("cannot narrow the ephemeral ports");
  }

 private:
  bool enter() {
    // The current network is kept first, because after unshare this link would name the new one. A
    // network namespace belongs to a thread, hence thread-self and not the process's entry.
    saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (saved_ < 0) return fail("cannot keep the current network");
    if (::unshare(CLONE_NEWNET) != 0) return fail("no network namespace of the test's own");
    // Set right after the switch, so the destructor goes back even when bringing up the loopback
    // device fails below.
    entered_ = true;
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read, IFF_UP is added and the result is written back, so the device's other
    // flags survive. The chain stops at the first step that fails.
    const bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(control, SIOCSIFFLAGS, &request) == 0);
    if (control >= 0) ::close(control);
    if (!up) return fail("cannot bring the loopback device up");
    return true;
  }
  bool fail(const char* what) {
    error_ = std::string(what) + ": " + std::strerror(errno);
    return false;
  }
  int saved_ = -1;
  bool entered_ = false;
  bool ready_ = false;
  std::string error_;
};

class RegionTestsTest : public HomeTest {
 protected:
  // The probe server's certificates come from a test authority, so its root is written to a file
  // and the file's path goes into the deployment settings. The file is closed before the setting
  // names it, so a reader finds the whole certificate.
  void SetUp() override {
    ASSERT_TRUE(probes.start());
    const QString caPath = caDir.filePath(QStringLiteral("ca.pem"));
    QFile ca(caPath);
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    ca.write(testCertificates().authorityPem);
    ca.close();
    DeploymentSettings::instance().override("extraTrustedRootCertificates", ordered_json::array({caPath.toStdString()}));
    setRegionTests(tests);
    HostDiscovery::instance().setHostsReady(true);
    // A vip plan may test free, regular and vip nodes, so access gets in the way only where a test
    // signs in with a lower plan.
    signIn(30 * 86'400'000LL, QStringLiteral("vip"));
  }
  // Pending events run while the fake services and settings are still in place; the globals are
  // put back after that.
  void TearDown() override {
    VirtualClock::drainEvents();
    HostDiscovery::instance().reset();
    setRegionTests(nullptr);
    DeploymentSettings::instance().clearOverrides();
  }

  // The id becomes part of the host name while both addresses are the loopback. Nodes therefore
  // share one server and port, and the server tells them apart by the host, which is also what
  // script() keys its behaviour on.
  Node probeNode(const QString& id, const QString& type = QStringLiteral("free")) {
    Node node;
    node.type = type;
    node.id = id;
    node.name = id;
    node.host = id + QStringLiteral(".") + QLatin1String(kDemoNodeDomain);
    node.ip = QStringLiteral("127.0.0.1");
    node.status_ip = QStringLiteral("127.0.0.1");
    node.port = QString::number(probes.port());
    node.region = QStringLiteral("jp_tyo");
    return node;
  }
  QString hostOf(const QString& id) { return id + QStringLiteral(".") + QLatin1String(kDemoNodeDomain); }
  void script(const QString& id, ProbeBehaviour behaviour) { probes.script(hostOf(id), behaviour); }

  // The returned Running holds the region test as it goes on, so a test can act on dialogs and
  // time in the middle and check done() at the end.
  Running<void> startRegionTest(const QList<Node>& nodes, bool silent = false,
                                const QString& type = QStringLiteral("free")) {
    return Running<void>(nodes_->testRegion(type, QStringLiteral("jp_tyo"), nodes, context(), silent));
  }
  // Lets the real sockets work, without moving virtual time, until `count` node tests ended.
  void waitForNodeTests(int count) {
    // The limit of 8000 ms is real time, since the sockets do not follow the virtual clock.
    // Running into it is reported with the count reached, and the test goes on.
    EXPECT_TRUE(pumpUntil([&] { return tests->ended >= count; }, 8000)) << tests->ended << " of " << count;
    settle();
  }
  // Moves virtual time, then lets the channel and the sockets answer what fell due.
  void advance(qint64 ms) {
    clock->advance(ms);
    settle();
    // The condition is never true, so this simply runs the event loop for 30 ms of real time. Work
    // that the clock's step set off, such as closing sockets, gets its turn before the caller
    // checks anything.
    pumpUntil([] { return false; }, 30);
    settle();
  }
  QString selectedId() { return nodes_->selectedNode() ? nodes_->selectedNode()->id.value_or("") : QString(); }
  QStringList titles() { return dialogTitles(); }

  NodeProbeServer probes;
  QTemporaryDir caDir;
  std::shared_ptr<CountingRegionTests> tests = std::make_shared<CountingRegionTests>();
  // A second name for the inherited service: startRegionTest has a parameter called nodes, which
  // would hide the member.
  std::shared_ptr<NodeService>& nodes_ = nodes;
};

TEST(RegionAccessRules, ThePlanDecidesWhichNodeTypesItIncludes) {
  const auto user = [](const QString& type) {
    User record;
    record.type = type;
    return std::optional<User>(record);
  };
  // Two rows are easy to get wrong: a vip node without a user gives VipLocation, but on a free or
  // regular plan SvipLocation. A node type the rules do not know, "gold", is allowed.
  struct Case {
    const char* name;
    QString nodeType;
    std::optional<User> user;
    RegionAccess expected;
  } cases[] = {
      {"free nodes for everyone", "free", std::nullopt, RegionAccess::Allowed},
      {"sign-up nodes for everyone", "free_signup", user("free"), RegionAccess::Allowed},
      {"regular without a user", "regular", std::nullopt, RegionAccess::VipLocation},
      {"vip without a user", "vip", std::nullopt, RegionAccess::VipLocation},
      {"regular on a free plan", "regular", user("free"), RegionAccess::VipLocation},
      {"regular on a regular plan", "regular", user("regular"), RegionAccess::Allowed},
      {"regular on a vip plan", "regular", user("vip"), RegionAccess::Allowed},
      {"vip on a regular plan", "vip", user("regular"), RegionAccess::SvipLocation},
      {"vip on a free plan", "vip", user("free"), RegionAccess::SvipLocation},
      {"vip on a vip plan", "vip", user("vip"), RegionAccess::Allowed},
      {"another type on a free plan", "gold", user("free"), RegionAccess::Allowed},
  };
  for (const Case& test : cases) EXPECT_EQ(regionAccess(test.nodeType, test.user), test.expected) << test.name;
}

TEST_F(RegionTestsTest, ARefusedRegionShowsItsDialogAndLeadsToTheStore) {
  signIn(30 * 86'400'000LL, QStringLiteral("regular"));
  Running<void> refused = startRegionTest({probeNode("v1", "vip")}, false, "vip");
  ASSERT_EQ(titles().size(), 1);
  EXPECT_EQ(titles()[0], text("svip_location_not_allowed_title"));
  // Closing with true is the confirming answer. It leads to the store with the type of the refused
  // node, and the empty list of probed hosts shows that access is decided before a connection is
  // made.
  dialogs().topDialog()->close(true);
  refused.get();
  EXPECT_EQ(state->router().currentPath(), "/store");
  EXPECT_EQ(state->router().currentPage()->navigation().parameters().value("type"), "vip");
  EXPECT_TRUE(probes.probedHosts().isEmpty());
  EXPECT_FALSE(nodes_->testing());

  signIn(30 * 86'400'000LL, QStringLiteral("free"));
  // A silent test is refused as well, but it ends at once without a dialog. The same call without
  // silence, right after, shows that the refusal itself has not changed.
  Running<void> silent = startRegionTest({probeNode("r1", "regular")}, true, "regular");
  silent.get();
  EXPECT_TRUE(titles().isEmpty());
  Running<void> shown = startRegionTest({probeNode("r1", "regular")}, false, "regular");
  ASSERT_EQ(titles().size(), 1);
  EXPECT_EQ(titles()[0], text("vip_location_not_allowed_title"));
  dialogs().topDialog()->close();
  shown.get();
  EXPECT_TRUE(probes.probedHosts().isEmpty());
}

TEST_F(RegionTestsTest, QuickAnswersArePickedAtTheFirstTickAndTheNodesPageCloses) {
  // The nodes page is opened first so that its closing can be seen: after the pick the path is "/"
  // again.
  state->router().pushNamed("nodes");
  Running<void> test = startRegionTest({probeNode("a"), probeNode("b")});
  EXPECT_TRUE(nodes_->testing());
  ASSERT_EQ(titles().size(), 1);
  EXPECT_EQ(dialogs().topDialog()->model().value("buttonLabel").toString(), text("cancel_node_test"));
  waitForNodeTests(2);
  EXPECT_EQ(probes.probedHosts().size(), 2);
  // The answers are already in, yet nothing is chosen one millisecond before the tick. The next
  // step of 1 ms reaches it and the pick happens.
  advance(kPickPeriodMs - 1);
  EXPECT_FALSE(nodes_->hasSelection());
  advance(1);
  // Both nodes answer without a delay, so either may win; the test fixes that one is picked, not
  // which.
  EXPECT_TRUE(selectedId() == "a" || selectedId() == "b") << selectedId().toStdString();
  EXPECT_FALSE(nodes_->testing());
  EXPECT_TRUE(titles().isEmpty());
  EXPECT_EQ(state->router().currentPath(), "/");
  EXPECT_EQ(host.argumentsOf("set_hive").size(), 1);
  // The pick already ended the testing state and the dialog, but the task itself runs on until the
  // closing window is over.
  advance(kClosingWindowSeconds * 1000);
  EXPECT_TRUE(test.done());
}

TEST_F(RegionTestsTest, ADelayedAnswerIsPickedAfterItsDelayAndHoldsOffTheFailure) {
  // The 5000 ms have to lie after the first tick and no later than the second, because the checks
  // below expect no pick at the first and "slow" at the second. A change of kPickPeriodMs has to
  // respect that.
  script("slow", ProbeBehaviour::answer(5000));
  // This node fails quickly, so at the first tick one node has failed and the other is still being
  // waited for. That must not count as a region without a server.
  script("gone", ProbeBehaviour::of(Kind::WrongHost));
  Running<void> test = startRegionTest({probeNode("slow"), probeNode("gone")});
  waitForNodeTests(2);
  advance(kPickPeriodMs);  // the answer is still waited out: neither a pick nor a failure
  EXPECT_FALSE(nodes_->hasSelection());
  EXPECT_TRUE(nodes_->testing());
  EXPECT_EQ(titles().size(), 1);
  advance(kPickPeriodMs);
  EXPECT_EQ(selectedId(), "slow");
  EXPECT_FALSE(nodes_->testing());
  advance(kClosingWindowSeconds * 1000 + 1000);
  EXPECT_TRUE(test.done());
}

TEST_F(RegionTestsTest, ARegionWhoseNodesAllFailShowsTheNoServerDialog) {
  // A node is selected beforehand so that the later check means something: the failed region test
  // has to end with that selection gone.
  select(probeNode("kept"));
  script("wrong", ProbeBehaviour::of(Kind::WrongHost));
  script("blank", ProbeBehaviour::of(Kind::NoBlankLine));
  Node refused = probeNode("refused");
  // The third way to fail: the first two nodes answer with something unusable, while this one's
  // port refuses the connection.
  refused.port = QString::number(probes.refusedPort());
  Running<void> test = startRegionTest({probeNode("wrong"), probeNode("blank"), refused});
  waitForNodeTests(3);
  advance(kPickPeriodMs);
  EXPECT_EQ(titles(), QStringList({text("region_no_server")}));
  EXPECT_FALSE(nodes_->hasSelection());
  EXPECT_FALSE(nodes_->testing());
  advance(kClosingWindowSeconds * 1000);
  EXPECT_TRUE(test.done());
}

TEST_F(RegionTestsTest, ANodeThatNeverAnswersFailsAtTheDeadlineAndTheRegionTestEnds) {
  script("hang", ProbeBehaviour::of(Kind::Hang));
  Running<void> test = startRegionTest({probeNode("hang")}, true);
  // Time may move only once the probe hangs at the server. The deadline measured below then ends a
  // wait for an answer and not an attempt to connect.
  ASSERT_TRUE(pumpUntil([&] { return probes.hangingProbes() == 1; }));
  EXPECT_TRUE(nodes_->silentTesting());
  // One millisecond before the deadline the node test is still running; the next one ends it. The
  // region test needs further ticks to notice that no node is left.
  advance(kDefaultNodeProbeTimeoutMs - 1);
  EXPECT_EQ(tests->ended, 0);
  advance(1);
  EXPECT_EQ(tests->ended, 1);
  advance(2 * kPickPeriodMs);
  EXPECT_FALSE(nodes_->silentTesting());
  EXPECT_TRUE(titles().isEmpty());
  advance(kClosingWindowSeconds * 1000);
  EXPECT_TRUE(test.done());

  // The deadline is a deployment setting.
  DeploymentSettings::instance().override("nodeProbeTimeoutMs", 2000);
  bool failed = false;
  Running<bool> probe = Running<bool>(nodes_->testNode(probeNode("hang"), {}, true, [&](std::exception_ptr) { failed = true; }));
  // The count is 2 because the server already saw the probe of the first half. The new deadline
  // applies to this probe without rebuilding the service.
  ASSERT_TRUE(pumpUntil([&] { return probes.probesOf(hostOf("hang")) == 2; }));
  advance(2000);
  EXPECT_FALSE(probe.get());
  EXPECT_TRUE(failed);
}

TEST_F(RegionTestsTest, CancellingTheTestDialogStopsThePick) {
  Running<void> test = startRegionTest({probeNode("a")});
  // The answer is in before the cancel, so without it the next tick would pick this node. Three
  // periods then pass without a selection.
  waitForNodeTests(1);
  dialogs().topDialog()->close(true);
  settle();
  EXPECT_FALSE(nodes_->testing());
  advance(kPickPeriodMs * 3);
  EXPECT_FALSE(nodes_->hasSelection());
  EXPECT_TRUE(test.done());
}

TEST_F(RegionTestsTest, ACancelWhileTheTunnelIsBeingStoppedEndsTheTest) {
  tunnel().setTunneled(true);
  tunnel().setConnectedCount(1);
  state->router().pushNamed("nodes");
  const QString nodesPath = state->router().currentPath();
  // The host takes its time to stop the tunnel.
  engine::MethodResultPtr stopping;
  // The handler keeps the result object instead of answering, so the "off" call stays open and the
  // cancel can fall in the middle of it.
  host.answers[QStringLiteral("off")] = [&](const engine::MethodCall&,
                                            const engine::MethodResultPtr& result) { stopping = result; };
  Running<void> test = startRegionTest({probeNode("a")});
  settle();
  ASSERT_TRUE(stopping) << "the test waits for the tunnel to go down";
  ASSERT_EQ(titles().size(), 1);
  dialogs().topDialog()->close(true);
  settle();
  EXPECT_FALSE(nodes_->testing());
  // The calls recorded so far are dropped, so the later check for "on" speaks about what happens
  // after the host reports the tunnel stopped.
  host.clear();
  // The late answer wakes a test that was cancelled meanwhile. It has to end without a pick, a
  // dialog or a new connection, even when the ticks and the closing window go by.
  stopping->success();
  advance(kPickPeriodMs * 3);
  advance(kClosingWindowSeconds * 1000);
  EXPECT_TRUE(test.done());
  EXPECT_FALSE(nodes_->testing());
  EXPECT_FALSE(nodes_->hasSelection());
  EXPECT_TRUE(titles().isEmpty());
  EXPECT_FALSE(host.methods().contains("on")) << "the tunnel stays stopped";
  EXPECT_EQ(state->router().currentPath(), nodesPath) << "the nodes page stays open";
}

TEST_F(RegionTestsTest, ANodeTestReadsTheAnswerAndRejectsAnotherHostOrABodyWithoutBlankLine) {
  // For a successful case delayMs is what the result handler must receive and ipv6 what the node
  // must carry. Failing cases leave both unused, since no result arrives.
  struct Case {
    const char* name;
    ProbeBehaviour behaviour;
    bool answered;
    qint64 delayMs;
    bool ipv6;
  } cases[] = {
      {"a plain answer", ProbeBehaviour::answer(0, true), true, 0, true},
      {"a delay", ProbeBehaviour::answer(2000, false), true, 2000, false},
      {"another host", ProbeBehaviour::of(Kind::WrongHost), false, 0, false},
      {"no blank line", ProbeBehaviour::of(Kind::NoBlankLine), false, 0, false},
      {"a body nested as deep as the app reads", ProbeBehaviour::nested(kMaxJsonNesting), true, 0, false},
      {"a body nested one level deeper", ProbeBehaviour::nested(kMaxJsonNesting + 1), false, 0, false},
      // Deep enough to overflow a recursive reader, still inside the answer's cap.
      {"a body nested 30,000 levels", ProbeBehaviour::nested(30'000), false, 0, false},
  };
  int index = 0;
  for (const Case& test : cases) {
    // A host of its own per case keeps one script from answering for another and lets the total at
    // the end count the probes.
    const QString id = QStringLiteral("case%1").arg(index++);
    script(id, test.behaviour);
    std::optional<std::pair<Node, qint64>> result;
    int failures = 0;
    // The result handler and the failure handler exclude each other: an accepted answer calls the
    // first, a rejected one calls the second once, and the returned value agrees with them.
    const bool answered = waitTask(nodes_->testNode(
        probeNode(id), [&](Node node, qint64 delay) { result.emplace(node, delay); }, true,
        [&](std::exception_ptr) { ++failures; }));
    EXPECT_EQ(answered, test.answered) << test.name;
    EXPECT_EQ(result.has_value(), test.answered) << test.name;
    EXPECT_EQ(failures, test.answered ? 0 : 1) << test.name;
    if (result) {
      EXPECT_EQ(result->second, test.delayMs) << test.name;
      EXPECT_EQ(result->first.ipv6_enable, test.ipv6) << test.name;
      // The node is stamped with the clock's current time. Virtual time does not move during the
      // loop, so the comparison can be exact even for the answer that names a delay of 2000.
      EXPECT_EQ(result->first.ms, clockService().nowMs()) << test.name;
    }
  }
  // One probe per case: a rejected answer is not asked for again, although a retry is allowed in
  // these calls.
  EXPECT_EQ(probes.probedHosts().size(), qsizetype(std::size(cases)));
}

// The cases run in order against one certificate (every demo node's), so a
// verification remembered from one case must not answer for another host or
// for roots that changed.
TEST_F(RegionTestsTest, TheProbeSpeaksOnlyToACertificateForTheNodesHostFromATrustedRoot) {
  // Kept before the loop changes the setting, so the last case can name the very same root again.
  const ordered_json withTheRoot = DeploymentSettings::instance().value("extraTrustedRootCertificates");
  struct Case {
    const char* name;
    QString host;
    bool rootTrusted;
    bool answered;
  } cases[] = {
      {"the node's own certificate", hostOf("trusted"), true, true},
      {"a certificate for other hosts", QStringLiteral("n1.elsewhere.example"), true, false},
      {"a root the deployment no longer names", hostOf("untrusted"), false, false},
      {"the root named again", hostOf("again"), true, true},
  };
  bool trusted = true;
  for (const Case& test : cases) {
    // Each change of the settings makes the context anew.
    if (test.rootTrusted != trusted)
      DeploymentSettings::instance().override("extraTrustedRootCertificates",
                                              test.rootTrusted ? withTheRoot : ordered_json::array());
    trusted = test.rootTrusted;
    Node node = probeNode(QStringLiteral("any"));
    node.host = test.host;
    QString failure;
    // The retry is switched off, so one case is one connection and the failure caught here belongs
    // to it.
    const bool answered = waitTask(nodes_->testNode(node, {}, false, [&](std::exception_ptr error) {
      try {
        // An exception_ptr gives no access to its message; rethrowing it and catching the standard
        // exception does.
        std::rethrow_exception(error);
      } catch (const std::exception& thrown) {
        failure = QString::fromUtf8(thrown.what());
      }
    }));
    EXPECT_EQ(answered, test.answered) << test.name;
    if (!test.answered) {
      EXPECT_TRUE(failure.contains(QStringLiteral("certificate")))
          << test.name << ": " << failure.toStdString();
    }
    // The request is sent only once the node is known to be the one asked for.
    EXPECT_EQ(probes.probesOf(test.host), test.answered ? 1 : 0) << test.name;
  }
}

TEST_F(RegionTestsTest, WithTheTunnelUpAFailedProbeOfTheStatusAddressIsTriedAgainOverTheNodeAddress) {
  // With the tunnel up the status address is tried first and fails, then the node address answers.
  // The server counts one probe, because the first attempt went to an address where it does not
  // listen.
  tunnel().setTunneled(true);
  Node node = probeNode("twice");
  node.status_ip = QStringLiteral("127.0.0.2");  // nothing listens there
  EXPECT_TRUE(waitTask(nodes_->testNode(node, {})));
  EXPECT_EQ(probes.probesOf(hostOf("twice")), 1);

  // Without the tunnel the node address is probed once, and only once.
  tunnel().setTunneled(false);
  // The node address is dead now too, so the test fails and the server's count stays where it was.
  node.ip = QStringLiteral("127.0.0.2");
  EXPECT_FALSE(waitTask(nodes_->testNode(node, {})));
  EXPECT_EQ(probes.probesOf(hostOf("twice")), 1);
}

TEST_F(RegionTestsTest, ANodeAddressGivenAsANameIsLookedUpFirst) {
  Node node = probeNode("named");
  // The address is a name here, so a connection needs a lookup first. The host stays the demo
  // name, which is what the certificate and the script are matched against.
  node.ip = QStringLiteral("localhost");
  EXPECT_TRUE(waitTask(nodes_->testNode(node, {})));
  EXPECT_EQ(probes.probesOf(hostOf("named")), 1);
}

TEST_F(RegionTestsTest, AnAddressTheSystemCannotAssignAppliesTheNodeBeforeTheSecondAttempt) {
  // The network comes before the server, since a socket belongs to the network its thread is in
  // when it is made. The fixture's own server stays in the earlier one, hence a second server
  // here.
  OnePortNetwork network;
  if (!network.ready()) GTEST_SKIP() << network.error();
  NodeProbeServer local;
  ASSERT_TRUE(local.start());
  ASSERT_TRUE(network.narrowPorts()) << network.error();
  // The network's one port goes to a connection of the test towards the node.
  QTcpSocket holder;
  // With one port to give out, this connection uses up the only pair of local address and port for
  // the server. A probe to the same address and port then cannot be assigned one.
  holder.connectToHost(QStringLiteral("127.0.0.1"), local.port());
  ASSERT_TRUE(pumpUntil([&] { return holder.state() == QAbstractSocket::ConnectedState; }));
  const linger immediate{1, 0};  // closed with a reset: the port is free at once
  ::setsockopt(int(holder.socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediate, sizeof(immediate));

  Node node = probeNode("spare");
  node.port = QString::number(local.port());

  // Refused on both attempts: the node went to the host in between, and the test fails.
  int failures = 0;
  // Both attempts fail, but the failure handler is called once for the node test as a whole and
  // not once per attempt.
  EXPECT_FALSE(waitTask(nodes_->testNode(node, {}, true, [&](std::exception_ptr) { ++failures; })));
  EXPECT_EQ(failures, 1);
  ASSERT_FALSE(host.argumentsOf("set_hive").isEmpty());
  EXPECT_EQ(host.argumentsOf("set_hive").first().value("hive"), node.host.value_or(""));
  EXPECT_EQ(local.probesOf(hostOf("spare")), 0);

  // The port comes free when the node reaches the host: the second attempt gets through.
  host.clear();
  QStringList order;
  // The port is freed before the host's answer is given, so the second attempt can start with a
  // port available. The list records that this came before the node's answer.
  host.answers[QStringLiteral("set_hive")] = [&](const engine::MethodCall&, const engine::MethodResultPtr& result) {
    order << QStringLiteral("set_hive");
    holder.abort();
    result->success();
  };
  const bool answered = waitTask(nodes_->testNode(node, [&](Node, qint64) { order << QStringLiteral("answer"); }));
  EXPECT_TRUE(answered) << order.join(' ').toStdString();
  ASSERT_FALSE(order.isEmpty());
  EXPECT_EQ(order.first(), "set_hive") << "the node goes to the host before the second attempt";
  EXPECT_EQ(order.last(), "answer");
  EXPECT_EQ(local.probesOf(hostOf("spare")), 1) << "the first attempt never reached the node";
  // The handler refers to the local socket and list by reference, so it is removed before they go
  // out of scope.
  host.answers.remove(QStringLiteral("set_hive"));
}

TEST_F(RegionTestsTest, APickAfterATestThatTookTheTunnelDownConnectsAgainForTheNewNode) {
  tunnel().setTunneled(true);
  tunnel().setConnectedCount(1);
  Running<void> test = startRegionTest({probeNode("back")});
  waitForNodeTests(1);
  EXPECT_TRUE(host.methods().contains("off"));
  EXPECT_FALSE(tunnel().tunneled());
  // The records of the "off" phase are cleared, so the checks below see just what the pick causes:
  // one refresh and the new "on".
  host.clear();
  users->refreshes.clear();
  advance(kPickPeriodMs);
  EXPECT_EQ(selectedId(), "back");
  ASSERT_EQ(users->refreshes.size(), 1);
  // The refresh names the node by its id and type, joined with "|", and is marked as used because
  // the pick is about to be connected.
  EXPECT_EQ(users->refreshes[0].node, "back|free");
  EXPECT_TRUE(users->refreshes[0].used);
  advance(kClosingWindowSeconds * 1000);
  EXPECT_TRUE(test.done());
  // The test itself took the tunnel down, so it brings it up again for the new node. This is
  // checked after the closing window, when the whole task has finished.
  EXPECT_TRUE(host.methods().contains("on"));
  EXPECT_TRUE(tunnel().tunneled());
}

}  // namespace
