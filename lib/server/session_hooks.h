// What server access asks of the tunnel and the account services above it:
// whether the tunnel is up, the native core's two properties, and the user of
// the provided user service. lib/app installs the implementation at start-up;
// until then the tunnel is down, the properties are empty and nobody is
// signed in. Tests install fakes.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>

namespace morvaleq {

struct ScreenContext;

// The native core's properties that a guest sign-in sends ("security_version"
// and "sign").
struct TunnelProperties {
  QString first;
  QString second;
};

// Signs a user out after the server refused the device's token, keeping the
// device token (the server has forgotten it already).
using RefusedDeviceSignOut = std::function<QCoro::Task<void>()>;

class SessionHooks {
 public:
  virtual ~SessionHooks() = default;

  // While the tunnel is up, the public address is the node's.
  virtual bool tunneled() const { return false; }
  // The properties, loaded first when one of them is still missing.
  virtual QCoro::Task<TunnelProperties> tunnelProperties() { co_return TunnelProperties(); }
  // Whether the user service of `context` holds a user (a guest too).
  virtual bool hasUser(const ScreenContext& context) const { return false; }
  // The sign-out of the user of `context`'s user service, bound to that
  // service; none when nobody is signed in.
  virtual RefusedDeviceSignOut refusedDeviceSignOut(const ScreenContext& context) { return {}; }
};

SessionHooks& sessionHooks();
// nullptr restores the do-nothing behaviour.
void setSessionHooks(std::shared_ptr<SessionHooks> hooks);

}  // namespace morvaleq
