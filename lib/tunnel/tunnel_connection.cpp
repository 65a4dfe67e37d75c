// Connect, disconnect, the status and the settings that go to the tunnel.
#include <QPointer>

#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/tunnel/host_resolution.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/tunnel/tunnel_hooks.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/clock.h"

namespace morvaleq {

namespace {

constexpr qint64 kStatusPollIntervalMs = 500;
constexpr int kStatusPollLimit = 30;

QString onOff(bool value) { return value ? QStringLiteral("on") : QStringLiteral("off"); }

QString remoteText(const char* key, const QString& fallback) {
  return appConfig().remoteValue(QString::fromLatin1(key)).value_or(fallback);
}

// The host's status answer: no value counts as down; anything but a flag is
// not an answer.
std::optional<bool> statusOf(const QVariant& answer) {
  if (!answer.isValid() || answer.isNull()) return false;
  if (answer.typeId() == QMetaType::Bool) return answer.toBool();
  return std::nullopt;
}

QCoro::Task<void> completeWhenDone(QCoro::Task<void> task, Completer<> done) {
  co_await task;
  done.complete();
}

// The map with its "ip" replaced by the first address it resolves to.
QCoro::Task<ChannelArguments> withResolvedIp(ChannelArguments arguments) {
  const auto ip = arguments.constFind(QStringLiteral("ip"));
  if (ip != arguments.constEnd()) arguments.insert(QStringLiteral("ip"), co_await resolveFirstAddress(*ip));
  co_return arguments;
}

}  // namespace

ChannelArguments tokenArguments(const std::optional<User>& user) {
  return {
      {QStringLiteral("app"), appAlias()},
      {QStringLiteral("token"), user ? user->token : QString()},
      // The name wins over the uid even when it is an empty text.
      {QStringLiteral("uid"), user ? user->name.value_or(user->uid.value_or(QString())) : QString()},
      {QStringLiteral("device"), appValues().deviceId},
      {QStringLiteral("version"), appVersion()},
  };
}

ChannelArguments nodeArguments(const std::optional<Node>& node) {
  return {
      {QStringLiteral("ip"), node ? node->ip.value_or(QString()) : QString()},
      {QStringLiteral("port"), node ? node->port.value_or(QString()) : QString()},
      {QStringLiteral("hive"), node ? node->host.value_or(QString()) : QString()},
      {QStringLiteral("ipv6Enable"), onOff(node && node->ipv6_enable)},
  };
}

QCoro::Task<void> TunnelController::connect(bool markConnected) {
  QPointer<TunnelController> self(this);
  ChannelArguments arguments;
  if (!onSent_) {
    arguments.insert(QStringLiteral("tlsMode"), remoteText("tls_mode", QStringLiteral("0")));
    arguments.insert(QStringLiteral("dnsMode"), dnsMode());
  }
  onSent_ = true;
  if (lastRoutingArgs_.isEmpty()) {
    co_await applyRoutingMode();
    if (!self) co_return;
  }
  co_await invokeVpnMethod(QStringLiteral("on"), arguments);
  if (!self) co_return;
  co_await refreshStatus({.expected = true});
  if (!self) co_return;
  co_await pollStatus(true);
  if (!self) co_return;
  if (tunneled_) {
    // The routing mode goes out again once the tunnel is up.
    co_await applyRoutingMode();
    if (!self) co_return;
    if (markConnected) setConnectedCount(1);
    notifyListeners();
  }
  co_await confirmConnected();
  if (!self) co_return;
  if (!isConnected()) co_await disconnect();
}

QCoro::Task<void> TunnelController::confirmConnected() {
  if (!tunneled_) co_return;
  setConnectedCount(1);
  notifyListeners();
}

QCoro::Task<void> TunnelController::disconnect() {
  QPointer<TunnelController> self(this);
  onSent_ = false;
  co_await invokeVpnMethod(QStringLiteral("off"));
  if (!self) co_return;
  co_await refreshStatus({.expected = false});
  if (!self) co_return;
  co_await pollStatus(false);
  if (!self) co_return;
  notifyListeners();
}

QCoro::Task<void> TunnelController::pollStatus(bool expected) {
  QPointer<TunnelController> self(this);
  for (int poll = 0; poll < kStatusPollLimit && tunneled_ != expected; ++poll) {
    co_await clockService().delay(kStatusPollIntervalMs);
    if (!self) co_return;
    co_await refreshStatus({.expected = expected});
    if (!self) co_return;
  }
}

QCoro::Task<void> TunnelController::refreshStatus(TunnelStatusOptions options) {
  QPointer<TunnelController> self(this);
  if (coreMissing()) {
    std::optional<bool> status;
    try {
      status = statusOf(co_await invokeVpnMethod(QStringLiteral("get_status")));
    } catch (...) {
      // The host cannot tell; the expected state stands in for its answer.
    }
    if (!self) co_return;
    if (status)
      setTunneled(*status);
    else if (options.expected)
      setTunneled(*options.expected);
  } else if (options.expected) {
    setTunneled(*options.expected);
  }
  if (options.notify) notifyListeners();
  if (options.confirm) {
    if (tunneled_ && connectedCount_ == 0) setConnectedCount(1);
    spawn(confirmConnected());
  }
}

QCoro::Task<void> TunnelController::applyRoutingMode() {
  QPointer<TunnelController> self(this);
  if (!useTunnelChannel() && !globalMode()) setGlobalMode(true);
  lastRoutingArgs_ = {{QStringLiteral("state"), onOff(globalMode())}};
  co_await invokeVpnMethod(QStringLiteral("set_force_routing"), lastRoutingArgs_);
  if (!self) co_return;
  if (!globalMode()) co_await applySplitRules();
}

QCoro::Task<void> TunnelController::applySplitRules() {
  lastRulesArgs_ = {{QStringLiteral("rules"), remoteText("split_tunnel_rules", QString())}};
  co_await invokeVpnMethod(QStringLiteral("set_rules"), lastRulesArgs_);
}

QCoro::Task<void> TunnelController::applyToken() {
  // Without a root view the last map goes out again.
  if (ScreenContext* context = rootNavigatorKey().currentContext())
    lastTokenArgs_ = tokenArguments(tunnelHooks().currentUser(*context));
  co_await invokeVpnMethod(QStringLiteral("set_token"), lastTokenArgs_);
}

QCoro::Task<void> TunnelController::applyNode(std::optional<Node> explicitNode) {
  QPointer<TunnelController> self(this);
  const bool wasUp = tunneled_;
  // Not awaited here, so that its "off" goes out before the node; awaited
  // before the reconnect, which must not depend on which answer came first.
  Completer<> disconnected;
  if (wasUp) spawn(completeWhenDone(disconnect(), disconnected));
  ScreenContext* context = rootNavigatorKey().currentContext();
  if (context && context->mounted) lastNodeArgs_ = nodeArguments(tunnelHooks().selectedNode(*context));

  if (explicitNode) {
    const ChannelArguments explicitArgs = co_await withResolvedIp(nodeArguments(explicitNode));
    if (!self) co_return;
    co_await invokeVpnMethod(QStringLiteral("set_hive"), explicitArgs);
    if (!self) co_return;
  }

  const ChannelArguments unresolved = lastNodeArgs_;
  const ChannelArguments resolved = co_await withResolvedIp(unresolved);
  if (!self) co_return;
  // A newer selection built meanwhile is kept as it is.
  if (lastNodeArgs_ == unresolved) lastNodeArgs_ = resolved;
  co_await invokeVpnMethod(QStringLiteral("set_hive"), resolved);
  if (!self || !wasUp) co_return;

  co_await disconnected.future();
  if (self && !tunneled_) co_await connect(true);
}

}  // namespace morvaleq
