// The account service as the app's frame, the pages and the tunnel see it: one
// state holder that the root view provides to the screens and that announces
// its changes. The account subsystem supplies the implementation.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "lib/server/user.h"
#include "platform/core/async.h"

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

  // ------------------------------------------------------------------ record and flags
  // The current user record; none without one.
  virtual std::optional<User> currentUser() const { return std::nullopt; }
  // The stored user read again and made current; none without one.
  virtual QCoro::Task<std::optional<User>> loadCachedUser() { co_return currentUser(); }
  // Moves whenever the current user becomes another account or none: a
  // request that takes it when it starts can tell that its reply is late.
  virtual quint64 accountGeneration() const { return 0; }
  virtual bool userNeverPurchased() const { return false; }
  // Take effect at once; a change that changes the user type is stored and announced.
  virtual void setIsNewUser(bool flag) {}
  virtual void setUserNeverPurchased(bool flag) {}
  // The guest offer of the home screen's connect and login buttons: the trial
  // sheet, the guest status dialog or the account-required dialog. Stops when
  // `homePage` is gone once the configuration has been refreshed.
  virtual QCoro::Task<void> offerGuestMode(QPointer<QObject> homePage, bool fromConnectButton = false) = 0;

  // ------------------------------------------------------------------ account-bound calls
  using ErrorCallback = std::function<void(std::exception_ptr)>;
  using ReplyCallback = std::function<void(const ordered_json&)>;
  // A refused token signs out without calling either callback; the task ends in every case.
  virtual QCoro::Task<void> guestLogin(std::function<void()> onDone, ErrorCallback onError = {}) { co_return; }
  virtual QCoro::Task<void> checkInToday(ReplyCallback onDone, ErrorCallback onError = {}) { co_return; }

 signals:
  void changed();
};

// Routes of the account screens, with the parameters each takes.
namespace accountRoutes {
inline constexpr const char* kLogin = "login";        // name, password, prev (default "login")
inline constexpr const char* kCode = "code";          // type, name, prev, phone, isPhone
inline constexpr const char* kRegister = "register";  // type, name, code, referral, sub, phone, isPhone, prev
inline constexpr const char* kAccount = "account";
inline constexpr const char* kUnbind = "unbind";  // tokens, login
}  // namespace accountRoutes

// ====================================================================== the account service
// Secure-storage and preference keys of the account.
inline constexpr const char* kStoredUserKey = "user";         // userToJson of the current user
inline constexpr const char* kSavedUsernameKey = "username";  // last account typed at sign-in
inline constexpr const char* kSavedPasswordKey = "password";  // last password typed at sign-in
inline constexpr const char* kLastOidKey = "lastOid";         // order of the last plan-expired notice
inline constexpr const char* kIsNewUserKey = "isNewUser";     // preference, present only while true
inline constexpr const char* kNeverPurchasedKey = "userNeverPurchased";  // preference, only while true
inline constexpr const char* kGuestTrialUsedKey = "guest";  // preference: the guest trial was used

class ApiClient;
class Preferences;
class TunnelController;
struct ScreenContext;

