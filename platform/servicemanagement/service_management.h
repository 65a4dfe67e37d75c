// Job blessing and the service manager that starts blessed jobs on demand.
//
// Blessing copies a helper tool from the main bundle's
// Contents/Library/LaunchServices/<label> to the privileged tools folder and
// registers it in the service registry (<root>/Library/LaunchDaemons/
// <label>.plist) under its label, which is also its service name; beside the
// tool it records the user who installed it (<label>.user), the one user
// besides root whom the tool serves. Before that
// it checks the authorization, that the bundle's Info.plist names the tool
// under "SMPrivilegedExecutables", and that the tool's SHA-256 digest equals
// the one the build recorded in Resources/<label>.sha256.
//
// The service manager then plays launchd's part for XPC connections: when a
// client reaches for a service whose socket nobody serves, it starts the
// registered tool (handing it its socket path in MORVALEQ_XPC_SOCKET) and
// waits until the tool accepts connections.
#pragma once

#include <QString>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/security/authorization.h"
#include "platform/xpc/connection.h"

namespace morvaleq::servicemanagement {

inline constexpr const char* kSMDomainSystemLaunchd = "com.apple.launchd.domain.system";
inline constexpr const char* kSMRightBlessPrivilegedHelper = "com.apple.ServiceManagement.blesshelper";

enum SMErrorCode : int {
  kSMErrorInternalFailure = 2,
  kSMErrorInvalidSignature = 3,
  kSMErrorAuthorizationFailure = 4,
  kSMErrorToolNotValid = 5,
  kSMErrorJobNotFound = 6,
};

struct ServiceManagementError {
  int code = 0;
  QString description;
};

class ServiceManager : public xpc::ServiceResolver {
 public:
  virtual bool jobBless(const QString& domain, const QString& label, security::AuthorizationRef authorization,
                        std::optional<ServiceManagementError>* error) = 0;
};

// Blesses `label` through the installed service manager. `error` may be null;
// when given it is left empty on failures that carry no error.
bool SMJobBless(const QString& domain, const QString& label, security::AuthorizationRef authorization,
                std::optional<ServiceManagementError>* error);

// The service manager of this process; tests may put their own in its place
// (nullptr restores the system's).
std::shared_ptr<ServiceManager> serviceManager();
void setServiceManagerForTesting(std::shared_ptr<ServiceManager> manager);

// The Linux one: files under the system root, tools started as child jobs.
class LaunchdServiceManager : public ServiceManager {
 public:
  bool jobBless(const QString& domain, const QString& label, security::AuthorizationRef authorization,
                std::optional<ServiceManagementError>* error) override;

  std::string socketPath(const std::string& serviceName) const override;
  uid_t expectedPeerUid(const std::string& serviceName) const override;
  bool startService(const std::string& serviceName) override;

 private:
  std::mutex launchMutex_;
};

}  // namespace morvaleq::servicemanagement
