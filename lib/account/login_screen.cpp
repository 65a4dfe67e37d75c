/*
 * Drives the sign-in page from restoring saved credentials to leaving the page. A submit first
 * looks up the account, stores the credentials, and then either signs in directly or, when the
 * look-up returns devices, opens the device list with a retry that comes back into signIn with the
 * chosen device. Both ways end in completeSignIn, which refreshes configuration and orders before
 * the page closes. The busy state spans the whole direct path, so each way out has to end it. Work
 * continues in coroutines that may outlive the page, so they hold it through a QPointer and test
 * it after waiting.
 */
#include "lib/account/login_screen.h"

#include <QUrl>

#include "lib/account/page_support.h"
#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/brand_assets.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/localizer.h"
#include "lib/core/preferences.h"
#include "lib/core/service_if_ready.h"
#include "lib/home/home_services.h"
#include "lib/server/account_fields.h"
#include "lib/server/auth_errors.h"
#include "lib/server/server_config.h"
#include "lib/store/store_service.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/json_variant.h"

namespace morvaleq {

namespace {

// One minute: a configuration younger than this is accepted both when the page opens and after a
// sign-in.
constexpr qint64 kConfigMaxAgeMs = 60'000;
const QString kLogoTemplate = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
// Names of the focus targets that requestFocus sends to the view.
const QString kAccountField = QStringLiteral("account");
const QString kPasswordField = QStringLiteral("password");
const QString kLoginButton = QStringLiteral("loginButton");

ScreenContext* rootContext() { return rootNavigatorKey().currentContext(); }

// The page is still shown: its state lives and the root view is up.
bool mounted(const QPointer<LoginScreen>& screen) {
  const ScreenContext* context = rootContext();
  return screen && context && context->mounted;
}

QString translated(const QString& key) { return localizerOf()->translate(key); }

QString translatedFirst(const QStringList& keys) { return localizerOf()->translateFirst(keys); }

// The form in which the account is saved and compared: a phone number normalised.
QString savedAccountForm(const QString& account) {
  return isPhoneNumber(account) ? normalisePhoneNumber(account) : account;
}

// The method reported to analytics. The e-mail test comes first, and a missing name ends as
// "unknown".
QString signInMethod(const std::optional<QString>& name) {
  const QString text = name.value_or(QString());
  if (isEmailAddress(text)) return QStringLiteral("email");
  if (isPhoneNumber(text)) return QStringLiteral("phone");
  return QStringLiteral("unknown");
}

// Backspace arrives as a control character and arrow keys with an empty text, so neither counts; a
// letter, a digit or a space does.
bool carriesCharacter(const QString& text) { return !text.isEmpty() && text.at(0).isPrint(); }

bool isEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

QCoro::Task<void> refreshConfigWithin(qint64 maxAgeMs) {
  RefreshConfigOptions options;
  options.maxAgeMs = maxAgeMs;
  co_await refreshServerConfig(options);
}

// Accepts a null service and then finishes at once, so the caller can wait for it together with
// the configuration either way. The service is held by value and so lives until the fetch ends.
QCoro::Task<void> fetchOrdersOf(std::shared_ptr<OrderService> orders, QString token) {
  if (orders) co_await orders->fetchOrders(token);
}

// A plain coroutine rather than a coroutine lambda: its parameters are copied into its own frame,
// so they stay valid even if the retry object that started it is destroyed. If the page has gone,
// it does nothing.
QCoro::Task<void> retrySignIn(QPointer<LoginScreen> screen, QString account, QString password,
                              std::optional<QString> tid) {
  if (screen) co_await screen->signIn(std::move(account), std::move(password), std::move(tid));
}

// What the callbacks of one account-service operation received. Neither is
// called when the service turned a refused token into its own dialog.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};

}  // namespace

LoginScreen::Arguments LoginScreen::argumentsOf(const QVariantMap& values) {
  Arguments arguments;
  // A missing or null value gives nullopt while an empty text is kept, and restoreCredentials
  // treats the two differently: an empty "name" still overrides the saved account.
  const auto text = [&values](const char* key) -> std::optional<QString> {
    const QVariant value = values.value(QLatin1String(key));
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
  };
  arguments.name = text("name");
  arguments.password = text("password");
  arguments.prev = text("prev").value_or(QStringLiteral("login"));
  return arguments;
}

LoginScreen::LoginScreen(Arguments arguments, QObject* parent)
    : QObject(parent), arguments_(std::move(arguments)), emailDomains_(emailDomainWhitelist()) {
  animation_.setDuration(3000);
  // The three tasks run independently of each other. The domain list starts from the configuration
  // already at hand and is replaced once the refresh is through.
  spawn(resolveLogo());
  spawn(restoreCredentials());
  spawn(refreshEmailDomains());
}

LoginScreen::~LoginScreen() = default;

// ------------------------------------------------------------------ fields

void LoginScreen::setAccountText(const QString& text) {
  if (text == accountText_) return;
  accountText_ = text;
  // The options depend on the text, so an index kept from the old list could point at another
  // domain or past the end.
  highlight_ = 0;
  emit accountTextChanged();
  emit completionChanged();
}

void LoginScreen::setPasswordText(const QString& text) {
  if (text == passwordText_) return;
  passwordText_ = text;
  // A restored password can't be edited, only replaced. Any differing text ends the restored mode
  // and empties the field: with "abcd" restored, deleting the last character sends "abc" and
  // leaves an empty field, not "abc". This keeps the visibility toggle from revealing part of the
  // saved password.
  if (restoredMode_ && passwordText_ != restoredPassword_) {
    restoredMode_ = false;
    restoredKeyArmed_ = false;
    restoredPassword_.clear();
    passwordText_.clear();
    emit passwordModeChanged();
  }
  emit passwordTextChanged();
}

void LoginScreen::setAccountFocused(bool focused) {
  if (focused == accountFocused_) return;
  accountFocused_ = focused;
  emit completionChanged();
}

QStringList LoginScreen::completionOptions() const {
  return emailCompletionOptions(accountText_, emailDomains_);
}

int LoginScreen::highlightedOption() const { return completionOptions().isEmpty() ? -1 : highlight_; }

void LoginScreen::setEmailDomains(QStringList domains) {
  if (domains == emailDomains_) return;
  emailDomains_ = std::move(domains);
  highlight_ = 0;
  emit completionChanged();
}

void LoginScreen::togglePasswordVisible() {
  // A restored password stays hidden; the toggle works again once the user types a new one.
  if (restoredMode_) return;
  passwordVisible_ = !passwordVisible_;
  emit passwordModeChanged();
}

void LoginScreen::passwordKeyPressed(int key, const QString& text) {
  // Only the first key that carries a character replaces the restored password. Enter and Tab
  // leave it in place, so it can be submitted or passed over unchanged.
  if (!restoredKeyArmed_ || !carriesCharacter(text) || isEnterKey(key) || key == Qt::Key_Tab ||
      key == Qt::Key_Backtab)
    return;
  restoredKeyArmed_ = false;
  // Goes through the setter so that the restored mode ends together with the text.
  setPasswordText(QString());
}

void LoginScreen::moveHighlight(int step) {
  const qsizetype count = completionOptions().size();
  if (count == 0) return;
  // Adding count before the second remainder keeps the result in range for negative steps, as %
  // keeps the sign in C++. With 3 options, highlight 0 and step -1: -1 % 3 is -1, plus 3 is 2, so
  // the highlight wraps to the last option.
  highlight_ = int(((highlight_ + step) % count + count) % count);
  emit completionChanged();
}

void LoginScreen::chooseOption(int index) {
  const QStringList options = completionOptions();
  if (index < 0 || index >= options.size()) return;
  setAccountText(completeEmailDomain(accountText_, options.at(index)));
}

void LoginScreen::submitAccount() {
  const QStringList options = completionOptions();
  // With options showing, the first submit completes the address and stays in the account field;
  // otherwise it moves on to the password.
  if (accountFocused_ && !options.isEmpty()) {
    setAccountText(
        completeEmailDomain(accountText_, options.at(qBound(0, highlight_, int(options.size()) - 1))));
    requestFocus(kAccountField);
    return;
  }
  requestFocus(kPasswordField);
}

void LoginScreen::loginButtonKey(int key, const QString& text) {
  if (isEnterKey(key) && !text.isEmpty()) submit();
}

void LoginScreen::requestFocus(const QString& target) {
  // Stored before the signal, so a slot that reads the target sees the new one.
  focusTarget_ = target;
  emit focusRequested(target);
}

void LoginScreen::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  emit busyChanged();
}

