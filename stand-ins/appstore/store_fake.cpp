/*
 * Plays a store in memory: purchases get the outcome set for their product and are announced on
 * the purchase stream. buy() records the request and either leaves the product pending or settles
 * it at once; settlePending() turns a pending product into a transaction and deliver() announces
 * it. Transactions that need completing stay in open_, from where they can be delivered again,
 * until completePurchase() removes them. Stream signals are queued, so they reach listeners from
 * the event loop and not inside the call that caused them.
 */
#include "stand-ins/appstore/store_fake.h"

#include <QMetaObject>
#include <algorithm>

#include "platform/core/clock.h"
#include "platform/engine/method_channel.h"

namespace morvaleq::standin {

using plugins::PurchaseDetails;
using plugins::PurchaseStatus;

plugins::StoreProductDetails StoreFake::product(const QString& id, const QString& title, const QString& rawPrice,
                                           bool subscription) {
  plugins::StoreProductDetails details;
  details.id = id;
  details.title = title;
  details.rawPrice = rawPrice;
  // The shown price is put together from the raw one: "9.99" becomes "US$9.99".
  details.price = QStringLiteral("US$") + rawPrice;
  details.currencyCode = QStringLiteral("USD");
  details.currencySymbol = QStringLiteral("US$");
  if (subscription) {
    details.subscriptionGroupId = QStringLiteral("21400001");
    details.subscriptionPeriod = plugins::SubscriptionPeriod{1, QStringLiteral("month")};
  }
  return details;
}

PurchaseDetails StoreFake::newPurchase(const QString& productId, PurchaseStatus status) {
  PurchaseDetails purchase;
  purchase.productId = productId;
  // Each transaction takes the next number, so two purchases of one product stay distinct; the
  // receipt text is derived from it.
  purchase.purchaseId = QString::number(nextTransaction_++);
  purchase.status = status;
  // Makes track() keep the transaction open, whether it succeeded, failed or was canceled.
  purchase.pendingCompletePurchase = true;
  purchase.verificationData = QStringLiteral("stand-in-receipt-") + *purchase.purchaseId;
  purchase.verificationSource = QStringLiteral("app_store");
  purchase.transactionDate = QString::number(clockService().nowMs());
  return purchase;
}

void StoreFake::track(const PurchaseDetails& purchase) {
  if (!purchase.pendingCompletePurchase) return;
  // Product and purchase id together identify a transaction. Without this check, delivering the
  // open ones again would list them twice.
  const auto same = [&](const PurchaseDetails& open) {
    return open.productId == purchase.productId && open.purchaseId == purchase.purchaseId;
  };
  if (std::none_of(open_.begin(), open_.end(), same)) open_.append(purchase);
}

// The list is taken by value, so open_ itself can be passed in while track() may append to it.
void StoreFake::deliver(QList<PurchaseDetails> purchases) {
  for (const PurchaseDetails& purchase : purchases) track(purchase);
  // The lambda holds its own copy of the purchases, since it runs after this call has returned.
  // With the stream as context object, the call is discarded if the stream is destroyed first.
  QMetaObject::invokeMethod(
      purchaseStream(), [stream = purchaseStream(), purchases] { emit stream->updated(purchases); },
      Qt::QueuedConnection);
}

void StoreFake::deliverOpenTransactions() { deliver(open_); }

void StoreFake::settlePending(const QString& productId, Outcome outcome) {
  // Without a pending purchase of this product nothing is delivered. If several are pending, one
  // call settles one of them.
  if (!pending_.removeOne(productId)) return;
  PurchaseDetails purchase;
  switch (outcome) {
    case Outcome::Purchased:
    // Settling ends the wait, so Pending is treated like Purchased here.
    case Outcome::Pending:
      purchase = newPurchase(productId, PurchaseStatus::Purchased);
      break;
    case Outcome::Error:
      purchase = newPurchase(productId, PurchaseStatus::Error);
      purchase.errorMessage = QStringLiteral("The payment was declined.");
      break;
    case Outcome::Canceled:
      purchase = newPurchase(productId, PurchaseStatus::Canceled);
      break;
  }
  deliver({purchase});
}

void StoreFake::endStream() {
  // Queued like the updates, so updates posted earlier to the same stream arrive before its end.
  QMetaObject::invokeMethod(
      purchaseStream(), [stream = purchaseStream()] { emit stream->done(); }, Qt::QueuedConnection);
}

QCoro::Task<bool> StoreFake::isAvailable() {
  ++availabilityQueries;
  co_return available;
}

QCoro::Task<plugins::ProductDetailsResponse> StoreFake::queryProductDetails(QStringList ids) {
  ++productQueries;
  plugins::ProductDetailsResponse response;
  // Each requested id lands in exactly one of the two lists, in the order asked.
  for (const QString& id : ids) {
    const auto found = std::find_if(products.begin(), products.end(),
                                    [&](const plugins::StoreProductDetails& details) { return details.id == id; });
    if (found != products.end())
      response.products.append(*found);
    else
      response.notFoundIds.append(id);
  }
  // A set error does not empty the response: the products found are returned along with it.
  response.errorMessage = queryError;
  co_return response;
}

bool StoreFake::buy(plugins::PurchaseParam param, bool consumable) {
  // The refusal is used up before the throw, so the next purchase goes through. A refused one is
  // not recorded in buys.
  if (refuseNextBuy) {
    const QString message = *refuseNextBuy;
    refuseNextBuy.reset();
    throw engine::PlatformException(QStringLiteral("storekit_purchase_failed"), message);
  }
  // Copied before param is moved into the record below.
  const QString productId = param.productDetails.id;
  buys.append({std::move(param), consumable});
  // A product without a configured outcome is bought successfully.
  const Outcome outcome = outcomes.value(productId, Outcome::Purchased);
  if (outcome == Outcome::Pending) {
    pending_.append(productId);
    // Built without newPurchase(), so waiting takes no transaction number; settlePending() assigns
    // one later.
    PurchaseDetails waiting;
    waiting.productId = productId;
    waiting.status = PurchaseStatus::Pending;
    deliver({waiting});
    return true;
  }
  // Added even for an immediate outcome, because settlePending() does nothing for a product that
  // is not pending.
  pending_.append(productId);
  settlePending(productId, outcome);
  return true;
}

QCoro::Task<bool> StoreFake::buyNonConsumable(plugins::PurchaseParam param) {
  // An exception from buy() is held by the coroutine's task and reaches the caller when it awaits
  // the result.
  co_return buy(std::move(param), false);
}

QCoro::Task<bool> StoreFake::buyConsumable(plugins::PurchaseParam param) { co_return buy(std::move(param), true); }

QCoro::Task<void> StoreFake::completePurchase(PurchaseDetails purchase) {
  // Each call is recorded, even for a purchase that is not open or was completed before.
  completed.append(purchase);
  open_.removeIf([&](const PurchaseDetails& open) {
    return open.productId == purchase.productId && open.purchaseId == purchase.purchaseId;
  });
  co_return;
}

}  // namespace morvaleq::standin
