/*
 * Ties the store's purchase stream to the sign-in state while the home page lives. Changes of the
 * account service move the subscription between its states, and batches from the stream are either
 * handed to AppStorePurchases or held until the next sign-in. The same account changes also
 * trigger the check of the selected node against the user's plan.
 */
#include "lib/store/app_store_listener.h"

#include "lib/account/user_service.h"
#include "lib/core/app_values.h"
#include "lib/store/app_store_purchase.h"
#include "lib/store/store_service.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"

namespace morvaleq {

HomeStoreWatch::HomeStoreWatch(QObject* home, ScreenContext* context)
    : QObject(home), home_(home), context_(context) {
  if (context_ && context_->userService)
    usersWatch_ = connect(context_->userService.get(), &UserService::changed, this,
                          &HomeStoreWatch::onHomeDependenciesChanged);
  // With nobody signed in the state stays None, and a later account change subscribes instead.
  if (isStoreChannelBuild() && context_ && context_->userService && context_->userService->isSignedIn())
    subscribePurchaseStream();
}

HomeStoreWatch::~HomeStoreWatch() {
  // Disconnecting here stops the slots before the members they use are destroyed; QObject's own
  // destructor would do so only afterwards.
  QObject::disconnect(usersWatch_);
  cancel();
}

void HomeStoreWatch::onHomeDependenciesChanged() {
  UserService* users = context_ ? context_->userService.get() : nullptr;
  if (isStoreChannelBuild() && users) {
    if (users->isSignedIn()) {
      // Cancelled matches neither branch, so a stream that has ended is not subscribed again.
      if (subscription_ == Subscription::None) {
        subscribePurchaseStream();
      } else if (subscription_ == Subscription::Paused) {
        subscription_ = Subscription::Active;
        // The queue is emptied before delivery, so a batch is not delivered again after the next
        // pause.
        const auto waiting = std::exchange(waiting_, {});
        for (const auto& updates : waiting) deliver(updates);
      }
    } else if (subscription_ == Subscription::Active) {
      subscription_ = Subscription::Paused;
    }
  }
  resetSelectionForUserType();
}

void HomeStoreWatch::subscribePurchaseStream() {
  store_ = context_ && context_->storeService ? context_->storeService->inAppPurchase() : nullptr;
  plugins::PurchaseStream* stream = store_ ? store_->purchaseStream() : nullptr;
  // The state is left at None, so the next account change while signed in tries again.
  if (!stream) return;
  subscription_ = Subscription::Active;
  updates_ = connect(stream, &plugins::PurchaseStream::updated, this,
                     [this](const QList<plugins::PurchaseDetails>& updates) {
                       if (subscription_ == Subscription::Paused)
                         waiting_.append(updates);
                       else if (subscription_ == Subscription::Active)
                         deliver(updates);
                     });
  // Errors of the stream are not the purchases': they are left alone.
  done_ = connect(stream, &plugins::PurchaseStream::done, this, &HomeStoreWatch::onPurchaseStreamDone);
}

void HomeStoreWatch::deliver(const QList<plugins::PurchaseDetails>& updates) {
  // Not awaited: a later batch can start while this one is still being handled.
  spawn(AppStorePurchases::instance().handlePurchaseUpdates(updates, home_));
}

void HomeStoreWatch::onPurchaseStreamDone() {
  // This also drops batches that were waiting for a sign-in.
  cancel();
  subscription_ = Subscription::Cancelled;
}

void HomeStoreWatch::cancel() {
  QObject::disconnect(updates_);
  QObject::disconnect(done_);
  waiting_.clear();
}

void HomeStoreWatch::resetSelectionForUserType() {
  if (!context_ || !context_->userService) return;
  const std::shared_ptr<NodeService> nodes = nodeServiceOf(*context_);
  if (!nodes || !nodes->selection()) return;
  const std::optional<User> user = context_->userService->currentUser();
  const QString selected = nodes->selection()->type.value_or(QString());
  const QString plan = user ? user->type : QString();
  // A "free" user with a "vip" node loses the selection. With no user the plan is empty and
  // neither condition holds, so signing out keeps it.
  const bool vipWithoutVip = user && plan != QLatin1String("vip") && selected == QLatin1String("vip");
  const bool regularForFree = selected == QLatin1String("regular") && plan == QLatin1String("free");
  if (!vipWithoutVip && !regularForFree) return;
  // After the current frame, once the page has drawn the change.
  if (!clearTimer_.isActive())
    clearTimer_ = Timer::oneShot(0, this, [nodes] { spawn(nodes->clearSelection()); });
}

}  // namespace morvaleq
