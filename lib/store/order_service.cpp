/*
 * Turns the server's reply into two sorted lists and decides the user marks from the entries it
 * keeps. Since the reply comes after a wait, a fetch remembers two numbers from its start: the
 * account generation tells whether the reply still belongs to the current account, and the serial
 * whether this fetch is the latest one and may end the loading state. Success and failure both
 * pass that check before the lists change or the error handler runs.
 */
#include "lib/store/order_service.h"

#include <QPointer>
#include <algorithm>

#include "lib/account/user_service.h"
#include "lib/core/log.h"
#include "lib/core/service_if_ready.h"
#include "lib/server/api_client.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/json_variant.h"

namespace morvaleq {

namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;

// The new user has exactly one order, paid at most a second after the
// account's start (or before it), and it is the user's current order.
enum class NewUserMark {
  No,
  Undecided,  // no order seen yet
  Yes,        // one order seen, and it fits
};

// Called once per kept order, and needs user.init to be set. A second order finds the mark at Yes
// and turns it to No, which then stays. The division drops fractions: a payment 1,999,999
// microseconds after the start gives 1 and fits, 2,000,000 gives 2 and doesn't, and an earlier
// payment gives zero or less and fits.
NewUserMark nextMark(NewUserMark mark, const Access& order, const User& user) {
  if (mark != NewUserMark::Undecided) return NewUserMark::No;
  if (!order.payTime) return NewUserMark::No;
  // Whole seconds, cut toward zero.
  if ((*order.payTime - *user.init) / kMicrosPerSecond > 1) return NewUserMark::No;
  if (order.oid != user.oid) return NewUserMark::No;
  return NewUserMark::Yes;
}

std::shared_ptr<UserService> currentUserService() {
  const ScreenContext* context = rootNavigatorKey().currentContext();
  return context ? context->userService : nullptr;
}

quint64 accountGeneration() {
  const std::shared_ptr<UserService> users = currentUserService();
  return users ? users->accountGeneration() : 0;
}

QVariantList orderList(const QList<Access>& orders) {
  QVariantList list;
  for (const Access& order : orders) list << jsonToVariant(accessToJson(order));
  return list;
}

}  // namespace

// Two orders without a pay time compare false both ways, as the strict ordering that
// std::stable_sort needs demands.
bool compareByPayTime(const Access& a, const Access& b) {
  if (!a.payTime) return false;
  if (!b.payTime) return true;
  return *a.payTime > *b.payTime;
}

OrderServiceImpl::OrderServiceImpl() { api_ = serviceIfReady<ApiClient>(); }

ApiClient* OrderServiceImpl::api() const { return serviceOnceReady(api_); }

QVariantList OrderServiceImpl::enabledOrderList() const { return orderList(enabledOrders_); }
QVariantList OrderServiceImpl::disabledOrderList() const { return orderList(disabledOrders_); }

void OrderServiceImpl::clearOrders() {
  ordersReply_ = ordered_json::object();
  enabledOrders_.clear();
  disabledOrders_.clear();
}

QCoro::Task<void> OrderServiceImpl::fetchOrders(std::optional<QString> token) {
  const quint64 generation = accountGeneration();
  // A running fetch of the same account makes this call return at once; one of an earlier account
  // doesn't hold it back.
  if (ordersLoading_ && loadingGeneration_ == generation) co_return;
  ordersLoading_ = true;
  loadingGeneration_ = generation;
  const quint64 serial = ++fetchSerial_;
  QPointer<OrderServiceImpl> self(this);
  // The orders of an account that signed out or gave way to another must not
  // come back, nor its refusal sign the new account out.
  const auto late = [&] {
    if (generation == accountGeneration()) return false;
    writeLog("[orders] a reply for an account that is no longer current, dropped");
    // When a newer fetch has started, the loading state belongs to that one and stays untouched.
    if (serial == fetchSerial_) {
      ordersLoading_ = false;
      emit changed();
    }
    return true;
  };
  try {
    ApiClient* client = api();
    if (!client) throw std::runtime_error("the API client is not registered");
    ordered_json reply = co_await client->fetchAccesses(token.value_or(QString()));
    // The test of self comes first because late() reads members.
    if (!self || late()) co_return;
    ordersReply_ = std::move(reply);
    enabledOrders_.clear();
    disabledOrders_.clear();

    const std::shared_ptr<UserService> users = currentUserService();
    if (!users) throw std::runtime_error("no user service without a root view");
    const std::optional<User> user = users->currentUser();
    NewUserMark newUser = user && user->init ? NewUserMark::Undecided : NewUserMark::No;
    bool neverPurchased = true;

    const ordered_json& accesses = jsonAt(ordersReply_, "accesses");
    if (accesses.is_array()) {
      for (const ordered_json& entry : accesses) {
        Access order = readAccess(entry);
        const QString state = order.state.value_or(QString()).toLower();
        const bool enabled = state == QLatin1String("enable");
        // Entries in any other state are left out of the lists and don't influence the marks
        // either.
        if (!enabled && state != QLatin1String("disable")) continue;
        order.state = state;
        if (order.rmb > 0) neverPurchased = false;
        if (newUser != NewUserMark::No) newUser = nextMark(newUser, order, *user);
        (enabled ? enabledOrders_ : disabledOrders_).append(std::move(order));
      }
    }
    // Without a single kept order there is nothing to judge by, so the user's marks stay as they
    // were.
    if (!enabledOrders_.isEmpty() || !disabledOrders_.isEmpty()) {
      users->setUserNeverPurchased(neverPurchased);
      if (newUser != NewUserMark::Undecided) users->setIsNewUser(newUser == NewUserMark::Yes);
    }
    if (!self) co_return;
    // Orders with equal pay times keep the server's sequence. firstEnabledOid() relies on this
    // sorting to give the newest payment.
    std::stable_sort(enabledOrders_.begin(), enabledOrders_.end(), compareByPayTime);
    std::stable_sort(disabledOrders_.begin(), disabledOrders_.end(), compareByPayTime);
    ordersLoading_ = false;
    emit changed();
  } catch (...) {
    if (!self || late()) co_return;
    ordersLoading_ = false;
    ApiClient::handleOrdersApiError(*this, std::current_exception());
  }
}

}  // namespace morvaleq
