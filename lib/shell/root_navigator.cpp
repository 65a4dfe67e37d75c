/*
 * Holds the process's one RootNavigatorKey, created on the first call.
 */
#include "lib/shell/root_navigator.h"

namespace morvaleq {

RootNavigatorKey& rootNavigatorKey() {
  static RootNavigatorKey key;
  return key;
}

}  // namespace morvaleq
