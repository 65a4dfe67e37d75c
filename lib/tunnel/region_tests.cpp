/*
 * Tests regions and single nodes by probing them, and decides which node a region ends up with. A
 * region test checks the user's plan, takes the tunnel down if it was up and probes the nodes
 * together; their answers gather in a shared RegionTestRun, from which a periodic tick draws one
 * node and applies it. Finishing, failing and the cancel button each set `ended` and stop the pick
 * timer, which also ends the closing loop in testRegion(). A node test makes one probe and at most
 * one further attempt.
 */
#include "lib/tunnel/region_tests.h"

#include <QHash>
#include <QPointer>
#include <QRandomGenerator>
#include <vector>

#include "lib/account/user_service.h"
#include "lib/core/hook_slot.h"
#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/core/service_if_ready.h"
#include "lib/tunnel/node_probe.h"
#include "lib/tunnel/node_service.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/tunnel/tunnel_hooks.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"

namespace morvaleq {

namespace {

constexpr int kLocationIcon = 0xE33C;
constexpr QRgb kLocationYellow = 0xFFFBC02D;  // the yellow palette's shade 700
// How long an answer still counts as pending after its node has become available to the ticks.
constexpr qint64 kAnswerHoldMs = 500;
constexpr qint64 kPickWaitMs = 500;

// The state of one region test, shared by its ticks and its answers.
struct RegionTestRun {
  // Empties when the service is destroyed, so code that resumes after a wait checks it before use.
  QPointer<NodeService> service;
  QString type;
  QString region;
  bool silent = false;
  std::shared_ptr<ScreenContext> context;  // the screen's, held while the test runs
  QPointer<OpenDialog> dialog;
  Timer pickTimer;
  bool picking = false;
  // Delayed answers still running; while above zero, no tick fails the test and the closing window
  // stands still.
  int pendingAnswers = 0;
  // Its values are not read: its presence tells the ticks that the last probe has returned.
  std::optional<QList<bool>> testResults;
  QList<Node> quickNodes;
  QList<Node> answeredNodes;
  std::optional<int> countdown;
  // Taken before the tunnel is stopped, since finishRegionTest() cannot tell afterwards whether it
  // has to reconnect.
  bool wasTunneled = false;
  // Finished, failed or cancelled: nothing of this test picks or clears any more.
  bool ended = false;
};
using RunPtr = std::shared_ptr<RegionTestRun>;

std::shared_ptr<TunnelController> tunnel() { return serviceIfReady<TunnelController>(); }

bool tunnelUp() {
  const auto controller = tunnel();
  return controller && controller->tunneled();
}

// The context that the test's screen belongs to, held so that a test that
// outlives the root view finds it unmounted rather than gone.
std::shared_ptr<ScreenContext> holdContext(ScreenContext* context) {
  const std::shared_ptr<ScreenContext> root = rootNavigatorKey().sharedContext();
  if (root && (root.get() == context || !context)) return root;
  if (!context) return nullptr;
  // Aliasing an empty pointer gives a non-null pointer that owns nothing, so a context other than
  // the root's must be kept alive elsewhere while the test runs.
  return std::shared_ptr<ScreenContext>(std::shared_ptr<ScreenContext>(), context);
}

bool mounted(const std::shared_ptr<ScreenContext>& context) { return context && context->mounted; }

// `prefix` selects the set of texts by adding "title", "msg" and "button" to it. The plan goes
// into the message translated, so "free" is looked up as "free_user".
std::shared_ptr<PopupDialog> locationDialog(const QString& prefix, const QString& planType,
                                            const Localizer& localizer) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->content = DialogView::icon(kLocationIcon, 60, QColor::fromRgba(kLocationYellow));
  dialog->titleColor = QColor::fromRgba(kLocationYellow);
  dialog->title = localizer.translate(prefix + QStringLiteral("title"));
  TranslateOptions filled;
  filled.args.insert(QStringLiteral("user_type"), localizer.translate(planType + QStringLiteral("_user")));
  dialog->message = localizer.translate(prefix + QStringLiteral("msg"), filled);
  dialog->buttonLabel = localizer.translate(prefix + QStringLiteral("button"));
  return dialog;
}

// Leads to the store only when the dialog returns true. A refused "vip" region also passes type
// "vip" to the store route; the other refusal passes no params.
QCoro::Task<void> refuseRegion(RegionAccess access, std::optional<User> user, ScreenContext* context) {
  const std::shared_ptr<Localizer> localizer = localizerOf(context);
  const QString planType = user ? user->type : QStringLiteral("free");
  const bool vip = access == RegionAccess::SvipLocation;
  const QString prefix = vip ? QStringLiteral("svip_location_not_allowed_") : QStringLiteral("vip_location_not_allowed_");
  const QVariant result = co_await showDialog(locationDialog(prefix, planType, *localizer), {}, context);
  if (result.toBool() != true) co_return;
  OpenRouteOptions options;
  if (vip) options.params = QVariantMap{{QStringLiteral("type"), QStringLiteral("vip")}};
  openRoute(QStringLiteral("store"), rootNavigatorKey().currentContext(), options);
}

std::shared_ptr<PopupDialog> testDialog(const Localizer& localizer) {
  auto dialog = std::make_shared<PopupDialog>();
  const QString message = localizer.translate(QStringLiteral("region_select"));
  if (!message.isEmpty()) dialog->message = message;
  dialog->content = DialogView::progressIndicator();
  dialog->buttonLabel = localizer.translate(QStringLiteral("cancel_node_test"));
  dialog->backDismissible = false;
  return dialog;
}

void stopPicking(RegionTestRun& run) {
  run.pickTimer.cancel();
  run.picking = false;
}

void closeTestDialog(RegionTestRun& run) {
  if (run.dialog && run.dialog->isOpen()) run.dialog->close();
}

// The cancel button of the test dialog, at any moment of the test: also while
// the tunnel is still being stopped, before the pick timer runs.
QCoro::Task<void> watchTestDialog(std::weak_ptr<RegionTestRun> weak, QCoro::Task<QVariant> closed) {
  const QVariant result = co_await closed;
  // Held weakly so that an open dialog does not keep the run alive. A run that has already ended
  // is left alone, because finishing and failing close this dialog themselves.
  const RunPtr run = weak.lock();
  if (!run || result.toBool() != true || run->ended) co_return;
  run->ended = true;
  stopPicking(*run);
  if (run->service) run->service->setTesting(false);
}

// Files one answer under the delay its node asked for. With 0 the node is a quick one at once;
// with 1200 it joins answeredNodes after 1200 ms and stops being pending at 1700 ms, so a tick can
// draw it before the test may count as failed.
QCoro::Task<void> collectTestResult(RunPtr run, Node node, qint64 delayMs) {
  if (delayMs < 1) {
    run->quickNodes.append(std::move(node));
    co_return;
  }
  ++run->pendingAnswers;
  co_await clockService().delay(delayMs);
  run->answeredNodes.append(std::move(node));
  co_await clockService().delay(kAnswerHoldMs);
  --run->pendingAnswers;
}

// Ends a test whose node has been applied. `ended` is set before the first wait, so a late press
// of cancel changes nothing. The tunnel is reconnected before the dialog closes and the page is
// popped; a silent test stops short of both.
QCoro::Task<void> finishRegionTest(RunPtr run) {
  run->ended = true;
  stopPicking(*run);
  const QPointer<NodeService> service = run->service;
  if (!service) co_return;
  service->setSilentTesting(false);
  service->setTesting(false);
  if (!tunnelUp() && run->wasTunneled) {
    ScreenContext* root = rootNavigatorKey().currentContext();
    if (root && root->userService) {
      UserService::RefreshStatusOptions refresh;
      // The status refresh names the node as "name|type"; without a type the field stays unset.
      if (const std::optional<Node> node = service->selectedNode(); node && node->type)
        refresh.node = node->name.value_or(QString()) + QStringLiteral("|") + *node->type;
      refresh.used = true;
      spawn(root->userService->refreshUserStatus(refresh));
    }
    if (const auto controller = tunnel()) co_await controller->connect(true);
  }
  if (run->silent) co_return;
  if (mounted(run->context)) closeTestDialog(*run);
  ScreenContext* root = rootNavigatorKey().currentContext();
  if (root && root->mounted && root->router && root->router->canPop()) root->router->pop();
}

// Ends a test without a usable node: the selection is cleared even when the test is silent, but
// the error dialog needs a visible test and a screen that is still mounted.
void failRegionTest(RunPtr run) {
  run->ended = true;
  run->pickTimer.cancel();
  const QPointer<NodeService> service = run->service;
  if (service) {
    service->setSilentTesting(false);
    spawn(service->clearSelection());
  }
  run->picking = false;
  if (service) service->setTesting(false);
  if (run->silent || !mounted(run->context)) return;
  closeTestDialog(*run);
  auto dialog = buildErrorDialog(QString(), localizerOf(run->context.get())->translate(QStringLiteral("region_no_server")));
  dialog->message.reset();
  spawn(showDialog(dialog, {}, run->context.get()));
}

// One tick of the pick timer. Ticks can overlap, as applying a node may outlast the period, so a
// later one first waits for the earlier pick and then checks everything afresh.
QCoro::Task<void> pickTestedNode(RunPtr run) {
  while (run->picking) co_await clockService().delay(kPickWaitMs);
  const QPointer<NodeService> service = run->service;
  if (!service) co_return;
  // A silent test gives way as soon as a visible test runs or something is selected, and it leaves
  // that selection untouched.
  if (run->silent && (service->testing() || service->hasSelection())) {
    stopPicking(*run);
    service->setSilentTesting(false);
    co_return;
  }
  if (run->pickTimer.isActive()) {
    const QList<Node>& answered = run->quickNodes.isEmpty() ? run->answeredNodes : run->quickNodes;
    if (!answered.isEmpty()) {
      run->picking = true;
      // Copied, because the lists can grow while selectNode() is awaited. With two quick nodes and
      // five delayed ones the index is 0 or 1, among the quick ones.
      const Node chosen = answered.at(QRandomGenerator::global()->bounded(int(answered.size())));
      const bool selected = co_await service->selectNode(run->type, run->region, chosen);
      // A cancel while the node was being applied: the tunnel stays down and the page open.
      if (run->ended) co_return;
      if (selected) {
        co_await finishRegionTest(run);
      } else {
        run->picking = false;
      }
    }
  }
  // Also reached when the drawn node could not be applied: the test fails once all probes are back
  // and no delayed answer is pending, otherwise the next tick draws again.
  if (run->pickTimer.isActive() && run->testResults && run->pendingAnswers == 0) failRegionTest(run);
}

// One node test whose failure to start counts as a failed test.
QCoro::Task<bool> guardedTest(QCoro::Task<bool> test) {
  try {
    co_return co_await test;
  } catch (...) {
    co_return false;
  }
}

// Which test of a node is the latest: a newer test of the same node cancels
// an older one at its next check.
QString nodeKey(const Node& node) {
  return node.id.value_or(QString()) + QLatin1Char('\n') + node.host.value_or(QString()) + QLatin1Char('\n') +
         node.ip.value_or(QString()) + QLatin1Char('\n') + node.port.value_or(QString());
}
QHash<QString, quint64>& latestTests() {
  static QHash<QString, quint64> tests;
  return tests;
}
// Starts at 1, so the 0 that a lookup of an unknown key returns matches no test.
quint64 nextTestNumber() {
  static quint64 number = 0;
  return ++number;
}

}  // namespace

