/*
 * Builds the shared yellow notice and the themed success dialog, and picks a remote text over its
 * translation; the builders only fill in a PopupDialog and leave showing it to the caller.
 */
#include "lib/home/home_dialogs.h"

#include <QColor>

#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/dialogs.h"

namespace morvaleq {

namespace {
constexpr double kResultIconSize = 60;
}

std::shared_ptr<PopupDialog> buildNoticeDialog(QString title, QString message, std::optional<QString> button) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->title = std::move(title);
  dialog->message = std::move(message);
  dialog->buttonLabel = std::move(button);
  dialog->content = DialogView::icon(kNoticeIcon, kResultIconSize, QColor::fromRgba(kNoticeYellow));
  dialog->titleColor = QColor::fromRgba(kNoticeYellow);
  return dialog;
}

std::shared_ptr<PopupDialog> buildSuccessDialog(QString title, std::optional<QString> message) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->title = std::move(title);
  dialog->message = std::move(message);
  dialog->content = DialogView::icon(kSuccessIcon, kResultIconSize, buildColorSwatch().primary);
  return dialog;
}

QString remoteTextOrTranslation(const Localizer& localizer, const QString& key) {
  const std::optional<QString> remote = appConfig().remoteValue(key);
  // A remote value that is set but empty counts as missing, so clearing the text in the
  // configuration brings the translation back instead of leaving an empty label.
  if (remote && !remote->isEmpty()) return *remote;
  return localizer.translate(key);
}

}  // namespace morvaleq
