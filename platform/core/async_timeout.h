// Time-outs raced on the clock service; included by async.h.
#pragma once

#include "platform/core/clock.h"

namespace morvaleq {

namespace detail {

// Runs on by itself after withTimeout drops the returned task. It catches the task's exception and
// passes it to `done`, where the awaiting caller receives it.
template <typename T>
QCoro::Task<void> forwardOutcome(QCoro::Task<T> task, Completer<std::optional<T>> done,
                                 std::shared_ptr<Clock::TimerId> timer) {
  try {
    auto value = co_await task;
    if (done.complete(std::optional<T>(std::move(value)))) Clock::instance().cancel(*timer);
  } catch (...) {
    if (done.fail(std::current_exception())) Clock::instance().cancel(*timer);
  }
}

}  // namespace detail

// An empty outer optional means the time ran out. If T is itself optional, a task that returns an
// empty value still gives a filled outer one.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, qint64 timeoutMs) {
  Completer<std::optional<T>> done;
  auto timer = std::make_shared<Clock::TimerId>(0);
  *timer = Clock::instance().schedule(timeoutMs, 0, [done]() mutable { done.complete(std::nullopt); });
  detail::forwardOutcome<T>(std::move(task), done, timer);
  co_return co_await done.future();
}

}  // namespace morvaleq
