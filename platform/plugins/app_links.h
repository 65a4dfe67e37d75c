// App links: the link the application was started with, and the links that
// reach the running application later (a URL on the command line or from a
// second launch), delivered to the app code's subscribers.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

inline constexpr const char* kUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

// What the system hands the application to continue; a universal link is a
// browsing activity with a web page address.
struct UserActivity {
  QString activityType;
  std::optional<QUrl> webpageURL;
};

class AppLinksPlugin : public QObject, public engine::Plugin {
  Q_OBJECT
 public:
  static constexpr const char* kName = "app_links";

  // The instance that the host registers and hands links to.
  static std::shared_ptr<AppLinksPlugin> shared();

  // The first link of this run, if one came.
  virtual std::optional<QString> initialLink() const = 0;
  // The universal link that an activity carries, if any.
  virtual std::optional<QUrl> universalLink(const UserActivity& activity) const = 0;
  // The link handler: delivers the link to the subscribers (linkReceived).
  virtual void handleLink(const QString& link) = 0;

 signals:
  void linkReceived(const QString& link);
};

class LinuxAppLinks : public AppLinksPlugin {
  Q_OBJECT
 public:
  std::optional<QString> initialLink() const override;
  std::optional<QUrl> universalLink(const UserActivity& activity) const override;
  void handleLink(const QString& link) override;

 private:
  mutable std::mutex mutex_;
  std::optional<QString> initialLink_;
};

}  // namespace morvaleq::plugins
