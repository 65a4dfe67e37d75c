// The account page of the route "account": the greeting, the plan badge, the
// status panel, the user's plans and, where the server enables it, the
// account's deletion. It follows the account service; a user who is not
// signed in gets the account-required dialog, which closes the page.
#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "lib/account/plan_usage.h"

namespace morvaleq {

class UserServiceImpl;

class AccountScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
  Q_PROPERTY(QString userType READ userType NOTIFY changed)
  // A "qrc:" URL of the badge of the user type.
  Q_PROPERTY(QString badgeSource READ badgeSource NOTIFY changed)
  Q_PROPERTY(bool deletionEnabled READ deletionEnabled CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
  Q_PROPERTY(UserStatusPanel* statusPanel READ statusPanel CONSTANT)
  // The user's plans, where the store installed its section; empty and null without one.
  Q_PROPERTY(QUrl myPlansSource READ myPlansSource CONSTANT)
  Q_PROPERTY(QObject* myPlansState READ myPlansState CONSTANT)

 public:
  // Follows the root view's account service (or `users`).
  explicit AccountScreen(std::shared_ptr<UserServiceImpl> users = nullptr, QObject* parent = nullptr);
  ~AccountScreen() override;

  QString displayName() const { return displayName_; }
  QString userType() const { return userType_; }
  QString badgeSource() const;
  bool deletionEnabled() const { return deletionEnabled_; }
  bool busy() const { return busy_; }
  bool signedIn() const { return signedIn_; }
  UserStatusPanel* statusPanel() { return &statusPanel_; }
  QUrl myPlansSource() const { return myPlansSource_; }
  QObject* myPlansState() const { return myPlansState_.get(); }

  // The badge picture of a user type.
  static QString badgeFor(const QString& userType);

  // The delete button: the confirmation, then the deletion when confirmed.
  Q_INVOKABLE void confirmDeletion();
  QCoro::Task<void> runConfirmDeletion();
  // Does nothing while a deletion runs.
  QCoro::Task<void> deleteAccount();

 signals:
  void changed();

 private:
  void update();
  QCoro::Task<void> askForAccount();
  static QCoro::Task<void> finishDeletion(QPointer<AccountScreen> screen);

  std::shared_ptr<UserServiceImpl> users_;
  QMetaObject::Connection watch_;
  UserStatusPanel statusPanel_;
  QUrl myPlansSource_;
  std::unique_ptr<QObject> myPlansState_;
  QString displayName_;
  QString userType_ = QStringLiteral("free");
  bool deletionEnabled_ = false;
  bool busy_ = false;
  bool signedIn_ = false;
  // The account-required dialog is open or about to open.
  bool askingForAccount_ = false;
  // The account is gone: the page leaves by its success dialog, not by the account-required one.
  bool deleted_ = false;
};

// Puts AccountScreen on the route "account".
void registerAccountScreen();

}  // namespace morvaleq
