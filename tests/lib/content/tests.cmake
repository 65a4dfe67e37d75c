# The content store, the advertisement views, the top sites and FAQ pages.
morvaleq_test(content_test
  lib/content/content_store_test.cpp
  LIBS MorvaleqServiceStandIn)
