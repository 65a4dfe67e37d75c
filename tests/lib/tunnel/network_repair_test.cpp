// The network repair against the service's stand-in: the tunnel goes down,
// the current host is tested until it answers (through an outage that ends,
// a time-out that still counts as an answer, or not at all, which leads to a
// host search) and the tunnel comes back only when it was up.
#include <gtest/gtest.h>

#include "lib/server/host_discovery.h"
#include "lib/tunnel/network_repair.h"
#include "tests/lib/app/init_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;
using namespace morvaleq::standin;

namespace {

// Host 0 is the current host and time is virtual, so waits cost no real time and can be measured
// on the clock. What the repair did is read from the recorded host requests, VPN calls and open
// dialogs.
class NetworkRepairTest : public InitStagesFixture {
 protected:
  void SetUp() override {
    InitStagesFixture::SetUp();
    vpn.likeTheRealHost();
    attachRoot();
    useHost(0);
  }
  void bringTunnelUp() {
    // The calls of this connect are dropped, so that the list later holds the repair's own. A
    // failed assertion ends this helper, not the test that called it.
    runOnVirtualTime(*clock, tunnel().connect(true));
    ASSERT_TRUE(tunnel().tunneled());
    vpn.calls.clear();
  }
  // Counts tests that reached the host; attempts against a closed port leave no request.
  int hostTests(int index) { return int(standIn.host(index).requests("/light/link").size()); }
  QStringList dialogTitles() {
    QStringList titles;
    for (OpenDialog* dialog : dialogs().dialogs()) titles << dialog->model().value("title").toString();
    return titles;
  }
  void repair() {
    Running<void> running(repairNetwork(&context()));
    ASSERT_TRUE(settleOnVirtualTime(*clock, [&] { return running.done(); }, 400, 100,
                                    [this] { return awaitingStandIn(); }));
    running.get();
  }
  QString success() { return context().localizer->translate("repair_network_success_title"); }
};

TEST_F(NetworkRepairTest, AnAnsweringHostBringsBackATunnelThatWasUp) {
  struct Case {
    const char* name;
    bool tunnelUp;
  };
  for (const Case& c : {Case{"up", true}, Case{"down", false}}) {
    SCOPED_TRACE(c.name);
    standIn.clearRequests();
    for (int i = 0; i < 3; ++i) standIn.host(i).clearRequests();
    if (c.tunnelUp) bringTunnelUp();
    // In the second round this drops the calls of the disconnect that ended the first one;
    // bringTunnelUp() does not run there.
    vpn.calls.clear();
    const qint64 start = clock->nowMicros();
    repair();
    EXPECT_EQ(hostTests(0), 1);
    EXPECT_EQ(hostTests(1) + hostTests(2), 0) << "no host search";
    EXPECT_EQ(clock->nowMicros(), start) << "no pause";
    const QStringList methods = vpn.methods();
    ASSERT_FALSE(methods.isEmpty());
    // The tunnel is told to stop in both cases, even when it was not up.
    EXPECT_EQ(methods.first(), "off");
    EXPECT_EQ(methods.contains("on"), c.tunnelUp);
    EXPECT_EQ(tunnel().tunneled(), c.tunnelUp);
    EXPECT_EQ(dialogTitles(), QStringList{success()}) << "the progress dialog made way";
    // Both rounds share one fixture: a dialog left open would show up in the next round's titles,
    // and a tunnel left up would spoil its case.
    dialogs().closeAll();
    if (tunnel().tunneled()) runOnVirtualTime(*clock, tunnel().disconnect());
  }
}

TEST_F(NetworkRepairTest, AnOutageThatEndsIsWaitedOutOneSecondAtATime) {
  bringTunnelUp();
  standIn.host(0).scheduleOutage(0, 4500);
  const qint64 start = clock->nowMicros();
  repair();
  EXPECT_EQ(hostTests(0), 1) << "only the attempt after the outage reached the host";
  // The outage lasts 4500 ms, or 4'500'000 µs. With attempts one second apart, the first one after
  // it falls at 5 s, which is under the upper bound of 6 s.
  EXPECT_GE(clock->nowMicros() - start, 4'500'000);
  EXPECT_LT(clock->nowMicros() - start, 6'000'000);
  EXPECT_TRUE(tunnel().tunneled());
  EXPECT_EQ(dialogTitles(), QStringList{success()});
}

TEST_F(NetworkRepairTest, ATimedOutTestCountsAsReached) {
  // The request arrives but gets no reply. That differs from a closed port: the host counts as
  // there, so no other host is tried.
  standIn.host(0).script("/light/link", replyHang());
  repair();
  EXPECT_EQ(hostTests(1) + hostTests(2), 0);
  EXPECT_EQ(dialogTitles(), QStringList{success()});
}

TEST_F(NetworkRepairTest, AHostThatStaysDownLeadsToASearchAfterTenAttempts) {
  bringTunnelUp();
  for (int i = 0; i < 3; ++i) standIn.host(i).closePort();
  const qint64 start = clock->nowMicros();
  repair();
  // Ten attempts have nine pauses of one second between them, hence 9'000'000 µs. There is no
  // upper bound, as the host search follows.
  EXPECT_GE(clock->nowMicros() - start, 9'000'000);
  EXPECT_FALSE(tunnel().tunneled()) << "the tunnel stays stopped";
  EXPECT_FALSE(vpn.methods().contains("on"));
  EXPECT_TRUE(dialogs().dialogs().isEmpty()) << "no error text, the progress dialog closed";
  EXPECT_GE(app.logIndex("No valid host, all heartbeat failed"), 0) << "the hosts were searched";
}

TEST_F(NetworkRepairTest, TheConfirmationStartsTheRepairOnlyWhenAgreedAndLogsIt) {
  // An invalid value and false both count as not agreed. The events are drained before the checks,
  // so that a repair started by mistake would have shown.
  confirmRepairNetwork(QVariant(), &context());
  confirmRepairNetwork(false, &context());
  VirtualClock::drainEvents();
  EXPECT_FALSE(eventNames().contains("repair_network"));
  EXPECT_TRUE(vpn.methods().isEmpty());
  confirmRepairNetwork(true, &context());
  EXPECT_TRUE(eventNames().contains("repair_network"));
  // The confirmation hands back no task to wait for, so the success dialog is the sign that the
  // repair has ended.
  ASSERT_TRUE(pumpUntil([&] { return dialogTitles().contains(success()); }));
}

}  // namespace
