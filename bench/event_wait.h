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
// loop sleeps between events; the check timer wakes it to see the time.
inline bool runUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer waited;
  waited.start();
  QTimer check;
  check.start(50);
  while (!done()) {
    if (waited.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace bench
