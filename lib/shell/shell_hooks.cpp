#include "lib/shell/shell_hooks.h"

#include "lib/shell/hook_slot.h"

namespace morvaleq {

ShellHooks& shellHooks() { return HookSlot<ShellHooks>::get(); }
void setShellHooks(std::shared_ptr<ShellHooks> hooks) { HookSlot<ShellHooks>::set(std::move(hooks)); }

}  // namespace morvaleq
