// The server's refusal of this device's token. When a request fails with the
// message "invalid token" or "invalid user" while a user is signed in, the
// server has dropped the device: the device-logged-out dialog is shown and the
// user is signed out once it closes (the device token stays on the server,
// which has forgotten it already). ApiClient's handleApiAuthError,
// handleOrdersApiError and handleStoreApiError apply this rule.
#pragma once

#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "lib/server/account_dialogs.h"
#include "lib/server/session_hooks.h"

namespace morvaleq {

// The text message of an endpoint's error (ApiException or PlainError); none
// for any other error and for an empty message.
std::optional<QString> errorMessage(std::exception_ptr error);
// "invalid token" or "invalid user", exactly.
bool isRefusedTokenMessage(const QString& message);

// Shows the dialog and then signs out; returns at once. While one such dialog
// is open, further refusals add no second dialog and no second sign-out.
void signOutRefusedDevice(RefusedDeviceSignOut signOut, DeviceLoggedOutDialog dialog);

}  // namespace morvaleq
