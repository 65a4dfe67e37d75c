/*
 * Fills in PopupDialogs for failures: the tinted picture as content, then title, title colour and
 * message. Nothing is shown here; the caller passes the returned dialog on.
 */
#include "lib/ui/error_dialog.h"

#include <QColor>
#include <QUrl>

namespace morvaleq {

namespace {
constexpr double kErrorImageSize = 60;
}

DialogView tintedImageView(const QString& assetPath, QRgb tint, double width, double height) {
  // TintedImage.qml gets a resource URL: "assets/x.png" becomes "qrc:/assets/x.png", while a path
  // already starting with "qrc:" stays as it is.
  const QString source =
      assetPath.startsWith(QStringLiteral("qrc:")) ? assetPath : QStringLiteral("qrc:/") + assetPath;
  return {QUrl(QStringLiteral("qrc:/lib/ui/TintedImage.qml")),
          {{QStringLiteral("source"), source},
           {QStringLiteral("tint"), QColor::fromRgba(tint)},
           {QStringLiteral("width"), width},
           {QStringLiteral("height"), height}}};
}

std::shared_ptr<PopupDialog> buildErrorDialog(const QString& message, std::optional<QString> title,
                                              const ErrorDialogLook& look) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->content = tintedImageView(look.image, look.imageTint, kErrorImageSize, kErrorImageSize);
  dialog->title = std::move(title);
  dialog->titleColor = QColor::fromRgba(look.titleColor);
  dialog->message = message;
  return dialog;
}

std::shared_ptr<PopupDialog> buildErrorDialog(const QString& message, std::optional<QString> title) {
  // A named local, not a temporary, so that the call stays usable inside a co_await.
  const ErrorDialogLook look;
  return buildErrorDialog(message, std::move(title), look);
}

}  // namespace morvaleq
