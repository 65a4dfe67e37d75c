/*
 * Fills the logged-out notice with translated text and shows it as an error popup through an
 * object kept in a replaceable slot. The texts are ready before the dialog is shown, so showing it
 * needs no localizer.
 */
#include "lib/server/account_dialogs.h"

#include "lib/core/hook_slot.h"
#include "lib/core/localizer.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/error_dialog.h"

namespace morvaleq {

DeviceLoggedOutDialog buildDeviceLoggedOutDialog(const Localizer& localizer) {
  // Only the two texts are set; the image and both colours keep the struct's defaults.
  DeviceLoggedOutDialog dialog;
  dialog.title = localizer.translate(QStringLiteral("device_logged_out_title"));
  dialog.message = localizer.translate(QStringLiteral("device_logged_out_msg"));
  return dialog;
}

QCoro::Task<void> AccountDialogs::showDeviceLoggedOut(DeviceLoggedOutDialog dialog) {
  ErrorDialogLook look;
  look.image = dialog.image;
  look.imageTint = dialog.imageTint;
  look.titleColor = dialog.titleColor;
  std::shared_ptr<PopupDialog> popup = buildErrorDialog(dialog.message, dialog.title, look);
  co_await showDialog(std::move(popup));
}

AccountDialogs& accountDialogs() { return HookSlot<AccountDialogs>::get(); }
void setAccountDialogs(std::shared_ptr<AccountDialogs> dialogs) {
  HookSlot<AccountDialogs>::set(std::move(dialogs));
}

}  // namespace morvaleq
