#include "lib/tunnel/region_tests.h"

#include "lib/core/hook_slot.h"

namespace morvaleq {

RegionTests& regionTests() { return HookSlot<RegionTests>::get(); }
void setRegionTests(std::shared_ptr<RegionTests> tests) { HookSlot<RegionTests>::set(std::move(tests)); }

}  // namespace morvaleq