// The order of the checks matters: without a user a "vip" region yields VipLocation, not
// SvipLocation. A "regular" plan gets Allowed for "regular" and SvipLocation for "vip"; with a
// user, other node types are allowed.
RegionAccess regionAccess(const QString& nodeType, const std::optional<User>& user) {
  if (nodeType == QStringLiteral("free") || nodeType == QStringLiteral("free_signup")) return RegionAccess::Allowed;
  const QString planType = user ? user->type : QStringLiteral("free");
  if (!user || (nodeType == QStringLiteral("regular") && planType == QStringLiteral("free")))
    return RegionAccess::VipLocation;
  if (nodeType == QStringLiteral("vip") && planType != QStringLiteral("vip")) return RegionAccess::SvipLocation;
  return RegionAccess::Allowed;
}

QCoro::Task<void> RegionTests::testRegion(NodeService& service, QString type, QString region, QList<Node> nodes,
                                          ScreenContext* context, bool silent) {
  if (service.testing()) co_return;
  const std::shared_ptr<ScreenContext> held = holdContext(context);
  const std::optional<User> user = held ? tunnelHooks().currentUser(*held) : std::nullopt;
  const RegionAccess access = regionAccess(type, user);
  if (access != RegionAccess::Allowed) {
    if (!silent) co_await refuseRegion(access, user, held.get());
    co_return;
  }

  auto run = std::make_shared<RegionTestRun>();
  run->service = &service;
  run->type = type;
  run->region = region;
  run->silent = silent;
  run->context = held;
  if (silent) {
    service.setSilentTesting(true);
  } else {
    service.setTesting(true);
    service.setSilentTesting(false);
    if (DialogService* dialogs = dialogServiceOf(held.get())) {
      DialogOptions options;
      options.barrierDismissible = false;
      run->dialog = dialogs->open(testDialog(*localizerOf(held.get())), options);
      spawn(watchTestDialog(run, run->dialog->result()));
    }
  }

  run->wasTunneled = tunnelUp();
  if (run->wasTunneled) co_await tunnel()->disconnect();
  // While the tunnel was stopping, the service may have gone, which would leave `service`
  // dangling, or the user may have cancelled.
  if (!run->service || run->ended) co_return;

  std::vector<QCoro::Task<bool>> tests;
  tests.reserve(size_t(nodes.size()));
  const std::weak_ptr<RegionTestRun> weak = run;
  for (const Node& node : nodes) {
    NodeTestResultHandler collect = [weak](Node answered, qint64 delayMs) {
      if (const RunPtr current = weak.lock()) spawn(collectTestResult(current, std::move(answered), delayMs));
    };
    tests.push_back(guardedTest(service.testNode(node, std::move(collect))));
  }
  // The run owns this timer, so a strong pointer in the callback would keep the run alive through
  // itself.
  run->pickTimer = Timer::periodic(kPickPeriodMs, &service, [weak] {
    if (const RunPtr current = weak.lock()) spawn(pickTestedNode(current));
  });

  const std::vector<bool> results = co_await whenAll(std::move(tests));
  run->testResults = QList<bool>(results.begin(), results.end());
  run->countdown = kClosingWindowSeconds;
  // With nothing pending the countdown goes from 6 to -1 in seven passes of a second each, long
  // enough for two ticks of 3000 ms. Pending answers hold it; a cancelled timer ends it early.
  while (run->pickTimer.isActive() && *run->countdown >= 0) {
    if (run->pendingAnswers == 0) --*run->countdown;
    co_await clockService().delay(1000);
  }
  // A window that closed on a pick still in progress leaves no test running.
  if (run->pickTimer.isActive()) failRegionTest(run);
}

