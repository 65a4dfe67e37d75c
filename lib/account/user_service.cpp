/*
 * Holds the current user record and keeps it in step with the server, the secure store, analytics
 * and the tunnel. A server call usually runs through attempt(), which turns an exception into an
 * Outcome; a failure then goes to handleUserError(), a new record through setUser(), saveUser()
 * and notifyWatchers(). setUser() raises accountGeneration_ when the account changes, and
 * operations that noted the earlier number drop their late reply through isStale(). busy_ keeps
 * sign-ins and device sign-outs from overlapping. A wait or a caller's callback can outlive the
 * service, so the coroutines test a QPointer before they go on with its members.
 */
#include "lib/account/user_service.h"

#include <algorithm>

#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/formatters.h"
#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/core/preferences.h"
#include "lib/core/server_hooks.h"
#include "lib/core/service_if_ready.h"
#include "lib/home/home_services.h"
#include "lib/server/account_dialogs.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/server/auth_errors.h"
#include "lib/server/record_fields.h"
#include "lib/store/store_service.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/tunnel/tunnel_hooks.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/clock.h"
#include "platform/core/json_variant.h"

namespace morvaleq {

// ====================================================================== UserServiceImpl

namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;
const QString kUserTypeProperty = QStringLiteral("user_type");
const QString kUidProperty = QStringLiteral("uid");

QString replyText(const User& user, const char* key) { return jsonText(jsonAt(user.data, key)); }

// A plan that ran out of time or traffic; the user still counts as signed in.
bool isUsedUpReason(const QString& reason) {
  return reason == QLatin1String("not time") || reason == QLatin1String("not flow");
}

bool isUsedUp(const User& user) { return isUsedUpReason(replyText(user, "reason")); }

QString nonEmptyText(const std::optional<QString>& text) { return text.value_or(QString()); }

// No user gives nullopt rather than empty texts; a user without a name or uid gives empty texts
// for those two.
std::optional<UserPlaceholders> placeholdersOf(const std::optional<User>& user) {
  if (!user) return std::nullopt;
  return UserPlaceholders{user->token, nonEmptyText(user->name), nonEmptyText(user->uid)};
}

// The device token's id of a status reply ("token" -> "id"), as text; empty without one.
QString deviceTokenId(const User& user) {
  const std::optional<qint64> id = jsonWholeNumber(jsonAt(jsonAt(user.data, "token"), "id"));
  return id ? QString::number(*id) : QString();
}

// Goes through JSON so that a value from a QVariantMap gets the same text form as one read
// straight from a reply.
std::optional<QString> variantTextForm(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return jsonTextForm(variantToJson(value));
}

// The redeemed plan's name for the current language, "cn" the fallback.
std::optional<QString> redeemedName(const ordered_json& detail) {
  const ordered_json& names = jsonAt(detail, "name");
  const QString language = appValues().currentLanguage;
  // With the language "de" and the names {"cn": "A", "en": "B"} the result is "A". A name that is
  // not an object is treated as one text, from which localizedName() takes the part for the
  // language.
  if (names.is_object()) {
    const ordered_json& own = jsonAt(names, toStd(language).c_str());
    return jsonTextForm(own.is_null() ? jsonAt(names, "cn") : own);
  }
  const std::optional<QString> text = jsonTextForm(names);
  return text ? localizedName(text, language) : std::nullopt;
}

QDateTime dateOf(const QVariantMap& entry) { return entry.value(QStringLiteral("date")).toDateTime(); }

// The result of a server call made before the service decides what follows.
template <typename T>
struct Outcome {
  // attempt() fills exactly one of the two, so a caller that has ruled out failure may dereference
  // value.
  std::optional<T> value;
  std::exception_ptr failure;
};

// Throws instead of returning null, so inside attempt() a missing client takes the same path as a
// failed request.
ApiClient& requireApi(ApiClient* client) {
  if (!client) throw std::runtime_error("the API client is not registered");
  return *client;
}

// Runs `call(api)` and keeps its value (true for a call without one) or its
// failure, a missing API client included.
template <typename T, typename Call>
QCoro::Task<Outcome<T>> attempt(ApiClient* client, Call call) {
  // The call is kept by value in this coroutine's frame. What its lambda captures by reference
  // belongs to the caller, which has to stay suspended on this task until it finishes; the callers
  // here await it directly.
  Outcome<T> outcome;
  try {
    // decltype only inspects the type and does not send the request. A call that returns
    // Task<void> has no value to keep, so true stands for its success.
    if constexpr (std::is_same_v<decltype(call(requireApi(client))), QCoro::Task<void>>) {
      co_await call(requireApi(client));
      outcome.value.emplace(true);
    } else {
      outcome.value.emplace(co_await call(requireApi(client)));
    }
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

}  // namespace

// A service may not be there yet at this point, so the handles can be empty. Later code goes
// through api(), preferenceStore() and tunnel() and has to cope with a null result.
UserServiceImpl::UserServiceImpl() {
  api_ = serviceIfReady<ApiClient>();
  preferences_ = serviceIfReady<Preferences>();
  tunnel_ = serviceIfReady<TunnelController>();
  spawn(runFirstLoad());
}

UserServiceImpl::~UserServiceImpl() = default;

ApiClient* UserServiceImpl::api() const { return serviceOnceReady(api_); }

Preferences* UserServiceImpl::preferenceStore() const { return serviceOnceReady(preferences_); }

TunnelController* UserServiceImpl::tunnel() const { return serviceOnceReady(tunnel_); }

// A given token wins even when it is empty. Sign-in relies on this to ask for the new account's
// status while user_ still holds the previous record.
QString UserServiceImpl::tokenOr(const std::optional<QString>& given) const {
  if (given) return *given;
  return user_ ? user_->token : QString();
}

// Falls back to the root view's pointer when weak_from_this() yields nothing, but only if that
// view holds this very object; otherwise the result is null.
std::shared_ptr<UserService> UserServiceImpl::sharedSelf() {
  if (std::shared_ptr<UserServiceImpl> self = weak_from_this().lock()) return self;
  ScreenContext* context = rootNavigatorKey().currentContext();
  if (context && context->userService.get() == this) return context->userService;
  return nullptr;
}

// ---------------------------------------------------------------------- queries

std::optional<double> UserServiceImpl::dataAllowance() const { return user_ ? user_->flow : std::nullopt; }

bool UserServiceImpl::isSignedIn() const {
  if (!user_) return false;
  const User& user = *user_;
  // A record alone is not a sign-in: a uid that is missing, empty or "0" fails, as does an empty
  // name or token. Past that, the status must be "ok" or the reason must say that time or traffic
  // ran out.
  if (!user.uid || user.uid->isEmpty() || *user.uid == QLatin1String("0")) return false;
  if (nonEmptyText(user.name).isEmpty() || user.token.isEmpty()) return false;
  return replyText(user, "status") == QLatin1String("ok") || isUsedUp(user);
}

bool UserServiceImpl::isAdmin() const { return user_ && user_->roles.contains(QStringLiteral("admin")); }

QString UserServiceImpl::userTypeOf() const {
  // The order of the tests decides. A new user is "new" even with no time left, and a used-up or
  // expired plan outranks the record's own type: a "pro" record with 0 ms left becomes "free", or
  // "free_purchased" if the user has bought before.
  if (!user_) return QStringLiteral("anonymous");
  if (!isSignedIn()) return QStringLiteral("guest");
  if (isNewUser()) return QStringLiteral("new");
  const bool free = isUsedUp(*user_) || remainingPlanTimeMs() == 0 || user_->type.isEmpty() ||
                    user_->type == QLatin1String("free");
  if (free) return userNeverPurchased() ? QStringLiteral("free") : QStringLiteral("free_purchased");
  return user_->type;
}

bool UserServiceImpl::storedFlag(std::optional<bool>& flag, const char* preferenceKey) const {
  // The preference is read once and then kept in flag. Without a store the answer is false but is
  // not kept, so a later call can still pick up the stored value.
  if (!flag) {
    Preferences* store = preferenceStore();
    if (!store) return false;
    flag = store->getBool(QLatin1String(preferenceKey)).value_or(false);
  }
  return *flag;
}

bool UserServiceImpl::isNewUser() const { return storedFlag(isNewUser_, kIsNewUserKey); }

bool UserServiceImpl::userNeverPurchased() const {
  return storedFlag(userNeverPurchased_, kNeverPurchasedKey);
}

qint64 UserServiceImpl::remainingPlanTimeMs() const {
  if (!user_ || !user_->endTime) return 0;
  // Both times are in microseconds and the result is in milliseconds. Less than one second counts
  // as nothing left: 999,999 gives 0, while 1,500,000 gives 1500. A plan end in the past also
  // gives 0.
  const qint64 left = *user_->endTime - clockService().nowMicros();
  if (left < kMicrosPerSecond) return 0;
  return left / 1000;
}

QString UserServiceImpl::remainingDataText() const {
  // The namespace is spelled out because the member of the same name would hide the free function.
  return morvaleq::remainingDataText(hasUser(), dataAllowance());
}

QString UserServiceImpl::userName() const { return user_ ? nonEmptyText(user_->name) : QString(); }

qint64 UserServiceImpl::points() const { return user_ ? user_->point : 0; }

QDateTime UserServiceImpl::endTime() const {
  // Without a plan end the QDateTime is invalid, which a caller can test for.
  if (!user_ || !user_->endTime) return {};
  return LocalDateTime{*user_->endTime}.toLocal();
}

QVariantList UserServiceImpl::devices() const {
  return user_ ? jsonToVariant(user_->tokens).toList() : QVariantList();
}

// ---------------------------------------------------------------------- record and flags

void UserServiceImpl::setUser(std::optional<User> user) {
  // The old uid and type are taken before the record is replaced, because the comparisons below
  // need both sides. This method neither stores the record nor calls notifyWatchers(); that is
  // left to the caller.
  const std::optional<QString> oldUid = user_ ? user_->uid : std::nullopt;
  const QString oldType = userTypeOf();
  // The generation rises when a user appears, disappears or comes with another token. A refresh
  // that returns the same token leaves it alone, so other requests of that account stay valid.
  if (user_.has_value() != user.has_value() || (user_ && user_->token != user->token)) ++accountGeneration_;
  user_ = std::move(user);
  setCurrentUserPlaceholders(placeholdersOf(user_));
  const std::optional<QString> newUid = user_ ? user_->uid : std::nullopt;
  const QString newType = userTypeOf();

  const std::shared_ptr<AnalyticsService> analytics = serviceIfReady<AnalyticsService>();
  // True when analytics already holds the property. Without this test a start with no user would
  // send nothing, because the uid and the type are the same before and after.
  const auto remembered = [&analytics](const QString& property) {
    return analytics && analytics->userProperties().contains(property);
  };
  if (oldUid != newUid || !remembered(kUidProperty))
    sendIfRegistered([newUid](AnalyticsService& service) { return service.setUserId(newUid); });
  if (oldType != newType || !remembered(kUserTypeProperty)) applyUserType(newType, true);
  // Has to follow the assignment of user_, since it looks at the new record's remaining time.
  checkSelectionForPlan();
}

// setUser() passes true, because a new record can change which nodes the user gets; setFlag()
// passes false and leaves the fetched mark of the node list alone.
void UserServiceImpl::applyUserType(const QString& type, bool withNodeList) {
  // The node lists differ by user type: the next refresh asks the server again.
  if (withNodeList) serverHooks().clearFetched(QStringLiteral("node_list"));
  homeServices().applyMenuConfig();
  homeServices().warmUpContentRotation();
  sendIfRegistered(
      [type](AnalyticsService& service) { return service.setUserProperty(kUserTypeProperty, type); });
}

void UserServiceImpl::checkSelectionForPlan() {
  // Runs the reconciliation once a user with plan time left and loaded node lists coincide. The
  // mark is set after these tests, so a call that comes too early leaves the chance to a later
  // setUser().
  if (selectionCheckedForPlan_ || !user_ || remainingPlanTimeMs() == 0) return;
  ScreenContext* context = rootNavigatorKey().currentContext();
  if (!context || !tunnelHooks().hasNodeLists(*context)) return;
  selectionCheckedForPlan_ = true;
  spawn(tunnelHooks().reconcileSelection(true, true));
}

// The write is not awaited; callers go on while the secure store is still working.
void UserServiceImpl::saveUser(const User& user) {
  spawn(writeSecure(QLatin1String(kStoredUserKey), dumpJson(userToJson(user))));
}

void UserServiceImpl::setFlag(std::optional<bool>& flag, bool value, const char* preferenceKey) {
  // flag refers to one of the fields userTypeOf() reads, so the type is computed before and after
  // the assignment to see whether the change matters.
  const QString oldType = userTypeOf();
  flag = value;
  const QString newType = userTypeOf();
  if (oldType == newType) return;
  applyUserType(newType, false);
  if (Preferences* store = preferenceStore()) {
    const QString key = QLatin1String(preferenceKey);
    // False is stored by removing the key, because storedFlag() reads a missing preference as
    // false.
    if (value)
      spawn(store->setBool(key, true));
    else
      spawn(store->remove(key));
  }
  notifyWatchers();
}

void UserServiceImpl::setIsNewUser(bool flag) { setFlag(isNewUser_, flag, kIsNewUserKey); }

void UserServiceImpl::setUserNeverPurchased(bool flag) {
  setFlag(userNeverPurchased_, flag, kNeverPurchasedKey);
}

QCoro::Task<void> UserServiceImpl::runFirstLoad() {
  // The coroutine keeps its own copy of the completer, so waiters are released even if the service
  // is destroyed during the load.
  Completer<> loaded = userLoaded_;
  co_await loadCachedUser();
  loaded.complete();
}

QCoro::Task<std::optional<User>> UserServiceImpl::loadCachedUser() {
  QPointer<UserServiceImpl> self(this);
  // Reading the store takes time, and someone may sign in meanwhile. The generation noted here
  // keeps the stored record from replacing that newer user.
  const quint64 generation = accountGeneration_;
  try {
    const std::optional<ordered_json> stored = co_await readSecureJson(QLatin1String(kStoredUserKey));
    if (!self) co_return std::nullopt;
    if (stored && stored->is_object() && !isStale(generation, "stored user")) {
      User record = readUserFromStore(*stored);
      // A record without status data is what logout() leaves for an administrator. It does not
      // make anyone the current user; just its roles are remembered.
      if (!record.data.empty()) {
        setUser(std::move(record));
        notifyWatchers();
      } else {
        rememberedRoles_ = QSet<QString>(record.roles.begin(), record.roles.end());
      }
    }
  } catch (const std::exception& error) {
    // The app starts without a user.
    writeLog(QStringLiteral("[user] stored user not read: ") + QString::fromUtf8(error.what()));
  }
  if (!self) co_return std::nullopt;
  // Returns whatever user is current now, which is a different one if an account signed in during
  // the read.
  co_return std::optional<User>(user_);
}

// Callers note accountGeneration_ before their request and pass it here once the reply has come.
// Besides answering, it logs the dropped reply under the given name.
bool UserServiceImpl::isStale(quint64 generation, const char* request) const {
  if (generation == accountGeneration_) return false;
  writeLog(QStringLiteral("[user] %1 for an account no longer current dropped").arg(QLatin1String(request)));
  return true;
}

// Used up means that the server's reason is "not time" or "not flow"; a plan end that has passed
// on the local clock does not count here.
void UserServiceImpl::disconnectWhenUsedUp(const User& user) {
  if (!isUsedUp(user)) return;
  if (TunnelController* controller = tunnel()) spawn(controller->disconnect());
}

// ---------------------------------------------------------------------- server operations

QCoro::Task<void> UserServiceImpl::refreshUserStatus(RefreshStatusOptions options) {
  QPointer<UserServiceImpl> self(this);
  // The age is measured from the start of a request, not from its reply. maxAgeMs is scaled to
  // microseconds: with 60,000 and a last status 30 seconds old the call returns at once, and
  // neither callback runs.
  const qint64 startedAt = clockService().nowMicros();
  if (options.maxAgeMs && lastStatusTime_ && *lastStatusTime_ + *options.maxAgeMs * 1000 > startedAt)
    co_return;

  const quint64 generation = accountGeneration_;
  Outcome<User> outcome = co_await attempt<User>(api(), [&](ApiClient& client) {
    return client.fetchUserStatus(tokenOr(options.token), options.devices, options.used, options.node);
  });
  if (!self) co_return;
  // The account changed during the request, so the reply is dropped and neither callback runs.
  // busy_ still has to end, because signInWith() leaves that to this method.
  if (isStale(generation, "status reply")) {
    busy_ = false;
    notifyWatchers();
    co_return;
  }
  if (outcome.failure) {
    busy_ = false;
    handleUserError(outcome.failure, options.onError, true, options.handleInvalidToken);
    co_return;
  }
  // The flags are set before the record, so when setUser() works out the type of the signed-up
  // user, the result is already "new".
  if (options.markNew) {
    setIsNewUser(true);
    setUserNeverPurchased(true);
  }
  const User record = *outcome.value;
  setUser(record);
  saveUser(record);
  lastStatusTime_ = startedAt;
  disconnectWhenUsedUp(record);
  // The callback runs while busy_ is still set but with the new record in place. It may cause the
  // service to be destroyed, hence the test after it.
  if (options.onSuccess) options.onSuccess();
  if (!self) co_return;
  busy_ = false;
  notifyWatchers();
}

QCoro::Task<void> UserServiceImpl::lookUpAccount(QString account, QString password,
                                                 std::function<void(const QList<ordered_json>&)> onResult,
                                                 ErrorCallback onError) {
  // A plain query: it leaves user_ and busy_ alone, and a result reaches the caller just through
  // onResult.
  QPointer<UserServiceImpl> self(this);
  Outcome<QList<ordered_json>> outcome = co_await attempt<QList<ordered_json>>(
      api(), [&](ApiClient& client) { return client.checkAccount(account, password); });
  if (!self) co_return;
  if (outcome.failure) {
    handleUserError(outcome.failure, onError);
    co_return;
  }
  if (onResult) onResult(*outcome.value);
}

QCoro::Task<void> UserServiceImpl::signInUser(QString account, QString password, std::optional<QString> tid,
                                              UserCallback onDone, ErrorCallback onError) {
  // The lambda refers to this coroutine's parameters, which stay alive because signInWith() is
  // awaited here. signUpUser() and setNewPassword() work the same way.
  co_await signInWith([&](ApiClient& client) { return client.signIn(account, password, tid); }, false,
                      std::move(onDone), std::move(onError));
}

QCoro::Task<void> UserServiceImpl::signUpUser(SignUpValues values, UserCallback onDone, ErrorCallback onError) {
  co_await signInWith(
      [&](ApiClient& client) {
        return client.signUp(values.account.value_or(QString()), values.password, values.referral, values.code,
                             values.isPhone, values.newsletter, values.channel);
      },
      true, std::move(onDone), std::move(onError));
}

QCoro::Task<void> UserServiceImpl::setNewPassword(QString account, QString code, QString password,
                                                  UserCallback onDone, ErrorCallback onError) {
  co_await signInWith([&](ApiClient& client) { return client.changePassword(account, password, code); }, false,
                      std::move(onDone), std::move(onError));
}

QCoro::Task<void> UserServiceImpl::signInWith(std::function<QCoro::Task<User>(ApiClient&)> call, bool markNew,
                                              UserCallback onDone, ErrorCallback onError) {
  // A second sign-in during a running one returns without calling either callback, so a caller
  // must not count on one of them arriving. runSubmit() of the register page handles this in its
  // last branch.
  if (busy_) co_return;
  busy_ = true;
  QPointer<UserServiceImpl> self(this);
  Outcome<User> outcome = co_await attempt<User>(api(), call);
  if (!self) co_return;
  if (outcome.failure) {
    busy_ = false;
    handleUserError(outcome.failure, onError);
    co_return;
  }
  // The status refresh stores the user and ends the busy state.
  RefreshStatusOptions refresh;
  // The token has to be passed on explicitly, since user_ still holds the previous record until
  // the refresh has stored the new one.
  refresh.token = outcome.value->token;
  refresh.markNew = markNew;
  // onDone gets the record that the status refresh stored, not the shorter-lived result of the
  // sign-in call.
  refresh.onSuccess = [self, onDone] {
    if (self && self->user_ && onDone) onDone(*self->user_);
  };
  refresh.onError = onError;
  co_await refreshUserStatus(std::move(refresh));
}

QCoro::Task<void> UserServiceImpl::sendCodeForAccount(std::optional<QString> account, QString kind, bool isPhone,
                                                      ErrorCallback onError, std::function<void()> onDone) {
  QPointer<UserServiceImpl> self(this);
  Outcome<bool> outcome = co_await attempt<bool>(api(), [&](ApiClient& client) {
    return client.sendVerificationCode(kind, account.value_or(QString()), isPhone);
  });
  if (!self) co_return;
  if (outcome.failure) {
    // A failed code request changes nothing in the user record, so watchers are not notified and
    // the error goes to the callback alone.
    handleUserError(outcome.failure, onError, false);
    co_return;
  }
  if (onDone) onDone();
}

QCoro::Task<void> UserServiceImpl::guestLogin(std::function<void()> onDone, ErrorCallback onError) {
  QPointer<UserServiceImpl> self(this);
  // If someone signs in while the guest request is out, the generation differs and the guest
  // record must not replace that account. Neither callback runs then.
  const quint64 generation = accountGeneration_;
  Outcome<User> outcome =
      co_await attempt<User>(api(), [&](ApiClient& client) { return client.fetchGuestUser(); });
  if (!self || isStale(generation, "guest reply")) co_return;
  if (outcome.failure) {
    handleUserError(outcome.failure, onError, false);
    co_return;
  }
  setUser(*outcome.value);
  saveUser(*outcome.value);
  if (onDone) onDone();
  if (self) notifyWatchers();
}

QCoro::Task<void> UserServiceImpl::logout(LogoutOptions options) {
  // Without a ready host nothing happens at all: the user stays signed in and onDone is not
  // called.
  if (!serverHooks().hostsReady()) co_return;
  QPointer<UserServiceImpl> self(this);
  // The device id and token are copied out before setUser() drops the record, because the request
  // to the server further down still needs them.
  const QString tid = user_ ? deviceTokenId(*user_) : QString();
  const QString token = user_ ? user_->token : QString();
  // An administrator's roles survive the sign-out in a record without status data.
  ordered_json kept = isAdmin() ? userToJson(*user_) : ordered_json::object();
  // Clearing the user also raises the generation, so replies still on their way for this account
  // are dropped when they arrive.
  setUser(std::nullopt);
  pointsHistory_.clear();

  try {
    if (kept.empty()) {
      co_await writeSecure(QLatin1String(kStoredUserKey), std::nullopt);
    } else {
      // Without "data" the record can restore the roles at the next start but not a signed-in
      // user; loadCachedUser() tells the two apart by this.
      kept.erase("data");
      saveUser(readUserFromStore(kept));
    }
    if (!self) co_return;
    std::vector<QCoro::Task<void>> waits;
    TunnelController* controller = tunnel();
    if (controller && controller->tunneled()) waits.push_back(controller->disconnect());
    if (ScreenContext* context = rootNavigatorKey().currentContext()) {
      if (context->orderService) context->orderService->clearOrders();
      if (context->storeService) context->storeService->clearPlans();
    }
    // Not part of the waits below, so a slow server does not hold up the local sign-out.
    if (!options.keepDeviceToken && !tid.isEmpty()) spawn(deleteDeviceOnServer(tid, token));
    co_await whenAll(std::move(waits));
    if (!self) co_return;
    if (options.onDone) options.onDone();
  } catch (...) {
    writeLog(QStringLiteral("[user] sign-out: ") + describeException(std::current_exception()));
  }
  if (self) notifyWatchers();
}

QCoro::Task<void> UserServiceImpl::deleteDeviceOnServer(QString tid, QString token) {
  // Whoever is signed in by the time the answer comes is someone else: the
  // answer neither replaces the user nor counts as a refusal of their token.
  try {
    co_await requireApi(api()).deleteDeviceToken(token, tid);
  } catch (...) {
    writeLog(QStringLiteral("[user] device sign-out on the server failed: ") +
             describeException(std::current_exception()));
  }
}

QCoro::Task<void> UserServiceImpl::unbindDeviceToken(QString tid, UnbindOptions options) {
  if (busy_) co_return;
  busy_ = true;
  QPointer<UserServiceImpl> self(this);
  const quint64 generation = accountGeneration_;
  // A token in the options takes precedence; otherwise the request uses the current user's.
  Outcome<User> outcome = co_await attempt<User>(
      api(), [&](ApiClient& client) { return client.deleteDeviceToken(tokenOr(options.token), tid); });
  if (!self) co_return;
  if (isStale(generation, "device sign-out reply")) {
    busy_ = false;
    notifyWatchers();
    co_return;
  }
  if (outcome.failure) {
    busy_ = false;
    handleUserError(outcome.failure, options.onError);
    co_return;
  }
  // The returned record is taken over only for a signed-in user. onDone receives it in either
  // case.
  if (isSignedIn()) {
    setUser(*outcome.value);
    saveUser(*outcome.value);
  }
  if (options.onDone) options.onDone(*outcome.value);
  // busy_ stays set while onDone runs, and the test covers a callback that leads to the service
  // being destroyed.
  if (self) busy_ = false;
}

QCoro::Task<void> UserServiceImpl::deleteUserAccount(std::function<void(bool)> onDone,
                                                     ErrorCallback onError) {
  QPointer<UserServiceImpl> self(this);
  const quint64 generation = accountGeneration_;
  // The uid is copied before the request, since user_ can change while the answer is awaited.
  const QString uid = user_ ? nonEmptyText(user_->uid) : QString();
  const Outcome<bool> outcome = co_await attempt<bool>(
      api(), [&](ApiClient& client) { return client.deleteAccount(uid, tokenOr(std::nullopt)); });
  const std::exception_ptr failure = outcome.failure;
  if (!self) co_return;
  // Every failure reaches a callback: the account page ends its busy state in one of them.
  if (failure) {
    // A refusal of an account no longer current must not sign the current one out.
    handleUserError(failure, onError, true, generation == accountGeneration_);
    co_return;
  }
  // Another account signed in meanwhile: what the device keeps is that account's now.
  if (user_ && isStale(generation, "account deletion")) {
    if (onDone) onDone(true);
    co_return;
  }
  // The server has deleted the account, so this device forgets it, whether or
  // not a host counts as ready: the request has just reached one. Success is
  // reported once that is done.
  setUser(std::nullopt);
  pointsHistory_.clear();
  notifyWatchers();
  std::vector<QCoro::Task<void>> waits;
  // The deleted account's record and saved credentials go whether or not a root view is there.
  for (const char* key : {kStoredUserKey, kSavedUsernameKey, kSavedPasswordKey, kLastOidKey})
    waits.push_back(writeSecure(QLatin1String(key), std::nullopt));
  if (ScreenContext* context = rootNavigatorKey().currentContext()) {
    // The node selection, orders and plans are reset only while a root view exists, as its context
    // gives access to the latter two.
    waits.push_back(tunnelHooks().resetSelection());
    if (context->orderService) context->orderService->clearOrders();
    if (context->storeService) context->storeService->clearPlans();
  }
  TunnelController* controller = tunnel();
  if (controller && controller->tunneled()) waits.push_back(controller->disconnect());
  // A failed local clean-up is logged and no more: the server has already deleted the account, so
  // the caller is still told of success.
  try {
    co_await whenAll(std::move(waits));
  } catch (...) {
    writeLog(QStringLiteral("[user] account data not cleared: ") +
             describeException(std::current_exception()));
  }
  if (self && onDone) onDone(true);
}

QCoro::Task<void> UserServiceImpl::refreshWithReply(ordered_json reply, ReplyCallback onDone,
                                                    ErrorCallback onError) {
  RefreshStatusOptions refresh;
  // The reply is held back until the status refresh has succeeded, so onDone finds the points and
  // the plan already up to date. If the refresh fails, onError runs instead of it.
  refresh.onSuccess = [reply, onDone] {
    if (onDone) onDone(reply);
  };
  refresh.onError = std::move(onError);
  co_await refreshUserStatus(std::move(refresh));
}

QCoro::Task<void> UserServiceImpl::exchangePointsForPlan(QString planId, ReplyCallback onDone,
                                                         ErrorCallback onError) {
  QPointer<UserServiceImpl> self(this);
  const quint64 generation = accountGeneration_;
  Outcome<ordered_json> outcome = co_await attempt<ordered_json>(
      api(), [&](ApiClient& client) { return client.exchangePoints(planId, tokenOr(std::nullopt)); });
  // After a change of account the reply belongs to someone else, so it is dropped without a
  // callback and without a status refresh.
  if (!self || isStale(generation, "points exchange reply")) co_return;
  if (outcome.failure) {
    handleUserError(outcome.failure, onError);
    co_return;
  }
  co_await refreshWithReply(std::move(*outcome.value), std::move(onDone), std::move(onError));
}

QCoro::Task<void> UserServiceImpl::checkInToday(ReplyCallback onDone, ErrorCallback onError) {
  QPointer<UserServiceImpl> self(this);
  const quint64 generation = accountGeneration_;
  // Same course as the points exchange: the request, the test for a changed account, then a status
  // refresh before the reply is handed on.
  Outcome<ordered_json> outcome = co_await attempt<ordered_json>(
      api(), [&](ApiClient& client) { return client.checkIn(tokenOr(std::nullopt)); });
  if (!self || isStale(generation, "check-in reply")) co_return;
  if (outcome.failure) {
    handleUserError(outcome.failure, onError);
    co_return;
  }
  co_await refreshWithReply(std::move(*outcome.value), std::move(onDone), std::move(onError));
}

QCoro::Task<void> UserServiceImpl::switchActivePlan(QString orderId, UserCallback onDone,
                                                    ErrorCallback onError) {
  QPointer<UserServiceImpl> self(this);
  const quint64 generation = accountGeneration_;
  Outcome<User> outcome = co_await attempt<User>(
      api(), [&](ApiClient& client) { return client.switchPlan(tokenOr(std::nullopt), orderId); });
  if (!self || isStale(generation, "plan switch reply")) co_return;
  if (outcome.failure) {
    handleUserError(outcome.failure, onError);
    co_return;
  }
  const User record = *outcome.value;
  setUser(record);
  saveUser(record);
  // The reply is itself a full user record, so no separate status request follows. Noting the time
  // lets a refresh with maxAgeMs treat this record as fresh.
  lastStatusTime_ = clockService().nowMicros();
  disconnectWhenUsedUp(record);
  if (onDone) onDone(record);
  if (self) notifyWatchers();
}

QCoro::Task<void> UserServiceImpl::loadPointsHistory() {
  // The history has its own busy flag, so it can load while a sign-in or a device sign-out holds
  // busy_.
  if (historyBusy_) co_return;
  historyBusy_ = true;
  QPointer<UserServiceImpl> self(this);
  const quint64 generation = accountGeneration_;
  Outcome<ordered_json> outcome = co_await attempt<ordered_json>(
      api(), [&](ApiClient& client) { return client.fetchPointsHistory(tokenOr(std::nullopt)); });
  if (!self) co_return;
  historyBusy_ = false;
  if (isStale(generation, "points history")) {
    notifyWatchers();
    co_return;
  }
  if (outcome.failure) {
    // There is no callback to inform; handleUserError() still notifies the watchers or signs out a
    // refused device. The entries loaded earlier stay in place.
    handleUserError(outcome.failure, {});
    co_return;
  }
  QVariantList entries;
  // The reference points into outcome, which lives until this coroutine ends. If the reply has no
  // such array, entries stays empty and replaces the earlier history.
  const ordered_json& list = jsonAt(*outcome.value, "points_histories");
  if (list.is_array()) {
    for (const ordered_json& item : list) {
      if (!item.is_object()) continue;
      QVariantMap entry = jsonToVariant(item).toMap();
      formatPointsHistoryEntry(entry);
      entries << entry;
    }
  }
  sortByDateDescending(entries);
  pointsHistory_ = std::move(entries);
  notifyWatchers();
}

void UserServiceImpl::reloadPointsHistory() { spawn(loadPointsHistory()); }

void UserServiceImpl::handleUserError(std::exception_ptr error, ErrorCallback onError, bool notify,
                                      bool useMessage) {
  const std::optional<QString> text = errorMessage(error);
  std::exception_ptr handedOn = error;
  QString message;
  // An error without a text of its own is replaced by one carrying the general message, so the
  // callback gets something it can show.
  if (!text) {
    message = serverText(QStringLiteral("unexpected_error"));
    handedOn = std::make_exception_ptr(PlainError(message));
  } else {
    message = *text;
  }
  // Clearing the text keeps the refused-token branch from matching it, while the callback still
  // receives the error, which was set aside above.
  if (!useMessage) message.clear();

  // A refused token ends the session instead of reporting an error: onError does not run on this
  // path. If nobody is signed in, the same message is handed on like any other.
  if (isRefusedTokenMessage(message) && isSignedIn()) {
    ScreenContext* context = rootNavigatorKey().currentContext();
    if (!context) return;
    std::shared_ptr<UserService> self = sharedSelf();
    signOutRefusedDevice(
        [self]() {
          LogoutOptions options;
          // Makes logout() skip the request that would remove this device on the server with the
          // token just refused.
          options.keepDeviceToken = true;
          return self->logout(std::move(options));
        },
        buildDeviceLoggedOutDialog(*localizerOf(context)));
    return;
  }
  if (onError) onError(handedOn);
  if (notify) notifyWatchers();
}

QCoro::Task<void> UserServiceImpl::offerGuestMode(QPointer<QObject> homePage, bool fromConnectButton) {
  QPointer<UserServiceImpl> self(this);
  bool guestModeOn = false;
  bool repeatsOn = false;
  bool trialUsed = false;
  {
    // Closed when this block ends, whether or not the page is still there.
    ProgressDialog progress;
    // Fetches the configuration first, because the two guest switches below are read from it.
    co_await serverHooks().refreshServerConfig(std::nullopt);
    // Only the exact text "on" switches a feature on; a missing value counts as off.
    const auto isOn = [](const char* key) {
      return appConfig().remoteValue(QLatin1String(key)) == QStringLiteral("on");
    };
    guestModeOn = isOn("guest_mode_status");
    repeatsOn = isOn("guest_mode_repeat_status");
    if (self) {
      if (Preferences* store = self->preferenceStore())
        trialUsed = store->getBool(QLatin1String(kGuestTrialUsedKey)).value_or(false);
    }
  }
  if (!self || !homePage) co_return;

  // The trial is refused when guest mode is off, or when it was used and repeats are off. With
  // guest mode on, trialUsed true and repeats on, the sheet is offered again.
  if (!guestModeOn || (trialUsed && !repeatsOn)) {
    if (!repeatsOn && !fromConnectButton && user_ && !isSignedIn()) {
      co_await homeServices().showGuestStatusDialog();
    } else {
      co_await showAppDialog(nullptr);
    }
    co_return;
  }
  const std::shared_ptr<PopupDialog> sheet = homeServices().buildGuestTrialSheet();
  if (!sheet) co_return;
  const QVariant choice = co_await showDialog(sheet);
  // The user may take long to answer the sheet, so both the service and the page are tested again
  // before the choice is passed on.
  if (!self || !homePage) co_return;
  homeServices().onGuestStatusChoice(homePage, choice, fromConnectButton);
}

// ---------------------------------------------------------------------- points history

void UserServiceImpl::formatPointsHistoryEntry(QVariantMap& entry) {
  const std::optional<LocalDateTime> date =
      parseLocalDate(variantTextForm(entry.value(QStringLiteral("created"))));
  // "date" is inserted even when "created" cannot be read; the value is then invalid, and the sort
  // puts such an entry last.
  entry.insert(QStringLiteral("date"), date ? QVariant(date->toLocal()) : QVariant());

  const QString activityItem = QStringLiteral("activityItem");
  const std::optional<QString> description = variantTextForm(entry.value(QStringLiteral("desc")));
  std::optional<ordered_json> detail;
  // A description that does not start with "{" is shown as it is. A missing one is read as "{}",
  // and broken JSON leaves detail unset, so no item is derived from it.
  if (description && (description->isEmpty() || !description->startsWith(QLatin1Char('{')))) {
    entry.insert(activityItem, *description);
  } else {
    const std::optional<ordered_json> decoded = parseJson(description.value_or(QStringLiteral("{}")));
    if (decoded && decoded->is_object()) detail = *decoded;
  }

  const QString type = entry.value(QStringLiteral("type")).toString();
  const char* activity = "not_applicable";
  std::optional<QString> item;
  if (type == QLatin1String("referral")) {
    activity = "history_user_signup";
    // With the description {"name": "x"} a referral gets the item "x". A plain description leaves
    // detail unset, so the text inserted above is kept.
    if (detail) item = jsonTextForm(jsonAt(*detail, "name"));
  } else if (type == QLatin1String("redeem")) {
    activity = "history_redeem";
    if (detail) item = redeemedName(*detail);
  } else if (type == QLatin1String("referee_buy")) {
    activity = "referee_buy_desc";
  } else if (type == QLatin1String("adjustment")) {
    activity = "point_adjustment_desc";
  }
  entry.insert(QStringLiteral("activity"), QLatin1String(activity));
  if (item) entry.insert(activityItem, *item);
}

void UserServiceImpl::sortByDateDescending(QVariantList& entries) {
  // Newest first, undated entries last, and equal dates keep the server's order because the sort
  // is stable. Testing the first date before the second makes two undated entries compare as
  // equal, which the ordering needs to stay consistent.
  std::stable_sort(entries.begin(), entries.end(), [](const QVariant& a, const QVariant& b) {
    const QDateTime first = dateOf(a.toMap());
    const QDateTime second = dateOf(b.toMap());
    if (!first.isValid()) return false;
    if (!second.isValid()) return true;
    return first > second;
  });
}

std::shared_ptr<UserServiceImpl> userServiceOf(const ScreenContext* context) {
  // A null context means the root view's. The result is null when there is no root view, or when
  // its account service is not a UserServiceImpl, so callers have to test it.
  if (!context) context = rootNavigatorKey().currentContext();
  return context ? std::dynamic_pointer_cast<UserServiceImpl>(context->userService) : nullptr;
}

}  // namespace morvaleq
