/*
 * Builds the warning popup with its texts already translated, leaving the button, checkbox and
 * callbacks to the caller, who fills them in before showing it.
 */
#include "lib/settings/settings_dialogs.h"

#include "lib/core/localizer.h"
#include "lib/ui/dialogs.h"

namespace morvaleq {

namespace {
constexpr int kWarningIcon = 0xE6CB;
// Alpha comes first in a QRgb, so the leading FF makes the colour opaque.
constexpr QRgb kAmber = 0xFFFFC107;
}  // namespace

std::shared_ptr<PopupDialog> buildWarningDialog(const Localizer& localizer, const QString& titleKey,
                                                const QString& messageKey) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->content = DialogView::icon(kWarningIcon, 60, QColor::fromRgba(kAmber));
  dialog->title = localizer.translate(titleKey);
  dialog->titleColor = QColor::fromRgba(kAmber);
  dialog->message = localizer.translate(messageKey);
  return dialog;
}

}  // namespace morvaleq
