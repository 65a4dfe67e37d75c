/*
 * Reaches the installed ShellHooks through a HookSlot.
 */
#include "lib/shell/shell_hooks.h"

#include "lib/shell/hook_slot.h"
#include "lib/shell/navigation.h"

namespace morvaleq {

// The qualified name picks the free function; unqualified, this would call itself.
QCoro::Task<bool> ShellHooks::canOpenLink(QString link) { co_return co_await morvaleq::canOpenLink(link); }

ShellHooks& shellHooks() { return HookSlot<ShellHooks>::get(); }
void setShellHooks(std::shared_ptr<ShellHooks> hooks) { HookSlot<ShellHooks>::set(std::move(hooks)); }

}  // namespace morvaleq
