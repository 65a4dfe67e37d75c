/*
 * Opens the XPC connection to the privileged helper and restores its state after an interruption
 * or an update. connectHelper yields a proxy or throws; makeHelperConnection wires the handlers
 * before the connection is resumed. Both recovery paths, connectionInterrupted and
 * reconnectAfterUpdate, first ask for access and let the reply trigger replayState, which sends
 * the plug-in's stored settings. Handlers and replies hold the plug-in weakly, so one that arrives
 * after its end does nothing.
 */
#include "host/helper_client.h"

#include <QFileInfo>
#include <mutex>
#include <optional>

#include "host/helper_selectors.h"
#include "host/host_log.h"
#include "host/vpn_plugin.h"
#include "platform/servicemanagement/service_management.h"
#include "platform/servicemanagement/system_paths.h"
#include "platform/xpc/connection.h"

namespace morvaleq::host {

namespace {

// The last error the proxy's error handler was given; read only by the call that made the proxy.
struct ErrorHolder {
  // Guards error, since the handler may run on another thread than connectHelper.
  std::mutex mutex;
  std::optional<xpc::Error> error;
};

// Runs `replayState` when the access reply comes. The proxy is held weakly:
// a reply block that kept its own connection alive would never let it go.
std::function<void(bool, QString, QString)> replayOnAccess(std::weak_ptr<VPNPlugin> plugin,
                                                           std::weak_ptr<ZEQHelperProtocol> proxy) {
  return [plugin, proxy](bool granted, QString, QString) {
    // A reply that comes after the plug-in or the proxy has gone is dropped; replayState itself
    // tests the flag.
    auto self = plugin.lock();
    auto helper = proxy.lock();
    if (self && helper) replayState(granted, *self, helper);
  };
}

}  // namespace

QString helperToolPath() { return servicemanagement::privilegedToolPath(QLatin1String(kHelperLabel)); }

std::shared_ptr<ZEQHelperProtocol> connectHelper(VPNPlugin& plugin, const ZEQXPC& xpcService) {
  // A failed installation throws from here, before a connection exists.
  if (!QFileInfo::exists(helperToolPath())) installHelper();
  auto connection = makeHelperConnection(plugin, xpcService);
  // Shared with the handler, which may be called after this function has returned.
  auto holder = std::make_shared<ErrorHolder>();
  auto proxy = connection->remoteObjectProxyWithErrorHandler([holder](const xpc::Error& error) {
    std::lock_guard lock(holder->mutex);
    holder->error = error;
  });
  if (proxy->conformsTo(kHelperProtocolName)) return std::make_shared<XpcHelperProxy>(proxy);
  std::lock_guard lock(holder->mutex);
  throw XPCError::helperConnection(holder->error ? QString::fromStdString(holder->error->description)
                                                 : QStringLiteral("Unknown error"));
}

std::shared_ptr<xpc::Connection> makeHelperConnection(VPNPlugin& plugin, const ZEQXPC&) {
  auto connection =
      xpc::Connection::create(kHelperLabel, xpc::Connection::Privileged, servicemanagement::serviceManager());
  connection->setRemoteObjectInterface(helperInterface());
  connection->setInvalidationHandler(&connectionInvalidated);
  // Captured weakly: the plug-in keeps the proxy, so a strong capture here could keep both alive
  // for good.
  connection->setInterruptionHandler([plugin = plugin.weak_from_this()] {
    if (auto self = plugin.lock()) connectionInterrupted(*self);
  });
  connection->resume();
  return connection;
}

void connectionInvalidated() {
  hostLog(QFileInfo::exists(helperToolPath())
              ? QStringLiteral("Unable to connect to Helper although it is installed")
              : QStringLiteral("Helper is not installed"));
}

void connectionInterrupted(VPNPlugin& plugin) {
  // With the VPN off or no proxy stored there is no state to restore.
  auto remote = plugin.remote();
  if (!plugin.vpnOn() || !remote) return;
  remote->access(plugin.dylib, replayOnAccess(plugin.weak_from_this(), remote));
}

void replayState(bool granted, VPNPlugin& plugin, const std::shared_ptr<ZEQHelperProtocol>& proxy) {
  if (!granted) return;
  // A copy taken under the plug-in's lock; the main thread may change the fields meanwhile.
  const VPNPlugin::Settings s = plugin.settings();
  // All eight values are needed; if one is unset, nothing is sent, so the helper is not left half
  // configured.
  if (!s.app || !s.uid || !s.token || !s.device || !s.version || !s.ip || !s.port || !s.hive) return;
  const QString& dylib = plugin.dylib;
  const auto ignore = [] {};
  // Optional values fall back to defaults: with no stored state, TLS mode or IPv6 setting, the
  // helper gets "on", "0" and "off". iosOn goes last, after the settings it relies on, and no
  // request waits for the reply to the one before.
  proxy->tunnelInit(dylib, s.deviceApp.value_or(QString()), s.deviceName.value_or(QString()),
                    s.deviceBrand.value_or(QString()), s.deviceModel.value_or(QString()),
                    s.deviceOsVersion.value_or(QString()), ignore);
  proxy->setToken(dylib, *s.app, *s.uid, *s.token, *s.device, *s.version, ignore);
  proxy->setHive(dylib, *s.ip, *s.port, *s.hive, s.ipv6Enable.value_or(QStringLiteral("off")), ignore);
  proxy->setForce(dylib, s.state.value_or(QStringLiteral("on")), ignore);
  // Rules have no default, so without them the request is left out.
  if (s.rules) proxy->setRule(dylib, *s.rules, ignore);
  proxy->iosOn(dylib, s.tlsMode.value_or(QStringLiteral("0")), ignore);
}

void reconnectAfterUpdate(VPNPlugin& plugin) {
  if (!plugin.vpnOn()) return;
  auto remote = plugin.remote();
  if (!remote) {
    try {
      remote = connectHelper(plugin, plugin.xpcService);
    } catch (const XPCError& error) {
      hostLog(QStringLiteral("New XPC connection after update error. ") + error.description());
      return;
    }
    // Must precede the access request's reply: replayOnAccess holds the proxy weakly, and the
    // local pointer ends with this call.
    plugin.setRemote(remote);
  }
  remote->access(plugin.dylib, replayOnAccess(plugin.weak_from_this(), remote));
}

}  // namespace morvaleq::host
