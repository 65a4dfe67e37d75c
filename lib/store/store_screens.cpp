/*
 * Puts the store, payment-pending and payment-status pages on their routes through one call to
 * registerStoreScreens.
 */
#include "lib/store/store_screens.h"

#include "lib/store/payment_pending_screen.h"
#include "lib/store/payment_status_screen.h"
#include "lib/store/store_screen.h"

namespace morvaleq {

void registerStoreScreens() {
  registerStoreScreen();
  registerPaymentPendingScreen();
  registerPaymentStatusScreen();
}

}  // namespace morvaleq
