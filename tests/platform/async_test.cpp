/*
 * Checks how values and exceptions travel from a Completer to whoever awaits it, directly or
 * through whenAll and spawn. The helper coroutines stop at a gate that the test opens by hand, so
 * the test and not timing sets the order in which they end. Two of them note their name in a list
 * the test owns, which must outlive them.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "platform/core/async.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::testing::waitTask;

namespace {

// The gate is taken by value, so the coroutine keeps its own copy while suspended; completing the
// caller's Completer still releases it.
QCoro::Task<int> valueAfter(Completer<> gate, int value) {
  co_await gate.future();
  co_return value;
}

QCoro::Task<void> failAfter(Completer<> gate, QStringList& finished, QString name) {
  co_await gate.future();
  // Noted before the throw, so that the list shows failed tasks too.
  finished << name;
  throw std::runtime_error(name.toStdString());
}

QCoro::Task<void> finishAfter(Completer<> gate, QStringList& finished, QString name) {
  co_await gate.future();
  finished << name;
}

}  // namespace

TEST(Completer, EveryAwaiterGetsTheValueAndLaterCompletionsAreIgnored) {
  Completer<int> completer;
  auto first = completer.future();
  auto second = completer.future();
  EXPECT_TRUE(completer.complete(7));
  EXPECT_FALSE(completer.complete(8));
  EXPECT_FALSE(completer.fail(std::make_exception_ptr(std::runtime_error("late"))));
  EXPECT_EQ(waitTask(std::move(first)), 7);
  EXPECT_EQ(waitTask(std::move(second)), 7);
  EXPECT_EQ(waitTask(completer.future()), 7);
}

TEST(Completer, EveryAwaiterGetsItsOwnCopyOfAText) {
  Completer<QString> completer;
  completer.complete(QStringLiteral("shared"));
  EXPECT_EQ(waitTask(completer.future()), "shared");
  // Comes back empty if the first awaiter moved the stored text out instead of copying it.
  EXPECT_EQ(waitTask(completer.future()), "shared");
}

TEST(Completer, FailureReachesTheAwaiter) {
  Completer<QString> completer;
  auto pending = completer.future();
  completer.fail(std::make_exception_ptr(std::runtime_error("broken")));
  EXPECT_THROW(waitTask(std::move(pending)), std::runtime_error);
}

TEST(WhenAll, RaisesTheFirstFailureOnlyAfterEveryTaskFinished) {
  Completer<> a, b, c;
  QStringList finished;
  auto all = whenAll(failAfter(a, finished, "a"), finishAfter(b, finished, "b"), failAfter(c, finished, "c"));
  a.complete();
  EXPECT_FALSE(all.isReady());  // b and c still run
  c.complete();
  EXPECT_FALSE(all.isReady());
  b.complete();
  // Caught by hand because c throws the same type; only the text tells whose failure came through.
  try {
    waitTask(std::move(all));
    FAIL() << "expected the failure of a";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "a");
  }
  EXPECT_EQ(finished, QStringList({"a", "c", "b"}));
}

TEST(WhenAll, CollectsValuesInOrder) {
  Completer<> gate;
  std::vector<QCoro::Task<int>> tasks;
  tasks.push_back(valueAfter(gate, 1));
  tasks.push_back(valueAfter(gate, 2));
  auto all = whenAll(std::move(tasks));
  gate.complete();
  EXPECT_EQ(waitTask(std::move(all)), (std::vector<int>{1, 2}));
}

TEST(Spawn, AnEscapingExceptionReachesTheHandler) {
  QStringList reported;
  setUnhandledErrorHandler([&](std::exception_ptr error) { reported << describeException(error); });
  Completer<> gate;
  QStringList finished;
  spawn(failAfter(gate, finished, "lost"));
  EXPECT_TRUE(reported.isEmpty());
  gate.complete();
  EXPECT_EQ(reported, QStringList({"lost"}));
  // The handler refers to the local list, so it must go before the test returns.
  setUnhandledErrorHandler(nullptr);
}
