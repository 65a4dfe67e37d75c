// Reads the system's font configuration on a thread of its own while the rest
// of the start goes on. Nothing before the first frame takes longer, and the
// first text that needs it waits for it under the font database's own lock.
#pragma once

#include <future>
#include <thread>

namespace morvaleq::engine {

// The first part, which needs no application: where the platform's font
// database is fontconfig's, its configuration and font cache are read while
// the application is still being made.
class FontConfigurationRead {
 public:
  FontConfigurationRead();
  // Waits for the thread.
  ~FontConfigurationRead();
  FontConfigurationRead(const FontConfigurationRead&) = delete;
  FontConfigurationRead& operator=(const FontConfigurationRead&) = delete;

  // Once the configuration is read; at once where there was none to read.
  void wait() const;

 private:
  std::shared_future<void> done_;
  std::thread thread_;
};

class FontDatabaseWarmUp {
 public:
  // Needs the QGuiApplication; without one it does nothing. Given the read
  // that was started before the application, waits for it and fills the
  // database from what it read.
  explicit FontDatabaseWarmUp(const FontConfigurationRead* configuration = nullptr);
  // Waits for the thread, so that the application outlives it.
  ~FontDatabaseWarmUp();
  FontDatabaseWarmUp(const FontDatabaseWarmUp&) = delete;
  FontDatabaseWarmUp& operator=(const FontDatabaseWarmUp&) = delete;

 private:
  std::thread thread_;
};

}  // namespace morvaleq::engine
