morvaleq_test(home_guest_checkin_test
  lib/home/check_in_test.cpp
  lib/home/guest_mode_test.cpp)
