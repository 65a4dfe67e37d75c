/*
 * Drives delays, timers and time-outs on a virtual clock that moves only when a test advances it,
 * so that long waits cost no real time and due times can be checked to the millisecond.
 * ScopedVirtualClock puts the clock in place for its scope, and clockService() returns whichever
 * clock is in use. The last test runs against the real clock and the event loop.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>

#include "platform/core/async.h"
#include "platform/core/clock.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::testing::waitTask;

namespace {

QCoro::Task<void> chain(QStringList& log) {
  co_await clockService().delay(100);
  log << QStringLiteral("first at %1").arg(clockService().nowMs());
  co_await clockService().delay(50);  // scheduled from inside a fired timer
  log << QStringLiteral("second at %1").arg(clockService().nowMs());
}

QCoro::Task<int> answerAfter(qint64 ms, int value) {
  co_await clockService().delay(ms);
  co_return value;
}

// The co_await makes this a coroutine, so the exception is kept in the task and reaches whoever
// awaits it, not the caller.
QCoro::Task<int> failAfterDelay(qint64 ms) {
  co_await clockService().delay(ms);
  throw std::runtime_error("refused");
}

}  // namespace

TEST(VirtualClock, FiresDueTimersInOrderAndHonoursDelaysScheduledOnTheWay) {
  // The start is given in microseconds: 1,000,000,000 of them are 1,000,000 ms, hence the 1000100
  // logged after a delay of 100.
  ScopedVirtualClock time(1'000'000'000);  // 1000 seconds after the epoch
  QStringList log;
  auto task = chain(log);
  Timer timer = Timer::oneShot(120, nullptr, [&] { log << QStringLiteral("timer at %1").arg(clockService().nowMs()); });
  time->advance(99);
  EXPECT_TRUE(log.isEmpty());
  // Goes from 99 to 159 ms in one step. What falls due at 100, 120 and 150 must each see its own
  // time, and the 50 ms delay begins at 100, not at the end of the step.
  time->advance(60);
  EXPECT_EQ(log, QStringList({"first at 1000100", "timer at 1000120", "second at 1000150"}));
  EXPECT_TRUE(task.isReady());
  EXPECT_EQ(clockService().nowMs(), 1000159);
}

TEST(VirtualClock, PeriodicTimerRepeatsUntilCancelledOrItsContextGoes) {
  ScopedVirtualClock time;
  int ticks = 0, owned = 0;
  Timer periodic = Timer::periodic(500, nullptr, [&] { ++ticks; });
  auto* context = new QObject;
  Timer withContext = Timer::periodic(500, context, [&] { ++owned; });
  time->advance(1500);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(owned, 3);
  // Its timer handle is still held and not cancelled, so only the end of the context can stop the
  // ticks.
  delete context;
  periodic.cancel();
  time->advance(5000);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(owned, 3);
  EXPECT_FALSE(periodic.isActive());
}

TEST(VirtualClock, TimerHandleCancelsWhenDropped) {
  ScopedVirtualClock time;
  bool fired = false;
  { Timer dropped = Timer::oneShot(10, nullptr, [&] { fired = true; }); }
  time->advance(100);
  EXPECT_FALSE(fired);
  EXPECT_EQ(time->pendingTimers(), 0);
}

TEST(WithTimeout, GivesTheValueOrNothingOnVirtualTime) {
  ScopedVirtualClock time;
  auto fast = withTimeout(answerAfter(100, 1), 5000);
  auto slow = withTimeout(answerAfter(60'000, 2), 5000);
  auto failing = withTimeout(failAfterDelay(10), 5000);
  // By now the tasks due at 100 and 10 ms have ended, and the one of 60,000 has lost to its
  // time-out.
  time->advance(5000);
  EXPECT_EQ(waitTask(std::move(fast)), std::optional<int>(1));
  EXPECT_EQ(waitTask(std::move(slow)), std::nullopt);
  EXPECT_THROW(waitTask(std::move(failing)), std::runtime_error);
  // The winner cancelled its time-out; only the losing delay is still pending.
  EXPECT_EQ(time->pendingTimers(), 1);
  // The loser runs on to its end, where its value goes nowhere.
  time->advance(55'000);
  EXPECT_EQ(time->pendingTimers(), 0);
}

TEST(VirtualClock, ADelayStillPendingWhenTheClockGoesFailsAndItsWaiterUnwinds) {
  QString outcome;
  {
    ScopedVirtualClock time;
    // The list of captures is empty on purpose: captures live in the lambda object, which is gone
    // after this statement, while a parameter stays with the suspended coroutine.
    spawn([](QString& outcome) -> QCoro::Task<void> {
      try {
        co_await clockService().delay(1000);
        outcome = QStringLiteral("fell due");
      } catch (const std::exception& error) {
        outcome = QString::fromUtf8(error.what());
      }
    }(outcome));
    time->advance(999);
    EXPECT_TRUE(outcome.isEmpty());
  }
  EXPECT_EQ(outcome, "the clock stopped before the delay fell due");
  EXPECT_EQ(dynamic_cast<VirtualClock*>(&clockService()), nullptr);
}

TEST(RealClock, DelayWaitsOnTheEventLoop) {
  const qint64 before = clockService().nowMs();
  waitTask(clockService().delay(20));
  EXPECT_GE(clockService().nowMs() - before, 19);
}
