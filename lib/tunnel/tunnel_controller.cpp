#include "lib/tunnel/tunnel_controller.h"

namespace morvaleq {

QCoro::Task<void> TunnelController::initTunnel() { co_return; }

QCoro::Task<void> TunnelController::refreshStatus(bool, bool) { co_return; }

}  // namespace morvaleq
