/*
 * Reads and replaces the app's hooks through one shared HookSlot for AppHooks.
 */
#include "lib/core/app_hooks.h"

#include "lib/core/hook_slot.h"

namespace morvaleq {

AppHooks& appHooks() { return HookSlot<AppHooks>::get(); }
void setAppHooks(std::shared_ptr<AppHooks> hooks) { HookSlot<AppHooks>::set(std::move(hooks)); }

}  // namespace morvaleq
