// The account service as the shell, server access and the tunnel see it: one
// state holder that the root view provides to the screens and that announces
// its changes. The account subsystem supplies the implementation.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

#include "lib/server/user.h"

namespace morvaleq {

class UserService : public QObject {
  Q_OBJECT
 public:
  struct RefreshStatusOptions {
    // Nothing happens when the last successful refresh began less than this ago; none means always.
    std::optional<qint64> maxAgeMs;
    // Default: the current user's token (the empty text without a user).
    std::optional<QString> token;
    bool devices = false;
    std::optional<QString> node;
    bool used = false;
    // The fetched user is marked new and never-purchased before it becomes current.
    bool markNew = false;
    std::function<void()> onSuccess;
    std::function<void(std::exception_ptr)> onError;
    // "invalid token" and "invalid user" sign a signed-in user out after the logged-out dialog.
    bool handleInvalidToken = true;
  };

  struct LogoutOptions {
    std::function<void()> onDone;
    // Keeps the device token on the server.
    bool keepDeviceToken = false;
  };

  // Whether a current user record is held (signed in or guest).
  virtual bool hasUser() const = 0;
  // The current user's traffic allowance in bytes; none while the plan's traffic is unlimited.
  virtual std::optional<double> dataAllowance() const = 0;

  virtual bool isSignedIn() const = 0;
  virtual bool isAdmin() const = 0;
  // The roles of a stored record without data (an administrator who signed out).
  virtual QStringList rememberedRoles() const { return {}; }
  // The current user record; none without one.
  virtual std::optional<User> currentUser() const { return std::nullopt; }
  // "anonymous", "guest", "new", "free", "free_purchased" or the user's own type.
  virtual QString userTypeOf() const = 0;
  virtual bool isNewUser() const = 0;
  // The current user's end time minus now; 0 below one second and without a user.
  virtual qint64 remainingPlanTimeMs() const = 0;

  virtual bool selectionCheckedForPlan() const = 0;
  virtual void setSelectionCheckedForPlan(bool checked) = 0;

  // The first load of the stored user, started by the constructor.
  virtual QCoro::Task<void> firstLoad() = 0;
  // Never fail their caller.
  virtual QCoro::Task<void> refreshUserStatus(RefreshStatusOptions options) = 0;
  virtual QCoro::Task<void> logout(LogoutOptions options) = 0;

 signals:
  void changed();
};

// What "{{token}}", "{{name}}" and "{{uid}}" are filled with: the user record
// that the user service set last, or none.
struct UserPlaceholders {
  QString token;
  QString name;
  QString uid;
};
const std::optional<UserPlaceholders>& currentUserPlaceholders();
void setCurrentUserPlaceholders(std::optional<UserPlaceholders> user);

// Routes of the account screens, with the parameters each takes.
namespace accountRoutes {
inline constexpr const char* kLogin = "login";        // name, password, prev (default "login")
inline constexpr const char* kCode = "code";          // type, name, prev, phone, isPhone
inline constexpr const char* kRegister = "register";  // type, name, code, referral, sub, phone, isPhone, prev
inline constexpr const char* kAccount = "account";
inline constexpr const char* kUnbind = "unbind";  // tokens, login
}  // namespace accountRoutes

}  // namespace morvaleq
