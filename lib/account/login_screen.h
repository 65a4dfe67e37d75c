// The sign-in page of the route "login": an e-mail address or phone number
// and a password, the last ones restored from the secure store, e-mail domain
// completion, and the links to registration, password recovery and the
// username-recovery hint. Signing in is the account look-up first, which may
// end at the device list when the account has no free device place, then the
// sign-in itself; afterwards the page reloads what depends on the user and
// returns to where the sign-in chain began.
//
// The saved password never leaves the secure store but for the password
// field, where it stays masked: while the field holds it, it cannot be shown
// in clear, and any edit replaces it whole.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <exception>
#include <optional>

#include "lib/server/user.h"
#include "lib/ui/animation_controller.h"
#include "lib/ui/dialogs.h"
#include "platform/core/async.h"

namespace morvaleq {

struct ScreenContext;

class LoginScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(AnimationController* animation READ animation CONSTANT)
  // A "qrc:" URL; empty until the brand's logo is resolved.
  Q_PROPERTY(QString logoSource READ logoSource NOTIFY logoSourceChanged)
  Q_PROPERTY(QString accountText READ accountText WRITE setAccountText NOTIFY accountTextChanged)
  Q_PROPERTY(QString passwordText READ passwordText WRITE setPasswordText NOTIFY passwordTextChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(bool passwordVisible READ passwordVisible NOTIFY passwordModeChanged)
  Q_PROPERTY(bool restoredMode READ restoredMode NOTIFY passwordModeChanged)
  // The completion box shows while the account field has the focus and there are options.
  Q_PROPERTY(bool accountFocused READ accountFocused WRITE setAccountFocused NOTIFY completionChanged)
  Q_PROPERTY(QStringList completionOptions READ completionOptions NOTIFY completionChanged)
  Q_PROPERTY(int highlightedOption READ highlightedOption NOTIFY completionChanged)
  // The field that the page last asked to focus: "account", "password" or "loginButton".
  Q_PROPERTY(QString focusTarget READ focusTarget NOTIFY focusRequested)

 public:
  struct Arguments {
    std::optional<QString> name;
    std::optional<QString> password;
    // The route where the sign-in chain began.
    QString prev = QStringLiteral("login");
  };
  // The route table's values of "login".
  static Arguments argumentsOf(const QVariantMap& values);

  // Starts restoring the saved credentials and the configuration refresh.
  explicit LoginScreen(Arguments arguments, QObject* parent = nullptr);
  ~LoginScreen() override;

  AnimationController* animation() { return &animation_; }
  QString logoSource() const { return logoSource_; }
  QString accountText() const { return accountText_; }
  void setAccountText(const QString& text);
  QString passwordText() const { return passwordText_; }
  // An edit of the field; while it holds the restored password, an edit that
  // changes it ends restored mode and empties the field.
  void setPasswordText(const QString& text);
  bool busy() const { return busy_; }
  bool passwordVisible() const { return passwordVisible_; }
  bool restoredMode() const { return restoredMode_; }
  bool accountFocused() const { return accountFocused_; }
  void setAccountFocused(bool focused);
  QStringList completionOptions() const;
  int highlightedOption() const;
  const QStringList& emailDomains() const { return emailDomains_; }
  QString focusTarget() const { return focusTarget_; }

  // Does nothing while restored mode is on.
  Q_INVOKABLE void togglePasswordVisible();
  // A key pressed in the password field, before the field handles it: while
  // the field holds the restored password, a character other than Enter or
  // Tab empties it, so that the character the field then inserts is all it holds.
  Q_INVOKABLE void passwordKeyPressed(int key, const QString& text);
  // The completion box's keyboard highlight, wrapping around.
  Q_INVOKABLE void moveHighlight(int step);
  // A tap on an option.
  Q_INVOKABLE void chooseOption(int index);
  // Enter in the account field: applies the highlighted option and keeps the
  // focus there, or moves it to the password field when none shows.
  Q_INVOKABLE void submitAccount();
  // A key on the login button: Enter submits.
  Q_INVOKABLE void loginButtonKey(int key, const QString& text);
  Q_INVOKABLE void submit();
  Q_INVOKABLE void openRegistration();
  Q_INVOKABLE void openPasswordRecovery();
  Q_INVOKABLE void showUsernameRecovery();

  // Completes when the start has restored what was saved (or found nothing).
  QCoro::Task<void> credentialsRestored() const { return restored_.future(); }
  // The submit; does nothing while busy. Completes when the page's part ends:
  // at the failure dialog, the device list or the end of the sign-in.
  QCoro::Task<void> runSubmit();
  // The sign-in step, with the device whose place this one takes at the
  // device limit; the device list calls it through the route's "login".
  // Takes the looked-up account and password, not the fields, which may have
  // been edited since: the account signed in is the one saved.
  QCoro::Task<void> signIn(QString account, QString password, std::optional<QString> tid);

 signals:
  void logoSourceChanged();
  void accountTextChanged();
  void passwordTextChanged();
  void busyChanged();
  void passwordModeChanged();
  void completionChanged();
  void focusRequested(const QString& target);

 private:
  QCoro::Task<void> restoreCredentials();
  QCoro::Task<void> refreshEmailDomains();
  QCoro::Task<void> resolveLogo();
  // After a look-up that succeeded: the home notice choice and the credentials.
  static QCoro::Task<void> rememberCredentials(QPointer<LoginScreen> screen, QString account,
                                               QString password);
  static QCoro::Task<void> completeSignIn(QPointer<LoginScreen> screen, User user,
                                          std::shared_ptr<ProgressDialog> progress);
  void requestFocus(const QString& target);
  void setBusy(bool busy);
  // The animation back and the busy state cleared.
  void endBusy();
  void failSignIn(std::exception_ptr error);
  void setEmailDomains(QStringList domains);
  void closePage();
  // Pops the pages down to below the topmost page of `prev`.
  void returnToChainStart();

  Arguments arguments_;
  AnimationController animation_;
  QString logoSource_;
  QString accountText_;
  QString passwordText_;
  bool busy_ = false;
  bool passwordVisible_ = false;
  bool restoredMode_ = false;
  QString restoredPassword_;
  // The one-shot key handler of a restored password.
  bool restoredKeyArmed_ = false;
  bool accountFocused_ = false;
  int highlight_ = 0;
  QStringList emailDomains_;
  QString focusTarget_;
  Completer<> restored_;
};

// Puts LoginScreen on the route "login".
void registerLoginScreen();

}  // namespace morvaleq
