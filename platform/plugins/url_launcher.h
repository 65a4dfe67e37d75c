// The system's URL launcher: opens a link in the application that the
// system chooses for it. Only http, https and mailto links ever leave the
// app; any other scheme is refused here as well as by the app code, so that
// a link from the server or an app link cannot start a local program.
#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

// Whether the link's scheme is one that may be handed to the system.
bool isLaunchableScheme(const QUrl& url);

class UrlLauncherPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "url_launcher";
  virtual QCoro::Task<bool> canLaunch(QUrl url) = 0;
  // True when the system took the link.
  virtual QCoro::Task<bool> launch(QUrl url) = 0;
};

class DesktopUrlLauncher : public UrlLauncherPlugin {
 public:
  QCoro::Task<bool> canLaunch(QUrl url) override;
  QCoro::Task<bool> launch(QUrl url) override;
};

}  // namespace morvaleq::plugins
