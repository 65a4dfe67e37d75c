/*
 * Gives access to the one ServerHooks instance of the process, kept in a HookSlot.
 */
#include "lib/core/server_hooks.h"

#include "lib/core/hook_slot.h"

namespace morvaleq {

ServerHooks& serverHooks() { return HookSlot<ServerHooks>::get(); }
void setServerHooks(std::shared_ptr<ServerHooks> hooks) { HookSlot<ServerHooks>::set(std::move(hooks)); }

}  // namespace morvaleq
