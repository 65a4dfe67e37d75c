// The network repair for a server that cannot be reached: the tunnel stops,
// the current host is tested until it answers (the hosts are searched again
// when it does not), and the tunnel comes back when it was up.
#pragma once

#include <QCoro/QCoroTask>
#include <QVariant>
#include <memory>
#include <optional>

namespace morvaleq {

class TunnelController;
struct ScreenContext;

// The result of one attempt.
inline constexpr int kRepairScreenGone = -1;
inline constexpr int kRepairHostUnreachable = 0;
inline constexpr int kRepaired = 1;

// The repair dialog's result: true starts the repair on `context` and logs it.
void confirmRepairNetwork(const QVariant& result, ScreenContext* context);
// Completes when the repair has ended.
QCoro::Task<void> repairNetwork(ScreenContext* context);
// Whether the tunnel was up; starts its disconnect without waiting, or hands
// the running disconnect to `disconnecting` when given.
bool disconnectReturningState(TunnelController& tunnel, std::optional<QCoro::Task<void>>* disconnecting = nullptr);

}  // namespace morvaleq