// Also reached by a retry from the device list, when busy_ is already false; setBusy then emits
// nothing.
void LoginScreen::endBusy() {
  animation_.reverse();
  setBusy(false);
}

// ------------------------------------------------------------------ start

QCoro::Task<void> LoginScreen::resolveLogo() {
  QPointer<LoginScreen> self(this);
  const QString path = co_await resolveBrandAsset(kLogoTemplate);
  if (!self) co_return;
  // A path without the scheme is made absolute in the resources: "assets/a.png" becomes
  // "qrc:/assets/a.png".
  self->logoSource_ = path.startsWith(QStringLiteral("qrc:")) ? path : QStringLiteral("qrc:/") + path;
  emit self->logoSourceChanged();
}

QCoro::Task<void> LoginScreen::restoreCredentials() {
  QPointer<LoginScreen> self(this);
  std::vector<QCoro::Task<std::optional<QString>>> reads;
  reads.push_back(readSecure(QString::fromLatin1(kSavedUsernameKey)));
  reads.push_back(readSecure(QString::fromLatin1(kSavedPasswordKey)));
  std::vector<std::optional<QString>> saved;
  try {
    saved = co_await whenAll(std::move(reads));
  } catch (...) {
    // If either read fails, both results are dropped, so a name is never paired with a password
    // that couldn't be read.
    saved = {std::nullopt, std::nullopt};
  }
  if (!mounted(self)) {
    // Completed on this way out too, so that a waiter on restored_ isn't left hanging.
    if (self) self->restored_.complete();
    co_return;
  }
  const std::optional<QString>& savedName = saved.at(0);
  const Arguments& arguments = self->arguments_;
  // Values passed to the route win over saved ones. With "user1" saved and "user2" passed, the
  // account is "user2", the saved password is not offered, and the focus goes to the password
  // field.
  const QString account = arguments.name.value_or(savedName.value_or(QString()));
  // The saved password belongs to the saved account only.
  std::optional<QString> savedPassword;
  if (savedName && account == *savedName) savedPassword = saved.at(1);
  const QString password = arguments.password.value_or(savedPassword.value_or(QString()));

  self->setAccountText(account);
  // An empty password doesn't enter the restored mode, since there is nothing to hide or replace.
  if (!password.isEmpty()) {
    self->restoredMode_ = true;
    self->restoredKeyArmed_ = true;
    self->restoredPassword_ = password;
    self->passwordVisible_ = false;
    emit self->passwordModeChanged();
  }
  self->passwordText_ = password;
  emit self->passwordTextChanged();

  // The focus goes to the first thing still missing; with both values present it goes to the
  // button, where Enter signs in.
  if (account.isEmpty())
    self->requestFocus(kAccountField);
  else if (!password.isEmpty())
    self->requestFocus(kLoginButton);
  else
    self->requestFocus(kPasswordField);
  self->restored_.complete();
}

