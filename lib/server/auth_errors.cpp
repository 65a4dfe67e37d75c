#include "lib/server/auth_errors.h"

#include "lib/account/user_service.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/shell/localizer.h"
#include "lib/shell/log.h"
#include "lib/shell/root_navigator.h"
#include "lib/store/store_service.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

// Where the shared rule stopped.
enum class AuthErrorOutcome {
  OtherError,     // the message is not a refusal of the device's token
  NoRootContext,  // no root view to show the dialog on
  NotSignedIn,    // nobody to sign out
  SigningOut,     // the dialog is shown, the sign-out follows
};

bool deviceLoggedOutShowing = false;

QCoro::Task<void> showThenSignOut(std::shared_ptr<UserService> users, DeviceLoggedOutDialog dialog) {
  try {
    co_await accountDialogs().showDeviceLoggedOut(std::move(dialog));
  } catch (const std::exception& error) {
    // The token is gone whether or not the dialog could be shown.
    writeLog(error);
  }
  deviceLoggedOutShowing = false;
  UserService::LogoutOptions options;
  options.keepDeviceToken = true;
  co_await users->logout(std::move(options));
}

// `localizer` gives the dialog's texts; the root context's when null.
AuthErrorOutcome applyAuthErrorRule(const QString& message, Localizer* localizer) {
  if (!isRefusedTokenMessage(message)) return AuthErrorOutcome::OtherError;
  ScreenContext* context = rootNavigatorKey().currentContext();
  if (!context) return AuthErrorOutcome::NoRootContext;
  std::shared_ptr<UserService> users = context->userService;
  if (!users || !users->isSignedIn()) return AuthErrorOutcome::NotSignedIn;
  const std::shared_ptr<Localizer> rootLocalizer = localizer ? nullptr : localizerOf(context);
  signOutRefusedDevice(std::move(users), buildDeviceLoggedOutDialog(localizer ? *localizer : *rootLocalizer));
  return AuthErrorOutcome::SigningOut;
}

QString unexpectedErrorText(Localizer* localizer) {
  const QString key = QStringLiteral("unexpected_error");
  return localizer ? localizer->translate(key) : serverText(key);
}

}  // namespace

std::optional<QString> errorMessage(std::exception_ptr error) {
  if (!error) return std::nullopt;
  QString message;
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& failure) {
    message = failure.message();
  } catch (const PlainError& failure) {
    message = failure.message();
  } catch (...) {
  }
  if (message.isEmpty()) return std::nullopt;
  return message;
}

bool isRefusedTokenMessage(const QString& message) {
  return message == QLatin1String("invalid token") || message == QLatin1String("invalid user");
}

void signOutRefusedDevice(std::shared_ptr<UserService> users, DeviceLoggedOutDialog dialog) {
  if (!users || deviceLoggedOutShowing) return;
  deviceLoggedOutShowing = true;
  spawn(showThenSignOut(std::move(users), std::move(dialog)));
}

void ApiClient::handleApiAuthError(Localizer* localizer, std::exception_ptr error) {
  const QString message = errorMessage(error).value_or(unexpectedErrorText(localizer));
  applyAuthErrorRule(message, localizer);
}

void ApiClient::handleOrdersApiError(OrderService& orders, std::exception_ptr error) {
  const QString message = errorMessage(error).value_or(unexpectedErrorText(nullptr));
  const AuthErrorOutcome outcome = applyAuthErrorRule(message, nullptr);
  if (outcome == AuthErrorOutcome::OtherError || outcome == AuthErrorOutcome::NotSignedIn)
    emit orders.changed();
}

void ApiClient::handleStoreApiError(StoreService& store, std::exception_ptr error,
                                    std::function<void(std::exception_ptr)> onError, bool notify) {
  const std::optional<QString> text = errorMessage(error);
  const QString message = text.value_or(unexpectedErrorText(nullptr));
  const AuthErrorOutcome outcome = applyAuthErrorRule(message, nullptr);
  if (outcome != AuthErrorOutcome::OtherError && outcome != AuthErrorOutcome::NotSignedIn) return;
  if (onError) onError(text ? error : std::make_exception_ptr(PlainError(message)));
  if (notify) emit store.changed();
}

}  // namespace morvaleq
