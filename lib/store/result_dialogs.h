// The two result dialogs of the store's own actions (a redeemed code, a
// switched plan): the success mark above a title, and the failure in the
// one error style with the error's message.
#pragma once

#include <QString>
#include <exception>
#include <memory>

#include "lib/ui/dialogs.h"

namespace morvaleq {

// The check mark of 60 pixels in the primary colour above `title`.
std::shared_ptr<PopupDialog> buildSuccessMarkDialog(const QString& title);
// The red error picture, `title`, and the error's text message (empty without one).
std::shared_ptr<PopupDialog> buildFailureDialog(const QString& title, std::exception_ptr error);

}  // namespace morvaleq
