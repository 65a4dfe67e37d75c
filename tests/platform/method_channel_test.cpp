/*
 * Tests calls that travel through a messenger to a handler and come back as a value or an
 * exception. The caller awaits a task while the handler receives a shared result object, which it
 * may answer at once, from another thread, or not at all. Each test gets a fresh messenger and
 * channel from the fixture, and waiting for the task is what runs the event loop that delivers the
 * call.
 */
#include <gtest/gtest.h>

#include <QThread>

#include <thread>

#include "platform/engine/method_channel.h"
#include "tests/support/wait.h"

using namespace morvaleq::engine;
using morvaleq::testing::waitTask;

namespace {

struct ChannelTest : ::testing::Test {
  BinaryMessenger messenger;
  MethodChannel channel{QStringLiteral("com.morvaleq.app/test"), &messenger};
};

}  // namespace

TEST_F(ChannelTest, AnswersReachTheCaller) {
  channel.setMethodCallHandler([](const MethodCall& call, MethodResultPtr result) {
    if (call.method == "echo") result->success(call.arguments.toMap().value("text"));
    else if (call.method == "nothing") result->success();
    else if (call.method == "fail") result->error("bad_thing", "it went wrong");
    else result->notImplemented();
  });
  EXPECT_EQ(waitTask(channel.invokeMethod("echo", QVariantMap{{"text", "hi"}})).toString(), "hi");
  // Success without a value reaches the caller as an invalid QVariant, not as an exception.
  EXPECT_FALSE(waitTask(channel.invokeMethod("nothing")).isValid());
  try {
    waitTask(channel.invokeMethod("fail"));
    // Reached only if the call returned normally, which would otherwise skip the checks in the
    // catch block.
    FAIL();
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "bad_thing");
    EXPECT_EQ(e.message(), "it went wrong");
  }
  EXPECT_THROW(waitTask(channel.invokeMethod("other")), MissingPluginException);
}

TEST_F(ChannelTest, ACallWithoutHandlerIsNotImplemented) {
  EXPECT_THROW(waitTask(channel.invokeMethod("anything")), MissingPluginException);
}

TEST_F(ChannelTest, CallsAreDeliveredOnTheEventLoopNotInline) {
  bool handled = false;
  channel.setMethodCallHandler([&](const MethodCall&, MethodResultPtr result) {
    handled = true;
    result->success();
  });
  auto pending = channel.invokeMethod("x");
  // The call has been made but the loop has not run since, so the handler can't have been entered
  // yet.
  EXPECT_FALSE(handled);
  waitTask(std::move(pending));
  EXPECT_TRUE(handled);
}

TEST_F(ChannelTest, OnlyTheFirstAnswerCountsEvenAcrossThreads) {
  std::vector<bool> taken;
  std::mutex takenMutex;
  channel.setMethodCallHandler([&](const MethodCall&, MethodResultPtr result) {
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i) {
      // Each racer copies `result`, the shared pointer, while `i` is copied so that every thread
      // offers its own number.
      racers.emplace_back([&, result, i] {
        bool won = result->success(i);
        // The lock guards only the test's own list; the answers themselves race without it.
        std::lock_guard lock(takenMutex);
        taken.push_back(won);
      });
    }
    // Joined inside the handler, because the threads refer to locals of the test and the list must
    // be complete before it is counted.
    for (auto& racer : racers) racer.join();
  });
  const QVariant answer = waitTask(channel.invokeMethod("race"));
  EXPECT_TRUE(answer.isValid());
  EXPECT_EQ(std::count(taken.begin(), taken.end(), true), 1);
}

TEST_F(ChannelTest, AnAnswerFromAWorkerThreadResumesTheCallerOnTheMainThread) {
  channel.setMethodCallHandler([](const MethodCall&, MethodResultPtr result) {
    // The detached thread outlives the handler; its copy of the result keeps the answer open until
    // it is given.
    std::thread([result] { result->success(QStringLiteral("from worker")); }).detach();
  });
  QThread* caller = QThread::currentThread();
  // The coroutine reads its captures through the lambda object, so the lambda is kept in a named
  // variable until the wait is over.
  auto check = [&]() -> QCoro::Task<bool> {
    QVariant value = co_await channel.invokeMethod("work");
    co_return value.toString() == "from worker" && QThread::currentThread() == caller;
  };
  EXPECT_TRUE(waitTask(check()));
}

TEST_F(ChannelTest, ACallDroppedWithoutAnswerEndsWithAnError) {
  // The handler returns without keeping the result, so its last reference goes unanswered. That
  // must end the call with an error, or the caller would wait forever.
  channel.setMethodCallHandler([](const MethodCall&, MethodResultPtr) {});
  EXPECT_THROW(waitTask(channel.invokeMethod("dropped")), PlatformException);
}
