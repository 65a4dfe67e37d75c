morvaleq_test(rewards_test
  lib/rewards/rewards_test.cpp
  lib/rewards/rewards_view_test.cpp
  LIBS MorvaleqServiceStandIn)
