// The settings pages' warning: a large amber warning icon, the title in the
// same colour and a message.
#pragma once

#include <QString>
#include <memory>

namespace morvaleq {

class Localizer;
class PopupDialog;

std::shared_ptr<PopupDialog> buildWarningDialog(const Localizer& localizer, const QString& titleKey,
                                                const QString& messageKey);

}  // namespace morvaleq
