// The looks that the home pages' result dialogs share: the yellow notice, the
// success mark in the theme colour, and the server's text in place of a
// translated message.
#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace morvaleq {

class Localizer;
class PopupDialog;

inline constexpr int kNoticeIcon = 0xE33C;
inline constexpr unsigned kNoticeYellow = 0xFFFBC02D;
inline constexpr int kSuccessIcon = 0xE159;

// The notice icon in yellow above the message; the title in yellow too.
std::shared_ptr<PopupDialog> buildNoticeDialog(QString title, QString message,
                                               std::optional<QString> button = std::nullopt);
// The success mark in the theme's primary colour.
std::shared_ptr<PopupDialog> buildSuccessDialog(QString title, std::optional<QString> message = std::nullopt);
// The remote configuration's text under `key` when not empty, else the key's translation.
QString remoteTextOrTranslation(const Localizer& localizer, const QString& key);

}  // namespace morvaleq
