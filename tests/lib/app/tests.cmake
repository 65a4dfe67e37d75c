# The notifications of the configuration and the background entries.
morvaleq_test(app_notifications_test
  lib/app/local_notifications_test.cpp
  lib/app/background_runs_test.cpp
  LIBS MorvaleqServiceStandIn)
