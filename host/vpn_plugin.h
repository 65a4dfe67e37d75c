// VPNPlugin: the host's end of the channel "com.morvaleq.app/vpn". It keeps
// the last value of every tunnel setting, relays each command to the
// privileged helper and answers each call exactly once: with the helper's
// reply, or with no value when the helper has not replied within 5 seconds.
//
// Threads: channel calls and time-outs run on the main thread, helper replies
// and the connection's handlers on the connection's queue. Every field below
// is read and written under one lock, and no call leaves the plug-in while
// that lock is held.
#pragma once

#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/helper_installation.h"
#include "host/helper_protocol.h"
#include "platform/core/clock.h"
#include "platform/engine/method_channel.h"
#include "platform/engine/plugin_registry.h"

namespace morvaleq::host {

inline constexpr qint64 kHelperReplyTimeoutMs = 5000;

// The one answer of a helper-reaching call. The helper's reply block and the
// call's time-out both hold it; whichever comes first answers, the other
// finds it answered and does nothing.
class AnswerSlot {
 public:
  explicit AnswerSlot(engine::MethodResultPtr result) : result_(std::move(result)) {}
  bool answer(const QVariant& value = {});
  bool answerError(const QString& code, const QString& message);
  bool isAnswered() const { return answered_.load(); }
  // The time-out of this call; the answer cancels it, so that no timer
  // outlives its call.
  void setTimeout(Clock::TimerId timer);

 private:
  void cancelTimeout();

  std::atomic<bool> answered_{false};
  std::atomic<Clock::TimerId> timeout_{0};
  engine::MethodResultPtr result_;
};

class VPNPlugin : public engine::Plugin, public std::enable_shared_from_this<VPNPlugin> {
 public:
  static constexpr const char* kName = "com.morvaleq.app/vpn";
  static constexpr const char* kChannelName = "com.morvaleq.app/vpn";

  // The stored tunnel settings; every optional text starts unset.
  struct Settings {
    bool vpnOn = false;
    std::optional<QString> tlsMode, ip, port, hive, ipv6Enable;
    std::optional<QString> app, uid, token, device, version;
    std::optional<QString> state, rules;
    std::optional<QString> deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion;
    std::optional<QString> property;  // never read or written
  };

  // How a proxy is obtained when none is held; connectHelper unless a test replaces it.
  using HelperConnector = std::function<std::shared_ptr<ZEQHelperProtocol>(VPNPlugin&)>;

  // Opens the channel on the registrar's messenger with a new plug-in as its handler.
  static std::shared_ptr<VPNPlugin> registerPlugin(const engine::PluginRegistrar& registrar);

  VPNPlugin(ZEQXPC xpcService, QString dylib);

  void handleChannelCall(const engine::MethodCall& call, engine::MethodResultPtr result);

  const ZEQXPC xpcService;
  const QString dylib;  // <private frameworks folder>/core.dylib

  Settings settings() const;
  bool vpnOn() const;
  std::shared_ptr<ZEQHelperProtocol> remote() const;
  void setRemote(std::shared_ptr<ZEQHelperProtocol> proxy);
  std::optional<bool> hasUpdate() const;
  void storeHasUpdate(std::optional<bool> value);
  // Sets hasUpdate to false when it is unset; true for the caller that did.
  bool beginVersionCheck();

  void setHelperConnector(HelperConnector connector);

  // The held proxy, connecting when there is none; on failure answers the call
  // with "xpc_connection_error" and gives nothing.
  std::shared_ptr<ZEQHelperProtocol> helperProxy(const engine::MethodResultPtr& result);

  // The path of the core library in the main bundle.
  static QString bundledCoreLibraryPath();

  struct Method;

 private:
  static const std::vector<Method>& methods();
  void handlePrint(const std::optional<QVariantMap>& arguments, const engine::MethodResultPtr& result);
  void handleAccess(const std::optional<QVariantMap>& arguments, const engine::MethodResultPtr& result);
  void handleTunnelInit(const std::optional<QVariantMap>& arguments, const engine::MethodResultPtr& result);
  void handleGetTunnelVersion(const std::optional<QVariantMap>& arguments,
                              const engine::MethodResultPtr& result);
  void handleGetStatus(const std::optional<QVariantMap>& arguments, const engine::MethodResultPtr& result);
  void handleOn(const std::optional<QVariantMap>& arguments, const engine::MethodResultPtr& result);
  void handleOff(const std::optional<QVariantMap>& arguments, const engine::MethodResultPtr& result);
  void handleSetHive(const std::optional<QVariantMap>& arguments, const engine::MethodResultPtr& result);
  void handleSetToken(const std::optional<QVariantMap>& arguments, const engine::MethodResultPtr& result);
  void handleSetForce(const std::optional<QVariantMap>& arguments, const engine::MethodResultPtr& result);
  void handleSetRule(const std::optional<QVariantMap>& arguments, const engine::MethodResultPtr& result);

  // Sends one request through a fresh slot and starts its time-out.
  void relay(const engine::MethodResultPtr& result,
             const std::function<void(ZEQHelperProtocol&, const std::shared_ptr<AnswerSlot>&)>& send);

  mutable std::mutex mutex_;
  Settings settings_;
  std::shared_ptr<ZEQHelperProtocol> remote_;
  std::optional<bool> hasUpdate_;
  HelperConnector connector_;
};

}  // namespace morvaleq::host
