#include "lib/tunnel/tunnel_hooks.h"

#include "lib/account/user_service.h"
#include "lib/shell/hook_slot.h"
#include "lib/shell/root_navigator.h"

namespace morvaleq {

TunnelHooks& tunnelHooks() { return HookSlot<TunnelHooks>::get(); }
void setTunnelHooks(std::shared_ptr<TunnelHooks> hooks) { HookSlot<TunnelHooks>::set(std::move(hooks)); }

std::optional<User> TunnelHooks::currentUser(const ScreenContext& context) {
  return context.userService ? context.userService->currentUser() : std::nullopt;
}

}  // namespace morvaleq
