/*
 * Keeps the first link of the run under a mutex and passes each link handled, the first included,
 * to the subscribers of linkReceived.
 */
#include "platform/plugins/app_links.h"

namespace morvaleq::plugins {

std::shared_ptr<AppLinksPlugin> AppLinksPlugin::shared() {
  static const std::shared_ptr<AppLinksPlugin> instance = std::make_shared<LinuxAppLinks>();
  return instance;
}

std::optional<QString> LinuxAppLinks::initialLink() const {
  std::lock_guard lock(mutex_);
  return initialLink_;
}

std::optional<QUrl> LinuxAppLinks::universalLink(const UserActivity& activity) const {
  if (activity.activityType != QLatin1String(kUserActivityTypeBrowsingWeb)) return std::nullopt;
  if (!activity.webpageURL || !activity.webpageURL->isValid() || activity.webpageURL->scheme().isEmpty())
    return std::nullopt;
  return activity.webpageURL;
}

void LinuxAppLinks::handleLink(const QString& link) {
  {
    std::lock_guard lock(mutex_);
    if (!initialLink_) initialLink_ = link;
  }
  // Emitted after the lock is released, so that a directly connected slot can call initialLink()
  // without deadlocking on the mutex.
  emit linkReceived(link);
}

}  // namespace morvaleq::plugins
