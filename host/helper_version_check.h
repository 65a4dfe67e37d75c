// The check of the running helper's build against the one the application
// ships, with the reinstallation of an older helper.
#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <optional>

#include "host/helper_installation.h"
#include "host/helper_protocol.h"

namespace morvaleq::host {

class VPNPlugin;

inline constexpr qint64 kReconnectAfterUpdateMs = 2000;

// The running build compared with the expected one.
enum class VersionOrder { lower, equal, higher };

// Components split at ".", the shorter list padded with "0", then compared
// as numeric runs: a run of digits by its value ("01" equals "1"), every
// other character by its code, so "." sorts before any digit.
VersionOrder compareVersions(const QString& expected, const QString& running);

void checkHelperVersion(const std::shared_ptr<ZEQHelperProtocol>& proxy, const ZEQXPC& xpcService,
                        VPNPlugin& plugin);
void handleHelperVersion(const std::shared_ptr<std::atomic<bool>>& replied, VPNPlugin& plugin,
                         const QString& version, const QString& build);
void setHasUpdate(VPNPlugin& plugin, std::optional<bool> value);

}  // namespace morvaleq::host
