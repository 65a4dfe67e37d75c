// The update check that the home screen runs silently, the about page on
// request and the account page after a deletion: the version the server's
// configuration announces ("version" of updateInfo) against the running one,
// and the update dialog that leads to the download link. A forced update
// ("force_version") cannot be dismissed and comes back after every close.
// "isUpdating" of updateInfo marks a check in progress, so that only one runs.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

namespace morvaleq {

struct UpdateCheckOptions {
  // Progress dialog and the no-update answer.
  bool interactive = true;
  // Fetch the server configuration (60 s maximum age) before comparing.
  bool refreshFirst = true;
  // Travels along with the check and its repeats.
  bool fromStart = true;
};

QCoro::Task<void> checkForUpdate(UpdateCheckOptions options = {});

// The update dialog closed with `result` (true: its update button).
QCoro::Task<void> onUpdateDialogClosed(QVariant result, QString link, bool forced, bool fromStart);

// The download link of updateInfo's "url" for the announced version: the
// language's own manifest outside English, and "v=" with the version.
QString updateLink(const QString& url, const QString& language, const QString& version);

}  // namespace morvaleq
