/*
 * Keeps one section slot for the whole process, built on first use; each installation replaces the
 * former.
 */
#include "lib/account/my_plans_slot.h"

namespace morvaleq {

namespace {

MyPlansSectionSlot& installed() {
  static MyPlansSectionSlot slot;
  return slot;
}

}  // namespace

void installMyPlansSection(MyPlansSectionSlot slot) { installed() = std::move(slot); }

const MyPlansSectionSlot& myPlansSection() { return installed(); }

}  // namespace morvaleq
