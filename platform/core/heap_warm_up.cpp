#include "platform/core/heap_warm_up.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace morvaleq {

namespace {

// Under glibc's threshold for serving a request with a mapping of its own
// (128 KiB), so that every block is heap, which a later small request reuses.
constexpr std::size_t kBlockBytes = 124 * 1024;

}  // namespace

HeapWarmUp::HeapWarmUp(std::size_t bytes) {
#ifdef __GLIBC__
  if (bytes == 0) return;
  std::vector<void*> blocks;
  blocks.reserve(bytes / kBlockBytes + 1);
  for (std::size_t held = 0; held < bytes; held += kBlockBytes)
    if (void* block = std::malloc(kBlockBytes)) blocks.push_back(block);
  // A block-sized fence comes from the top itself, where a small one could
  // be served from a free list elsewhere.
  fence_ = std::malloc(kBlockBytes);
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  // A block freed on this thread goes back to the arena it came from, where
  // the calling thread's next requests find it.
  thread_ = std::thread([blocks = std::move(blocks), page] {
    for (void* block : blocks) {
      auto* bytes = static_cast<volatile unsigned char*>(block);
      for (std::size_t offset = 0; offset < kBlockBytes; offset += page) bytes[offset] = 0;
      std::free(block);
    }
  });
#else
  (void)bytes;
#endif
}

HeapWarmUp::~HeapWarmUp() {
  wait();
  std::free(fence_);
}

void HeapWarmUp::wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace morvaleq
