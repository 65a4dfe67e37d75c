/*
 * Drives the page that asks for a verification code and then leads to the registration or password
 * form. A submit either sends the request through the account service or, once a code is known to
 * have been sent, goes straight to the form. The request's callbacks only record the outcome; the
 * coroutine acts on it after the await, when it has checked that the page still exists and is
 * shown. E-mail completion works beside this: the options are computed from the current text and
 * the domain list, and only the highlighted index is stored.
 */
#include "lib/account/code_request_screen.h"

#include <QUrl>

#include "lib/account/page_support.h"
#include "lib/account/user_service.h"
#include "lib/core/app_config.h"
#include "lib/server/account_fields.h"
#include "lib/server/auth_errors.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/navigation.h"
#include "lib/ui/screens.h"

namespace morvaleq {

using namespace accountPages;

namespace {

// Qt reports the main Return key and the keypad's Enter key as different codes.
bool isEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// What a code request's callbacks received; neither when the service signed out instead.
struct CodeOutcome {
  bool sent = false;
  std::exception_ptr error;
};

}  // namespace

// A missing or null text value keeps the default of the Arguments structure, except the name,
// which becomes empty.
CodeRequestScreen::Arguments CodeRequestScreen::argumentsOf(const QVariantMap& values) {
  Arguments arguments;
  const auto text = [&values](const char* key) -> std::optional<QString> {
    const QVariant value = values.value(QLatin1String(key));
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
  };
  arguments.kind = text("type").value_or(arguments.kind);
  arguments.name = text("name").value_or(QString());
  arguments.prev = text("prev").value_or(arguments.prev);
  arguments.phone = phoneValueOf(values.value(QStringLiteral("phone")));
  // Set only when the key is present. Left unset, it lets the constructor choose by
  // "default_register_method", where anything but "phone", a missing value included, starts in
  // e-mail mode.
  if (values.contains(QStringLiteral("isPhone"))) arguments.isPhone = values.value(QStringLiteral("isPhone")).toBool();
  return arguments;
}

CodeRequestScreen::CodeRequestScreen(Arguments arguments, QObject* parent)
    : AccountForm(arguments.kind, arguments.prev, arguments.phone,
                  arguments.isPhone.value_or(appConfig().remoteValue(QStringLiteral("default_register_method")) ==
                                             QStringLiteral("phone")),
                  arguments.name, parent),
      emailDomains_(emailDomainWhitelist()) {
  // New text gives new options, so the highlight returns to the first one. This also covers the
  // text that choosing an option sets.
  connect(this, &AccountForm::accountTextChanged, this, [this] {
    highlight_ = 0;
    emit completionChanged();
  });
  // Last, because the refresh it starts ends in this class's configRefreshed(), which writes the
  // domain list and the highlight.
  begin();
}

void CodeRequestScreen::configRefreshed() {
  AccountForm::configRefreshed();
  emailDomains_ = emailDomainWhitelist();
  // The new domain list may be shorter or ordered differently, so the old index means nothing any
  // more.
  highlight_ = 0;
  emit completionChanged();
}

// ------------------------------------------------------------------ texts

QString CodeRequestScreen::title() const {
  // The keys go from most to least specific. For "pass_set" in e-mail mode:
  // "code_email_pass_set_title", "code_pass_set_title", "email_pass_set_title", "pass_set_title".
  const QString k = kind();
  return translatedFirst({QStringLiteral("code_") + mode() + QLatin1Char('_') + k + QStringLiteral("_title"),
                          QStringLiteral("code_") + k + QStringLiteral("_title"),
                          mode() + QLatin1Char('_') + k + QStringLiteral("_title"), k + QStringLiteral("_title")});
}

QString CodeRequestScreen::emailPlaceholder() const {
  // For "pass_set" the field also stands for a phone number, so the keys are
  // "placeholder_email_or_phone_pass_set", then "placeholder_email_or_phone", then the plain
  // "placeholder_email".
  const QString s = kind() == QLatin1String("pass_set") ? QStringLiteral("_or_phone") : QString();
  return translatedFirst({QStringLiteral("placeholder_email") + s + QLatin1Char('_') + kind(),
                          QStringLiteral("placeholder_email") + s, QStringLiteral("placeholder_email")},
                         QString());
}

QString CodeRequestScreen::switchLabel() const {
  // The button names the mode it leads to, hence the opposite one: in phone mode the key starts
  // with "email_".
  const QString button = mode(true) + QLatin1Char('_') + kind() + QStringLiteral("_button");
  return translatedFirst({QStringLiteral("code_") + button, button});
}

QString CodeRequestScreen::submitLabel() const {
  return translated(codeSent_ ? QStringLiteral("next_step") : QStringLiteral("code_send"));
}

// ------------------------------------------------------------------ e-mail completion

void CodeRequestScreen::setAccountFocused(bool focused) {
  if (focused == accountFocused_) return;
  accountFocused_ = focused;
  emit completionChanged();
}

QStringList CodeRequestScreen::completionOptions() const {
  return emailCompletionOptions(accountText(), emailDomains_);
}

// Gives -1 without options, so the view marks nothing although the stored index stays at 0 or
// above.
int CodeRequestScreen::highlightedOption() const { return completionOptions().isEmpty() ? -1 : highlight_; }

void CodeRequestScreen::moveHighlight(int step) {
  const qsizetype count = completionOptions().size();
  if (count == 0) return;
  // Wraps in both directions. The remainder of a negative number is negative in C++, so count is
  // added: with 3 options, from 0 by -1, -1 % 3 is -1, plus 3 is 2, the last option.
  highlight_ = int(((highlight_ + step) % count + count) % count);
  emit completionChanged();
}

void CodeRequestScreen::chooseOption(int index) {
  const QStringList options = completionOptions();
  // The view's index may come from a list that has since changed, so one out of range is ignored.
  if (index < 0 || index >= options.size()) return;
  setAccountText(completeEmailDomain(accountText(), options.at(index)));
}

void CodeRequestScreen::submitAccount() {
  const QStringList options = completionOptions();
  // While options are offered, submitting the field accepts the highlighted one and keeps the
  // focus there; it takes another submit, with no options left, to send the request.
  if (accountFocused_ && !options.isEmpty()) {
    setAccountText(
        completeEmailDomain(accountText(), options.at(qBound(0, highlight_, int(options.size()) - 1))));
    emit focusAccountRequested();
    return;
  }
  submit();
}

void CodeRequestScreen::submitButtonKey(int key, const QString& text) {
  // A key press that carries no text is ignored, even if its code is Return or Enter.
  if (isEnterKey(key) && !text.isEmpty()) submit();
}

// ------------------------------------------------------------------ the request

void CodeRequestScreen::togglePhoneMode() { phone()->togglePhoneMode(); }

void CodeRequestScreen::submit() { spawn(runSubmit()); }

QCoro::Task<void> CodeRequestScreen::runSubmit() {
  // With a code already out, the button means "next step": no second request is sent and no busy
  // state is entered.
  if (codeSent_) {
    openForm();
    co_return;
  }
  // Covers the button's closing animation too, as endBusy() clears the state only when that has
  // finished.
  if (busy()) co_return;
  QPointer<CodeRequestScreen> self(this);
  setBusy(true);
  animation()->forward();
  auto outcome = std::make_shared<CodeOutcome>();
  const std::shared_ptr<UserServiceImpl> users = userServiceOf();
  // Named outside the co_await: GCC 12 destroys a capturing lambda written inside one twice.
  UserServiceImpl::ErrorCallback onError = [outcome](std::exception_ptr error) { outcome->error = error; };
  std::function<void()> onDone = [outcome] { outcome->sent = true; };
  if (users)
    co_await users->sendCodeForAccount(requestAccount(), kind(), phoneMode(), std::move(onError), std::move(onDone));
  if (!self) co_return;
  // Ends the busy state even when another page now covers this one; otherwise the button would
  // still be blocked on return. What follows needs the page in view.
  self->endBusy();
  if (!isShown(self)) co_return;
  if (outcome->sent) {
    self->codeSent_ = true;
    emit self->changed();
    self->openForm();
    co_return;
  }
  // Neither callback spoke although there is a service: it has dealt with the matter itself, so no
  // error is shown. Without a service the code goes on to "unexpected_error".
  if (!outcome->error && users) co_return;
  QString message = outcome->error ? errorMessage(outcome->error).value_or(QString())
                                   : translated(QStringLiteral("unexpected_error"));
  // Compared before the message is replaced by its translation. Over the limit counts as a code
  // sent, so the button turns to "next step" and later submits open the form.
  const bool overLimit = message == QLatin1String("over limit");
  if (overLimit) message = translated(QStringLiteral("code_over_limit"));
  self->codeSent_ = overLimit;
  emit self->changed();
  co_await showDialog(buildErrorDialog(message, translated(QStringLiteral("code_send_failed"))), {}, rootContext());
  // A code sent earlier may still be used.
  if (overLimit && isShown(self)) self->openForm();
}

void CodeRequestScreen::openForm() {
  QString name;
  // In phone mode the name stays empty and the number travels in the "phone" parameter. In e-mail
  // mode the text is trimmed, and one that looks like a phone number is normalised as such.
  if (!phoneMode()) {
    name = accountText().trimmed();
    if (isPhoneNumber(name)) name = normalisePhoneNumber(name);
  }
  QVariantMap params{{QStringLiteral("type"), kind()},
                     {QStringLiteral("name"), name},
                     {QStringLiteral("prev"), prev()}};
  if (phoneMode()) params.insert(QStringLiteral("phone"), QVariant::fromValue(phoneEntry().value()));
  OpenRouteOptions options;
  options.params = std::move(params);
  openRoute(QString::fromLatin1(accountRoutes::kRegister), rootContext(), options);
}

void CodeRequestScreen::openLogin() {
  ScreenContext* context = rootContext();
  // Coming from the login page, going back to it avoids stacking a second one. The pop happens
  // only while this page is on top, so a repeated call cannot remove the page below.
  if (prev() == QLatin1String(accountRoutes::kLogin)) {
    Navigator* router = context ? context->router.data() : nullptr;
    if (router && router->currentPage() && router->currentPage()->state() == this) router->pop();
    return;
  }
  OpenRouteOptions options;
  options.params = QVariantMap{{QStringLiteral("prev"), QStringLiteral("code")}};
  openRoute(QString::fromLatin1(accountRoutes::kLogin), context, options);
}

// ------------------------------------------------------------------ the route

void registerCodeRequestScreen() {
  installPhoneArgumentReader();
  registerScreen(QString::fromLatin1(accountRoutes::kCode), [](const RouteArguments& arguments) {
    auto state = std::make_unique<CodeRequestScreen>(CodeRequestScreen::argumentsOf(arguments.values));
    ScreenPage page;
    page.source = QUrl(QStringLiteral("qrc:/lib/account/CodeRequestScreen.qml"));
    // The raw pointer is taken while the local still owns the state; the move into the page comes
    // after it.
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(state.get()));
    page.state = std::move(state);
    return page;
  });
}

}  // namespace morvaleq
