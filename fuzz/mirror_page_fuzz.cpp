// Mirror pages: any page text gives a list of accepted hosts (or none), never
// a crash or a host that the host rules refuse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lib/server/host_discovery.h"
#include "lib/server/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvaleq;
  const QString page = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const QStringList hosts = HostDiscovery::mirrorPageHosts(page);
  if (acceptedHosts(hosts) != hosts) std::abort();
  htmlTextContent(page);
  return 0;
}
