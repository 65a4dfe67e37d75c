/*
 * Collects the account, password and code, hands them to the account service and turns its answer
 * into a dialog and a return to an earlier page. runSubmit() passes two callbacks to the service,
 * reads what they left in a SubmitOutcome and goes on to succeed() or fail(). The page can be
 * destroyed while one of its coroutines waits, so these hold a QPointer and test it before
 * touching the page again. The busy state set by runSubmit() has to end on every path that leaves
 * the page alive; succeed() and fail() end it themselves. Clipboard values that arrive late fill
 * just what is still unset.
 */
#include "lib/account/register_screen.h"

#include <QUrl>

#include "lib/account/page_support.h"
#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/clipboard_attribution.h"
#include "lib/core/encrypted_storage.h"
#include "lib/home/home_services.h"
#include "lib/server/account_fields.h"
#include "lib/server/auth_errors.h"
#include "lib/server/server_config.h"
#include "lib/store/order_service.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/screens.h"

namespace morvaleq {

using namespace accountPages;

namespace {

constexpr int kSuccessIcon = 0xE159;

// Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter.
bool isEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// Nothing is awaited here, so before the clipboard attribution has finished a value that turns up
// later still reads as nullopt. readClipboard() and runSubmit() therefore ask again after waiting
// for it.
std::optional<QString> clipboardParam(const char* key) {
  const QString* value = appValues().clipboardParams.find(QLatin1String(key));
  if (!value) return std::nullopt;
  return *value;
}

QCoro::Task<void> refreshConfigWithin(qint64 maxAgeMs) {
  RefreshConfigOptions options;
  options.maxAgeMs = maxAgeMs;
  co_await refreshServerConfig(options);
}

// The task holds its own shared_ptr, which keeps the order service alive during the fetch. A null
// service makes it finish at once, so succeed() can wait for it without a special case.
QCoro::Task<void> fetchOrdersOf(std::shared_ptr<OrderService> orders, QString token) {
  if (orders) co_await orders->fetchOrders(token);
}

// What a submission's callbacks received; neither when the service refused or signed out instead.
struct SubmitOutcome {
  // runSubmit() and both callbacks share one instance through a shared_ptr, so a callback writes
  // to valid memory however long the service keeps it.
  std::optional<User> user;
  std::exception_ptr error;
};

std::shared_ptr<PopupDialog> successDialog(const QString& title, const QString& message, const QString& button) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->content = DialogView::icon(kSuccessIcon, 60, QColor::fromRgba(kProductColor));
  dialog->title = title;
  dialog->message = message;
  dialog->buttonLabel = button;
  return dialog;
}

}  // namespace

RegisterScreen::Arguments RegisterScreen::argumentsOf(const QVariantMap& values) {
  Arguments arguments;
  // A missing and a null value both give nullopt, which lets value_or() below keep the defaults of
  // Arguments.
  const auto text = [&values](const char* key) -> std::optional<QString> {
    const QVariant value = values.value(QLatin1String(key));
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
  };
  // Presence decides, not the value: an explicit false stays distinct from an absent flag, for
  // which the constructor picks its own default.
  const auto flag = [&values](const char* key) -> std::optional<bool> {
    if (!values.contains(QLatin1String(key))) return std::nullopt;
    return values.value(QLatin1String(key)).toBool();
  };
  arguments.kind = text("type").value_or(arguments.kind);
  arguments.name = text("name").value_or(QString());
  arguments.prev = text("prev").value_or(arguments.prev);
  arguments.phone = phoneValueOf(values.value(QStringLiteral("phone")));
  arguments.isPhone = flag("isPhone");
  // Keeps the digits 0 to 9 and drops the rest: "12 34-56" becomes "123456". A code without digits
  // gives an empty string, and the field then starts empty just as without a code.
  if (const std::optional<QString> code = text("code")) {
    QString digits;
    for (const QChar character : *code)
      if (character >= QLatin1Char('0') && character <= QLatin1Char('9')) digits += character;
    arguments.code = digits;
  }
  arguments.referral = text("referral");
  arguments.sub = flag("sub");
  return arguments;
}

