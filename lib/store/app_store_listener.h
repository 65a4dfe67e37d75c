// What the home screen keeps of the store while it is up: in a store-channel
// build, the subscription to the store's purchase stream (active while a user
// is signed in, paused while none is, cancelled with the home screen or when
// the stream ends); in every build, the check that drops a selected node of a
// kind the user's plan does not include.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <memory>

#include "platform/core/clock.h"
#include "platform/plugins/in_app_purchase.h"

namespace morvaleq {

class UserService;
struct ScreenContext;

class HomeStoreWatch : public QObject {
  Q_OBJECT
 public:
  enum class Subscription {
    None,       // not subscribed (signed out from the start, or not a store-channel build)
    Active,     // updates go to the purchase handling
    Paused,     // signed out: updates wait until a user signs in again
    Cancelled,  // the stream ended; nothing more comes
  };

  // `home`: the page whose dialogs the purchases show. Follows the context's account service.
  HomeStoreWatch(QObject* home, ScreenContext* context);
  ~HomeStoreWatch() override;

  Subscription subscription() const { return subscription_; }
  // Runs on every change of the account service.
  void onHomeDependenciesChanged();

 private:
  void subscribePurchaseStream();
  void deliver(const QList<plugins::PurchaseDetails>& updates);
  void onPurchaseStreamDone();
  void cancel();
  void resetSelectionForUserType();

  QPointer<QObject> home_;
  ScreenContext* context_;
  std::shared_ptr<plugins::InAppPurchasePlugin> store_;
  QMetaObject::Connection usersWatch_, updates_, done_;
  Subscription subscription_ = Subscription::None;
  QList<QList<plugins::PurchaseDetails>> waiting_;
  Timer clearTimer_;
};

}  // namespace morvaleq
