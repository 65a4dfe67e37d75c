/*
 * Decides whether the plan lists or a notice line show, and starts a store purchase for a chosen
 * plan. A choice passes through onAppStorePlanChosen, which asks for a sign-in, starts
 * buyFromAppStore or hands the plan to the store screen. The purchase call only opens the
 * transaction; its result arrives through the purchase stream and AppStorePurchases, whose open
 * count and progress dialog also hold back a second purchase here. Changes of the store service
 * are passed on as this view's own signal, so the notice is read again.
 */
#include "lib/store/app_store_plan_view.h"

#include <QPointer>

#include "lib/account/page_support.h"
#include "lib/account/user_service.h"
#include "lib/core/app_config.h"
#include "lib/server/api_client.h"
#include "lib/store/app_store_purchase.h"
#include "lib/store/store_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/error_dialog.h"
#include "platform/core/async.h"
#include "platform/engine/method_channel.h"

namespace morvaleq {

using namespace accountPages;

namespace {

std::shared_ptr<StoreService> rootStore() {
  ScreenContext* context = rootContext();
  return context ? context->storeService : nullptr;
}

std::shared_ptr<PopupDialog> pendingPurchaseDialog() {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->title = translated(QStringLiteral("iap_pending_complete_purchase_title"));
  dialog->message = translated(QStringLiteral("iap_pending_complete_purchase_msg"));
  return dialog;
}

}  // namespace

AppStorePlanView::AppStorePlanView(std::function<void(std::optional<Plan>)> selectPlan, QString presetId,
                                   QString presetPid, QObject* parent)
    : QObject(parent),
      selectPlan_(std::move(selectPlan)),
      presetId_(std::move(presetId)),
      presetPid_(std::move(presetPid)) {
  if (const std::shared_ptr<StoreService> store = rootStore())
    storeWatch_ = connect(store.get(), &StoreService::changed, this, &AppStorePlanView::changed);
}

AppStorePlanView::~AppStorePlanView() { QObject::disconnect(storeWatch_); }

std::optional<QString> AppStorePlanView::noticeKey(std::optional<bool> storeAvailable, bool showPlansWithoutStore,
                                                   bool reviewMode) {
  // An unknown availability gives "connecting" and a known false gives "unavailable". Review mode
  // overrules showPlansWithoutStore: with false, true and true the unavailable line shows, while
  // without review mode the lists do.
  if (storeAvailable == true || (showPlansWithoutStore && !reviewMode)) return std::nullopt;
  return storeAvailable ? QStringLiteral("iap_store_unavailable") : QStringLiteral("iap_store_connecting");
}

QString AppStorePlanView::notice() const {
  const std::shared_ptr<StoreService> store = rootStore();
  // A missing remote value counts as "on".
  const std::optional<QString> showPlans = appConfig().remoteValue(QStringLiteral("no_iap_show_plan"));
  const std::optional<QString> key = noticeKey(store ? store->storeAvailable() : std::nullopt,
                                               isTruthy(showPlans.value_or(QStringLiteral("on"))),
                                               appConfig().reviewMode);
  return key ? translated(*key) : QString();
}

QCoro::Task<void> AppStorePlanView::onAppStorePlanChosen(Plan plan) {
  // The preset is cleared before the first suspension, so it cannot be acted on again while a
  // dialog is open, even if the user turns out to be signed out.
  if (!presetId_.isEmpty() || !presetPid_.isEmpty()) {
    presetId_.clear();
    presetPid_.clear();
    emit changed();
  }
  const std::shared_ptr<UserServiceImpl> users = userServiceOf();
  // The choice is not remembered; after signing in the user has to choose again.
  if (!users || !users->isSignedIn()) {
    co_await showAppDialog(rootContext());
    co_return;
  }
  // A plan with a store product is bought at once and the screen's selection is cleared. Without a
  // product id the plan becomes the selection instead.
  if (plan.storeProduct && !plan.storeProduct->id.isEmpty()) {
    spawn(buyFromAppStore(plan));
    if (selectPlan_) selectPlan_(std::nullopt);
    co_return;
  }
  if (selectPlan_) selectPlan_(plan);
}

QCoro::Task<void> AppStorePlanView::buyFromAppStore(Plan plan) {
  AppStorePurchases& purchases = AppStorePurchases::instance();
  // An earlier transaction that is not yet finished blocks a new one, and the user is told so.
  if (purchases.openPurchaseCount() > 0) {
    spawn(showDialog(pendingPurchaseDialog(), {}, rootContext()));
    co_return;
  }
  // A repeated tap ends here silently, either while the purchase call is running or while the
  // progress dialog is up.
  if (busy_ || purchases.purchaseDialogShown() || !plan.storeProduct) co_return;
  // The view can be destroyed during the awaits below, so its members are touched afterwards only
  // through this pointer.
  QPointer<AppStorePlanView> self(this);
  busy_ = true;
  emit changed();
  const std::shared_ptr<StoreService> store = rootStore();
  // The details are copied out of the product table. If the product is not there, nothing is
  // bought and the code goes straight on to clear the busy state.
  std::optional<plugins::StoreProductDetails> details;
  if (store)
    if (const auto entry = store->storeProducts().find(plan.storeProduct->id); entry != store->storeProducts().end())
      details = entry->productDetail;
  if (details) {
    const std::shared_ptr<UserServiceImpl> users = userServiceOf();
    const std::optional<User> user = users ? users->currentUser() : std::nullopt;
    plugins::PurchaseParam param;
    param.productDetails = *details;
    // The store receives a hash that ties the purchase to the account: uid "7" and app "x" give
    // the MD5 of "7|x". Missing parts count as empty, but the separator stays.
    param.applicationUserName =
        ApiClient::md5Hex((user ? user->uid.value_or(QString()) : QString()) + QLatin1Char('|') +
                          (user ? user->app.value_or(QString()) : QString()));
    const std::shared_ptr<plugins::InAppPurchasePlugin> appStore = store->inAppPurchase();
    // An optional, so that a refusal with an empty message still opens the dialog.
    std::optional<QString> refusal;
    try {
      if (!appStore) throw std::runtime_error("no store");
      if (plan.storeProduct->isSubscription)
        co_await appStore->buyNonConsumable(std::move(param));
      else
        co_await appStore->buyConsumable(std::move(param));
      // The dialog stays up after this method returns; AppStorePurchases closes it when the
      // outcome is known.
      if (isShown(self)) purchases.showPurchaseProgress();
    } catch (const engine::PlatformException& error) {
      refusal = error.message();
    } catch (...) {
      // Nothing was bought; the store says nothing more.
    }
    if (refusal && isShown(self))
      spawn(showDialog(buildErrorDialog(*refusal, translated(QStringLiteral("iap_store_purchase_error"))), {},
                       rootContext()));
  }
  // The busy state is cleared after success, refusal and missing details alike, or the view would
  // block further purchases.
  if (!self) co_return;
  self->busy_ = false;
  emit self->changed();
}

}  // namespace morvaleq
