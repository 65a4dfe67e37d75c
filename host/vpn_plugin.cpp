/*
 * Carries method calls from the app code to the helper and brings its replies back. A call is
 * looked up in methods(), its arguments replace stored settings under mutex_, and its handler then
 * sends a copy of them through the proxy from helperProxy, which connects when there is none yet.
 * An AnswerSlot wraps the result of a helper request, so that the reply or the time-out, whichever
 * comes first, gives the one answer.
 */
#include "host/vpn_plugin.h"

#include <vector>

#include "host/helper_client.h"
#include "host/helper_version_check.h"
#include "host/host_log.h"
#include "platform/bundle/bundle.h"
#include "platform/core/clock.h"

namespace morvaleq::host {

bool AnswerSlot::answer(const QVariant& value) {
  // The atomic exchange picks the winner: of a reply and a time-out arriving together, the one
  // that reads false sends the result, and the other returns without touching it.
  if (answered_.exchange(true)) return false;
  cancelTimeout();
  result_->success(value);
  return true;
}

bool AnswerSlot::answerError(const QString& code, const QString& message) {
  if (answered_.exchange(true)) return false;
  cancelTimeout();
  result_->error(code, message);
  return true;
}

void AnswerSlot::setTimeout(Clock::TimerId timer) {
  // Stored before answered_ is read, while answer sets answered_ before it takes the timer out. If
  // the reply came first, its cancelTimeout found 0, which means no timer, and the check below
  // cancels instead.
  timeout_.store(timer);
  // The reply may have come while the timer was being set.
  if (answered_.load()) cancelTimeout();
}

void AnswerSlot::cancelTimeout() {
  if (const Clock::TimerId timer = timeout_.exchange(0)) clockService().cancel(timer);
}

using Arguments = std::optional<QVariantMap>;
using S = VPNPlugin::Settings;
using Field = std::optional<QString> S::*;

// One row of the method table: the keys read into fields, whether the method
// switches the tunnel flag first, and its handler.
struct VPNPlugin::Method {
  const char* name;
  // Each key listed here writes its field on every call, so a key left out clears the earlier
  // value: "on" without tlsMode stores none, and handleOn then sends "0".
  std::vector<std::pair<const char*, Field>> keys;
  std::optional<bool> setsVpnOn;
  void (VPNPlugin::*handler)(const Arguments&, const engine::MethodResultPtr&);
};

namespace {

bool isNullValue(const QVariant& value) { return !value.isValid() || value.typeId() == QMetaType::Nullptr; }

// A map of text keys to texts or nulls; any other shape counts as no keys at all.
Arguments readArguments(const QVariant& arguments) {
  QVariantMap map;
  if (arguments.typeId() == QMetaType::QVariantMap) {
    map = arguments.toMap();
  } else if (arguments.typeId() == QMetaType::QVariantHash) {
    const QVariantHash hash = arguments.toHash();
    for (auto it = hash.begin(); it != hash.end(); ++it) map.insert(it.key(), it.value());
  } else {
    return std::nullopt;
  }
  // One value of another type voids the whole map. With ip as text and port as the number 443,
  // set_hive counts as having no arguments, its four fields become empty, and handleSetHive
  // answers without contacting the helper.
  for (const QVariant& value : map)
    if (value.typeId() != QMetaType::QString && !isNullValue(value)) return std::nullopt;
  return map;
}

std::optional<QString> textArgument(const Arguments& arguments, const char* key) {
  if (!arguments) return std::nullopt;
  const QVariant value = arguments->value(QLatin1String(key));
  // A missing key yields an invalid QVariant and ends here like a null, whereas an empty text is
  // returned as a value.
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

void startTimeout(const std::shared_ptr<AnswerSlot>& slot) {
  // A time-out is never an error: the caller cannot tell it from a reply without a value.
  slot->setTimeout(clockService().schedule(kHelperReplyTimeoutMs, 0, [slot] { slot->answer(); }));
}

}  // namespace

// Matched by exact name, in this order; any other name is not implemented.
const std::vector<VPNPlugin::Method>& VPNPlugin::methods() {
  using P = VPNPlugin;
  // Built once, on the first call. A row names its fields by member pointer, so handleChannelCall
  // needs no code of its own for a new setting.
  static const std::vector<Method> table = {
      {"print", {}, std::nullopt, &P::handlePrint},
      {"access", {}, std::nullopt, &P::handleAccess},
      {"init",
       {{"app", &S::deviceApp},
        {"device_name", &S::deviceName},
        {"device_brand", &S::deviceBrand},
        {"device_model", &S::deviceModel},
        {"device_os_version", &S::deviceOsVersion}},
       std::nullopt,
       &P::handleTunnelInit},
      {"get_tunnel_version", {}, std::nullopt, &P::handleGetTunnelVersion},
      {"get_status", {}, std::nullopt, &P::handleGetStatus},
      {"on", {{"tlsMode", &S::tlsMode}}, true, &P::handleOn},
      {"off", {}, false, &P::handleOff},
      {"set_hive",
       {{"ip", &S::ip}, {"port", &S::port}, {"hive", &S::hive}, {"ipv6Enable", &S::ipv6Enable}},
       std::nullopt,
       &P::handleSetHive},
      {"set_token",
       {{"app", &S::app},
        {"uid", &S::uid},
        {"token", &S::token},
        {"device", &S::device},
        {"version", &S::version}},
       std::nullopt,
       &P::handleSetToken},
      {"set_force_routing", {{"state", &S::state}}, std::nullopt, &P::handleSetForce},
      {"set_rules", {{"rules", &S::rules}}, std::nullopt, &P::handleSetRule},
  };
  return table;
}

VPNPlugin::VPNPlugin(ZEQXPC service, QString coreLibrary)
    : xpcService(std::move(service)), dylib(std::move(coreLibrary)) {
  connector_ = [](VPNPlugin& plugin) { return connectHelper(plugin, plugin.xpcService); };
}

std::shared_ptr<VPNPlugin> VPNPlugin::registerPlugin(const engine::PluginRegistrar& registrar) {
  auto plugin = std::make_shared<VPNPlugin>(readBundledHelperVersion(), bundledCoreLibraryPath());
  engine::MethodChannel channel(QLatin1String(kChannelName), registrar.messenger());
  channel.setMethodCallHandler([plugin](const engine::MethodCall& call, engine::MethodResultPtr result) {
    plugin->handleChannelCall(call, std::move(result));
  });
  registrar.publish(plugin);
  return plugin;
}

QString VPNPlugin::bundledCoreLibraryPath() {
  const QString frameworks = bundle::Bundle::main().privateFrameworksPath();
  return frameworks.isEmpty() ? QStringLiteral("/core.dylib") : frameworks + QStringLiteral("/core.dylib");
}

void VPNPlugin::handleChannelCall(const engine::MethodCall& call, engine::MethodResultPtr result) {
  for (const Method& method : methods()) {
    if (call.method != QLatin1String(method.name)) continue;
    const Arguments arguments = readArguments(call.arguments);
    {
      // Stored before any check or helper contact, replacing (never merging with) earlier values.
      std::lock_guard lock(mutex_);
      // Set before the handler runs, so vpnOn() tells what was last asked for, not what the helper
      // has confirmed. The lock ends with this block because handlers take mutex_ again, for
      // instance through settings().
      if (method.setsVpnOn) settings_.vpnOn = *method.setsVpnOn;
      for (const auto& [key, field] : method.keys) settings_.*field = textArgument(arguments, key);
    }
    (this->*method.handler)(arguments, result);
    return;
  }
  result->notImplemented();
}

VPNPlugin::Settings VPNPlugin::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

bool VPNPlugin::vpnOn() const {
  std::lock_guard lock(mutex_);
  return settings_.vpnOn;
}

std::shared_ptr<ZEQHelperProtocol> VPNPlugin::remote() const {
  std::lock_guard lock(mutex_);
  return remote_;
}

void VPNPlugin::setRemote(std::shared_ptr<ZEQHelperProtocol> proxy) {
  // Declared before the lock and so destroyed after its release: dropping the last reference to
  // the old proxy may run its destructor, which must not happen under mutex_.
  std::shared_ptr<ZEQHelperProtocol> previous;
  std::lock_guard lock(mutex_);
  previous = std::move(remote_);
  remote_ = std::move(proxy);
}

std::optional<bool> VPNPlugin::hasUpdate() const {
  std::lock_guard lock(mutex_);
  return hasUpdate_;
}

void VPNPlugin::storeHasUpdate(std::optional<bool> value) {
  std::lock_guard lock(mutex_);
  hasUpdate_ = value;
}

// Claims the version check for one caller. An empty hasUpdate_ means that none has begun; writing
// false at once turns a second access call away while the first check still runs.
bool VPNPlugin::beginVersionCheck() {
  std::lock_guard lock(mutex_);
  if (hasUpdate_) return false;
  hasUpdate_ = false;
  return true;
}

void VPNPlugin::setHelperConnector(HelperConnector connector) {
  std::lock_guard lock(mutex_);
  connector_ = std::move(connector);
}

std::shared_ptr<ZEQHelperProtocol> VPNPlugin::helperProxy(const engine::MethodResultPtr& result) {
  if (auto proxy = remote()) return proxy;
  HelperConnector connector;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the connector runs without the lock: it receives the plugin and may call
    // methods that take mutex_.
    connector = connector_;
  }
  try {
    auto proxy = connector(*this);
    setRemote(proxy);
    return proxy;
  } catch (const XPCError& error) {
    // This error is the answer to the call, so the handlers return on a null proxy without using
    // the result again.
    result->error(QStringLiteral("xpc_connection_error"), error.description());
    return nullptr;
  }
}

// The shared path of handlers that need only a proxy and a slot. send runs before relay returns,
// so its lambda may capture locals by reference, but the reply callbacks made inside it can run
// later and must hold the slot by value.
void VPNPlugin::relay(
    const engine::MethodResultPtr& result,
    const std::function<void(ZEQHelperProtocol&, const std::shared_ptr<AnswerSlot>&)>& send) {
  auto proxy = helperProxy(result);
  if (!proxy) return;
  auto slot = std::make_shared<AnswerSlot>(result);
  send(*proxy, slot);
  startTimeout(slot);
}

void VPNPlugin::handlePrint(const Arguments& arguments, const engine::MethodResultPtr& result) {
  hostLog(textArgument(arguments, "message").value_or(QString()));
  result->success();
}

void VPNPlugin::handleAccess(const Arguments&, const engine::MethodResultPtr& result) {
  auto proxy = helperProxy(result);
  if (!proxy) return;
  // The check runs alongside; the access request does not wait for it.
  if (beginVersionCheck()) checkHelperVersion(proxy, xpcService, *this);
  auto slot = std::make_shared<AnswerSlot>(result);
  proxy->access(dylib, [slot](bool granted, QString code, QString name) {
    // A refusal becomes an error that names what was not found: the name core gives "Failed to
    // lookup 'core'". Once the time-out has answered, the slot drops either reply.
    if (granted)
      slot->answer();
    else
      slot->answerError(code, QStringLiteral("Failed to lookup '") + name + QStringLiteral("'"));
  });
  startTimeout(slot);
}

void VPNPlugin::handleTunnelInit(const Arguments&, const engine::MethodResultPtr& result) {
  const Settings s = settings();
  relay(result, [&](ZEQHelperProtocol& helper, const std::shared_ptr<AnswerSlot>& slot) {
    // Device details that the call left out go to the helper as empty texts; none of them holds
    // the request back.
    helper.tunnelInit(dylib, s.deviceApp.value_or(QString()), s.deviceName.value_or(QString()),
                      s.deviceBrand.value_or(QString()), s.deviceModel.value_or(QString()),
                      s.deviceOsVersion.value_or(QString()), [slot] { slot->answer(); });
  });
}

void VPNPlugin::handleGetTunnelVersion(const Arguments&, const engine::MethodResultPtr& result) {
  relay(result, [&](ZEQHelperProtocol& helper, const std::shared_ptr<AnswerSlot>& slot) {
    helper.getTunnelVersion(dylib, [slot](std::optional<QString> version) {
      // No version gives an empty value, which the caller sees just as it sees a time-out.
      slot->answer(version ? QVariant(*version) : QVariant());
    });
  });
}

void VPNPlugin::handleGetStatus(const Arguments&, const engine::MethodResultPtr& result) {
  result->notImplemented();
}

void VPNPlugin::handleOn(const Arguments&, const engine::MethodResultPtr& result) {
  const Settings s = settings();
  relay(result, [&](ZEQHelperProtocol& helper, const std::shared_ptr<AnswerSlot>& slot) {
    helper.iosOn(dylib, s.tlsMode.value_or(QStringLiteral("0")), [slot] { slot->answer(); });
  });
}

void VPNPlugin::handleOff(const Arguments&, const engine::MethodResultPtr& result) {
  relay(result, [&](ZEQHelperProtocol& helper, const std::shared_ptr<AnswerSlot>& slot) {
    helper.iosOff(dylib, [slot] { slot->answer(); });
  });
}

void VPNPlugin::handleSetHive(const Arguments&, const engine::MethodResultPtr& result) {
  const Settings s = settings();
  // Only presence is checked, so an empty text passes and is sent on. ipv6Enable alone is optional
  // and falls back to "off".
  if (!s.ip || !s.port || !s.hive) {
    result->success();
    return;
  }
  relay(result, [&](ZEQHelperProtocol& helper, const std::shared_ptr<AnswerSlot>& slot) {
    helper.setHive(dylib, *s.ip, *s.port, *s.hive, s.ipv6Enable.value_or(QStringLiteral("off")),
                   [slot] { slot->answer(); });
  });
}

void VPNPlugin::handleSetToken(const Arguments&, const engine::MethodResultPtr& result) {
  const Settings s = settings();
  // All five are required, and as each set_token call replaces them all, values from an earlier
  // call cannot fill a gap.
  if (!s.app || !s.uid || !s.token || !s.device || !s.version) {
    result->success();
    return;
  }
  relay(result, [&](ZEQHelperProtocol& helper, const std::shared_ptr<AnswerSlot>& slot) {
    helper.setToken(dylib, *s.app, *s.uid, *s.token, *s.device, *s.version, [slot] { slot->answer(); });
  });
}

void VPNPlugin::handleSetForce(const Arguments&, const engine::MethodResultPtr& result) {
  const Settings s = settings();
  if (!s.state) {
    result->success();
    return;
  }
  relay(result, [&](ZEQHelperProtocol& helper, const std::shared_ptr<AnswerSlot>& slot) {
    helper.setForce(dylib, *s.state, [slot] { slot->answer(); });
  });
}

void VPNPlugin::handleSetRule(const Arguments&, const engine::MethodResultPtr& result) {
  const Settings s = settings();
  // An empty rules text is sent to the helper, while a null or missing one ends here.
  if (!s.rules) {
    result->success();
    return;
  }
  relay(result, [&](ZEQHelperProtocol& helper, const std::shared_ptr<AnswerSlot>& slot) {
    helper.setRule(dylib, *s.rules, [slot] { slot->answer(); });
  });
}

}  // namespace morvaleq::host
