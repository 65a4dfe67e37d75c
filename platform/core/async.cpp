/*
 * Keeps the process-wide handler for errors that no one awaits, and implements waiting for several
 * tasks and waiting with a time limit. In a time-out, the timer and the task race to settle one
 * shared Completer: the first to arrive decides the result and the other is ignored.
 */
#include "platform/core/async.h"

#include <QString>

#include <cstdio>
#include <mutex>

namespace morvaleq {

namespace {
std::mutex handlerMutex;
UnhandledErrorHandler& handlerSlot() {
  static UnhandledErrorHandler handler;
  return handler;
}
}  // namespace

void setUnhandledErrorHandler(UnhandledErrorHandler handler) {
  std::lock_guard lock(handlerMutex);
  handlerSlot() = std::move(handler);
}

void reportUnhandled(std::exception_ptr error) {
  UnhandledErrorHandler handler;
  {
    std::lock_guard lock(handlerMutex);
    // Copied under the lock but called outside it, so that a handler may install another one or
    // report an error itself without a deadlock.
    handler = handlerSlot();
  }
  if (handler) {
    try {
      handler(error);
    } catch (...) {
      // The handler is the last line; nothing may escape it.
    }
    return;
  }
  std::fprintf(stderr, "unhandled asynchronous error: %s\n", qPrintable(describeException(error)));
}

QString describeException(std::exception_ptr error) {
  if (!error) return QString();
  try {
    // Rethrowing is the standard way to reach the exception behind an exception_ptr.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (const QString& text) {
    return text;
  } catch (const char* text) {
    return QString::fromUtf8(text);
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

QCoro::Task<void> whenAll(std::vector<QCoro::Task<void>> tasks) {
  std::exception_ptr firstError;
  for (auto& task : tasks) {
    try {
      co_await task;
    } catch (...) {
      // Caught inside the loop so that the remaining tasks are still awaited; later errors are
      // dropped.
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

namespace {
QCoro::Task<void> forwardVoid(QCoro::Task<void> task, Completer<bool> done, std::shared_ptr<Clock::TimerId> timer) {
  try {
    co_await task;
    // False means the timer settled the race first, so there is nothing left to cancel.
    if (done.complete(true)) Clock::instance().cancel(*timer);
  } catch (...) {
    if (done.fail(std::current_exception())) Clock::instance().cancel(*timer);
  }
}
}  // namespace

QCoro::Task<bool> withTimeout(QCoro::Task<void> task, qint64 timeoutMs) {
  Completer<bool> done;
  auto timer = std::make_shared<Clock::TimerId>(0);
  *timer = Clock::instance().schedule(timeoutMs, 0, [done]() mutable { done.complete(false); });
  // The timer is scheduled before this call because a task that has already finished settles
  // `done` right here and needs the id to cancel.
  forwardVoid(std::move(task), done, timer);
  co_return co_await done.future();
}

}  // namespace morvaleq
