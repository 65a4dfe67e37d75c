// The host's client of the privileged helper: opening the XPC connection
// (installing the helper first when its tool file is missing), the
// connection's invalidation and interruption handlers, and the replay of the
// stored settings to a helper that restarted or was replaced.
#pragma once

#include <memory>

#include "host/helper_installation.h"
#include "host/helper_protocol.h"

namespace morvaleq::xpc {
class Connection;
}

namespace morvaleq::host {

class VPNPlugin;

// The helper's tool file under the system root.
QString helperToolPath();

// A proxy of a new connection; fails with XPCError.
std::shared_ptr<ZEQHelperProtocol> connectHelper(VPNPlugin& plugin, const ZEQXPC& xpcService);
std::shared_ptr<xpc::Connection> makeHelperConnection(VPNPlugin& plugin, const ZEQXPC& xpcService);

void connectionInvalidated();
void connectionInterrupted(VPNPlugin& plugin);
void replayState(bool granted, VPNPlugin& plugin, const std::shared_ptr<ZEQHelperProtocol>& proxy);
void reconnectAfterUpdate(VPNPlugin& plugin);

}  // namespace morvaleq::host
