/*
 * Creates and frees authorization references after asking an authorizer for the rights.
 * AuthorizationCreate collects the names, has currentAuthorizer() pick who decides, and stores the
 * names in the reference only on success; authorizationGrants later reads them from there. The
 * decision is made for the whole list, so a reference carries all the rights asked for or is not
 * created.
 */
#include "platform/security/authorization.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <atomic>
#include <mutex>

#include "platform/core/deployment_settings.h"
#include "platform/servicemanagement/system_paths.h"

namespace morvaleq::security {

struct AuthorizationOpaqueRef {
  std::vector<std::string> rights;
};

namespace {

std::atomic<int> referencesInUse{0};
// Guards testAuthorizer only; the reference count is atomic and needs no lock.
std::mutex authorizerMutex;
std::shared_ptr<Authorizer> testAuthorizer;

// A test's authorizer comes first, then the setting, and with an empty setting the kind of system
// root decides. The returned shared_ptr keeps the authorizer alive if a test replaces it
// meanwhile, and the lock is released before authorize() runs, which may wait for the user.
std::shared_ptr<Authorizer> currentAuthorizer() {
  {
    std::lock_guard lock(authorizerMutex);
    if (testAuthorizer) return testAuthorizer;
  }
  const QString configured = DeploymentSettings::instance().text("authorizer");
  if (configured == QStringLiteral("polkit") ||
      (configured.isEmpty() && servicemanagement::onRealSystemRoot()))
    return std::make_shared<PolkitAuthorizer>();
  return std::make_shared<ConfiguredAuthorizer>();
}

}  // namespace

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const void*, AuthorizationFlags flags,
                             AuthorizationRef* authorization) {
  if (!authorization) return errAuthorizationInvalidRef;
  *authorization = nullptr;
  std::vector<std::string> names;
  if (rights)
    for (const auto& item : rights->items) {
      if (item.name.empty()) return errAuthorizationInvalidSet;
      names.push_back(item.name);
    }
  // Either flag calls for a decision now. Flags 3 (interaction and extend) give 3 & 18 = 2, so the
  // authorizer is asked; flags 1 give 0, and the caller gets an empty reference.
  const bool decideNow = flags & (kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize);
  if (decideNow) {
    const OSStatus status = currentAuthorizer()->authorize(names, flags);
    if (status != errAuthorizationSuccess) return status;
  } else {
    names.clear();  // nothing was asked, so nothing is granted
  }
  *authorization = new AuthorizationOpaqueRef{std::move(names)};
  ++referencesInUse;
  return errAuthorizationSuccess;
}

// Must be called once for each created reference, which is gone afterwards; null is refused and
// leaves the count alone.
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags) {
  if (!authorization) return errAuthorizationInvalidRef;
  delete authorization;
  --referencesInUse;
  return errAuthorizationSuccess;
}

// Names must match exactly, including case; a null or empty reference grants nothing.
bool authorizationGrants(AuthorizationRef authorization, const std::string& right) {
  if (!authorization) return false;
  for (const auto& granted : authorization->rights)
    if (granted == right) return true;
  return false;
}

int authorizationReferencesInUse() { return referencesInUse.load(); }

void setAuthorizerForTesting(std::shared_ptr<Authorizer> authorizer) {
  std::lock_guard lock(authorizerMutex);
  testAuthorizer = std::move(authorizer);
}

OSStatus PolkitAuthorizer::authorize(const std::vector<std::string>& rights, AuthorizationFlags flags) {
  const QString action =
      DeploymentSettings::instance().text("polkitAction", QStringLiteral("org.freedesktop.policykit.exec"));
  // Runs one pkcheck after another and stops at the first that does not succeed. An empty list
  // starts none and succeeds.
  for (std::size_t i = 0; i < rights.size(); ++i) {
    QStringList arguments{QStringLiteral("--action-id"), action, QStringLiteral("--process"),
                          QString::number(::getpid())};
    if (flags & kAuthorizationFlagInteractionAllowed) arguments << QStringLiteral("--allow-user-interaction");
    QProcess check;
    check.start(QStringLiteral("pkcheck"), arguments);
    // The user answers polkit's dialog meanwhile; the caller waits, as it does for the system's.
    if (!check.waitForStarted() || !check.waitForFinished(-1) || check.exitStatus() != QProcess::NormalExit)
      return errAuthorizationInternal;
    switch (check.exitCode()) {
      case 0:
        break;
      case 3:  // the dialog was dismissed
        return errAuthorizationCanceled;
      case 2:  // authentication needed but not allowed
        // The same exit code means a refusal if the user could be asked, and otherwise tells the
        // caller that a dialog would have been needed.
        return (flags & kAuthorizationFlagInteractionAllowed) ? errAuthorizationDenied
                                                              : errAuthorizationInteractionNotAllowed;
      default:
        return errAuthorizationDenied;
    }
  }
  return errAuthorizationSuccess;
}

OSStatus ConfiguredAuthorizer::authorize(const std::vector<std::string>& rights, AuthorizationFlags) {
  // Comes before the setting is read, so asking for nothing succeeds even when the answer is
  // "cancel".
  if (rights.empty()) return errAuthorizationSuccess;
  const QString answer = DeploymentSettings::instance().text("authorizer", QStringLiteral("grant"));
  if (answer == QStringLiteral("cancel")) return errAuthorizationCanceled;
  if (answer == QStringLiteral("grant")) return errAuthorizationSuccess;
  // Any word other than "grant" and "cancel" ends here, so a misspelt setting refuses.
  return errAuthorizationDenied;
}

}  // namespace morvaleq::security
