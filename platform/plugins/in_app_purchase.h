// In-app purchase through the platform's app store. This machine has no app
// store: its plug-in says the store cannot take payments and finds no
// products. Tests install a scriptable store in its place.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

// The length of a subscription's period, as the store names its unit.
struct SubscriptionPeriod {
  int numberOfUnits = 0;
  QString unit;  // "day", "week", "month" or "year"
};

// What the store tells of one product.
struct StoreProductDetails {
  QString id;
  QString title;           // localised; may be empty
  QString price;           // formatted in the store's locale ("US$4.99")
  QString rawPrice;        // the amount as a decimal text ("4.99")
  QString currencySymbol;  // of the price locale ("US$", "$", "¥")
  QString currencyCode;    // ISO 4217 ("USD")
  std::optional<QString> subscriptionGroupId;
  std::optional<SubscriptionPeriod> subscriptionPeriod;
};

struct ProductDetailsResponse {
  QList<StoreProductDetails> products;  // the products found
  QStringList notFoundIds;
  std::optional<QString> errorMessage;  // the store's error, when it had one
};

enum class PurchaseStatus { Pending, Purchased, Error, Restored, Canceled };

// One update of the purchase stream.
struct PurchaseDetails {
  QString productId;
  std::optional<QString> purchaseId;  // the store transaction, once there is one
  PurchaseStatus status = PurchaseStatus::Pending;
  // The app has to complete it (finish the store transaction), or the store delivers it again.
  bool pendingCompletePurchase = false;
  QString verificationData;                // the receipt that the server checks
  QString verificationSource;              // the store's word ("app_store")
  std::optional<QString> transactionDate;  // milliseconds since the epoch, as text
  std::optional<QString> errorMessage;
};

struct PurchaseParam {
  StoreProductDetails productDetails;
  QString applicationUserName;
};

// The purchase updates as the store delivers them, each batch one list.
class PurchaseStream : public QObject {
  Q_OBJECT
 signals:
  void updated(const QList<morvaleq::plugins::PurchaseDetails>& purchases);
  void failed(const QString& message);
  void done();
};

class InAppPurchasePlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "in_app_purchase";
  InAppPurchasePlugin();
  ~InAppPurchasePlugin() override;

  // Whether the store can take payments now.
  virtual QCoro::Task<bool> isAvailable() = 0;
  // Fails only when the store cannot be asked at all.
  virtual QCoro::Task<ProductDetailsResponse> queryProductDetails(QStringList ids) = 0;

  // The buy calls answer whether the store took the request; its outcome
  // arrives on the purchase stream. A store that sells nothing (the default)
  // refuses with engine::PlatformException.
  virtual QCoro::Task<bool> buyNonConsumable(PurchaseParam param);
  virtual QCoro::Task<bool> buyConsumable(PurchaseParam param);
  // Finishes the purchase's store transaction, so that it is not delivered again.
  virtual QCoro::Task<void> completePurchase(PurchaseDetails purchase);
  // Lives as long as the plug-in.
  PurchaseStream* purchaseStream() const { return stream_.get(); }

 private:
  std::unique_ptr<PurchaseStream> stream_;
};

// The plug-in of a platform without an app store.
class UnavailableInAppPurchase : public InAppPurchasePlugin {
 public:
  QCoro::Task<bool> isAvailable() override;
  QCoro::Task<ProductDetailsResponse> queryProductDetails(QStringList ids) override;
};

}  // namespace morvaleq::plugins

Q_DECLARE_METATYPE(morvaleq::plugins::PurchaseDetails)