// The one holder of the signed-in user: the record, the sign-in state, the
// user type, the status refresh and every account-bound server call.
//
// The operations take a success and an error callback. Every failure passes
// handleUserError first, which turns a refused token of a signed-in user into
// the device-logged-out dialog and a sign-out instead of the error callback.
// Each operation's task completes in every case (never failing), so that a
// page that awaits it always ends its busy state, whichever callback ran.
//
// Nothing here logs or shows the account's password or token.
class UserServiceImpl final : public UserService, public std::enable_shared_from_this<UserServiceImpl> {
  Q_OBJECT
  Q_PROPERTY(bool hasUser READ hasUser NOTIFY changed)
  Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY changed)
  Q_PROPERTY(bool admin READ isAdmin NOTIFY changed)
  Q_PROPERTY(QString userType READ userTypeOf NOTIFY changed)
  Q_PROPERTY(bool newUser READ isNewUser NOTIFY changed)
  Q_PROPERTY(bool neverPurchased READ userNeverPurchased NOTIFY changed)
  Q_PROPERTY(QString userName READ userName NOTIFY changed)
  Q_PROPERTY(qint64 points READ points NOTIFY changed)
  // Invalid without a plan end.
  Q_PROPERTY(QDateTime endTime READ endTime NOTIFY changed)
  // The account's devices as the last status with devices listed them.
  Q_PROPERTY(QVariantList devices READ devices NOTIFY changed)
  Q_PROPERTY(QVariantList pointsHistory READ pointsHistory NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool historyBusy READ historyBusy NOTIFY changed)

 public:
  using UserCallback = std::function<void(const User&)>;

  struct UnbindOptions {
    // Default: the current user's token (the empty text without a user).
    std::optional<QString> token;
    UserCallback onDone;
    ErrorCallback onError;
  };

  // Takes its services from the service locator (each again at use while it
  // is not there yet) and starts loadCachedUser.
  UserServiceImpl();
  ~UserServiceImpl() override;

  // ---------------------------------------------------------------- queries
  bool hasUser() const override { return user_.has_value(); }
  std::optional<double> dataAllowance() const override;
  bool isSignedIn() const override;
  bool isAdmin() const override;
  QString userTypeOf() const override;
  bool isNewUser() const override;
  bool userNeverPurchased() const override;
  // Zero below one second left.
  Q_INVOKABLE qint64 remainingPlanTimeMs() const override;
  // The remaining traffic as the plan card shows it ("0 B", "∞", "2 GB").
  Q_INVOKABLE QString remainingDataText() const;
  std::optional<User> currentUser() const override { return user_; }
  quint64 accountGeneration() const override { return accountGeneration_; }
  const std::optional<User>& user() const { return user_; }
  // Roles of a stored record without status data (an administrator who signed out).
  QStringList rememberedRoles() const override {
    return QStringList(rememberedRoles_.begin(), rememberedRoles_.end());
  }
  bool busy() const { return busy_; }
  bool historyBusy() const { return historyBusy_; }
  // Microseconds on the clock service; none before the first successful refresh.
  std::optional<qint64> lastStatusTime() const { return lastStatusTime_; }
  QVariantList pointsHistory() const { return pointsHistory_; }
  QString userName() const;
  qint64 points() const;
  QDateTime endTime() const;
  QVariantList devices() const;

  bool selectionCheckedForPlan() const override { return selectionCheckedForPlan_; }
  void setSelectionCheckedForPlan(bool checked) override { selectionCheckedForPlan_ = checked; }

  // ---------------------------------------------------------------- record and flags
  // Replaces the user, publishes it to template filling and analytics, and on
  // a change of the user type rebuilds what depends on it. Does not notify.
  void setUser(std::optional<User> user);
  // Writes the stored form without waiting.
  void saveUser(const User& user);
  void setIsNewUser(bool flag) override;
  void setUserNeverPurchased(bool flag) override;

  // The first load, started by the constructor.
  QCoro::Task<void> firstLoad() override { return userLoaded_.future(); }
  // Reads the stored user; the current user afterwards. Never fails.
  QCoro::Task<std::optional<User>> loadCachedUser() override;

  // ---------------------------------------------------------------- server operations
  QCoro::Task<void> refreshUserStatus(RefreshStatusOptions options) override;
  // `onResult`: empty when the account may sign in here, else the device maps at its limit.
  QCoro::Task<void> lookUpAccount(QString account, QString password,
                                  std::function<void(const QList<ordered_json>&)> onResult,
                                  ErrorCallback onError = {});
  // `tid`: the device whose place this one takes at the device limit.
  QCoro::Task<void> signInUser(QString account, QString password, std::optional<QString> tid,
                               UserCallback onDone, ErrorCallback onError = {});
  QCoro::Task<void> guestLogin(std::function<void()> onDone, ErrorCallback onError = {}) override;
  // The values of a sign-up; the password goes only into the request.
  struct SignUpValues {
    // None in phone mode without a number.
    std::optional<QString> account;
    QString password;
    QString code;
    QString referral;  // sent only when not empty
    bool isPhone = false;
    bool newsletter = false;
    // Replaces the request's common "channel"; the default channel when none.
    std::optional<QString> channel;
  };
  // Registers and signs in; the new user is marked new and never-purchased.
  // Does nothing while busy. `onDone` gets the refreshed user.
  QCoro::Task<void> signUpUser(SignUpValues values, UserCallback onDone, ErrorCallback onError = {});
  // Sets a new password with a verification code and signs in. Does nothing while busy.
  QCoro::Task<void> setNewPassword(QString account, QString code, QString password, UserCallback onDone,
                                   ErrorCallback onError = {});
  // Asks the server to send a verification code; several may run at once.
  // Failures reach `onError` without notifying the watchers.
  QCoro::Task<void> sendCodeForAccount(std::optional<QString> account, QString kind, bool isPhone,
                                       ErrorCallback onError, std::function<void()> onDone = {});
  QCoro::Task<void> logout(LogoutOptions options) override;
  QCoro::Task<void> unbindDeviceToken(QString tid, UnbindOptions options = {});
  QCoro::Task<void> deleteUserAccount(std::function<void(bool)> onDone, ErrorCallback onError = {});
  // `onDone` gets the server's reply after the status refresh.
  QCoro::Task<void> exchangePointsForPlan(QString planId, ReplyCallback onDone, ErrorCallback onError = {});
  QCoro::Task<void> checkInToday(ReplyCallback onDone, ErrorCallback onError = {}) override;
  QCoro::Task<void> switchActivePlan(QString orderId, UserCallback onDone, ErrorCallback onError = {});
  QCoro::Task<void> loadPointsHistory();
  Q_INVOKABLE void reloadPointsHistory();

  // A refused token of a signed-in user: the device-logged-out dialog and a
  // sign-out, nothing else. Any other error goes to `onError` (one without a
  // text message as a PlainError of "unexpected_error"), then the watchers
  // are told unless `notify` is off. With `useMessage` off no error counts as
  // a refused token.
  void handleUserError(std::exception_ptr error, ErrorCallback onError, bool notify = true,
                       bool useMessage = true);

  // The guest offer of the home screen's connect and login buttons: the trial
  // sheet, the guest status dialog or the account-required dialog. Stops when
  // `homePage` is gone once the configuration has been refreshed.
  QCoro::Task<void> offerGuestMode(QPointer<QObject> homePage, bool fromConnectButton = false) override;

  // ---------------------------------------------------------------- points history
  // Completes one entry in place: "date" (local time, or null), "activity"
  // (a translation key) and, where the description names one, "activityItem".
  static void formatPointsHistoryEntry(QVariantMap& entry);
  // Later "date" first; entries without one last.
  static void sortByDateDescending(QVariantList& entries);

 private:
  ApiClient* api() const;
  Preferences* preferenceStore() const;
  TunnelController* tunnel() const;
  QString tokenOr(const std::optional<QString>& given) const;
  // The flag, read from its preference on first use (false when absent).
  bool storedFlag(std::optional<bool>& flag, const char* preferenceKey) const;
  void notifyWatchers() { emit changed(); }
  // The user type that `setUser` and the flag setters just changed.
  void applyUserType(const QString& type, bool withNodeList);
  void checkSelectionForPlan();
  void setFlag(std::optional<bool>& flag, bool value, const char* preferenceKey);
  // The recorded user whose status is "not time" or "not flow" takes the tunnel down.
  void disconnectWhenUsedUp(const User& user);
  QCoro::Task<void> runFirstLoad();
  QCoro::Task<void> deleteDeviceOnServer(QString tid, QString token);
  QCoro::Task<void> refreshWithReply(ordered_json reply, ReplyCallback onDone, ErrorCallback onError);
  // The new account's sign-in reply, then the status refresh that stores it and ends `busy`.
  QCoro::Task<void> signInWith(std::function<QCoro::Task<User>(ApiClient&)> call, bool markNew,
                               UserCallback onDone, ErrorCallback onError);
  std::shared_ptr<UserService> sharedSelf();
  // Whether the account has changed since a request took `generation`; logs the dropped reply.
  bool isStale(quint64 generation, const char* request) const;

  mutable std::shared_ptr<ApiClient> api_;
  mutable std::shared_ptr<Preferences> preferences_;
  mutable std::shared_ptr<TunnelController> tunnel_;
  Completer<> userLoaded_;
  std::optional<User> user_;
  mutable std::optional<bool> isNewUser_;
  mutable std::optional<bool> userNeverPurchased_;
  QVariantList pointsHistory_;
  bool busy_ = false;
  bool historyBusy_ = false;
  std::optional<qint64> lastStatusTime_;
  QSet<QString> rememberedRoles_;
  bool selectionCheckedForPlan_ = true;
  // Moves whenever the current user becomes another account or none. A
  // request takes it when it starts; its reply (or refusal) then belongs to
  // an account that signed out or gave way to another, and is dropped rather
  // than signing that account in again or the new one out.
  quint64 accountGeneration_ = 0;
};

// The root view's account service; null without a root view or before it has one.
std::shared_ptr<UserServiceImpl> userServiceOf(const ScreenContext* context = nullptr);

}  // namespace morvaleq
