# The store's own pages against the stand-in: voucher redemption and the user's plans.
morvaleq_test(store_pages_test
  lib/store/redeem_code_test.cpp
  lib/store/my_plans_test.cpp
  LIBS MorvaleqServiceStandIn)
morvaleq_test(store_purchase_test
  lib/store/pending_transactions_test.cpp)
morvaleq_test(store_views_test
  lib/store/store_views_test.cpp
  LIBS MorvaleqServiceStandIn)
morvaleq_test(app_store_purchase_test
  lib/store/app_store_purchase_test.cpp
  LIBS MorvaleqServiceStandIn MorvaleqStoreFake)
