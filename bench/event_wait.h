// Waiting on the event loop in benchmarks without spinning: processEvents
// with a time limit never waits, and its spinning would be counted as the
// app's work (and, on a busy machine, take the CPU from the threads that do it).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace bench {

// Runs the event loop until `done` holds or `ms` have passed; false then. The
// loop sleeps between events; only the deadline's timer wakes it besides the
// app's own events: every wake-up of an idle loop costs CPU time of its own,
// which would be counted as the app's.
inline bool runUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer waited;
  waited.start();
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.setTimerType(Qt::PreciseTimer);
  while (!done()) {
    const qint64 left = ms - waited.elapsed();
    if (left < 0) return false;
    if (!deadline.isActive()) deadline.start(int(left) + 1);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace bench
