morvaleq_test(ui_capture_test
  lib/ui/view_capture_test.cpp)