QCoro::Task<void> LoginScreen::refreshEmailDomains() {
  QPointer<LoginScreen> self(this);
  co_await refreshConfigWithin(kConfigMaxAgeMs);
  if (self) self->setEmailDomains(emailDomainWhitelist());
}

// ------------------------------------------------------------------ signing in

void LoginScreen::submit() { spawn(runSubmit()); }

QCoro::Task<void> LoginScreen::runSubmit() {
  // The flag is set before the first wait, so a second submit during the look-up or the sign-in
  // ends here.
  if (busy_) co_return;
  setBusy(true);
  animation_.forward();
  // Copied now because the fields can still change during the waits. The account is trimmed, the
  // password is taken exactly as typed.
  const QString account = accountText_.trimmed();
  const QString password = passwordText_;
  QPointer<LoginScreen> self(this);

  const std::shared_ptr<UserServiceImpl> users = userServiceOf();
  if (!users) {
    failSignIn(nullptr);
    co_return;
  }
  // Shared with the callbacks, so they never write into a finished coroutine's frame.
  auto outcome = std::make_shared<Outcome<QList<ordered_json>>>();
  std::function<void(const QList<ordered_json>&)> onResult = [outcome](const QList<ordered_json>& devices) {
    outcome->value = devices;
  };
  UserServiceImpl::ErrorCallback onError = [outcome](std::exception_ptr error) { outcome->error = error; };
  co_await users->lookUpAccount(account, password, std::move(onResult), std::move(onError));
  if (outcome->error) {
    if (self) self->failSignIn(outcome->error);
    co_return;
  }
  // Neither callback ran, so the service has already informed the user; only the busy state is
  // ended.
  if (!outcome->value) {
    if (self) self->endBusy();
    co_return;
  }

  co_await rememberCredentials(self, account, password);
  if (!mounted(self)) co_return;
  const QList<ordered_json>& devices = *outcome->value;
  // Devices in the answer mean that one must give up its place first. The sign-in stops here and
  // goes on through the retry once the user has picked one.
  if (!devices.isEmpty()) {
    self->endBusy();
    QVariantList tokens;
    for (const ordered_json& device : devices) tokens << jsonToVariant(device);
    SignInRetry retry;
    // The lambda only forwards to retrySignIn. It holds the page weakly, so a retry kept by the
    // device list doesn't prolong its life.
    retry.run = [screen = self, account, password](std::optional<QString> tid) {
      return retrySignIn(screen, account, password, std::move(tid));
    };
    OpenRouteOptions options;
    options.params = QVariantMap{{QStringLiteral("tokens"), tokens},
                                 {QStringLiteral("login"), QVariant::fromValue(retry)}};
    openRoute(QString::fromLatin1(accountRoutes::kUnbind), rootContext(), options);
    co_return;
  }
  // The page is still busy here; signIn and completeSignIn end that state.
  co_await self->signIn(account, password, std::nullopt);
}

