// The app's single handle on the tunnel: its state as the screens show it,
// the routing and DNS modes, the last settings sent, and the two properties of
// the native core. It reaches the tunnel by two roads: the host's channel
// "com.morvaleq.app/vpn" (every call but the "print" echo through
// invokeVpnMethod) and the native core, opened by path, with its two functions.
//
// Whether the core is there is decided once at start-up (coreMissing). With
// the core, the device fields also go to TunnelInit, properties come from
// TunnelProperty, the host is never asked for the status and global mode stays
// on. Without it, properties and the status are asked over the channel.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <deque>
#include <memory>
#include <optional>

#include "lib/server/node.h"
#include "lib/server/user.h"
#include "platform/core/async.h"

namespace morvaleq {

class AnalyticsService;
class Preferences;

inline constexpr const char* kVpnChannelName = "com.morvaleq.app/vpn";

// The core's own keys of the two properties the app reads.
inline constexpr const char* kFirstPropertyKey = "7b4af0c85e1d29a6f3b70c4e8d512fa9";
inline constexpr const char* kSecondPropertyKey = "a9d60e2c7f184b35c0e9b2d7f6a4310e";

// A channel call's argument map: text keys to text values, flags as "on" and "off".
using ChannelArguments = QMap<QString, QString>;

struct TunnelStatusOptions {
  bool notify = false;
  // The state to take where the host is not asked or cannot answer.
  std::optional<bool> expected;
  // Marks a tunnel that is up as connected.
  bool confirm = false;
};

// The "set_token" map of a user (none: no user) and the app's values.
ChannelArguments tokenArguments(const std::optional<User>& user);
// The "set_hive" map of a node (none: no node), its "ip" not yet resolved.
ChannelArguments nodeArguments(const std::optional<Node>& node);

class TunnelController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool tunneled READ tunneled NOTIFY changed)
  Q_PROPERTY(int connectedCount READ connectedCount NOTIFY changed)
  Q_PROPERTY(bool connected READ isConnected NOTIFY changed)
  Q_PROPERTY(bool globalMode READ globalMode NOTIFY changed)

 public:
  // C calling convention, every text NUL-terminated UTF-8.
  using TunnelInitFn = void (*)(const char* app, const char* deviceName, const char* deviceBrand,
                                const char* deviceModel, const char* deviceOsVersion);
  using TunnelPropertyFn = const char* (*)(const char* key);

  TunnelController() = default;

  bool tunneled() const { return tunneled_; }
  // 1 once a connection was confirmed; 0 whenever the tunnel is down.
  int connectedCount() const { return connectedCount_; }
  bool isConnected() const { return tunneled_ && connectedCount_ > 0; }
  // All traffic through the tunnel (true) or split by rules (false).
  bool globalMode() const;
  // Sent with "on"; nothing in the app changes it.
  QString dnsMode() const;
  // The preferences as stored; none while the user never chose.
  std::optional<bool> savedGlobalMode() const;
  std::optional<QString> savedDnsMode() const;
  bool onSent() const { return onSent_; }

  // Sent by the guest sign-in as "security_version" and "sign"; never logged.
  const QString& firstProperty() const { return firstProperty_; }
  const QString& secondProperty() const { return secondProperty_; }

  const ChannelArguments& lastTokenArgs() const { return lastTokenArgs_; }
  const ChannelArguments& lastNodeArgs() const { return lastNodeArgs_; }
  const ChannelArguments& lastRoutingArgs() const { return lastRoutingArgs_; }
  const ChannelArguments& lastRulesArgs() const { return lastRulesArgs_; }

  // Completes once initTunnel has run.
  QCoro::Task<void> ready() const { return ready_.future(); }
  bool isReady() const { return ready_.isCompleted(); }

  // Start-up: binds the core's functions, sends "access" and "init", starts
  // reading the properties. Never fails.
  QCoro::Task<void> initTunnel();
  QCoro::Task<void> sendTunnelInit();
  // Fills the properties that are still empty; both reads run at once.
  QCoro::Task<void> loadTunnelProperties();
  QCoro::Task<std::optional<QString>> getTunnelProperty(QString key);

  // One call on the VPN channel; its answer, or an invalid value. Failures
  // give an invalid value (a platform error is echoed to the host first),
  // except for "get_status", whose failures reach the caller.
  QCoro::Task<QVariant> invokeVpnMethod(QString method,
                                        std::optional<ChannelArguments> arguments = std::nullopt);
  // Echo on the host's standard output; never fails.
  static QCoro::Task<void> printToHost(QString message);
  QCoro::Task<void> requestAccess();
  QCoro::Task<std::optional<QString>> getTunnelVersion();

  // Immediate; each mirrors its value into the analytics default parameters
  // and does nothing when the value and that parameter are already there.
  void setTunneled(bool value);
  void setConnectedCount(int value);
  // With the core present the mode stays on. Saves "globalMode" and notifies.
  void setGlobalMode(bool value);

  // Sends "on", polls the status until the tunnel is up and confirms it;
  // disconnects when it does not count as connected afterwards.
  QCoro::Task<void> connect(bool markConnected = false);
  QCoro::Task<void> confirmConnected();
  QCoro::Task<void> disconnect();
  QCoro::Task<void> refreshStatus(TunnelStatusOptions options = {});
  // The selected node, and before it `explicitNode` when given; a tunnel that
  // was up is taken down and brought up again.
  QCoro::Task<void> applyNode(std::optional<Node> explicitNode = std::nullopt);
  QCoro::Task<void> applyToken();
  QCoro::Task<void> applyRoutingMode();
  QCoro::Task<void> applySplitRules();

 signals:
  void changed();

 private:
  void notifyListeners() { emit changed(); }
  // Looked up on first use and kept; null while not registered or not ready.
  Preferences* preferenceStore() const;
  AnalyticsService* analytics() const;
  // The skip rule of the setters: the value is stored and the parameter sent.
  bool alreadyMirrored(bool unchanged, const char* parameter) const;
  void mirror(const char* parameter, const QVariant& value);
  void bindCoreFunctions(const QString& path);
  QCoro::Task<void> readProperty(QString key, QString TunnelController::*field);
  QCoro::Task<void> pollStatus(bool expected);
  QCoro::Task<void> sendNode(ChannelArguments arguments, bool keep);
  // A NUL-terminated copy that stays allocated: the core may keep the pointer.
  const char* nativeText(const QString& text);

  mutable std::shared_ptr<Preferences> preferences_;
  mutable std::shared_ptr<AnalyticsService> analytics_;
  QString firstProperty_;
  QString secondProperty_;
  Completer<> ready_;
  bool tunneled_ = false;
  int connectedCount_ = 0;
  mutable std::optional<std::optional<bool>> savedGlobalMode_;
  mutable std::optional<std::optional<QString>> savedDnsMode_;
  mutable std::optional<bool> globalMode_;
  ChannelArguments lastTokenArgs_;
  ChannelArguments lastNodeArgs_;
  ChannelArguments lastRoutingArgs_;
  ChannelArguments lastRulesArgs_;
  bool onSent_ = false;
  mutable std::optional<QString> dnsMode_;
  TunnelInitFn tunnelInitFn_ = nullptr;
  TunnelPropertyFn tunnelPropertyFn_ = nullptr;
  std::deque<QByteArray> nativeTexts_;
};

}  // namespace morvaleq
