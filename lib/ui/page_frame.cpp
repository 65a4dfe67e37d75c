/*
 * Reads the host state and the branded icon's path once, in the constructor, and turns both
 * buttons into the same recheckHosts call under different names. The flags do not follow a later
 * recheck; only a new frame reads them again.
 */
#include "lib/ui/page_frame.h"

#include "lib/core/brand_assets.h"
#include "lib/core/server_hooks.h"
#include "platform/core/async.h"

namespace morvaleq {

PageFrameState::PageFrameState(QObject* parent)
    : QObject(parent),
      showRecheck_(!serverHooks().hostsReady() && !serverHooks().currentHost().isEmpty()),
      showReset_(!serverHooks().currentHostInList()),
      appIcon_(QStringLiteral("qrc:/") +
               brandedAssetPath(QStringLiteral("assets/images/alias/{{source}}/icon.png"))) {}

void PageFrameState::recheckHosts() { spawn(serverHooks().recheckHosts(QStringLiteral("host_get"))); }

void PageFrameState::resetHosts() { spawn(serverHooks().recheckHosts(QStringLiteral("brain_reset"))); }

}  // namespace morvaleq
