// The store and order services as the app's frame, the pages and the tunnel
// see them: state holders that the root view provides to the screens and that
// announce their changes.
//
// The store service holds what the service sells: the plans of the server's
// price reply split into regular, VIP and point plans, and in a store-channel
// build the app-store products linked to them. Every payment, whatever its
// method, is created through its `checkout`, which admits one at a time.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "lib/server/access.h"
#include "lib/server/plan.h"
#include "lib/server/store_product.h"
#include "platform/plugins/in_app_purchase.h"

namespace morvaleq {

class ApiClient;
class PopupDialog;
struct ScreenContext;

class OrderService : public QObject {
  Q_OBJECT
 public:
  // Requests the orders of the token (the empty text for none) unless a fetch
  // runs already; never fails its caller.
  virtual QCoro::Task<void> fetchOrders(std::optional<QString> token) = 0;
  // Empties the enabled and the disabled orders (sign-out).
  virtual void clearOrders() = 0;
  // The enabled orders followed by the disabled ones, as last fetched.
  virtual QList<Access> allOrders() const { return {}; }
  // The order id of the newest enabled order; empty without one.
  virtual QString firstEnabledOid() const { return QString(); }

 signals:
  void changed();
};

// One app-store product and the plan it was linked to (none until linked).
struct StoreProductEntry {
  plugins::StoreProductDetails productDetail;
  std::optional<Plan> plan;
};

class StoreService : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool plansLoading READ plansLoading NOTIFY changed)
  Q_PROPERTY(bool checkoutBusy READ checkoutBusy NOTIFY changed)

 public:
  using ErrorCallback = std::function<void(std::exception_ptr)>;
  using PlansCallback = std::function<void(const QList<Plan>&)>;
  using ReplyCallback = std::function<void(const ordered_json&)>;

  // Takes the API client from the service locator (again at use while it is not there yet).
  StoreService();
  ~StoreService() override;

  // Loads the plans of `kind` ("" for all, "point", or "buy", which any other
  // word means) unless a load of that kind runs or, with `maxAgeMs`, the last
  // one is younger; then neither callback runs. `onLoaded` gets the point,
  // the regular and then the VIP plans. A language change during the load
  // loads again. Failures go to the store's error handler and announce nothing.
  virtual QCoro::Task<void> loadPlans(QString kind, QString token, bool checkStore = false,
                              PlansCallback onLoaded = {}, std::optional<qint64> maxAgeMs = std::nullopt,
                              ErrorCallback onError = {});

  // Creates a payment: an in-app receipt ("appstore", "googleplay"), USDT
  // ("usdt") or a web payment (any other method word). While one runs, a
  // second call is dropped without any callback. `onSuccess` gets the reply
  // map (its "data" for in-app receipts). Without a context nothing is sent.
  QCoro::Task<void> checkout(ScreenContext* context, ErrorCallback onError, QString method,
                             ordered_json params, ReplyCallback onSuccess);

  // Forgets every plan and product and the fetch times of the plan lists,
  // silently (sign-out, account deletion).
  void resetStoreService();
  virtual void clearPlans() { resetStoreService(); }

  // The order of every plan list: negative when a comes first.
  static int comparePlans(const Plan& a, const Plan& b);
  // Builds the plan's store product from the store's details; nothing without details.
  static void attachStoreProduct(Plan& plan, const std::optional<plugins::StoreProductDetails>& details);
  // The dialog of a product query that the store answered with an error.
  static std::shared_ptr<PopupDialog> showStoreProductsError(const QString& message);

  const ordered_json& priceReply() const { return priceReply_; }
  // Filled in place on every load, so that a holder of one sees the new content.
  QList<Plan>& regularPlans() { return regularPlans_; }
  QList<Plan>& vipPlans() { return vipPlans_; }
  QList<Plan>& pointPlans() { return pointPlans_; }
  const QList<Plan>& regularPlans() const { return regularPlans_; }
  const QList<Plan>& vipPlans() const { return vipPlans_; }
  const QList<Plan>& pointPlans() const { return pointPlans_; }
  // Store product id -> its details and linked plan.
  QMap<QString, StoreProductEntry>& storeProducts() { return storeProducts_; }
  const QMap<QString, StoreProductEntry>& storeProducts() const { return storeProducts_; }
  // None until the store was first asked, then kept.
  std::optional<bool> storeAvailable() const { return storeAvailable_; }
  bool plansLoading() const { return plansLoading_; }
  bool checkoutBusy() const { return checkoutBusy_; }

  // The platform's store plug-in, looked up at first use when none was set.
  std::shared_ptr<plugins::InAppPurchasePlugin> inAppPurchase();
  void setInAppPurchase(std::shared_ptr<plugins::InAppPurchasePlugin> store) {
    inAppPurchase_ = std::move(store);
  }
  // Asks the store once whether it can take payments; false without a store.
  QCoro::Task<bool> checkStoreAvailable();

 signals:
  void changed();

 private:
  ApiClient* api() const;
  QCoro::Task<void> linkStoreProducts(QStringList ids);

  mutable std::shared_ptr<ApiClient> api_;
  std::shared_ptr<plugins::InAppPurchasePlugin> inAppPurchase_;
  ordered_json priceReply_ = ordered_json::object();
  QList<Plan> regularPlans_;
  QList<Plan> vipPlans_;
  QList<Plan> pointPlans_;
  QMap<QString, StoreProductEntry> storeProducts_;
  std::optional<bool> storeAvailable_;
  bool plansLoading_ = false;
  bool checkoutBusy_ = false;
};

// The secure value of unfinished in-app purchases: purchase id ->
// {"attempt": n, "transactionDate": ms since the epoch}.
inline constexpr const char* kPendingTransactionsKey = "pendingTransactions";

}  // namespace morvaleq