// Without an explicit isPhone the form starts in phone mode when a phone value came without a
// name. A referral from the arguments wins over the clipboard's "u", and the newsletter is on
// unless "sub" is false. The clipboard lookups here see what is already known; readClipboard()
// adds what comes later.
RegisterScreen::RegisterScreen(Arguments arguments, QObject* parent)
    : AccountForm(arguments.kind, arguments.prev, arguments.phone,
                  arguments.isPhone.value_or(arguments.name.isEmpty() && arguments.phone.has_value()),
                  arguments.name, parent),
      codeText_(arguments.code.value_or(QString())),
      referralText_(arguments.referral.value_or(clipboardParam("u").value_or(QString()))),
      newsletter_(arguments.sub.value_or(true)),
      channel_(clipboardParam("channel")) {
  begin();
  spawn(readClipboard());
}

RegisterScreen::~RegisterScreen() = default;

// ------------------------------------------------------------------ fields

void RegisterScreen::setPasswordText(const QString& text) {
  // An unchanged text emits nothing, so a QML field bound in both directions does not start
  // another round of updates. The other setters here keep the same rule.
  if (text == passwordText_) return;
  passwordText_ = text;
  emit fieldsChanged();
}

void RegisterScreen::setCodeText(const QString& text) {
  if (text == codeText_) return;
  codeText_ = text;
  emit fieldsChanged();
}

void RegisterScreen::setReferralText(const QString& text) {
  if (text == referralText_) return;
  referralText_ = text;
  emit fieldsChanged();
}

void RegisterScreen::setNewsletter(bool on) {
  if (on == newsletter_) return;
  newsletter_ = on;
  emit fieldsChanged();
}

void RegisterScreen::togglePasswordVisible() {
  passwordVisible_ = !passwordVisible_;
  emit fieldsChanged();
}

void RegisterScreen::togglePhoneMode() { phone()->togglePhoneMode(); }

void RegisterScreen::submitButtonKey(int key, const QString& text) {
  if (isEnterKey(key) && !text.isEmpty()) submit();
}

// ------------------------------------------------------------------ texts

QString RegisterScreen::title() const {
  // The candidates go from specific to general: for kind "register" the last one is
  // "register_title".
  return translatedFirst(
      {mode() + QLatin1Char('_') + kind() + QStringLiteral("_title"), kind() + QStringLiteral("_title")});
}

QString RegisterScreen::emailPlaceholder() const {
  return translatedFirst({QStringLiteral("placeholder_email_") + kind(), QStringLiteral("placeholder_email")},
                         QString());
}

QString RegisterScreen::switchLabel() const {
  return translatedFirst({mode(true) + QLatin1Char('_') + kind() + QStringLiteral("_button")});
}

QString RegisterScreen::passwordPlaceholder() const {
  return translatedFirst({QStringLiteral("placeholder_pass_") + kind(), QStringLiteral("placeholder_pass")},
                         QString());
}

QString RegisterScreen::submitLabel() const { return translated(kind()); }

// ------------------------------------------------------------------ start

QCoro::Task<void> RegisterScreen::readClipboard() {
  QPointer<RegisterScreen> self(this);
  co_await clipboardAttribution();
  if (!self) co_return;
  if (self->registering()) {
    // A channel already known stays, and the referral goes in only while the field is empty, so a
    // code typed during the wait is not overwritten.
    if (!self->channel_) self->channel_ = clipboardParam("channel");
    const std::optional<QString> referral = clipboardParam("u");
    if (referral && self->referralText_.isEmpty()) self->setReferralText(*referral);
  }
  // Completes for the new-password flow too, where nothing is applied, so a waiter on
  // clipboardRead() is released in either flow.
  self->clipboardRead_.complete();
}

// ------------------------------------------------------------------ resend

void RegisterScreen::resend() { spawn(runResend()); }

void RegisterScreen::stopCountdown() {
  resendTimer_.cancel();
  resendCountdown_ = 0;
  emit fieldsChanged();
}

