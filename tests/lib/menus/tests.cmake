# The saved QR images are read back with a QR decoder.
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)

morvaleq_test(menus_test
  lib/menus/menu_rules_test.cpp
  lib/menus/menu_registry_test.cpp
  lib/menus/menu_view_test.cpp
  lib/menus/contact_view_test.cpp
  LIBS PkgConfig::ZBAR)
