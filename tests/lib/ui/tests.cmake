morvaleq_test(ui_capture_test
  lib/ui/view_capture_test.cpp
  lib/ui/drawn_check_test.cpp)
morvaleq_test(ui_ticker_test
  lib/ui/ticker_test.cpp)
