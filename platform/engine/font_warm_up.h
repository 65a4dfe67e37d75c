// Reads the system's font configuration on a thread of its own while the rest
// of the start goes on. Nothing before the first frame takes longer, and the
// first text that needs it waits for it under the font database's own lock.
#pragma once

#include <thread>

namespace morvaleq::engine {

class FontDatabaseWarmUp {
 public:
  // Needs the QGuiApplication; without one it does nothing.
  FontDatabaseWarmUp();
  // Waits for the thread, so that the application outlives it.
  ~FontDatabaseWarmUp();
  FontDatabaseWarmUp(const FontDatabaseWarmUp&) = delete;
  FontDatabaseWarmUp& operator=(const FontDatabaseWarmUp&) = delete;

 private:
  std::thread thread_;
};

}  // namespace morvaleq::engine
