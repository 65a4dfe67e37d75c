// The signed-in user's orders (the server's accesses): the enabled ones, which
// give a plan now or later, and the disabled ones, each newest payment first.
// A fetch also decides two marks of the user that the user type depends on:
// whether the user never paid for an order, and whether the user is new.
#pragma once

#include <QList>
#include <QVariantList>
#include <memory>
#include <optional>

#include "lib/server/access.h"
#include "lib/store/store_service.h"

namespace morvaleq {

class ApiClient;

// Whether order a goes before order b: the later pay time first, orders
// without a pay time last.
bool compareByPayTime(const Access& a, const Access& b);

class OrderServiceImpl final : public OrderService {
  Q_OBJECT
  Q_PROPERTY(bool ordersLoading READ ordersLoading NOTIFY changed)
  // Each order as a map ("oid", "name", "type", "state", "payTime", "rmb", "end", "link", ...).
  Q_PROPERTY(QVariantList enabledOrders READ enabledOrderList NOTIFY changed)
  Q_PROPERTY(QVariantList disabledOrders READ disabledOrderList NOTIFY changed)

 public:
  // Takes the API client from the service locator (again at use while it is not there yet).
  OrderServiceImpl();

  const ordered_json& ordersReply() const { return ordersReply_; }
  const QList<Access>& enabledOrders() const { return enabledOrders_; }
  const QList<Access>& disabledOrders() const { return disabledOrders_; }
  // The enabled orders followed by the disabled ones.
  QList<Access> allOrders() const override { return enabledOrders_ + disabledOrders_; }
  QString firstEnabledOid() const override {
    return enabledOrders_.isEmpty() ? QString() : enabledOrders_.first().oid.value_or(QString());
  }
  bool ordersLoading() const { return ordersLoading_; }
  QVariantList enabledOrderList() const;
  QVariantList disabledOrderList() const;

  // Requests the orders of the token (the empty text for none) unless a fetch
  // for the same account runs already, rebuilds both lists and sets the user
  // service's marks; a completed fetch notifies. Failures go to the orders
  // error handler. A reply or failure that arrives once the account signed
  // out or gave way to another is dropped.
  QCoro::Task<void> fetchOrders(std::optional<QString> token) override;
  // Back to the empty state, silently (resetOrderService).
  void clearOrders() override;

 private:
  ApiClient* api() const;

  mutable std::shared_ptr<ApiClient> api_;
  ordered_json ordersReply_ = ordered_json::object();
  QList<Access> enabledOrders_;
  QList<Access> disabledOrders_;
  bool ordersLoading_ = false;
  // The account generation of the fetch that runs, and the number of the
  // latest fetch: only that one ends the loading.
  quint64 loadingGeneration_ = 0;
  quint64 fetchSerial_ = 0;
};

}  // namespace morvaleq