QCoro::Task<bool> RegionTests::testNode(NodeService& service, Node node, NodeTestResultHandler onResult,
                                        bool allowRetry, NodeTestFailureHandler onFailed) {
  const QString key = nodeKey(node);
  const quint64 number = nextTestNumber();
  latestTests().insert(key, number);
  node.ms = clockService().nowMs();
  const auto stillCurrent = [key, number] { return latestTests().value(key) == number; };

  std::exception_ptr failure;
  try {
    const bool up = tunnelUp();
    // With the tunnel up, the first attempt goes to status_ip; the second, made with allowRetry
    // false, goes to ip.
    const QString address = (up && allowRetry ? node.status_ip : node.ip).value_or(QString());
    const quint16 port = quint16(node.port.value_or(QString()).trimmed().toUInt());
    const QByteArray answer = co_await exchangeProbe(address, port, node.host.value_or(QString()), stillCurrent);
    if (const std::optional<ProbeAnswer> read = readProbeAnswer(answer, node.host.value_or(QString()))) {
      node.ipv6_enable = read->ipv6;
      if (onResult) onResult(node, read->delayMs);
      co_return true;
    }
    // Thrown so that a wrong answer takes the same path as a failed exchange.
    throw NodeProbeError(NodeProbeError::Kind::ServerDown, QStringLiteral("server down"));
  } catch (...) {
    // Kept for later, because C++ does not allow co_await inside a catch handler and the retry has
    // to wait.
    failure = std::current_exception();
  }

  bool addressNotAvailable = false;
  try {
    std::rethrow_exception(failure);
  } catch (const NodeProbeError& error) {
    addressNotAvailable = error.kind() == NodeProbeError::Kind::AddressNotAvailable;
  } catch (...) {
  }
  if (allowRetry) {
    const bool retry = addressNotAvailable || (tunnelUp() && node.status_ip != node.ip);
    if (addressNotAvailable) {
      if (const auto controller = tunnel()) co_await controller->applyNode(node);
    }
    // The second attempt takes a new test number and both handlers, so the first failure is not
    // reported to onFailed.
    if (retry) co_return co_await testNode(service, std::move(node), std::move(onResult), false, std::move(onFailed));
  }
  if (onFailed) onFailed(failure);
  co_return false;
}

RegionTests& regionTests() { return HookSlot<RegionTests>::get(); }
void setRegionTests(std::shared_ptr<RegionTests> tests) { HookSlot<RegionTests>::set(std::move(tests)); }

}  // namespace morvaleq
