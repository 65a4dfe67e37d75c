#include "platform/core/clock.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <stdexcept>

#include "platform/core/async.h"

namespace morvaleq {

namespace {
RealClock& realClock() {
  static RealClock clock;
  return clock;
}
std::atomic<Clock*> installed{nullptr};

// Set while a virtual clock goes away with timers still pending.
thread_local bool clockStopping = false;

struct ClockStopped : std::runtime_error {
  ClockStopped() : std::runtime_error("the clock stopped before the delay fell due") {}
};

// Held by a delay's timer. A virtual clock that goes first (a test's, at its
// end) fails the delay, so that its waiters unwind and free what they hold
// instead of waiting for good. The real clock's timers end only with the
// process, whose work is not unwound.
struct UnfiredDelay {
  Completer<> done;
  ~UnfiredDelay() {
    if (clockStopping) done.fail(std::make_exception_ptr(ClockStopped()));
  }
};

// Runs `work` on the main thread: at once when already there, else queued.
void onMainThread(std::function<void()> work) {
  auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}
}  // namespace

QDateTime Clock::now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }

Clock& Clock::instance() {
  Clock* clock = installed.load();
  return clock ? *clock : realClock();
}

void Clock::install(Clock* clock) { installed.store(clock); }

QCoro::Task<void> Clock::delay(qint64 ms) {
  Completer<> done;
  auto unfired = std::make_shared<UnfiredDelay>();
  unfired->done = done;
  // Only the timer holds it, so that it goes when the timer goes.
  schedule(ms, 0, [done, unfired = std::move(unfired)]() mutable { done.complete(); });
  co_await done.future();
}

// ---------------------------------------------------------------- Timer

Timer::Timer(Timer&& other) noexcept : shared_(std::move(other.shared_)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    cancel();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

Timer::~Timer() { cancel(); }

Timer Timer::oneShot(qint64 delayMs, QObject* context, std::function<void()> callback) {
  Timer timer;
  timer.shared_ = std::make_shared<Shared>();
  auto shared = timer.shared_;
  shared->clock = &Clock::instance();
  shared->active = true;
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  std::weak_ptr<Shared> weak = shared;
  shared->id = shared->clock->schedule(delayMs, 0, [weak, guard, hasContext, callback = std::move(callback)] {
    auto alive = weak.lock();
    if (!alive || !alive->active) return;
    alive->active = false;
    if (hasContext && !guard) return;
    callback();
  });
  return timer;
}

Timer Timer::periodic(qint64 periodMs, QObject* context, std::function<void()> callback) {
  Timer timer;
  timer.shared_ = std::make_shared<Shared>();
  auto shared = timer.shared_;
  shared->clock = &Clock::instance();
  shared->active = true;
  shared->periodic = true;
  QPointer<QObject> guard(context);
  const bool hasContext = context != nullptr;
  std::weak_ptr<Shared> weak = shared;
  shared->id = shared->clock->schedule(periodMs, periodMs, [weak, guard, hasContext, callback = std::move(callback)] {
    auto alive = weak.lock();
    if (!alive || !alive->active) return;
    if (hasContext && !guard) {
      alive->active = false;
      alive->clock->cancel(alive->id);
      return;
    }
    callback();
  });
  return timer;
}

bool Timer::isActive() const { return shared_ && shared_->active; }

void Timer::cancel() {
  if (!shared_) return;
  if (shared_->active) {
    shared_->active = false;
    shared_->clock->cancel(shared_->id);
  }
  shared_.reset();
}

// ---------------------------------------------------------------- RealClock

qint64 RealClock::nowMicros() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

Clock::TimerId RealClock::schedule(qint64 delayMs, qint64 periodMs, std::function<void()> callback) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    timers_[id] = nullptr;
  }
  onMainThread([this, id, delayMs, periodMs, callback = std::move(callback)]() mutable {
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.find(id);
      if (it == timers_.end()) return;  // cancelled before it started
    }
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(periodMs <= 0);
    {
      std::lock_guard lock(mutex_);
      timers_[id] = timer;
    }
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, periodMs, callback] {
      if (periodMs <= 0) {
        {
          std::lock_guard lock(mutex_);
          timers_.erase(id);
        }
        timer->deleteLater();
      }
      callback();
    });
    timer->start(static_cast<int>(std::max<qint64>(delayMs, 0)));
    if (periodMs > 0 && periodMs != delayMs) {
      // First run after delayMs, then every periodMs.
      QObject::connect(timer, &QTimer::timeout, timer, [timer, periodMs] { timer->setInterval(int(periodMs)); },
                       Qt::SingleShotConnection);
    }
  });
  return id;
}

