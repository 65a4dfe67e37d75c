// Starts a registered job's program the way launchd does: detached from its
// client, with the service's socket path in MORVALEQ_XPC_SOCKET.
#pragma once

#include <string>

namespace morvaleq::servicemanagement {

// Starts `program` and waits up to `timeoutMs` for it to accept connections
// on `socketPath`. False when it exits or does not come up in time.
bool launchJobAndWait(const std::string& program, const std::string& serviceName,
                      const std::string& socketPath, int timeoutMs);

}  // namespace morvaleq::servicemanagement
