// The form of the route "register": the second step of the two flows that
// need a verification code, creating an account (kind "register") and setting
// a new password (any other kind). The user enters the password and the code
// (for sign-up also an optional referral code and the newsletter choice), may
// ask for another code, and submits; success leaves the user signed in and
// returns to the page where the flow began.
//
// The password goes only into the request and the secure store; it is never
// logged, shown in an event or kept beyond the page.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "lib/account/account_form.h"
#include "lib/server/user.h"
#include "platform/core/clock.h"

namespace morvaleq {

class RegisterScreen : public AccountForm {
  Q_OBJECT
  Q_PROPERTY(QString passwordText READ passwordText WRITE setPasswordText NOTIFY fieldsChanged)
  Q_PROPERTY(QString codeText READ codeText WRITE setCodeText NOTIFY fieldsChanged)
  Q_PROPERTY(QString referralText READ referralText WRITE setReferralText NOTIFY fieldsChanged)
  Q_PROPERTY(bool newsletter READ newsletter WRITE setNewsletter NOTIFY fieldsChanged)
  Q_PROPERTY(bool passwordVisible READ passwordVisible NOTIFY fieldsChanged)
  Q_PROPERTY(int resendCountdown READ resendCountdown NOTIFY fieldsChanged)
  Q_PROPERTY(bool registering READ registering CONSTANT)
  Q_PROPERTY(QString passwordPlaceholder READ passwordPlaceholder NOTIFY changed)
  Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY changed)

 public:
  static constexpr int kResendSeconds = 60;
  static constexpr int kFieldLimit = 200;

  struct Arguments {
    QString kind = QStringLiteral("register");
    QString name;
    QString prev = QStringLiteral("register");
    std::optional<PhoneValue> phone;
    std::optional<bool> isPhone;
    std::optional<QString> code;
    std::optional<QString> referral;
    std::optional<bool> sub;
  };
  // The route table's values of "register".
  static Arguments argumentsOf(const QVariantMap& values);

  explicit RegisterScreen(Arguments arguments, QObject* parent = nullptr);
  ~RegisterScreen() override;

  QString passwordText() const { return passwordText_; }
  void setPasswordText(const QString& text);
  QString codeText() const { return codeText_; }
  void setCodeText(const QString& text);
  QString referralText() const { return referralText_; }
  void setReferralText(const QString& text);
  bool newsletter() const { return newsletter_; }
  void setNewsletter(bool on);
  bool passwordVisible() const { return passwordVisible_; }
  int resendCountdown() const { return resendCountdown_; }
  bool registering() const { return kind() == QLatin1String("register"); }
  std::optional<QString> channel() const { return channel_; }

  QString title() const override;
  QString emailPlaceholder() const override;
  QString switchLabel() const override;
  QString passwordPlaceholder() const;
  QString submitLabel() const;

  // Completes when the start's clipboard reading has been applied.
  QCoro::Task<void> clipboardRead() const { return clipboardRead_.future(); }

  Q_INVOKABLE void togglePasswordVisible();
  Q_INVOKABLE void togglePhoneMode();
  // "code_resend": another code, then 60 seconds until the next one.
  Q_INVOKABLE void resend();
  QCoro::Task<void> runResend();
  // A key on the submit button: Enter submits.
  Q_INVOKABLE void submitButtonKey(int key, const QString& text);
  Q_INVOKABLE void submit();
  // Does nothing while busy. Completes when the page's part has ended.
  QCoro::Task<void> runSubmit();

 signals:
  void fieldsChanged();

 private:
  QCoro::Task<void> readClipboard();
  static QCoro::Task<void> succeed(QPointer<RegisterScreen> screen, User user, bool signedUp);
  void fail(std::exception_ptr error);
  void stopCountdown();
  void returnToFlowStart();

  QString passwordText_;
  QString codeText_;
  QString referralText_;
  bool newsletter_ = true;
  bool passwordVisible_ = false;
  int resendCountdown_ = 0;
  Timer resendTimer_;
  std::optional<QString> channel_;
  Completer<> clipboardRead_;
};

// Puts RegisterScreen on the route "register".
void registerRegisterScreen();

}  // namespace morvaleq
