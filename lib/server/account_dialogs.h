// The dialogs that server access shows about the account. The app's dialog
// service shows them; until it installs itself, a dialog counts as closed at
// once, so what follows its closing still happens.
#pragma once

#include <QCoro/QCoroTask>
#include <QRgb>
#include <QString>
#include <memory>

namespace morvaleq {

class Localizer;

// The device-logged-out dialog: a popup dialog in the error style, with one
// button (the dialog's default, "popup_dismiss").
struct DeviceLoggedOutDialog {
  QString image = QStringLiteral("assets/images/icons/error.png");
  QRgb imageTint = 0xFFF44336;
  QString title;
  QRgb titleColor = 0xFFF44336;
  QString message;
};

DeviceLoggedOutDialog buildDeviceLoggedOutDialog(const Localizer& localizer);

class AccountDialogs {
 public:
  virtual ~AccountDialogs() = default;

  // Shows the dialog over the root navigator's context; completes once it is
  // closed, by its button or otherwise.
  virtual QCoro::Task<void> showDeviceLoggedOut(DeviceLoggedOutDialog dialog) { co_return; }
};

AccountDialogs& accountDialogs();
// nullptr restores the behaviour without a dialog service.
void setAccountDialogs(std::shared_ptr<AccountDialogs> dialogs);

}  // namespace morvaleq
