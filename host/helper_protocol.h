// ZEQHelperProtocol: the requests that the privileged helper answers. Every
// argument is a text; `dylib`, the path of the native core library, comes
// first in every request but the first two. Reply blocks run on the
// connection's queue.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace morvaleq::xpc {
class RemoteObjectProxy;
struct Interface;
}  // namespace morvaleq::xpc

namespace morvaleq::host {

class ZEQHelperProtocol {
 public:
  using Done = std::function<void()>;
  virtual ~ZEQHelperProtocol() = default;

  virtual void exitHelper() = 0;
  virtual void getVersionWithCompletion(std::function<void(QString version, QString build)> reply) = 0;
  virtual void access(QString dylib, std::function<void(bool granted, QString code, QString name)> reply) = 0;
  virtual void tunnelInit(QString dylib, QString deviceApp, QString deviceName, QString deviceBrand,
                          QString deviceModel, QString deviceOsVersion, Done reply) = 0;
  virtual void getTunnelVersion(QString dylib, std::function<void(std::optional<QString> version)> reply) = 0;
  virtual void iosOn(QString dylib, QString tlsMode, Done reply) = 0;
  virtual void iosOff(QString dylib, Done reply) = 0;
  virtual void setHive(QString dylib, QString ip, QString port, QString hive, QString ipv6Enable,
                       Done reply) = 0;
  virtual void setToken(QString dylib, QString app, QString uid, QString token, QString device,
                        QString version, Done reply) = 0;
  virtual void setForce(QString dylib, QString state, Done reply) = 0;
  virtual void setRule(QString dylib, QString rules, Done reply) = 0;
};

// The remote interface built from the protocol.
xpc::Interface helperInterface();

// The protocol over an XPC remote-object proxy. Replies of the wrong shape
// are read leniently: a missing or non-text value is an empty text (or none
// for the tunnel version), a missing flag is false.
class XpcHelperProxy : public ZEQHelperProtocol {
 public:
  explicit XpcHelperProxy(std::shared_ptr<xpc::RemoteObjectProxy> proxy) : proxy_(std::move(proxy)) {}

  void exitHelper() override;
  void getVersionWithCompletion(std::function<void(QString, QString)> reply) override;
  void access(QString dylib, std::function<void(bool, QString, QString)> reply) override;
  void tunnelInit(QString dylib, QString deviceApp, QString deviceName, QString deviceBrand,
                  QString deviceModel, QString deviceOsVersion, Done reply) override;
  void getTunnelVersion(QString dylib, std::function<void(std::optional<QString>)> reply) override;
  void iosOn(QString dylib, QString tlsMode, Done reply) override;
  void iosOff(QString dylib, Done reply) override;
  void setHive(QString dylib, QString ip, QString port, QString hive, QString ipv6Enable,
               Done reply) override;
  void setToken(QString dylib, QString app, QString uid, QString token, QString device, QString version,
                Done reply) override;
  void setForce(QString dylib, QString state, Done reply) override;
  void setRule(QString dylib, QString rules, Done reply) override;

 private:
  void sendDone(const char* selector, std::initializer_list<QString> arguments, Done reply);
  std::shared_ptr<xpc::RemoteObjectProxy> proxy_;
};

}  // namespace morvaleq::host
