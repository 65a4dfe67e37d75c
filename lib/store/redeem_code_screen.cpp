/*
 * Redeems a code through the store API and runs the page around it. submit() spawns
 * submitRedeemCode, which checks the sign-in and the text, shows a progress dialog and awaits
 * redeemCode. The callbacks write into a shared RedeemOutcome, and its state then picks the
 * success dialog, the failure dialog or a quiet end. busy_ covers the whole run and turns away a
 * second submission. The page may be destroyed during a wait, so the coroutines hold a QPointer
 * and test it before they touch the page again.
 */
#include "lib/store/redeem_code_screen.h"

#include <QPointer>
#include <QUrl>

#include "lib/account/page_support.h"
#include "lib/account/user_service.h"
#include "lib/server/account_fields.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/core/service_if_ready.h"
#include "lib/store/result_dialogs.h"
#include "lib/store/route_arguments.h"
#include "lib/store/store_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

using namespace accountPages;

namespace {

// What a redemption's callbacks received; neither when the user was signed out instead.
struct RedeemOutcome {
  bool done = false;
  std::exception_ptr error;
};

}  // namespace

QCoro::Task<void> redeemCode(QString code, RedeemErrorCallback onError, RedeemReplyCallback onDone,
                             std::shared_ptr<UserServiceImpl> users, QObject* store) {
  if (!users) users = userServiceOf();
  // A refusal notifies the store's watchers; without a store nobody watches.
  QObject nobody;
  QPointer<QObject> watched(store);
  if (!watched) {
    ScreenContext* context = rootContext();
    if (context && context->storeService) watched = context->storeService.get();
  }
  const std::optional<User> user = users ? users->currentUser() : std::nullopt;
  const QString token = user ? user->token : QString();
  ordered_json reply;
  try {
    const std::shared_ptr<ApiClient> api = serviceIfReady<ApiClient>();
    // A missing client is thrown inside the try, so it takes the same path to the caller as a
    // refused request.
    if (!api) throw PlainError();
    reply = co_await api->redeemCard(code, token);
  } catch (...) {
    ApiClient::handleStoreApiError(watched ? *watched : nobody, std::current_exception(), onError, bool(watched));
    co_return;
  }
  // Without a user service there is no status to refresh, so the reply is handed over at once.
  if (!users) {
    if (onDone) onDone(reply);
    co_return;
  }
  UserService::RefreshStatusOptions options;
  // The closure keeps its own copy of the reply, to be handed on when the refresh succeeds. If the
  // refresh fails, the caller sees an error although the server has accepted the code.
  options.onSuccess = [onDone, reply] {
    if (onDone) onDone(reply);
  };
  options.onError = onError;
  co_await users->refreshUserStatus(std::move(options));
}

// ------------------------------------------------------------------ the page

RedeemCodeScreen::RedeemCodeScreen(QString code, std::shared_ptr<UserServiceImpl> users, QObject* parent)
    : QObject(parent), users_(users ? std::move(users) : userServiceOf()), code_(std::move(code)) {
  // Passing the service's signal on makes bindings read showDescription again when the user
  // changes.
  if (users_) watch_ = connect(users_.get(), &UserService::changed, this, &RedeemCodeScreen::changed);
}

// Cuts the connection while the members still exist; the QObject destructor would do so only after
// they are gone.
RedeemCodeScreen::~RedeemCodeScreen() { QObject::disconnect(watch_); }

void RedeemCodeScreen::setCode(const QString& code) {
  if (code == code_) return;
  code_ = code;
  emit codeChanged();
}

bool RedeemCodeScreen::showDescription() const {
  if (!users_ || !users_->isSignedIn()) return false;
  const std::optional<User> user = users_->currentUser();
  // A missing or empty type counts as "free", which hides the description.
  const QString type = user && !user->type.isEmpty() ? user->type : QStringLiteral("free");
  return type == QLatin1String("vip") || type == QLatin1String("regular");
}

void RedeemCodeScreen::submit() { spawn(submitRedeemCode()); }

QCoro::Task<void> RedeemCodeScreen::submitRedeemCode() {
  QPointer<RedeemCodeScreen> self(this);
  if (!users_ || !users_->isSignedIn()) {
    co_await showAppDialog(rootContext());
    co_return;
  }
  // No wait lies between this test and the assignment, so a second submit on the same thread
  // cannot slip through.
  if (busy_) co_return;
  busy_ = true;
  emit changed();
  auto progress = std::make_shared<ProgressDialog>(rootContext());
  if (isInputRejected(code_)) {
    // The page is released before the dialog is awaited, so it does not stay busy while the
    // message is open.
    busy_ = false;
    progress->close();
    emit changed();
    std::shared_ptr<PopupDialog> dialog = buildErrorDialog(translated(QStringLiteral("invalid_character")),
                                                           translated(QStringLiteral("redeem_failed")));
    co_await showDialog(std::move(dialog), {}, rootContext());
    co_return;
  }
  auto outcome = std::make_shared<RedeemOutcome>();
  // Named outside the co_await: GCC 12 destroys a capturing lambda written inside one twice.
  RedeemReplyCallback onDone = [outcome](const ordered_json&) { outcome->done = true; };
  RedeemErrorCallback onError = [outcome](std::exception_ptr error) { outcome->error = error; };
  QString code = code_.trimmed();
  // The service is passed as a shared pointer of its own, so it outlives the page if the page goes
  // away during the request.
  co_await redeemCode(std::move(code), std::move(onError), std::move(onDone), users_);
  // The progress dialog belongs to this coroutine, not to the page, and is closed before the test
  // of self. Otherwise it would stay open when the page is gone.
  progress->close();
  if (!self) co_return;
  if (outcome->done) {
    co_await self->onRedeemSucceeded();
  } else if (outcome->error) {
    self->onRedeemFailed(outcome->error);
  } else {
    // Signed out by the service's own dialog.
    self->busy_ = false;
    emit self->changed();
  }
}

QCoro::Task<void> RedeemCodeScreen::onRedeemSucceeded() {
  QPointer<RedeemCodeScreen> self(this);
  busy_ = false;
  emit changed();
  // When the page is not shown there is no dialog, and the typed code stays in the entry.
  if (!isShown(self)) co_return;
  std::shared_ptr<PopupDialog> dialog = buildSuccessMarkDialog(translated(QStringLiteral("redeem_success")));
  co_await showDialog(std::move(dialog), {}, rootContext());
  if (self) self->setCode(QString());
}

void RedeemCodeScreen::onRedeemFailed(std::exception_ptr error) {
  busy_ = false;
  emit changed();
  if (!isShown(QPointer<RedeemCodeScreen>(this))) return;
  // Spawned because this is no coroutine and cannot wait. The code is left in the entry so that
  // the user can correct it.
  spawn(showDialog(buildFailureDialog(translated(QStringLiteral("redeem_failed")), error), {}, rootContext()));
}

void registerRedeemCodeScreen() {
  registerStateScreen(QString::fromLatin1(storeRoutes::kRedeem),
                      QUrl(QStringLiteral("qrc:/lib/store/RedeemCodeScreen.qml")),
                      [](const RouteArguments& arguments) -> std::unique_ptr<QObject> {
                        return std::make_unique<RedeemCodeScreen>(
                            arguments.values.value(QStringLiteral("code")).toString());
                      });
}

}  // namespace morvaleq
