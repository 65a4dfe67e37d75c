/*
 * Repairs a broken connection by taking the tunnel down, testing the current host until it
 * answers, and then restoring the tunnel if it was on. repairNetwork makes a limited series of
 * attempts and turns to a search for other hosts when they fail, with further attempts for hosts
 * found. A shared RepairRun carries the context, the progress dialog, the pending disconnect and
 * the last result through these coroutines and keeps them alive.
 */
#include "lib/tunnel/network_repair.h"

#include <functional>
#include <vector>

#include "lib/core/analytics_service.h"
#include "lib/core/localizer.h"
#include "lib/core/service_if_ready.h"
#include "lib/server/host_discovery.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"

namespace morvaleq {

namespace {

constexpr int kAttempts = 10;
constexpr qint64 kAttemptPauseMs = 1000;
constexpr int kTickIcon = 0xE159;

// One repair: the screen it began on, the tunnel and its state then, the progress dialog.
struct RepairRun {
  std::shared_ptr<ScreenContext> context;
  std::shared_ptr<TunnelController> tunnel;
  std::unique_ptr<ProgressDialog> progress;
  bool wasOn = false;
  int lastResult = kRepairHostUnreachable;
  // The disconnect of the start until an attempt waits for it.
  std::optional<QCoro::Task<void>> disconnecting;
  // The attempts that the host search started.
  std::vector<QCoro::Task<void>> searchAttempts;

  bool mounted() const { return context && context->mounted; }
};

// The context kept alive while the repair runs; none when it is not the root view's.
std::shared_ptr<ScreenContext> keptContext(ScreenContext* context) {
  // A raw pointer cannot prolong the context's life, so the shared owner is taken, provided it
  // owns the same object.
  std::shared_ptr<ScreenContext> root = rootNavigatorKey().sharedContext();
  return root && root.get() == context ? root : nullptr;
}

// A result with another error code, or with none, still counts as an answer from the host.
bool isClientFailure(const ordered_json& result) {
  const std::optional<QString> code = HostDiscovery::resultErrorCode(result);
  return code && (*code == QLatin1String("error_7400") || *code == QLatin1String("error_7408"));
}

QCoro::Task<void> showSuccess(std::shared_ptr<ScreenContext> context) {
  const std::shared_ptr<Localizer> localizer = localizerOf(context.get());
  auto dialog = std::make_shared<PopupDialog>();
  dialog->content = DialogView::icon(kTickIcon, 60, AppTheme().primary());
  dialog->title = localizer->translate(QStringLiteral("repair_network_success_title"));
  Localizer::Options empty;
  empty.fallback = QString();
  dialog->message = localizer->translate(QStringLiteral("repair_network_succes_desc"), empty);
  co_await showDialog(dialog, {}, context.get());
}

QCoro::Task<void> finishDisconnect(std::shared_ptr<RepairRun> run) {
  if (!run->disconnecting) co_return;
  // Moved out and reset before the wait, so that the same task is never awaited twice; a later
  // call finds nothing left to do.
  QCoro::Task<void> disconnecting = std::move(*run->disconnecting);
  run->disconnecting.reset();
  co_await std::move(disconnecting);
}

QCoro::Task<int> repairNetworkAttempt(std::shared_ptr<RepairRun> run) {
  HostDiscovery& discovery = HostDiscovery::instance();
  std::function<void(const ordered_json&)> ignore = [](const ordered_json&) {};
  const std::optional<ordered_json> answer = co_await discovery.testHost(discovery.currentHost(), std::move(ignore));
  // The screen can vanish during the test; the attempt then stops before it reconnects or shows
  // anything.
  if (!run->mounted()) co_return kRepairScreenGone;
  if (!answer || isClientFailure(*answer)) co_return kRepairHostUnreachable;
  TunnelController& tunnel = *run->tunnel;
  // A host that answers before the tunnel is down must not leave it down.
  co_await finishDisconnect(run);
  // A tunnel that was off stays off, and one that is already up again is left alone. Token, node
  // and routing mode are all applied before connect begins.
  if (run->wasOn && !tunnel.tunneled()) {
    // Started together, each in a local: no temporary with a destructor inside the co_await.
    QCoro::Task<void> token = tunnel.applyToken();
    QCoro::Task<void> node = tunnel.applyNode();
    QCoro::Task<void> routing = tunnel.applyRoutingMode();
    co_await whenAll(std::move(token), std::move(node), std::move(routing));
    co_await tunnel.connect(true);
  }
  if (run->mounted()) {
    if (run->progress) run->progress->close();
    // Spawned rather than awaited, so the attempt's result does not wait for the user to close the
    // dialog.
    spawn(showSuccess(run->context));
  }
  co_return kRepaired;
}

QCoro::Task<void> rediscoverAndAttempt(std::shared_ptr<RepairRun> run) {
  run->lastResult = co_await repairNetworkAttempt(run);
}

}  // namespace

bool disconnectReturningState(TunnelController& tunnel, std::optional<QCoro::Task<void>>* disconnecting) {
  // Read before the disconnect begins, as that may change the answer. A caller that passes a slot
  // receives the task to await; otherwise it runs on its own.
  const bool wasOn = tunnel.tunneled();
  if (disconnecting)
    disconnecting->emplace(tunnel.disconnect());
  else
    spawn(tunnel.disconnect());
  return wasOn;
}

void confirmRepairNetwork(const QVariant& result, ScreenContext* context) {
  if (result.typeId() != QMetaType::Bool || !result.toBool()) return;
  spawn(repairNetwork(context));
  logEventIfRegistered(QStringLiteral("repair_network"), {});
}

QCoro::Task<void> repairNetwork(ScreenContext* context) {
  auto run = std::make_shared<RepairRun>();
  run->context = keptContext(context);
  run->tunnel = serviceIfReady<TunnelController>();
  if (!run->context || !run->tunnel) co_return;
  run->progress = std::make_unique<ProgressDialog>(run->context.get());
  run->wasOn = disconnectReturningState(*run->tunnel, &run->disconnecting);

  // Repeats just while the host is unreachable; success or a vanished screen ends the loop. Ten
  // attempts have nine pauses between them, so at most 9000 ms are spent pausing.
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    run->lastResult = co_await repairNetworkAttempt(run);
    if (run->lastResult != kRepairHostUnreachable) break;
    if (attempt < kAttempts) co_await clockService().delay(kAttemptPauseMs);
  }
  HostDiscovery& discovery = HostDiscovery::instance();
  // The search also runs after a successful attempt if the host list is not ready yet.
  if (run->lastResult == kRepairHostUnreachable || !discovery.hostsReady()) {
    std::function<void()> onHostFound = [run] { run->searchAttempts.push_back(rediscoverAndAttempt(run)); };
    co_await discovery.discoverHosts(std::move(onHostFound));
    // Attempts begun by the search may still be running when it returns; lastResult is settled
    // once they have finished.
    co_await whenAll(std::move(run->searchAttempts));
  }
  // If no attempt reached a host, nothing has awaited the disconnect yet.
  co_await finishDisconnect(run);
  // A successful attempt has closed the dialog itself, so this covers the results below kRepaired.
  if (run->mounted() && run->lastResult < kRepaired && run->progress) run->progress->close();
}

}  // namespace morvaleq