QCoro::Task<void> RegisterScreen::runResend() {
  // The countdown doubles as the lock: it is set to 60 before the request goes out, so a second
  // press is refused while the first request is still under way.
  if (resendCountdown_ >= 1) co_return;
  QPointer<RegisterScreen> self(this);
  resendCountdown_ = kResendSeconds;
  emit fieldsChanged();
  // After 60 ticks the count is 0 and another code may be requested; the next tick finds 0 and
  // cancels the timer.
  resendTimer_ = Timer::periodic(1000, this, [this] {
    if (resendCountdown_ > 0) {
      --resendCountdown_;
      emit fieldsChanged();
    } else {
      resendTimer_.cancel();
    }
  });
  auto failure = std::make_shared<std::exception_ptr>();
  const std::shared_ptr<UserServiceImpl> users = userServiceOf();
  // Named outside the co_await: GCC 12 destroys a capturing lambda written inside one twice.
  UserServiceImpl::ErrorCallback onError = [failure](std::exception_ptr error) { *failure = error; };
  if (users) co_await users->sendCodeForAccount(requestAccount(), kind(), phoneMode(), std::move(onError));
  // A code that was sent needs no message, and a page no longer shown gets none. A missing account
  // service leaves no error behind, so that case goes on to the "unexpected_error" text.
  if (!isShown(self) || (!*failure && users)) co_return;
  QString message = *failure ? errorMessage(*failure).value_or(QString())
                             : translated(QStringLiteral("unexpected_error"));
  if (message == QLatin1String("over limit")) message = translated(QStringLiteral("code_over_limit"));
  // The wait is lifted before the dialog is awaited, so after a failed request another code can be
  // requested at once.
  self->stopCountdown();
  co_await showDialog(buildErrorDialog(message, translated(QStringLiteral("code_send_failed"))), {}, rootContext());
}

// ------------------------------------------------------------------ submission

void RegisterScreen::submit() { spawn(runSubmit()); }

QCoro::Task<void> RegisterScreen::runSubmit() {
  if (busy()) co_return;
  QPointer<RegisterScreen> self(this);
  setBusy(true);
  animation()->forward();
  const bool signingUp = registering();
  const std::shared_ptr<UserServiceImpl> users = userServiceOf();
  auto outcome = std::make_shared<SubmitOutcome>();
  UserServiceImpl::UserCallback onDone = [outcome](const User& user) { outcome->user = user; };
  UserServiceImpl::ErrorCallback onError = [outcome](std::exception_ptr error) { outcome->error = error; };
  if (signingUp) {
    // The attribution may have been unfinished when the constructor looked, so a sign-up without a
    // channel waits for it before the values are filled in.
    if (!channel_) {
      co_await clipboardAttribution();
      if (!self) co_return;
      self->channel_ = clipboardParam("channel");
    }
    UserServiceImpl::SignUpValues values;
    values.account = self->requestAccount();
    // The password goes out exactly as typed, since spaces can belong to it, while the code and
    // the referral lose surrounding blanks.
    values.password = self->passwordText_;
    values.code = self->codeText_.trimmed();
    values.referral = self->referralText_.trimmed();
    values.isPhone = self->phoneMode();
    values.newsletter = self->newsletter_;
    // A channel of 250 characters is cut to its first 200.
    if (self->channel_) values.channel = self->channel_->left(kFieldLimit);
    if (users) co_await users->signUpUser(std::move(values), std::move(onDone), std::move(onError));
  } else if (users) {
    // This branch has awaited nothing yet, so the page still exists and its members can be read
    // directly.
    co_await users->setNewPassword(accountText().trimmed(), codeText_.trimmed(), passwordText_, std::move(onDone),
                                   std::move(onError));
  }
  if (!self) co_return;
  if (outcome->user) {
    co_await succeed(self, *outcome->user, signingUp);
  } else if (outcome->error || !users) {
    // Without an account service the error is null here, and fail() then shows the general text.
    self->fail(outcome->error);
  } else {
    // Refused while the service was busy, or signed out by it: nothing to show here.
    self->endBusy();
  }
}

