#include "lib/server/account_dialogs.h"

#include "lib/shell/hook_slot.h"
#include "lib/shell/localizer.h"

namespace morvaleq {

DeviceLoggedOutDialog buildDeviceLoggedOutDialog(const Localizer& localizer) {
  DeviceLoggedOutDialog dialog;
  dialog.title = localizer.translate(QStringLiteral("device_logged_out_title"));
  dialog.message = localizer.translate(QStringLiteral("device_logged_out_msg"));
  return dialog;
}

AccountDialogs& accountDialogs() { return HookSlot<AccountDialogs>::get(); }
void setAccountDialogs(std::shared_ptr<AccountDialogs> dialogs) {
  HookSlot<AccountDialogs>::set(std::move(dialogs));
}

}  // namespace morvaleq
