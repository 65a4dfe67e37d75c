// The heap warm-up hands its blocks back written, so that the calling
// thread's next requests land on pages that are already resident.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/core/heap_warm_up.h"
#include "tests/support/sanitizers.h"

namespace {

// The pages of [address, address + size) that are not resident.
std::size_t pagesNotResident(const void* address, std::size_t size) {
  const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = std::uintptr_t(address) & ~(page - 1);
  const std::uintptr_t end = (std::uintptr_t(address) + size + page - 1) & ~(page - 1);
  std::vector<unsigned char> resident((end - begin) / page);
  if (mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()) != 0) return resident.size();
  std::size_t missing = 0;
  for (const unsigned char flags : resident) missing += (flags & 1) ? 0 : 1;
  return missing;
}

TEST(HeapWarmUp, TheCallingThreadsNextRequestsLandOnWrittenPages) {
#ifdef MORVALEQ_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's allocator holds freed blocks back from the next requests";
#endif
  constexpr std::size_t kWarmed = 1 << 20;
  constexpr std::size_t kRequest = 8 * 1024;
  morvaleq::HeapWarmUp warmUp(kWarmed);
  warmUp.wait();
  // Requests as the start makes them, up to half of what was warmed: none
  // is left to the heap's fresh top, whose pages nothing has written yet.
  std::vector<std::unique_ptr<void, decltype(&std::free)>> taken;
  std::size_t missing = 0;
  for (std::size_t held = 0; held < kWarmed / 2; held += kRequest) {
    taken.emplace_back(std::malloc(kRequest), &std::free);
    ASSERT_NE(taken.back().get(), nullptr);
    missing += pagesNotResident(taken.back().get(), kRequest);
  }
  EXPECT_EQ(missing, 0u);
}

TEST(HeapWarmUp, NothingToWarmStartsNoThreadAndEndsAtOnce) {
  morvaleq::HeapWarmUp none(0);
  none.wait();
}

}  // namespace