// Static and given a QPointer because the page can close during either wait. The caller has just
// tested self, so it is valid up to the first co_await.
QCoro::Task<void> RegisterScreen::succeed(QPointer<RegisterScreen> self, User user, bool signedUp) {
  ScreenContext* context = rootContext();
  std::shared_ptr<OrderService> orders = context ? context->orderService : nullptr;
  std::shared_ptr<NodeService> nodes = context ? context->nodeService : nullptr;
  const bool phoneMode = self->phoneMode();
  if (signedUp) {
    logEventIfRegistered(QStringLiteral("sign_up"),
                         {{QStringLiteral("method"), phoneMode ? QStringLiteral("phone") : QStringLiteral("email")}});
    if (nodes) spawn(nodes->resetSelection());
  } else {
    // The reported method follows the name in the returned record, not the form's mode.
    const QString name = user.name.value_or(QString());
    const QString method = isEmailAddress(name)   ? QStringLiteral("email - new pass")
                           : isPhoneNumber(name) ? QStringLiteral("phone - new pass")
                                                 : QStringLiteral("unknown - new pass");
    logEventIfRegistered(QStringLiteral("login"), {{QStringLiteral("method"), method}});
  }

  // The sign-in page fills its fields from these.
  const QString savedName = phoneMode ? self->phoneEntry().value().nationalNumber() : self->accountText().trimmed();
  // A QCoro task starts running when it is created, so the two requests overlap instead of
  // following each other.
  QCoro::Task<void> config = refreshConfigWithin(kConfigMaxAgeMs);
  QCoro::Task<void> ordersFetch = fetchOrdersOf(std::move(orders), user.token);
  // Both writes start before the wait below, because afterwards the page and its password text may
  // be gone.
  spawn(writeSecure(QString::fromLatin1(kSavedUsernameKey), savedName));
  spawn(writeSecure(QString::fromLatin1(kSavedPasswordKey), self->passwordText_));
  co_await whenAll(std::move(config), std::move(ordersFetch));
  if (!self) co_return;
  // The busy state ends even when the page is alive but no longer shown; the steps after the next
  // test are for a visible page.
  self->endBusy();
  if (!isShown(self)) co_return;
  if (nodes) spawn(nodes->refreshNodeList());

  if (signedUp) {
    // An empty remote message counts as missing, so the dialog falls back to the translated text.
    const std::optional<QString> remoteMessage =
        appConfig().remoteValue(QStringLiteral("register_success_msg"));
    const QString message = remoteMessage && !remoteMessage->isEmpty()
                                ? *remoteMessage
                                : translated(QStringLiteral("register_success_msg"));
    co_await showDialog(successDialog(translated(QStringLiteral("register_success_title")), message,
                                      translated(QStringLiteral("register_success_button"))),
                        {}, rootContext());
    homeServices().showOverlayAd(QStringLiteral("signup"));
  } else {
    co_await showDialog(successDialog(translated(QStringLiteral("pass_set_succuss_title")),
                                      translated(QStringLiteral("pass_set_succuss_msg")),
                                      translated(QStringLiteral("pass_set_succuss_button"))),
                        {}, rootContext());
  }
  // The page or the root view may have gone while the dialog was awaited, and returnBelow() is
  // given the page itself.
  if (!self || !rootContext()) co_return;
  returnBelow(self->prev(), self.data());
}

void RegisterScreen::fail(std::exception_ptr error) {
  // Ends the busy state before the dialog opens, so the form can be submitted again.
  endBusy();
  const QString message = error ? errorMessage(error).value_or(QString()) : translated(QStringLiteral("unexpected_error"));
  const QString title = translated(registering() ? QStringLiteral("register_failed") : QStringLiteral("pass_set_failed"));
  spawn(showDialog(buildErrorDialog(message, title), {}, rootContext()));
}

// ------------------------------------------------------------------ the route

void registerRegisterScreen() {
  installPhoneArgumentReader();
  registerScreen(QString::fromLatin1(accountRoutes::kRegister), [](const RouteArguments& arguments) {
    auto state = std::make_unique<RegisterScreen>(RegisterScreen::argumentsOf(arguments.values));
    ScreenPage page;
    page.source = QUrl(QStringLiteral("qrc:/lib/account/RegisterScreen.qml"));
    // The property holds a plain pointer while page.state takes ownership below. Moving the
    // unique_ptr does not move the object, so the pointer stays valid as long as the page keeps
    // its state.
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(state.get()));
    page.state = std::move(state);
    return page;
  });
}

}  // namespace morvaleq
