/*
 * Builds the dialogs that end a store action but does not show them; that is left to the caller.
 * For a failure, the exception is turned into its message text, and buildErrorDialog does the
 * layout.
 */
#include "lib/store/result_dialogs.h"

#include <QColor>

#include "lib/server/auth_errors.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/error_dialog.h"

namespace morvaleq {

namespace {
constexpr int kSuccessMark = 0xE159;
}  // namespace

std::shared_ptr<PopupDialog> buildSuccessMarkDialog(const QString& title) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->content = DialogView::icon(kSuccessMark, 60, QColor::fromRgba(kProductColor));
  dialog->title = title;
  return dialog;
}

std::shared_ptr<PopupDialog> buildFailureDialog(const QString& title, std::exception_ptr error) {
  return buildErrorDialog(errorMessage(error).value_or(QString()), title);
}

}  // namespace morvaleq
