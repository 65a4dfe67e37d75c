# The content store, the advertisement views, the top sites and FAQ pages.
morvaleq_test(content_test
  lib/content/content_store_test.cpp
  lib/content/content_feeds_test.cpp
  ALONE lib/content/ad_view_test.cpp
  LIBS MorvaleqServiceStandIn)
morvaleq_test(content_view_test
  lib/content/content_view_test.cpp)
