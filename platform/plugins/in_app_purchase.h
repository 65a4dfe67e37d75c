// In-app purchase through the platform's app store. This machine has no app
// store: its plug-in says the store cannot take payments and finds no
// products. Tests install a scriptable store in its place.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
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

class InAppPurchasePlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "in_app_purchase";
  // Whether the store can take payments now.
  virtual QCoro::Task<bool> isAvailable() = 0;
  // Fails only when the store cannot be asked at all.
  virtual QCoro::Task<ProductDetailsResponse> queryProductDetails(QStringList ids) = 0;
};

// The plug-in of a platform without an app store.
class UnavailableInAppPurchase : public InAppPurchasePlugin {
 public:
  QCoro::Task<bool> isAvailable() override;
  QCoro::Task<ProductDetailsResponse> queryProductDetails(QStringList ids) override;
};

}  // namespace morvaleq::plugins