// Runs whether or not the page is still shown: the look-up succeeded, so the
// credentials are the ones to offer next time, even when the sign-in fails.
QCoro::Task<void> LoginScreen::rememberCredentials(QPointer<LoginScreen> screen, QString account,
                                                   QString password) {
  const QString saved = savedAccountForm(account);
  const std::optional<QString> previous = co_await readSecure(QString::fromLatin1(kSavedUsernameKey));
  // The old name has to be read before the write below replaces it. A different account brings the
  // hidden home notice back.
  if (mounted(screen) && previous.value_or(QString()) != saved) {
    if (const auto preferences = serviceIfReady<Preferences>())
      spawn(preferences->setBool(QString::fromLatin1(kHideHomeNoticeKey), false));
  }
  // Not awaited, so a slow store doesn't hold up the sign-in. The name is stored in its normalised
  // form.
  spawn(writeSecure(QString::fromLatin1(kSavedUsernameKey), saved));
  spawn(writeSecure(QString::fromLatin1(kSavedPasswordKey), password));
}

QCoro::Task<void> LoginScreen::signIn(QString account, QString password, std::optional<QString> tid) {
  QPointer<LoginScreen> self(this);
  std::shared_ptr<ProgressDialog> progress;
  // A device id means the call came from the device list, which covers this page's own busy
  // display, so a separate progress dialog is shown.
  if (tid) progress = std::make_shared<ProgressDialog>(rootContext());

  const std::shared_ptr<UserServiceImpl> users = userServiceOf();
  if (!users) {
    progress.reset();
    failSignIn(nullptr);
    co_return;
  }
  auto outcome = std::make_shared<Outcome<User>>();
  UserServiceImpl::UserCallback onDone = [outcome](const User& user) { outcome->value = user; };
  UserServiceImpl::ErrorCallback onError = [outcome](std::exception_ptr error) { outcome->error = error; };
  co_await users->signInUser(account, password, tid, std::move(onDone), std::move(onError));
  if (!outcome->value) {
    // Closed before the page is tested, because the dialog would otherwise stay up when the page
    // has gone.
    if (progress) progress->close();
    if (!self) co_return;
    if (outcome->error)
      self->failSignIn(outcome->error);
    else
      self->endBusy();
    co_return;
  }
  co_await completeSignIn(self, *outcome->value, std::move(progress));
}

