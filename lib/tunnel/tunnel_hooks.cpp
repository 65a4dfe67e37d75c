#include "lib/tunnel/tunnel_hooks.h"

#include "lib/account/user_service.h"
#include "lib/shell/hook_slot.h"
#include "lib/shell/root_navigator.h"
#include "lib/tunnel/node_service.h"

namespace morvaleq {

TunnelHooks& tunnelHooks() { return HookSlot<TunnelHooks>::get(); }
void setTunnelHooks(std::shared_ptr<TunnelHooks> hooks) { HookSlot<TunnelHooks>::set(std::move(hooks)); }

std::optional<User> TunnelHooks::currentUser(const ScreenContext& context) {
  return context.userService ? context.userService->currentUser() : std::nullopt;
}

QCoro::Task<void> TunnelHooks::loadRegionNames(QString language) {
  const std::shared_ptr<NodeService> service = providedNodeService();
  if (!service) co_return;
  LoadRegionNamesOptions options;
  options.language = language;
  co_await service->loadRegionNames(options);
}

std::optional<Node> TunnelHooks::selectedNode(const ScreenContext& context) {
  const std::shared_ptr<NodeService> service = nodeServiceOf(context);
  return service ? service->selectedNode() : std::nullopt;
}

bool TunnelHooks::hasNodeLists(const ScreenContext& context) {
  const std::shared_ptr<NodeService> service = nodeServiceOf(context);
  return service && !(service->enabledNodes().isEmpty() && service->disabledNodes().isEmpty());
}

QCoro::Task<void> TunnelHooks::reconcileSelection(bool test, bool clearIfMissing) {
  const std::shared_ptr<NodeService> service = providedNodeService();
  if (!service) co_return;
  co_await service->reconcileSelection(test, clearIfMissing);
}

QCoro::Task<void> TunnelHooks::resetSelection() {
  const std::shared_ptr<NodeService> service = providedNodeService();
  if (!service) co_return;
  co_await service->resetSelection();
}

}  // namespace morvaleq
