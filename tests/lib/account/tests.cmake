# The account pages: their logic against the stand-in, and their views.
morvaleq_test(account_pages_test
  lib/account/phone_entry_test.cpp
  lib/account/plan_usage_test.cpp
  lib/account/account_screen_test.cpp
  lib/account/device_list_test.cpp
  lib/account/account_flows_test.cpp
  LIBS MorvaleqServiceStandIn)
morvaleq_test(account_views_test
  lib/account/account_views_test.cpp
  LIBS MorvaleqServiceStandIn)