// Works through self and never through this, so it can finish the sign-in after the page has been
// destroyed.
QCoro::Task<void> LoginScreen::completeSignIn(QPointer<LoginScreen> self, User user,
                                              std::shared_ptr<ProgressDialog> progress) {
  const ScreenContext* context = rootContext();
  // The services are taken before the wait, so that the later steps don't depend on the context
  // still existing.
  std::shared_ptr<OrderService> orders = context ? context->orderService : nullptr;
  std::shared_ptr<NodeService> nodes = context ? context->nodeService : nullptr;

  logEventIfRegistered(QStringLiteral("login"), {{QStringLiteral("method"), signInMethod(user.name)}});
  QCoro::Task<void> config = refreshConfigWithin(kConfigMaxAgeMs);
  QCoro::Task<void> ordersFetch = fetchOrdersOf(std::move(orders), user.token);
  // Both tasks have already been started, so the wait lasts as long as the slower one, not the sum
  // of the two.
  co_await whenAll(std::move(config), std::move(ordersFetch));
  if (self) self->endBusy();
  homeServices().showOverlayAd(QStringLiteral("login"));
  // Closed even when the page has gone meanwhile: nothing else would close it.
  if (progress) progress->close();
  if (!mounted(self)) co_return;
  // Left running in the background; the page returns without waiting for the node list.
  if (nodes) spawn(nodes->refreshNodeList());
  self->returnToChainStart();
}

void LoginScreen::failSignIn(std::exception_ptr error) {
  endBusy();
  // A null error stands for a missing account service and gets the general message; an error
  // without a text of its own gives an empty one.
  const QString message =
      error ? errorMessage(error).value_or(QString()) : translated(QStringLiteral("unexpected_error"));
  spawn(showDialog(buildErrorDialog(message, translated(QStringLiteral("login_failed"))), {}, rootContext()));
}

// ------------------------------------------------------------------ leaving

void LoginScreen::closePage() {
  ScreenContext* context = rootContext();
  Navigator* router = context ? context->router.data() : nullptr;
  // Pops only while this page is on top, as pop would otherwise remove whatever page covers it.
  if (router && router->currentPage() && router->currentPage()->state() == this) router->pop();
}

void LoginScreen::returnToChainStart() { accountPages::returnBelow(arguments_.prev, this); }

void LoginScreen::openRegistration() {
  // When the code page opened this one, it is still below; closing this page reveals it instead of
  // stacking a second one.
  if (arguments_.prev == QLatin1String(accountRoutes::kCode)) {
    closePage();
    return;
  }
  OpenRouteOptions options;
  options.params = QVariantMap{{QStringLiteral("type"), QStringLiteral("register")},
                               {QStringLiteral("prev"), QStringLiteral("login")}};
  openRoute(QString::fromLatin1(accountRoutes::kCode), rootContext(), options);
}

void LoginScreen::openPasswordRecovery() {
  OpenRouteOptions options;
  // Passes on the account typed so far, so the user needn't enter it again.
  options.params = QVariantMap{{QStringLiteral("type"), QStringLiteral("pass_set")},
                               {QStringLiteral("name"), accountText_.trimmed()},
                               {QStringLiteral("prev"), QStringLiteral("login")}};
  openRoute(QString::fromLatin1(accountRoutes::kCode), rootContext(), options);
}

void LoginScreen::showUsernameRecovery() {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->title = translatedFirst({QStringLiteral("username_recovery"), QStringLiteral("user_recovery")});
  dialog->message =
      translatedFirst({QStringLiteral("username_recovery_msg"), QStringLiteral("user_recovery_msg")});
  spawn(showDialog(dialog, {}, rootContext()));
}

// ------------------------------------------------------------------ the route

void registerLoginScreen() {
  registerScreen(QString::fromLatin1(accountRoutes::kLogin), [](const RouteArguments& arguments) {
    auto state = std::make_unique<LoginScreen>(LoginScreen::argumentsOf(arguments.values));
    ScreenPage page;
    page.source = QUrl(QStringLiteral("qrc:/lib/account/LoginScreen.qml"));
    // The view gets a plain pointer, read before the move on the next line hands ownership to the
    // page.
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(state.get()));
    page.state = std::move(state);
    return page;
  });
}

}  // namespace morvaleq
