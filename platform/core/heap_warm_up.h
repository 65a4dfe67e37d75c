// Faults in, on a thread of its own, heap that the main thread's start is
// about to allocate. A first write to a fresh page costs 7 to 15 microseconds
// on a virtual machine, and the start writes to some seven hundred of them
// before its first frame; this thread pays for half of them on another core.
#pragma once

#include <cstddef>
#include <thread>

namespace morvaleq {

class HeapWarmUp {
 public:
  // What the host's start takes back of it by its first frame: past this,
  // what it has not taken yet only adds to the peak memory.
  static constexpr std::size_t kStartBytes = std::size_t(1536) << 10;

  // Takes `bytes` of the calling thread's heap at once and hands them back,
  // one block at a time, once each block's pages are written. Where the
  // allocator is not glibc's, which keeps a freed block for the next request
  // of its own thread, it does nothing.
  explicit HeapWarmUp(std::size_t bytes = kStartBytes);
  // Waits for the thread.
  ~HeapWarmUp();
  HeapWarmUp(const HeapWarmUp&) = delete;
  HeapWarmUp& operator=(const HeapWarmUp&) = delete;

  // Once every block is written and handed back.
  void wait();

 private:
  // Keeps the handed-back blocks from joining the heap's top, which the
  // allocator would then give back to the system.
  void* fence_ = nullptr;
  std::thread thread_;
};

}  // namespace morvaleq
