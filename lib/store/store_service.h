// The store and order services as the app's frame, the pages and the tunnel
// see them: state holders that the root view provides to the screens and that
// announce their changes. The store subsystem supplies the implementations.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "lib/server/access.h"
#include "lib/server/plan.h"
#include "lib/server/store_product.h"

namespace morvaleq {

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

 signals:
  void changed();
};

class StoreService : public QObject {
  Q_OBJECT
 public:
  // Empties the plan lists and maps and drops the recorded fetch times of
  // "plans", "plansbuy" and "planspoint" for every language (sign-out).
  virtual void clearPlans() = 0;
  // The plans sold for points, in the server's order.
  virtual QList<Plan> pointPlans() const { return {}; }
  // Loads the plans of a kind ("point", ...) unless the last load is younger
  // than `maxAgeMs`; never fails its caller.
  virtual QCoro::Task<void> loadPlans(QString token, QString kind, qint64 maxAgeMs) { co_return; }

 signals:
  void changed();
};

// The secure value of unfinished in-app purchases: purchase id ->
// {"attempt": n, "transactionDate": ms since the epoch}.
inline constexpr const char* kPendingTransactionsKey = "pendingTransactions";

}  // namespace morvaleq
