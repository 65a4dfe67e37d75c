// Shared helpers for asynchronous work on the event loop.
//
// Every asynchronous operation is a QCoro::Task. Work that is started but not
// awaited goes through spawn(), because a dropped Task loses its exception
// without a trace.
#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace morvaleq {

// Receives every exception that escapes work started with spawn(). The app's
// entry point installs the guarded context's handler here.
using UnhandledErrorHandler = std::function<void(std::exception_ptr)>;
void setUnhandledErrorHandler(UnhandledErrorHandler handler);
void reportUnhandled(std::exception_ptr error);

// A readable text for any exception, for logs and analytics reasons.
QString describeException(std::exception_ptr error);

// Starts a task without waiting for it; an exception that escapes it reaches
// the unhandled-error handler.
template <typename T>
void spawn(QCoro::Task<T> task) {
  [](QCoro::Task<T> running) -> QCoro::Task<void> {
    try {
      co_await running;
    } catch (...) {
      reportUnhandled(std::current_exception());
    }
  }(std::move(task));
}

// A value that a coroutine can await and that someone else provides later.
// Awaiters are resumed synchronously from complete()/fail(), on the caller's
// thread; cross-thread producers post to the event loop first.
template <typename T = void>
class Completer {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct State {
    std::optional<Stored> value;
    std::exception_ptr error;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
  };

  // Holds a plain pointer: the awaiting frame keeps the state alive, and GCC 12
  // may destroy a co_await operand with a non-trivial destructor twice.
  struct Awaiter {
    State* state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
    void await_resume() const noexcept {}
  };

 public:
  Completer() : state_(std::make_shared<State>()) {}

  bool isCompleted() const { return state_->done; }

  template <typename U = T>
    requires(!std::is_void_v<U>)
  bool complete(U value) {
    if (state_->done) return false;
    state_->value.emplace(std::move(value));
    finish();
    return true;
  }

  template <typename U = T>
    requires std::is_void_v<U>
  bool complete() {
    if (state_->done) return false;
    state_->value.emplace();
    finish();
    return true;
  }

  bool fail(std::exception_ptr error) {
    if (state_->done) return false;
    state_->error = std::move(error);
    finish();
    return true;
  }

  // May be awaited any number of times; each awaiter gets a copy of the value.
  QCoro::Task<T> future() const {
    auto state = state_;
    co_await Awaiter{state.get()};
    if (state->error) std::rethrow_exception(state->error);
    // Through a const reference: QCoro moves from a non-const lvalue given to
    // co_return, which would leave later awaiters an emptied value.
    if constexpr (!std::is_void_v<T>) {
      const Stored& value = *state->value;
      co_return value;
    }
  }

 private:
  void finish() {
    state_->done = true;
    auto waiters = std::move(state_->waiters);
    state_->waiters.clear();
    for (auto handle : waiters) handle.resume();
  }

  std::shared_ptr<State> state_;
};

// Awaits every task (they are already running) and only then raises the first
// failure, so that no task is left behind when one of them fails.
QCoro::Task<void> whenAll(std::vector<QCoro::Task<void>> tasks);

template <typename T>
QCoro::Task<std::vector<T>> whenAll(std::vector<QCoro::Task<T>> tasks) {
  std::vector<std::optional<T>> results(tasks.size());
  std::exception_ptr firstError;
  for (size_t i = 0; i < tasks.size(); ++i) {
    try {
      results[i].emplace(co_await tasks[i]);
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
  std::vector<T> values;
  values.reserve(results.size());
  for (auto& result : results) values.push_back(std::move(*result));
  co_return values;
}

template <typename... Tasks>
  requires(std::is_same_v<std::remove_cvref_t<Tasks>, QCoro::Task<void>> && ...)
QCoro::Task<void> whenAll(Tasks&&... tasks) {
  std::vector<QCoro::Task<void>> list;
  (list.push_back(std::move(tasks)), ...);
  return whenAll(std::move(list));
}

// Races a task against a delay on the clock service. Gives the task's value,
// or nothing when the delay ran out first; the task's failure before that
// point is raised. A task that loses the race runs on and its outcome is
// dropped.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, qint64 timeoutMs);
QCoro::Task<bool> withTimeout(QCoro::Task<void> task, qint64 timeoutMs);

}  // namespace morvaleq

#include "platform/core/async_timeout.h"
