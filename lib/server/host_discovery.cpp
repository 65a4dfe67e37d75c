#include "lib/server/host_discovery.h"

namespace morvaleq {

HostDiscovery& HostDiscovery::instance() {
  static HostDiscovery discovery;
  return discovery;
}

}  // namespace morvaleq
