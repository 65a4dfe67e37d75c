// Takes the lines of platformLog for the lifetime of the guard.
#pragma once

#include <QStringList>
#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/core/platform_log.h"

namespace morvaleq::testing {

class PlatformLogCapture {
 public:
  PlatformLogCapture() {
    setPlatformLogSink([lines = lines_](const QString& line) {
      std::lock_guard lock(lines->mutex);
      lines->text << line;
    });
    // Lines kept from before belong to someone else.
    std::lock_guard lock(lines_->mutex);
    lines_->text.clear();
  }
  ~PlatformLogCapture() { setPlatformLogSink(nullptr); }

  QStringList lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->text;
  }
  // The lines that contain every one of `parts`.
  QStringList linesWith(std::initializer_list<QString> parts) const {
    QStringList found;
    for (const QString& line : lines()) {
      bool all = true;
      for (const QString& part : parts) all = all && line.contains(part);
      if (all) found << line;
    }
    return found;
  }
  // The lines that contain any of `parts`: where a secret must not show.
  QStringList linesWithAnyOf(std::initializer_list<QString> parts) const {
    QStringList found;
    for (const QString& line : lines())
      if (std::any_of(parts.begin(), parts.end(), [&](const QString& part) { return line.contains(part); }))
        found << line;
    return found;
  }

 private:
  struct Lines {
    std::mutex mutex;
    QStringList text;
  };
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

}  // namespace morvaleq::testing
