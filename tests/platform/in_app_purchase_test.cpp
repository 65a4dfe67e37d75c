// The in-app-purchase plug-in of a system without an app store: it says the
// store is unavailable, finds no product and refuses every buy.
#include "platform/plugins/in_app_purchase.h"

#include <gtest/gtest.h>

#include "platform/engine/method_channel.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::plugins;
using morvaleq::testing::waitTask;

namespace {

// Waits for the buy and returns the code it was refused with. A buy that goes through gives
// "taken", so it fails the comparison at the caller and shows up in the message.
QString refusalOf(QCoro::Task<bool> buy) {
  try {
    waitTask(std::move(buy));
  } catch (const engine::PlatformException& refused) {
    return refused.code();
  }
  return QStringLiteral("taken");
}

}  // namespace

TEST(UnavailableInAppPurchase, TheStoreIsUnavailableFindsNothingAndSellsNothing) {
  UnavailableInAppPurchase store;
  EXPECT_FALSE(waitTask(store.isAvailable()));

  const QStringList ids{QStringLiteral("com.morvaleq.mac.vip.1m"),
                        QStringLiteral("com.morvaleq.mac.regular.1m")};
  const ProductDetailsResponse found = waitTask(store.queryProductDetails(ids));
  EXPECT_TRUE(found.products.isEmpty());
  // Each id asked for comes back as not found, in the same order, and without an error message: a
  // missing store is an answer here, not a failed query.
  EXPECT_EQ(found.notFoundIds, ids);
  EXPECT_FALSE(found.errorMessage.has_value());

  PurchaseParam param;
  param.productDetails.id = ids[0];
  EXPECT_EQ(refusalOf(store.buyNonConsumable(param)), "storekit_unavailable");
  EXPECT_EQ(refusalOf(store.buyConsumable(param)), "storekit_unavailable");
  // Callers can subscribe without checking for null first.
  EXPECT_NE(store.purchaseStream(), nullptr) << "a stream that never delivers";
}
