// The one error style of the account pages' failure dialogs: the error
// picture tinted with the error red, which is also the title's colour, above
// the error's message.
#pragma once

#include <QRgb>
#include <QString>
#include <memory>
#include <optional>

#include "lib/ui/dialogs.h"

namespace morvaleq {

inline constexpr QRgb kErrorRed = 0xFFF44336;
inline constexpr const char* kErrorImage = "assets/images/icons/error.png";

// A picture of the app's assets with every opaque pixel in `tint`.
DialogView tintedImageView(const QString& assetPath, QRgb tint, double width, double height);

struct ErrorDialogLook {
  QString image = QLatin1String(kErrorImage);
  QRgb imageTint = kErrorRed;
  QRgb titleColor = kErrorRed;
};

// The failure dialog: the tinted picture, the title (none: no title) and the message.
std::shared_ptr<PopupDialog> buildErrorDialog(const QString& message, std::optional<QString> title,
                                              const ErrorDialogLook& look);
// In the one error style. Not a defaulted look: GCC 12 destroys an aggregate
// temporary twice when the call is written inside a co_await.
std::shared_ptr<PopupDialog> buildErrorDialog(const QString& message,
                                              std::optional<QString> title = std::nullopt);

}  // namespace morvaleq
