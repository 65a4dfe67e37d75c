// The verification-code page of the route "code": the first step of sign-up
// and of password recovery. The user enters the account (an e-mail address,
// or a phone number where phone sign-up is allowed) and asks for a code; once
// it is on its way, the page opens the registration or password form.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "lib/account/account_form.h"

namespace morvaleq {

class CodeRequestScreen : public AccountForm {
  Q_OBJECT
  Q_PROPERTY(bool codeSent READ codeSent NOTIFY changed)
  Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY changed)
  Q_PROPERTY(bool accountFocused READ accountFocused WRITE setAccountFocused NOTIFY completionChanged)
  Q_PROPERTY(QStringList completionOptions READ completionOptions NOTIFY completionChanged)
  Q_PROPERTY(int highlightedOption READ highlightedOption NOTIFY completionChanged)

 public:
  struct Arguments {
    QString kind = QStringLiteral("register");
    QString name;
    QString prev = QStringLiteral("code");
    std::optional<PhoneValue> phone;
    std::optional<bool> isPhone;
  };
  // The route table's values of "code".
  static Arguments argumentsOf(const QVariantMap& values);

  explicit CodeRequestScreen(Arguments arguments, QObject* parent = nullptr);

  bool codeSent() const { return codeSent_; }
  QString submitLabel() const;
  QString title() const override;
  QString emailPlaceholder() const override;
  QString switchLabel() const override;
  const QStringList& emailDomains() const { return emailDomains_; }

  bool accountFocused() const { return accountFocused_; }
  void setAccountFocused(bool focused);
  QStringList completionOptions() const;
  int highlightedOption() const;
  Q_INVOKABLE void moveHighlight(int step);
  Q_INVOKABLE void chooseOption(int index);
  // The e-mail field's submit: applies the highlighted option and keeps the
  // focus there, or submits when no option shows.
  Q_INVOKABLE void submitAccount();
  // A key on the main button: Enter submits.
  Q_INVOKABLE void submitButtonKey(int key, const QString& text);

  Q_INVOKABLE void submit();
  // Does nothing while busy; opens the form once a code was sent.
  QCoro::Task<void> runSubmit();
  Q_INVOKABLE void togglePhoneMode();
  // The "login" link.
  Q_INVOKABLE void openLogin();
  // Route "register" with the kind, the account and where the flow began.
  void openForm();

 signals:
  void completionChanged();
  void focusAccountRequested();

 protected:
  void configRefreshed() override;

 private:
  bool codeSent_ = false;
  QStringList emailDomains_;
  bool accountFocused_ = false;
  int highlight_ = 0;
};

// Puts CodeRequestScreen on the route "code".
void registerCodeRequestScreen();

}  // namespace morvaleq
