// Voucher redemption: the store's `redeemCode` and the page of the route
// "redeem", where a signed-in user types a code (or arrives with one from a
// link) and redeems it for plan time.
#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "lib/core/json_values.h"

namespace morvaleq {

class UserServiceImpl;

using RedeemErrorCallback = std::function<void(std::exception_ptr)>;
using RedeemReplyCallback = std::function<void(const ordered_json&)>;

// Sends the code with the current user's token; once the server accepted it
// and the user's status is refreshed, `onDone` gets the redemption reply. A
// refusal passes the store's error handler (which may sign the user out
// instead of calling `onError`); a failed refresh goes to `onError`. `store`
// is the service whose watchers a refusal notifies (the root view's when null).
QCoro::Task<void> redeemCode(QString code, RedeemErrorCallback onError, RedeemReplyCallback onDone,
                             std::shared_ptr<UserServiceImpl> users = nullptr, QObject* store = nullptr);

class RedeemCodeScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // The explanation under the entry, for users whose plan is paid for.
  Q_PROPERTY(bool showDescription READ showDescription NOTIFY changed)

 public:
  // `code`: the entry's starting text.
  explicit RedeemCodeScreen(QString code = {}, std::shared_ptr<UserServiceImpl> users = nullptr,
                            QObject* parent = nullptr);
  ~RedeemCodeScreen() override;

  QString code() const { return code_; }
  void setCode(const QString& code);
  bool busy() const { return busy_; }
  bool showDescription() const;

  // The button and the entry's submit action.
  Q_INVOKABLE void submit();
  QCoro::Task<void> submitRedeemCode();

 signals:
  void changed();
  void codeChanged();

 private:
  QCoro::Task<void> onRedeemSucceeded();
  void onRedeemFailed(std::exception_ptr error);

  std::shared_ptr<UserServiceImpl> users_;
  QMetaObject::Connection watch_;
  QString code_;
  bool busy_ = false;
};

// Puts RedeemCodeScreen on the route "redeem".
void registerRedeemCodeScreen();

}  // namespace morvaleq
