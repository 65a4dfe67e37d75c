# The region and node tests with real probes, and the node screens.
morvaleq_test(nodes_test
  lib/tunnel/region_tests_test.cpp
  lib/tunnel/tray_menu_test.cpp
  lib/tunnel/node_views_test.cpp
  lib/tunnel/nodes_view_test.cpp
  LIBS MorvaleqServiceStandIn)
