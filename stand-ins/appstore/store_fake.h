// A scriptable in-app purchase store for tests (not shipped): products, buy
// calls whose purchases succeed, stay pending, fail or are cancelled, the
// store transactions that stay open until the app completes them, and their
// delivery again, as the store does until a transaction is finished.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "platform/plugins/in_app_purchase.h"

namespace morvaleq::standin {

class StoreFake : public plugins::InAppPurchasePlugin {
 public:
  enum class Outcome { Purchased, Pending, Error, Canceled };

  struct Buy {
    plugins::PurchaseParam param;
    bool consumable = false;
  };

  // A product as the store lists it, priced in US dollars.
  static plugins::StoreProductDetails product(const QString& id, const QString& title, const QString& rawPrice,
                                         bool subscription = false);

  // ---- script
  bool available = true;
  QList<plugins::StoreProductDetails> products;
  // The product query still answers, with this error.
  std::optional<QString> queryError;
  // How a buy of a product ends (Purchased when not named).
  QMap<QString, Outcome> outcomes;
  // The next buy call is refused by the platform with this message.
  std::optional<QString> refuseNextBuy;

  // ---- what the app did
  int availabilityQueries = 0;
  int productQueries = 0;
  QList<Buy> buys;
  QList<plugins::PurchaseDetails> completed;

  // Transactions that need completion and were not completed yet, oldest first.
  QList<plugins::PurchaseDetails> openTransactions() const { return open_; }
  // Delivers the open transactions again as one list, on the event loop.
  void deliverOpenTransactions();
  // Delivers `purchases` as one list, on the event loop.
  void deliver(QList<plugins::PurchaseDetails> purchases);
  // A pending purchase of the product ends as `outcome`, delivered on the event loop.
  void settlePending(const QString& productId, Outcome outcome);
  // A purchase that needs completion, with a fresh transaction and receipt.
  plugins::PurchaseDetails newPurchase(const QString& productId, plugins::PurchaseStatus status);
  void endStream();

  QCoro::Task<bool> isAvailable() override;
  QCoro::Task<plugins::ProductDetailsResponse> queryProductDetails(QStringList ids) override;
  QCoro::Task<bool> buyNonConsumable(plugins::PurchaseParam param) override;
  QCoro::Task<bool> buyConsumable(plugins::PurchaseParam param) override;
  QCoro::Task<void> completePurchase(plugins::PurchaseDetails purchase) override;

 private:
  bool buy(plugins::PurchaseParam param, bool consumable);
  void track(const plugins::PurchaseDetails& purchase);

  QList<plugins::PurchaseDetails> open_;
  QList<QString> pending_;  // products whose purchase waits for the store
  qint64 nextTransaction_ = 1000000001;
};

}  // namespace morvaleq::standin
