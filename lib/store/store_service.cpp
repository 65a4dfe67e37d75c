/*
 * Loads the plans on sale, splits them into point, regular and VIP lists, links them to app-store
 * products and creates payments. A load fills the lists from the price reply, linkStoreProducts
 * then writes matching store details into the plans, and the sorted result goes to the callback
 * before changed() is emitted. These steps share the lists, the product map and the cached store
 * availability. The service can be destroyed during a wait, which is why its coroutines hold a
 * QPointer to it.
 */
#include "lib/store/store_service.h"

#include <QPointer>
#include <QSet>
#include <algorithm>

#include "lib/core/app_values.h"
#include "lib/core/log.h"
#include "lib/core/service_if_ready.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/store/plan_prices.h"
#include "lib/store/store_pages.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/root_navigator.h"
#include "platform/engine/engine.h"

namespace morvaleq {

namespace {

const QString kPlansKey = QStringLiteral("plans");

// The kinds a plan load knows; every other word loads what "buy" loads.
QString loadKind(const QString& kind) {
  if (kind.isEmpty() || kind == QLatin1String("point")) return kind;
  return QStringLiteral("buy");
}

// A missing or non-decimal pid counts as 0. Comparing numbers puts "12" above "9", which a text
// comparison would reverse.
qint64 pidNumber(const Plan& plan) {
  if (!plan.pid) return 0;
  bool ok = false;
  const qint64 number = plan.pid->toLongLong(&ok, 10);
  return ok ? number : 0;
}

// The store's amount in hundredths, cut toward zero; 0 when it does not read.
qint64 hundredths(const QString& rawPrice) {
  bool ok = false;
  const double value = rawPrice.trimmed().toDouble(&ok);
  return ok ? wholeHundredths(value) : 0;
}

}  // namespace

StoreService::StoreService() { api_ = serviceIfReady<ApiClient>(); }

StoreService::~StoreService() = default;

ApiClient* StoreService::api() const { return serviceOnceReady(api_); }

std::shared_ptr<plugins::InAppPurchasePlugin> StoreService::inAppPurchase() {
  if (!inAppPurchase_)
    if (auto* engine = engine::Engine::instance())
      inAppPurchase_ = engine->plugins().tryGet<plugins::InAppPurchasePlugin>();
  return inAppPurchase_;
}

QCoro::Task<bool> StoreService::checkStoreAvailable() {
  if (storeAvailable_) co_return *storeAvailable_;
  QPointer<StoreService> self(this);
  const std::shared_ptr<plugins::InAppPurchasePlugin> store = inAppPurchase();
  const bool available = store ? co_await store->isAvailable() : false;
  if (!self) co_return available;
  // Another caller may have stored its answer during the wait; the first one stored wins. A false
  // is kept as well, so the store is not asked again.
  if (!storeAvailable_) storeAvailable_ = available;
  co_return *storeAvailable_;
}

// Lower weight comes first, then higher rmb, then higher pid. With equal weights, rmb 30 precedes
// rmb 20; with equal rmb too, pid 12 precedes pid 9. A 0 leaves the server's order, as the lists
// are sorted stably.
int StoreService::comparePlans(const Plan& a, const Plan& b) {
  if (a.weight != b.weight) return a.weight < b.weight ? -1 : 1;
  if (a.rmb != b.rmb) return a.rmb > b.rmb ? -1 : 1;
  const qint64 pidA = pidNumber(a);
  const qint64 pidB = pidNumber(b);
  if (pidA != pidB) return pidA > pidB ? -1 : 1;
  return 0;
}

void StoreService::attachStoreProduct(Plan& plan,
                                      const std::optional<plugins::StoreProductDetails>& details) {
  if (!details) return;
  StoreProduct product;
  product.id = details->id;
  product.name = details->title.isEmpty() ? planLocalizedName(plan) : details->title;
  // A symbol of several characters, such as "US$", has its letters moved to their own line; a lone
  // "$" leaves the price as the store wrote it.
  product.priceText =
      details->currencySymbol.size() > 1 ? withCurrencyLettersOnOwnLine(details->price) : details->price;
  // With rmb 30, currency code "USD" and raw price "5.00" this gives {"rmb": 30, "usd": 500}.
  product.priceJson = QStringLiteral("{\"rmb\": %1, \"%2\": %3}")
                          .arg(plan.rmb)
                          .arg(details->currencyCode.toLower())
                          .arg(hundredths(details->rawPrice));
  if (details->subscriptionGroupId) {
    product.isSubscription = true;
    if (details->subscriptionPeriod) {
      product.periodCount = details->subscriptionPeriod->numberOfUnits;
      product.periodUnit = details->subscriptionPeriod->unit;
    }
  }
  plan.storeProduct = std::move(product);
}

std::shared_ptr<PopupDialog> StoreService::showStoreProductsError(const QString& message) {
  return buildErrorDialog(message, storePages::translated(QStringLiteral("iap_store_products_error")));
}

void StoreService::resetStoreService() {
  priceReply_ = ordered_json::object();
  regularPlans_.clear();
  vipPlans_.clear();
  pointPlans_.clear();
  storeProducts_.clear();
  // Clears "plans", "plansbuy" and "planspoint", the keys that loadKind can lead to. A leftover
  // time could make the emptied lists pass for fresh in a load with a maximum age.
  if (ApiClient* client = api())
    for (auto& times : client->fetchTimes)
      for (const char* suffix : {"", "buy", "point"}) times.remove(kPlansKey + QLatin1String(suffix));
}

QCoro::Task<void> StoreService::loadPlans(QString kind, QString token, bool checkStore,
                                          PlansCallback onLoaded, std::optional<qint64> maxAgeMs,
                                          ErrorCallback onError) {
  const QString language = appValues().currentLanguage;
  kind = loadKind(kind);
  const QString key = kPlansKey + kind;
  ApiClient* client = api();
  if (!client) {
    ApiClient::handleStoreApiError(*this, std::make_exception_ptr(PlainError()), onError, false);
    co_return;
  }
  NeedsFetchOptions due;
  due.compareModified = false;
  due.forLanguage = language;
  due.keySuffix = kind;
  due.maxAgeMs = maxAgeMs;
  // Leaves before any flag is set, so a load that is not due cannot disturb the flags of one that
  // is running.
  if (!client->needsFetch(kPlansKey, due)) co_return;

  QPointer<StoreService> self(this);
  // The API client outlives any store service, but not the other way round.
  std::shared_ptr<ApiClient> keepClient = api_;
  plansLoading_ = true;
  client->fetchInProgress[key] = true;
  // Runs on each way out after the flags are set. The client's flag is cleared even when the
  // service is gone, which keepClient makes possible; the service's own flag needs self.
  const auto endLoading = [&] {
    client->fetchInProgress[key] = false;
    if (self) plansLoading_ = false;
  };
  try {
    ordered_json reply = co_await client->fetchPrices(kind, token);
    if (!self) {
      endLoading();
      co_return;
    }
    priceReply_ = std::move(reply);
    MarkFetchedOptions fetched;
    // Records the language noted at the start, not the current one, because the user may have
    // switched during the request.
    fetched.forLanguage = language;
    fetched.keySuffix = kind;
    client->markFetched(kPlansKey, fetched);

    const bool buy = kind.isEmpty() || kind == QLatin1String("buy");
    const bool point = kind.isEmpty() || kind == QLatin1String("point");
    // A "point" load leaves the regular and VIP plans and their linked products alone, and the
    // empty kind replaces all three lists.
    if (buy) {
      vipPlans_.clear();
      regularPlans_.clear();
      storeProducts_.clear();
    }
    if (point) pointPlans_.clear();

    QStringList ids;
    QSet<QString> seen;
    const ordered_json& prices = jsonAt(priceReply_, "prices");
    if (prices.is_array()) {
      for (const ordered_json& entry : prices) {
        Plan plan = readPlan(entry);
        // The ids are gathered before the plan is moved into its list. An id shared by several
        // plans is queried once, in the order of the reply.
        for (const QString& id : plan.productIds)
          if (!seen.contains(id)) {
            seen.insert(id);
            ids << id;
          }
        // The method is tested before the type, so a VIP plan with method "point" lands among the
        // point plans.
        if (plan.method == QLatin1String("point"))
          pointPlans_.append(std::move(plan));
        else if (plan.type == QLatin1String("vip"))
          vipPlans_.append(std::move(plan));
        else
          regularPlans_.append(std::move(plan));
      }
    }
    if (checkStore && !storeAvailable_) co_await checkStoreAvailable();
    if (!self) {
      endLoading();
      co_return;
    }
    // Without a token the plans are still delivered, but no store products are linked to them.
    if (!ids.isEmpty() && !token.isEmpty()) {
      QCoro::Task<void> linking = linkStoreProducts(ids);
      co_await std::move(linking);
    }
    if (!self) {
      endLoading();
      co_return;
    }

    const auto byOrder = [](const Plan& a, const Plan& b) { return comparePlans(a, b) < 0; };
    std::stable_sort(pointPlans_.begin(), pointPlans_.end(), byOrder);
    std::stable_sort(vipPlans_.begin(), vipPlans_.end(), byOrder);
    std::stable_sort(regularPlans_.begin(), regularPlans_.end(), byOrder);
    // Runs while the load still counts as running. An exception thrown by the callback ends in the
    // catch below, like a failed request.
    if (onLoaded) onLoaded(pointPlans_ + regularPlans_ + vipPlans_);
    endLoading();
  } catch (...) {
    endLoading();
    if (self) ApiClient::handleStoreApiError(*this, std::current_exception(), onError, false);
    co_return;
  }
  if (!self) co_return;
  if (appValues().currentLanguage == language) {
    emit changed();
    co_return;
  }
  // The flags are already cleared, so this load is not taken for one still running, and it passes
  // no maximum age that could hold it back. onLoaded can therefore run a second time; changed() is
  // left to the repeated load.
  QCoro::Task<void> again =
      loadPlans(kind, token, checkStore, std::move(onLoaded), std::nullopt, std::move(onError));
  co_await std::move(again);
}

QCoro::Task<void> StoreService::linkStoreProducts(QStringList ids) {
  QPointer<StoreService> self(this);
  if (!co_await checkStoreAvailable()) co_return;
  const std::shared_ptr<plugins::InAppPurchasePlugin> store = inAppPurchase();
  if (!store || !self) co_return;
  const plugins::ProductDetailsResponse response = co_await store->queryProductDetails(ids);
  if (!self) co_return;
  // An error does not end the linking: products that came with the response are still used.
  if (response.errorMessage) {
    if (ScreenContext* context = rootNavigatorKey().currentContext())
      spawn(showDialog(showStoreProductsError(*response.errorMessage), {}, context));
  }
  for (const plugins::StoreProductDetails& product : response.products)
    storeProducts_.insert(product.id, StoreProductEntry{product, std::nullopt});
  if (storeProducts_.isEmpty()) co_return;

  QSet<QString> available(storeProducts_.keyBegin(), storeProducts_.keyEnd());
  // Gives a product to one plan at most, VIP plans choosing first. If plan A lists x and y and a
  // later plan B lists just x, A takes x and B stays without a store product.
  for (QList<Plan>* list : {&vipPlans_, &regularPlans_}) {
    for (Plan& plan : *list) {
      const auto id = std::find_if(plan.productIds.begin(), plan.productIds.end(),
                                   [&](const QString& candidate) { return available.contains(candidate); });
      if (id == plan.productIds.end()) continue;
      StoreProductEntry& entry = storeProducts_[*id];
      attachStoreProduct(plan, entry.productDetail);
      // Copied after attachStoreProduct, so the entry's plan carries the store product too. It is
      // a copy: later changes to the plan in the list do not reach it.
      entry.plan = plan;
      available.remove(*id);
    }
  }
}

QCoro::Task<void> StoreService::checkout(ScreenContext* context, ErrorCallback onError, QString method,
                                         ordered_json params, ReplyCallback onSuccess) {
  // The flag is tested and set with no wait in between, so two calls cannot both get past this
  // point.
  if (checkoutBusy_) co_return;
  checkoutBusy_ = true;
  if (!context) context = rootNavigatorKey().currentContext();
  if (!context) {
    checkoutBusy_ = false;
    co_return;
  }
  QPointer<StoreService> self(this);
  try {
    ApiClient* client = api();
    // Thrown inside the try so that the shared handler clears the busy flag and reports the
    // failure.
    if (!client) throw PlainError();
    const QString token = storePages::currentUserToken();
    ordered_json reply;
    if (method == QLatin1String("appstore") || method == QLatin1String("googleplay")) {
      reply = co_await client->createAppPayment(token, method, params);
    } else if (method == QLatin1String("usdt")) {
      reply = co_await client->createPayment(token, method, params);
    } else {
      const ordered_json& link = jsonAt(params, "link");
      // The count must come as text or null: "2" passes, the number 2 is refused before anything
      // is sent.
      if (!link.is_null() && !link.is_string())
        throw PlainError(QStringLiteral("the device count is no text"));
      reply = co_await client->createWebPayment(jsonText(params, "pid"), jsonText(params, "currency"), method,
                                                jsonText(link), token);
    }
    if (!self) co_return;
    // The callback may destroy the service, hence the second check of self. The busy flag is still
    // set meanwhile, so a checkout begun directly inside the callback is dropped. An exception
    // from it goes to the error handler.
    onSuccess(reply);
    if (self) checkoutBusy_ = false;
  } catch (...) {
    if (!self) co_return;
    checkoutBusy_ = false;
    ApiClient::handleStoreApiError(*this, std::current_exception(), onError, false);
  }
}

}  // namespace morvaleq
