/*
 * Sends text lines to one process-wide logger held in a shared slot. The writeLog overloads turn
 * their argument into a QString and end in the first one, which drops the line while the slot is
 * empty. Setting a logger also reconnects the platform's log lines.
 */
#include "lib/core/log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/core/async.h"
#include "platform/core/platform_log.h"

namespace morvaleq {

namespace {
std::shared_ptr<spdlog::logger>& loggerSlot() {
  static std::shared_ptr<spdlog::logger> logger;
  return logger;
}

// Chooses the sink by what the slot holds now, so it must run after the slot has changed, not
// before.
void installPlatformLogSink() {
  if (loggerSlot())
    setPlatformLogSink([](const QString& message) { writeLog(message); });
  else
    setPlatformLogSink(nullptr);
}

}  // namespace

std::shared_ptr<spdlog::logger> appLogger() { return loggerSlot(); }

void setAppLogger(std::shared_ptr<spdlog::logger> logger) {
  loggerSlot() = std::move(logger);
  installPlatformLogSink();
}

void createAppLogger() {
#ifndef NDEBUG
  auto logger = std::make_shared<spdlog::logger>("app", std::make_shared<spdlog::sinks::stdout_sink_mt>());
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  loggerSlot() = std::move(logger);
#endif
  // A release build prints nothing: it makes no logger, and the platform's
  // lines go nowhere, as they would through a silent one.
  installPlatformLogSink();
}

void writeLog(const QString& message) {
  auto logger = loggerSlot();
  if (!logger) return;
  // With a single argument spdlog prints the text as it is, so braces in a message are not read as
  // format fields.
  logger->info(message.toStdString());
}

void writeLog(const char* message) { writeLog(QString::fromUtf8(message)); }

void writeLog(const std::exception& error) { writeLog(QString::fromUtf8(error.what())); }

void writeLog(std::exception_ptr error) { writeLog(describeException(error)); }

void writeLog(const QVariant& value) { writeLog(value.toString()); }

}  // namespace morvaleq
