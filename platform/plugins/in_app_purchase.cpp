#include "platform/plugins/in_app_purchase.h"

namespace morvaleq::plugins {

QCoro::Task<bool> UnavailableInAppPurchase::isAvailable() { co_return false; }

QCoro::Task<ProductDetailsResponse> UnavailableInAppPurchase::queryProductDetails(QStringList ids) {
  ProductDetailsResponse response;
  response.notFoundIds = std::move(ids);
  co_return response;
}

}  // namespace morvaleq::plugins
