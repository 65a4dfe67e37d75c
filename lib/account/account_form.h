// What the two pages of the verification-code flows share (the code request
// and the registration or password form): the flow's kind and where it began,
// the account entered as an e-mail address or as a phone number, the texts
// whose keys follow the kind and the entry mode, the brand's logo, the submit
// button's animation and the busy state.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

#include "lib/account/phone_entry.h"
#include "lib/ui/animation_controller.h"
#include "platform/core/async.h"

namespace morvaleq {

class AccountForm : public QObject {
  Q_OBJECT
  Q_PROPERTY(AnimationController* animation READ animation CONSTANT)
  // A "qrc:" URL; empty until the brand's logo is resolved.
  Q_PROPERTY(QString logoSource READ logoSource NOTIFY logoSourceChanged)
  Q_PROPERTY(PhoneEntry* phone READ phone CONSTANT)
  Q_PROPERTY(QString kind READ kind CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString accountText READ accountText WRITE setAccountText NOTIFY accountTextChanged)
  // Texts that follow the kind, the entry mode and the language.
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY changed)
  Q_PROPERTY(QString phonePlaceholder READ phonePlaceholder NOTIFY changed)
  Q_PROPERTY(QString emailPlaceholder READ emailPlaceholder NOTIFY changed)
  Q_PROPERTY(QString switchLabel READ switchLabel NOTIFY changed)

 public:
  static constexpr qint64 kConfigMaxAgeMs = 60'000;

  ~AccountForm() override;

  AnimationController* animation() { return &animation_; }
  QString logoSource() const { return logoSource_; }
  PhoneEntry* phone() { return &phone_; }
  const PhoneEntry& phoneEntry() const { return phone_; }
  QString kind() const { return kind_; }
  QString prev() const { return prev_; }
  bool busy() const { return busy_; }
  QString accountText() const { return accountText_; }
  void setAccountText(const QString& text);
  bool phoneMode() const { return phone_.phoneMode(); }

  virtual QString title() const = 0;
  QString accountLabel() const;
  QString phonePlaceholder() const;
  virtual QString emailPlaceholder() const = 0;
  virtual QString switchLabel() const = 0;

  // Completes when the start's configuration refresh has been applied.
  QCoro::Task<void> started() const { return started_.future(); }

 signals:
  void changed();
  void logoSourceChanged();
  void accountTextChanged();

 protected:
  AccountForm(QString kind, QString prev, std::optional<PhoneValue> phone, bool startInPhoneMode,
              QString accountText, QObject* parent = nullptr);

  // Starts the logo and the configuration refresh; the last step of a page's construction.
  void begin();
  // "phone" in phone mode, else "email"; `other` the opposite.
  QString mode(bool other = false) const;
  // The account as the requests take it: the phone number without its "+"
  // (none without a number), else the account text trimmed.
  std::optional<QString> requestAccount() const;
  void setBusy(bool busy);
  // The animation back, then the busy state cleared.
  void endBusy();
  // After the start's configuration refresh: the phone rules and countries again.
  virtual void configRefreshed();

 private:
  QCoro::Task<void> resolveLogo();
  QCoro::Task<void> refreshConfig();

  QString kind_;
  QString prev_;
  PhoneEntry phone_;
  QString accountText_;
  AnimationController animation_;
  QString logoSource_;
  bool busy_ = false;
  Completer<> started_;
};

}  // namespace morvaleq
