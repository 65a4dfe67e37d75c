/*
 * Keeps the installed SessionHooks in one HookSlot, through which both functions below go.
 */
#include "lib/server/session_hooks.h"

#include "lib/core/hook_slot.h"

namespace morvaleq {

SessionHooks& sessionHooks() { return HookSlot<SessionHooks>::get(); }
void setSessionHooks(std::shared_ptr<SessionHooks> hooks) { HookSlot<SessionHooks>::set(std::move(hooks)); }

}  // namespace morvaleq