void RealClock::cancel(TimerId id) {
  QPointer<QObject> timer;
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    timer = it->second;
    timers_.erase(it);
  }
  if (timer) {
    onMainThread([timer] {
      if (timer) timer->deleteLater();
    });
  }
}

// ---------------------------------------------------------------- VirtualClock

VirtualClock::VirtualClock(qint64 startMicros) : now_(startMicros) {}
VirtualClock::~VirtualClock() {
  // Still the installed clock while its delays unwind, so that what they do
  // on the way out stays on virtual time; what they schedule meanwhile goes
  // too, a few rounds deep.
  for (int round = 0; round < 8; ++round) {
    std::map<TimerId, Entry> pending;
    {
      std::lock_guard lock(mutex_);
      if (entries_.empty()) break;
      pending.swap(entries_);
      queue_.clear();
    }
    clockStopping = true;
    pending.clear();
    clockStopping = false;
  }
  if (installed.load() == this) install(nullptr);
}

qint64 VirtualClock::nowMicros() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::TimerId VirtualClock::schedule(qint64 delayMs, qint64 periodMs, std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  TimerId id = nextId_++;
  qint64 due = now_ + std::max<qint64>(delayMs, 0) * 1000;
  entries_[id] = Entry{due, periodMs, std::move(callback)};
  queue_[{due, id}] = id;
  return id;
}

void VirtualClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  for (auto q = queue_.begin(); q != queue_.end(); ++q) {
    if (q->second == id) {
      queue_.erase(q);
      break;
    }
  }
  entries_.erase(it);
}

void VirtualClock::drainEvents() {
  for (int round = 0; round < 4; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void VirtualClock::advance(qint64 ms) {
  drainEvents();
  qint64 target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + ms * 1000;
  }
  for (;;) {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || queue_.begin()->first.first > target) break;
      auto [key, id] = *queue_.begin();
      queue_.erase(queue_.begin());
      now_ = std::max(now_, key.first);
      auto& entry = entries_.at(id);
      callback = entry.callback;
      if (entry.periodMs > 0) {
        // Reschedule under a fresh sequence number so that equal due times keep scheduling order.
        TimerId seq = nextId_++;
        entry.dueMicros = key.first + entry.periodMs * 1000;
        queue_[{entry.dueMicros, seq}] = id;
      } else {
        entries_.erase(id);
      }
    }
    callback();
    drainEvents();
  }
  {
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, target);
  }
  drainEvents();
}

void VirtualClock::setNow(qint64 micros) {
  std::lock_guard lock(mutex_);
  now_ = micros;
}

int VirtualClock::pendingTimers() const {
  std::lock_guard lock(mutex_);
  return int(entries_.size());
}

std::optional<qint64> VirtualClock::nextDueInMs() const {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  return (queue_.begin()->first.first - now_) / 1000;
}

ScopedVirtualClock::ScopedVirtualClock(qint64 startMicros) : clock_(startMicros) { Clock::install(&clock_); }
// The clock restores the real one once its pending delays have unwound.
ScopedVirtualClock::~ScopedVirtualClock() = default;

}  // namespace morvaleq
