// The one clock service: every clock read, delay and timer goes through it, so
// that tests can run the app on virtual time.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace morvaleq {

class Clock {
 public:
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;

  // Microseconds since the Unix epoch.
  virtual qint64 nowMicros() const = 0;
  qint64 nowMs() const { return nowMicros() / 1000; }
  QDateTime now() const;

  // Runs `callback` on the event loop after `delayMs`, and then every
  // `periodMs` when that is above 0, until cancelled. Safe from any thread;
  // callbacks always run on the main thread.
  virtual TimerId schedule(qint64 delayMs, qint64 periodMs, std::function<void()> callback) = 0;
  virtual void cancel(TimerId id) = 0;

  QCoro::Task<void> delay(qint64 ms);

  // The installed clock; the real one unless a test installed another.
  static Clock& instance();
  static void install(Clock* clock);  // nullptr restores the real clock
};

inline Clock& clockService() { return Clock::instance(); }

// A timer that belongs to its owner: it is cancelled when the handle goes
// away, and its callback never runs after `context` is destroyed.
class Timer {
 public:
  Timer() = default;
  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  static Timer oneShot(qint64 delayMs, QObject* context, std::function<void()> callback);
  static Timer periodic(qint64 periodMs, QObject* context, std::function<void()> callback);

  bool isActive() const;
  void cancel();

 private:
  struct Shared {
    Clock* clock = nullptr;
    Clock::TimerId id = 0;
    bool active = false;
    bool periodic = false;
  };
  std::shared_ptr<Shared> shared_;
};

class RealClock : public Clock {
 public:
  qint64 nowMicros() const override;
  TimerId schedule(qint64 delayMs, qint64 periodMs, std::function<void()> callback) override;
  void cancel(TimerId id) override;

 private:
  std::mutex mutex_;
  TimerId nextId_ = 1;
  std::map<TimerId, QPointer<QObject>> timers_;
};

// Time that moves only when a test advances it. Due timers fire one by one in
// order of their due time, and the event loop runs between them so that work
// which schedules further delays is honoured within the same advance.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(qint64 startMicros = QDateTime::currentMSecsSinceEpoch() * 1000);
  ~VirtualClock() override;

  qint64 nowMicros() const override;
  TimerId schedule(qint64 delayMs, qint64 periodMs, std::function<void()> callback) override;
  void cancel(TimerId id) override;

  void advance(qint64 ms);
  void setNow(qint64 micros);
  int pendingTimers() const;
  std::optional<qint64> nextDueInMs() const;

  // Runs the event loop a few rounds without moving time.
  static void drainEvents();

 private:
  struct Entry {
    qint64 dueMicros;
    qint64 periodMs;
    std::function<void()> callback;
  };
  mutable std::mutex mutex_;
  qint64 now_;
  TimerId nextId_ = 1;
  // Ordered by due time, then by scheduling order.
  std::map<std::pair<qint64, TimerId>, TimerId> queue_;
  std::map<TimerId, Entry> entries_;
};

// Installs a virtual clock for the lifetime of the guard.
class ScopedVirtualClock {
 public:
  explicit ScopedVirtualClock(qint64 startMicros = QDateTime::currentMSecsSinceEpoch() * 1000);
  ~ScopedVirtualClock();
  VirtualClock& operator*() { return clock_; }
  VirtualClock* operator->() { return &clock_; }

 private:
  VirtualClock clock_;
};

}  // namespace morvaleq
