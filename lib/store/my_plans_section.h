// The user's plans on the account page (`MyPlansSection`): every enabled
// order as a choice with the current one highlighted, the disabled orders
// below them in red, and the switch of the active plan to another enabled
// order after a confirmation. The section refreshes the user's status (with
// the devices) and the orders once per sign-in it sees.
#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <exception>
#include <memory>
#include <optional>

#include "lib/server/access.h"
#include "lib/server/user.h"

namespace morvaleq {

class UserServiceImpl;
class OrderServiceImpl;

class MyPlansSection : public QObject {
  Q_OBJECT
  // One map per order, the enabled ones first: "oid", "name", "payTime",
  // "days", "devices" (texts), "enabled", "current" and "selected" (flags).
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  // Follows the root view's account and order services (or the given ones).
  explicit MyPlansSection(std::shared_ptr<UserServiceImpl> users = nullptr,
                          std::shared_ptr<OrderServiceImpl> orders = nullptr, QObject* parent = nullptr);
  ~MyPlansSection() override;

  QVariantList rows() const;
  bool loading() const;
  bool busy() const { return busy_; }
  int boundDevices() const { return boundDevices_; }
  std::optional<QString> currentOrderId() const { return currentOrderId_; }
  // The chosen order while its switch runs, else the current one.
  std::optional<QString> selectedOrderId() const { return chosenOrderId_ ? chosenOrderId_ : currentOrderId_; }

  // The remaining-days text of a number of seconds ("3+ days left").
  static QString daysText(qint64 seconds);
  // The devices text of an order's device count.
  static QString devicesText(qint64 link);

  // A tap on a row: the switch confirmation for an enabled order that is not the selected one.
  Q_INVOKABLE void choose(const QString& oid);
  QCoro::Task<void> confirmSwitch(QString oid);
  QCoro::Task<void> runPlanSwitch();

 signals:
  void changed();

 private:
  void initMyPlansSection();
  void countBoundDevices();
  void onPlanSwitched(const std::optional<User>& user);
  void onPlanSwitchFailed(std::exception_ptr error);
  const Access* enabledOrder(const QString& oid) const;

  std::shared_ptr<UserServiceImpl> users_;
  std::shared_ptr<OrderServiceImpl> orders_;
  QMetaObject::Connection usersWatch_, ordersWatch_;
  bool refreshPending_ = false;
  bool wasSignedIn_ = false;
  bool busy_ = false;
  std::optional<QString> chosenOrderId_;
  std::optional<QString> currentOrderId_;
  int boundDevices_ = 0;
};

// Fills the account page's place for the user's plans with this section.
void installStoreMyPlansSection();

}  // namespace morvaleq
