/*
 * Supplies the answers of a platform that sells nothing: both buy calls end in
 * engine::PlatformException, completing a purchase does nothing, and a product query hands every
 * requested id back as not found.
 */
#include "platform/plugins/in_app_purchase.h"

#include "platform/engine/method_channel.h"

namespace morvaleq::plugins {

InAppPurchasePlugin::InAppPurchasePlugin() : stream_(std::make_unique<PurchaseStream>()) {}

InAppPurchasePlugin::~InAppPurchasePlugin() = default;

namespace {
[[noreturn]] void refuseToSell() {
  throw engine::PlatformException(QStringLiteral("storekit_unavailable"),
                                  QStringLiteral("The store cannot take payments on this system."));
}
}  // namespace

QCoro::Task<bool> InAppPurchasePlugin::buyNonConsumable(PurchaseParam) {
  refuseToSell();
  // Never reached, but a co_return makes the function a coroutine: the exception is then held in
  // the task and thrown where it is awaited.
  co_return false;
}

QCoro::Task<bool> InAppPurchasePlugin::buyConsumable(PurchaseParam) {
  refuseToSell();
  co_return false;
}

QCoro::Task<void> InAppPurchasePlugin::completePurchase(PurchaseDetails) { co_return; }

QCoro::Task<bool> UnavailableInAppPurchase::isAvailable() { co_return false; }

QCoro::Task<ProductDetailsResponse> UnavailableInAppPurchase::queryProductDetails(QStringList ids) {
  ProductDetailsResponse response;
  response.notFoundIds = std::move(ids);
  co_return response;
}

}  // namespace morvaleq::plugins
