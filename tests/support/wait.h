// Waiting for tasks in tests. QCoro's own waitFor never returns when the
// awaited task throws; these rethrow instead.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "tests/support/printers.h"
#include "tests/support/real_time.h"

namespace morvaleq::testing {

class WaitTimeout : public std::runtime_error {
 public:
  WaitTimeout() : std::runtime_error("the task did not finish in time") {}
};

namespace detail {
template <typename T>
struct WaitState {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
  bool done = false;
  QEventLoop* loop = nullptr;
};

// The state is shared so that a task that outlives a timed-out wait finds it still there.
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<WaitState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      state->value = true;
    } else {
      state->value.emplace(co_await task);
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
  if (state->loop) state->loop->quit();
}
}  // namespace detail

// Runs the event loop until the task finishes (real time, at most `timeoutMs`
// as this build grants it); gives its value or rethrows its exception.
template <typename T>
T waitTask(QCoro::Task<T> task, int timeoutMs = 10000) {
  auto state = std::make_shared<detail::WaitState<T>>();
  detail::capture<T>(std::move(task), state);
  if (!state->done) {
    QEventLoop loop;
    state->loop = &loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(realTimeMs(timeoutMs));
    loop.exec();
    state->loop = nullptr;
  }
  if (!state->done) throw WaitTimeout();
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// A task that runs while the test moves virtual time; its outcome is read later.
template <typename T>
class Running {
 public:
  explicit Running(QCoro::Task<T> task) : state_(std::make_shared<detail::WaitState<T>>()) {
    detail::capture<T>(std::move(task), state_);
  }
  bool done() const { return state_->done; }
  // Runs the event loop (real time) until the task ends; rethrows its failure.
  T get(int timeoutMs = 5000);

 private:
  std::shared_ptr<detail::WaitState<T>> state_;
};

// Runs the event loop until `condition` holds or `timeoutMs` of real time (as
// this build grants it) pass.
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const qint64 deadlineMs = realTimeMs(timeoutMs);
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    if (elapsed.elapsed() > deadlineMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Runs the event loop until a round handles nothing: a chain of queued
// answers (each posting the next) lands whole. Bounded, for a loop that is
// never idle.
inline void drainUntilIdle(int maxRounds = 200) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  for (int round = 0; round < maxRounds; ++round) {
    if (!dispatcher) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      continue;
    }
    if (!dispatcher->processEvents(QEventLoop::AllEvents)) return;
  }
}

template <typename T>
T Running<T>::get(int timeoutMs) {
  EXPECT_TRUE(pumpUntil([this] { return state_->done; }, timeoutMs)) << "the task did not end";
  if (!state_->done) throw WaitTimeout();
  if (state_->error) std::rethrow_exception(state_->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
}

}  // namespace morvaleq::testing
