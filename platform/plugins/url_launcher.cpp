#include "platform/plugins/url_launcher.h"

#include <QDesktopServices>

namespace morvaleq::plugins {

bool isLaunchableScheme(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
  // A web link without a host would be resolved by the desktop against a local file.
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QCoro::Task<bool> DesktopUrlLauncher::canLaunch(QUrl url) { co_return isLaunchableScheme(url); }

QCoro::Task<bool> DesktopUrlLauncher::launch(QUrl url) {
  if (!isLaunchableScheme(url)) co_return false;
  co_return QDesktopServices::openUrl(url);
}

}  // namespace morvaleq::plugins
