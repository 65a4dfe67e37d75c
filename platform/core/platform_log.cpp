#include "platform/core/platform_log.h"

#include <QStringList>

#include <mutex>

namespace morvaleq {

namespace {

// Enough for what start-up reports before a logger exists; more is dropped.
constexpr qsizetype kMaxKeptLines = 64;

struct LogState {
  std::mutex mutex;
  std::function<void(const QString&)> sink;
  QStringList kept;
};

LogState& state() {
  static LogState log;
  return log;
}

}  // namespace

void platformLog(const QString& message) {
  auto& log = state();
  std::function<void(const QString&)> sink;
  {
    std::lock_guard lock(log.mutex);
    if (!log.sink) {
      if (log.kept.size() < kMaxKeptLines) log.kept << message;
      return;
    }
    sink = log.sink;
  }
  sink(message);
}

void setPlatformLogSink(std::function<void(const QString&)> sink) {
  auto& log = state();
  QStringList kept;
  {
    std::lock_guard lock(log.mutex);
    log.sink = sink;
    if (sink) kept.swap(log.kept);
  }
  for (const QString& line : kept) sink(line);
}

}  // namespace morvaleq
