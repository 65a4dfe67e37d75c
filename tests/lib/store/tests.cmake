# The store: its service, its pages and their views, against the stand-in.
morvaleq_test(store_test
  lib/store/store_service_test.cpp
  lib/store/store_screen_test.cpp
  lib/store/payment_pages_test.cpp
  LIBS MorvaleqServiceStandIn)
# Voucher redemption and the user's plans.
morvaleq_test(store_pages_test
  lib/store/redeem_code_test.cpp
  lib/store/my_plans_test.cpp
  LIBS MorvaleqServiceStandIn)
morvaleq_test(store_purchase_test
  lib/store/pending_transactions_test.cpp)
if(NOT TARGET PkgConfig::ZBAR)
  pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)
endif()
morvaleq_test(store_views_test
  lib/store/store_views_test.cpp
  ALONE lib/store/store_pages_views_test.cpp
  LIBS MorvaleqServiceStandIn PkgConfig::ZBAR)
morvaleq_test(app_store_purchase_test
  lib/store/app_store_purchase_test.cpp
  LIBS MorvaleqServiceStandIn MorvaleqStoreFake)
