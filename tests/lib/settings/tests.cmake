morvaleq_test(settings_test
  lib/settings/settings_view_test.cpp
  lib/settings/about_view_test.cpp
  LIBS MorvaleqServiceStandIn)
