/*
 * Takes purchase updates from the store to their end: it submits receipts to the server, completes
 * transactions and shows the result. handlePurchaseUpdates works through a batch in order, and
 * submitReceipt leaves the outcome to onReceiptAccepted or onReceiptSubmitFailed, which run on
 * their own. A transaction is completed with the store only after acceptance, a final failure, or
 * an error or cancellation. Attempts are counted per transaction key, and that count decides when
 * a failing receipt is given up. The open count and the progress dialog are shared state that the
 * plan view consults before a new purchase.
 */
#include "lib/store/app_store_purchase.h"

#include "lib/account/page_support.h"
#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_values.h"
#include "lib/server/api_errors.h"
#include "lib/server/auth_errors.h"
#include "lib/store/pending_transactions.h"
#include "lib/store/store_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/navigation.h"
#include "platform/core/async.h"

namespace morvaleq {

using namespace accountPages;
using plugins::PurchaseDetails;
using plugins::PurchaseStatus;

namespace {

bool isAttached(const QPointer<QObject>& home) { return isShown(home); }

QString storeNameOf(const PurchaseDetails& update) {
  QString source = update.verificationSource;
  // The underscores are removed to form the translation key, so "a_b" is looked up as "ab".
  return translated(source.remove(QLatin1Char('_')));
}

// What a receipt submission's callbacks received; neither when the checkout
// was busy or the user was signed out instead.
struct ReceiptOutcome {
  bool called = false;
};

}  // namespace

// Turns a failed submission into the dialog's texts and the decision whether to complete the
// transaction anyway. The server's message may be one of two known codes, which are replaced by
// translated texts, or free text, which is kept.
ReceiptFailure receiptFailureOf(const QString& message, bool answered, qint64 attempt, const QString& storeName) {
  const TemplateArgs store{{QStringLiteral("store"), storeName}};
  ReceiptFailure failure{translated(QStringLiteral("checkout_failed")), message, false};
  // Without an answer the receipt's fate is unknown, so the transaction stays open whatever the
  // attempt count.
  if (!answered) return failure;
  const QString retryable = QLatin1String(kReceiptRetryable);
  const QString nonRetryable = QLatin1String(kReceiptNonRetryable);
  const bool lastAttempt = attempt >= kReceiptAttemptsBeforeFinish;
  // From the limit on, a retryable code is treated as the non-retryable one and so finishes. Free
  // text "x" becomes "x -- " plus the translated explanation, and finishes through the last branch
  // below.
  if (lastAttempt) {
    if (failure.message == retryable)
      failure.message = nonRetryable;
    else if (failure.message != nonRetryable)
      failure.message += QStringLiteral(" -- ") + translated(nonRetryable + QStringLiteral("_msg"), std::nullopt, store);
  }
  if (failure.message == retryable) {
    failure.title = translated(retryable + QStringLiteral("_title"), std::nullopt, store);
    failure.message = translated(retryable + QStringLiteral("_msg"), std::nullopt, store);
  } else if (failure.message == nonRetryable) {
    failure.title = translated(nonRetryable + QStringLiteral("_title"), std::nullopt, store);
    failure.message = translated(nonRetryable + QStringLiteral("_msg"), std::nullopt, store);
    failure.finish = true;
  } else {
    // Free text before the limit leaves the transaction open for another attempt.
    failure.finish = lastAttempt;
  }
  return failure;
}

std::shared_ptr<plugins::InAppPurchasePlugin> appStore() {
  ScreenContext* context = rootContext();
  return context && context->storeService ? context->storeService->inAppPurchase() : nullptr;
}

// ------------------------------------------------------------------ state

AppStorePurchases& AppStorePurchases::instance() {
  static AppStorePurchases purchases;
  return purchases;
}

bool AppStorePurchases::purchaseDialogShown() const { return progress_ && progress_->isShown(); }

void AppStorePurchases::showPurchaseProgress() {
  // Both the plan view and a pending update ask for the dialog; the second request keeps the one
  // on screen.
  if (purchaseDialogShown()) return;
  progress_ = std::make_unique<ProgressDialog>(rootContext());
}

void AppStorePurchases::closePurchaseProgress() { progress_.reset(); }

void AppStorePurchases::reset() {
  openPurchaseCount_ = 0;
  progress_.reset();
}

// ------------------------------------------------------------------ updates

QCoro::Task<void> AppStorePurchases::handlePurchaseUpdates(QList<PurchaseDetails> updates, QPointer<QObject> home) {
  const Running running(running_);
  // The count describes the latest batch, not a running total, and handleUpdate builds it up
  // again.
  openPurchaseCount_ = 0;
  // One at a time, so the attempt counts and receipts of a batch do not overlap.
  for (const PurchaseDetails& update : updates) co_await handleUpdate(update, home);
}

QCoro::Task<void> AppStorePurchases::handleUpdate(PurchaseDetails update, QPointer<QObject> home) {
  const QString key = transactionKey(update.productId, update.purchaseId);
  // Counted before the status is looked at, so the attempt number read after a failed receipt
  // already includes this delivery.
  if (update.pendingCompletePurchase) {
    ++openPurchaseCount_;
    co_await countPendingTransactionAttempt(key, update.transactionDate);
  }
  switch (update.status) {
    case PurchaseStatus::Pending:
      showPurchaseProgress();
      break;
    case PurchaseStatus::Purchased:
    case PurchaseStatus::Restored:
      // An update that needs no completion is not submitted to the server.
      if (update.pendingCompletePurchase) co_await submitReceipt(update, key, home);
      break;
    case PurchaseStatus::Error:
    case PurchaseStatus::Canceled: {
      // Nothing was paid for, so the transaction is completed without a receipt.
      if (update.pendingCompletePurchase) co_await finish(update, key);
      closePurchaseProgress();
      // A cancellation was the user's own choice and closes the spinner without a dialog.
      if (update.status == PurchaseStatus::Error && isAttached(home))
        spawn(showDialog(buildErrorDialog(update.errorMessage.value_or(QString()),
                                          translated(QStringLiteral("iap_store_purchase_error"))),
                         {}, rootContext()));
      break;
    }
  }
}

QCoro::Task<void> AppStorePurchases::submitReceipt(PurchaseDetails update, QString key, QPointer<QObject> home) {
  ScreenContext* context = rootContext();
  const std::shared_ptr<StoreService> store = context ? context->storeService : nullptr;
  if (!store) co_return;
  std::optional<Plan> plan;
  // An unknown product is still submitted: the fields taken from the plan are then empty strings,
  // while the receipt and product id are sent as usual.
  if (const auto entry = store->storeProducts().find(update.productId); entry != store->storeProducts().end())
    plan = entry->plan;
  const std::optional<StoreProduct> product = plan ? plan->storeProduct : std::nullopt;
  QString source = update.verificationSource;
  source.remove(QLatin1Char('_'));
  const ordered_json params{{"verificationData", update.verificationData.toStdString()},
                            {"bid", appBundleId().toStdString()},
                            {"pid", update.productId.toStdString()},
                            {"mappedPid", (plan ? plan->pid.value_or(QString()) : QString()).toStdString()},
                            {"name", (product ? product->name : QString()).toStdString()},
                            {"amount", (product ? product->priceJson : QString()).toStdString()}};
  // Shared, because the callbacks hold it as well and may outlive this coroutine.
  auto outcome = std::make_shared<ReceiptOutcome>();
  // The callbacks run on their own: the next update does not wait for their dialogs.
  StoreService::ReplyCallback onSuccess = [this, outcome, update, key, home](const ordered_json&) {
    outcome->called = true;
    spawn(onReceiptAccepted(update, key, home));
  };
  StoreService::ErrorCallback onError = [this, outcome, update, key, home](std::exception_ptr error) {
    outcome->called = true;
    spawn(onReceiptSubmitFailed(update, key, error, home));
  };
  // The flag below is read once checkout has returned. If a callback was called, closing the
  // spinner is left to the coroutine it started.
  co_await store->checkout(context, std::move(onError), source, params, std::move(onSuccess));
  // A busy checkout sent nothing, and a refused token signed the user out:
  // the transaction stays open either way, with no spinner left behind.
  if (!outcome->called) closePurchaseProgress();
}

QCoro::Task<void> AppStorePurchases::finish(PurchaseDetails update, QString key) {
  // The store comes first: if completing the purchase throws, the count and the attempt record
  // stay as they were.
  if (const std::shared_ptr<plugins::InAppPurchasePlugin> store = appStore()) co_await store->completePurchase(update);
  // A new batch may have reset the count to 0 while this receipt was under way; the lower bound
  // then keeps it at 0 instead of -1.
  openPurchaseCount_ = std::max(0, openPurchaseCount_ - 1);
  co_await removePendingTransaction(key);
}

QCoro::Task<void> AppStorePurchases::onReceiptAccepted(PurchaseDetails update, QString key, QPointer<QObject> home) {
  const Running running(running_);
  // Completion comes before the page check, so a paid purchase is finished even if the home page
  // has gone. Only the move to the status page depends on that page.
  co_await finish(update, key);
  closePurchaseProgress();
  // Not awaited, so the status page does not wait for the refreshed account.
  if (const std::shared_ptr<UserServiceImpl> users = userServiceOf()) spawn(users->refreshUserStatus({}));
  if (isAttached(home)) {
    OpenRouteOptions options;
    options.params = QVariantMap{{QStringLiteral("status"), QStringLiteral("success")}};
    openRoute(QStringLiteral("paymentStatus"), rootContext(), options);
  }
  logEventIfRegistered(QStringLiteral("payment_success"), {});
}

QCoro::Task<void> AppStorePurchases::onReceiptSubmitFailed(PurchaseDetails update, QString key,
                                                           std::exception_ptr error, QPointer<QObject> home) {
  const Running running(running_);
  bool answered = true;
  try {
    // Rethrowing is how the type inside an exception_ptr is found. Errors other than
    // UnansweredRequestError count as an answer from the server.
    std::rethrow_exception(error);
  } catch (const UnansweredRequestError&) {
    answered = false;
  } catch (...) {
  }
  const qint64 attempt = co_await pendingTransactionAttempt(key);
  const ReceiptFailure failure =
      receiptFailureOf(errorMessage(error).value_or(QString()), answered, attempt, storeNameOf(update));
  // A final failure completes the transaction and removes its record. An unanswered request takes
  // its attempt back, so being offline does not use up the limit. An answered failure that may be
  // retried keeps its count.
  if (failure.finish)
    co_await finish(update, key);
  else if (!answered)
    co_await withdrawPendingTransactionAttempt(key);
  // The spinner closes before the error dialog opens, and also when the home page is gone and no
  // dialog follows.
  closePurchaseProgress();
  if (isAttached(home))
    spawn(showDialog(buildErrorDialog(failure.message, failure.title), {}, rootContext()));
}

}  // namespace morvaleq
