#include "lib/tunnel/tunnel_hooks.h"

#include "lib/shell/hook_slot.h"

namespace morvaleq {

TunnelHooks& tunnelHooks() { return HookSlot<TunnelHooks>::get(); }
void setTunnelHooks(std::shared_ptr<TunnelHooks> hooks) { HookSlot<TunnelHooks>::set(std::move(hooks)); }

}  // namespace morvaleq
