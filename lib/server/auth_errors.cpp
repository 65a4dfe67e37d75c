/*
 * Applies one rule to failed requests: an error is reduced to its text, the text is compared with
 * the two token refusals, and on a match with a signed-in user the device-logged-out dialog is
 * shown and the sign-out follows. The three ApiClient handlers feed applyAuthErrorRule, and two of
 * them use its outcome to decide whether their state holder still has to hear of the failure. The
 * dialog and the sign-out run in a spawned coroutine, so a handler doesn't wait for them. One flag
 * shared by the whole process keeps overlapping refusals down to one dialog.
 */
#include "lib/server/auth_errors.h"

#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/server/session_hooks.h"
#include "lib/ui/root_navigator.h"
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

QCoro::Task<void> showThenSignOut(RefusedDeviceSignOut signOut, DeviceLoggedOutDialog dialog) {
  try {
    co_await accountDialogs().showDeviceLoggedOut(std::move(dialog));
  } catch (const std::exception& error) {
    // The token is gone whether or not the dialog could be shown.
    writeLog(error);
  }
  // Cleared even when the dialog threw a std::exception, because the catch above swallows it. If
  // the flag stayed set, signOutRefusedDevice would ignore later refusals.
  deviceLoggedOutShowing = false;
  co_await signOut();
}

// `localizer` gives the dialog's texts; the root context's when null.
AuthErrorOutcome applyAuthErrorRule(const QString& message, Localizer* localizer) {
  if (!isRefusedTokenMessage(message)) return AuthErrorOutcome::OtherError;
  ScreenContext* context = rootNavigatorKey().currentContext();
  if (!context) return AuthErrorOutcome::NoRootContext;
  RefusedDeviceSignOut signOut = sessionHooks().refusedDeviceSignOut(*context);
  if (!signOut) return AuthErrorOutcome::NotSignedIn;
  // Fetched only when the caller gave no localizer; the local pointer keeps it alive while the
  // dialog's texts are built.
  const std::shared_ptr<Localizer> rootLocalizer = localizer ? nullptr : localizerOf(context);
  signOutRefusedDevice(std::move(signOut),
                       buildDeviceLoggedOutDialog(localizer ? *localizer : *rootLocalizer));
  return AuthErrorOutcome::SigningOut;
}

// The state holders announce with their `changed` signal.
void announceChange(QObject& holder) { QMetaObject::invokeMethod(&holder, "changed", Qt::DirectConnection); }

QString unexpectedErrorText(Localizer* localizer) {
  const QString key = QStringLiteral("unexpected_error");
  return localizer ? localizer->translate(key) : serverText(key);
}

}  // namespace

// Rethrows the error to sort it by type. A type not named here leaves the message empty, which
// comes out as none, so callers fall back to their unexpected-error text.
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

void signOutRefusedDevice(RefusedDeviceSignOut signOut, DeviceLoggedOutDialog dialog) {
  if (!signOut || deviceLoggedOutShowing) return;
  deviceLoggedOutShowing = true;
  spawn(showThenSignOut(std::move(signOut), std::move(dialog)));
}

void ApiClient::handleApiAuthError(Localizer* localizer, std::exception_ptr error) {
  const QString message = errorMessage(error).value_or(unexpectedErrorText(localizer));
  applyAuthErrorRule(message, localizer);
}

void ApiClient::handleOrdersApiError(QObject& orders, std::exception_ptr error) {
  const QString message = errorMessage(error).value_or(unexpectedErrorText(nullptr));
  const AuthErrorOutcome outcome = applyAuthErrorRule(message, nullptr);
  // With the dialog on its way or no root view, the holder hears nothing.
  if (outcome == AuthErrorOutcome::OtherError || outcome == AuthErrorOutcome::NotSignedIn)
    announceChange(orders);
}

void ApiClient::handleStoreApiError(QObject& store, std::exception_ptr error,
                                    std::function<void(std::exception_ptr)> onError, bool notify) {
  const std::optional<QString> text = errorMessage(error);
  const QString message = text.value_or(unexpectedErrorText(nullptr));
  const AuthErrorOutcome outcome = applyAuthErrorRule(message, nullptr);
  if (outcome != AuthErrorOutcome::OtherError && outcome != AuthErrorOutcome::NotSignedIn) return;
  // An error that has a text is passed on unchanged; one without is replaced by a PlainError with
  // the fallback text, so onError gets something to show.
  if (onError) onError(text ? error : std::make_exception_ptr(PlainError(message)));
  if (notify) announceChange(store);
}

}  // namespace morvaleq
