/*
 * Passes each message to the installed sink, or else writes and flushes it as one UTF-8 line on
 * standard output.
 */
#include "host/host_log.h"

#include <cstdio>
#include <mutex>

namespace morvaleq::host {

namespace {
std::mutex logMutex;
std::function<void(const QString&)>& sinkSlot() {
  static std::function<void(const QString&)> sink;
  return sink;
}
}  // namespace

void hostLog(const QString& message) {
  std::lock_guard lock(logMutex);
  if (auto& sink = sinkSlot()) {
    // Runs with logMutex held, so a sink must not call hostLog or setHostLogSink itself.
    sink(message);
    return;
  }
  const QByteArray line = message.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
  std::fflush(stdout);
}

void setHostLogSink(std::function<void(const QString&)> sink) {
  std::lock_guard lock(logMutex);
  sinkSlot() = std::move(sink);
}

}  // namespace morvaleq::host
