/*
 * Passes calls from the app's frame and the account service on to the tray and repair functions
 * and to the node and user services. Hooks that take a context find their service through it,
 * while those without one ask for the provided node service. A missing service is an ordinary
 * case: the hook then gives nothing or false, or finishes at once. The object holds no state, so a
 * service is looked up afresh on every call.
 */
#include "lib/tunnel/tunnel_hooks.h"

#include "lib/account/user_service.h"
#include "lib/core/hook_slot.h"
#include "lib/core/log.h"
#include "lib/tunnel/network_repair.h"
#include "lib/tunnel/node_service.h"
#include "lib/tunnel/tray_menu.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"

namespace morvaleq {

TunnelHooks& tunnelHooks() { return HookSlot<TunnelHooks>::get(); }
void setTunnelHooks(std::shared_ptr<TunnelHooks> hooks) { HookSlot<TunnelHooks>::set(std::move(hooks)); }

// The tray menu is set in a spawned task that nobody awaits, so the title does not wait for it.
// The task catches its own exceptions because no caller could receive them.
void TunnelHooks::updateWindowTitleAndTray() {
  spawn([]() -> QCoro::Task<void> {
    try {
      co_await refreshTrayMenu();
    } catch (...) {
      writeLog(QStringLiteral("Tray menu not set: ") + describeException(std::current_exception()));
    }
  }());
  updateWindowTitle(*localizerOf());
}

// The namespace must be spelled out: a bare refreshTray() would find this member and call itself
// forever.
void TunnelHooks::refreshTray() { morvaleq::refreshTray(); }

void TunnelHooks::confirmRepairNetwork(const QVariant& result, ScreenContext* context) {
  morvaleq::confirmRepairNetwork(result, context);
}

std::optional<User> TunnelHooks::currentUser(const ScreenContext& context) {
  return context.userService ? context.userService->currentUser() : std::nullopt;
}

QCoro::Task<void> TunnelHooks::loadRegionNames(QString language) {
  // This local lives in the coroutine's frame, so the service stays alive across the await even if
  // its provider drops it.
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
  // One filled list is enough: no enabled and two disabled nodes give true, two empty lists give
  // false.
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

namespace {
// Holds the service for as long as the refresh runs.
QCoro::Task<void> refreshHeld(std::shared_ptr<NodeService> service, RefreshNodeListOptions options) {
  co_await service->refreshNodeList(options);
}
}  // namespace

void TunnelHooks::refreshNodeList(const ScreenContext& context, bool clearIfMissing) {
  std::shared_ptr<NodeService> service = nodeServiceOf(context);
  if (!service) return;
  RefreshNodeListOptions options;
  options.clearIfMissing = clearIfMissing;
  // Moving the service into the coroutine's parameter hands ownership to the task, which goes on
  // after this method and its locals are gone.
  spawn(refreshHeld(std::move(service), options));
}

}  // namespace morvaleq
