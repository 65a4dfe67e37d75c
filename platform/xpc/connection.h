// XPC connections to a named service, over Unix-domain sockets.
//
// A connection is lazy: it reaches the service with its first request. The
// service's socket is found through a ServiceResolver, which also starts the
// service's job on demand; before anything is sent, the peer's credentials are
// checked against the user the service must run as. Requests are JSON frames
// ({"id", "method", "args", "reply"}); a reply carries the request's id and a
// JSON array of values. Reply blocks and handlers run on the connection's own
// serial queue, one at a time. While connected, a quiet connection sends a
// keepalive now and then, so that the service keeps it as the session it is.
//
// The two handlers keep XPC's meaning:
//   invalidated  the service cannot be reached (no job registered, not
//                started, not the expected user, or it broke the protocol),
//                or invalidate() was called; the connection stays dead.
//   interrupted  the process behind the service went away; the connection
//                stays usable and its next request starts the service again.
// Either way, a request whose reply will never come runs its proxy's error
// handler instead.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/xpc/frame.h"

namespace morvaleq::xpc {

struct Error {
  enum Code : int {
    ConnectionInterrupted = 4097,
    ConnectionInvalid = 4099,
    ReplyInvalid = 4101,
  };
  int code = 0;
  std::string description;
};

// Where a named service listens, who must be serving it, and who starts it.
class ServiceResolver {
 public:
  virtual ~ServiceResolver() = default;
  virtual std::string socketPath(const std::string& serviceName) const = 0;
  virtual uid_t expectedPeerUid(const std::string& serviceName) const = 0;
  // Starts the job registered for the service when it does not accept
  // connections and waits until it does. False when no job is registered for
  // it or the job did not come up.
  virtual bool startService(const std::string& serviceName) = 0;
};

// The requests a remote object answers, by selector.
struct Interface {
  std::string protocol;
  std::vector<std::string> selectors;
  bool has(const std::string& selector) const;
};

using ReplyBlock = std::function<void(const json& values)>;
using ErrorHandler = std::function<void(const Error& error)>;

class RemoteObjectProxy;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum Option : int { None = 0, Privileged = 1 << 12 };

  static std::shared_ptr<Connection> create(std::string machServiceName, int options,
                                            std::shared_ptr<ServiceResolver> resolver);
  // Sends what is already queued, then closes; no handler runs afterwards.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& serviceName() const;
  int options() const;

  void setRemoteObjectInterface(Interface interface);
  void setInvalidationHandler(std::function<void()> handler);
  void setInterruptionHandler(std::function<void()> handler);
  // How long the connection stays quiet before it sends a keepalive (tests).
  void setKeepaliveIntervalForTesting(std::chrono::milliseconds interval);
  // Requests queue up until the connection is resumed.
  void resume();
  void invalidate();

  // The proxy keeps the connection alive while it is held.
  std::shared_ptr<RemoteObjectProxy> remoteObjectProxyWithErrorHandler(ErrorHandler handler);

  struct Core;

 private:
  Connection() = default;
  friend class RemoteObjectProxy;
  std::shared_ptr<Core> core_;
};

class RemoteObjectProxy {
 public:
  RemoteObjectProxy(std::shared_ptr<Connection> connection, ErrorHandler errorHandler);

  // Whether the connection's remote interface is `protocol`.
  bool conformsTo(const std::string& protocol) const;
  // Sends a request with its arguments. With a reply block, the reply's
  // values reach it on the connection's queue, or the error handler runs
  // there when no reply will come; without one the message is one-way.
  void send(const std::string& selector, json arguments, ReplyBlock reply = {});

  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  std::shared_ptr<Connection> connection_;
  ErrorHandler errorHandler_;
};

}  // namespace morvaleq::xpc
