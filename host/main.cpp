// Morvaleq: the program entry runs the application's main loop. A second
// launch hands its link, or its reopen, to the running instance and ends.
#include <QGuiApplication>

#include "host/app_delegate.h"
#include "host/host_log.h"
#ifdef MORVALEQ_DEV_HOOKS
#include "host/dev_hooks.h"
#endif
#include "host/instance_channel.h"
#include "host/main_window.h"
#include "platform/core/deployment_settings.h"
#include "platform/core/heap_warm_up.h"
#include "platform/core/platform_log.h"
#include "platform/engine/engine.h"
#include "platform/engine/font_warm_up.h"
#include "platform/engine/scene_graph_choice.h"

int main(int argc, char** argv) {
  using namespace morvaleq::host;
  // First: the heap that the start grows into is written on another core meanwhile.
  const morvaleq::HeapWarmUp heap;
  // Before the application, which does not need it and takes a while to make.
  const morvaleq::engine::FontConfigurationRead fontConfiguration;
  QGuiApplication application(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Morvaleq"));
  QGuiApplication::setOrganizationName(QStringLiteral("Morvaleq"));
  morvaleq::setPlatformLogSink(hostLog);

  // A deployment file that was asked for but cannot be used would only show
  // later as unrelated TLS or sign-in errors.
  if (const QString error = morvaleq::DeploymentSettings::instance().loadError(); !error.isEmpty()) {
    hostLog(QStringLiteral("Cannot start: ") + error);
    return 1;
  }

  const LaunchRequest request = launchRequestFromArguments(QGuiApplication::arguments());
  switch (InstanceChannel::forwardToRunningInstance(request)) {
    case ForwardOutcome::Delivered:
      return 0;
    case ForwardOutcome::NotAnswering:
      hostLog(
          QStringLiteral("Morvaleq is already running but did not answer; nothing else was started. "
                         "Try again once it responds."));
      return 1;
    case ForwardOutcome::Refused:
      hostLog(QStringLiteral("The running Morvaleq could not read the request of this launch"));
      return 1;
    case ForwardOutcome::NoInstance:
      break;
  }
  // Before the window: a scene graph is fixed once the first window has one.
  if (morvaleq::engine::applySceneGraphChoice() == morvaleq::engine::SceneGraph::Software)
    hostLog(QStringLiteral("Drawing with the software scene graph"));
  // The UI engine first: its loader thread imports QtQuick meanwhile.
  auto engine = std::make_unique<morvaleq::engine::Engine>();
  const morvaleq::engine::FontDatabaseWarmUp fonts(&fontConfiguration);

  InstanceChannel instance;
  switch (instance.listen()) {
    case InstanceChannel::ListenOutcome::Listening:
      break;
    case InstanceChannel::ListenOutcome::HeldByRunningInstance:
      // Another launch became the instance meanwhile.
      hostLog(QStringLiteral("Morvaleq is already running; nothing else was started"));
      return 1;
    case InstanceChannel::ListenOutcome::Failed:
      hostLog(QStringLiteral("Later launches cannot reach this one: ") + instance.errorString());
      break;
  }
  AppDelegate delegate;
  delegate.attach(instance);
  MainWindow window(std::move(engine));
  window.awakeFromNib();
#ifdef MORVALEQ_DEV_HOOKS
  installDevHooks(window);
#endif
  window.show();
  if (request.link)
    delegate.continueUserActivity(morvaleq::plugins::UserActivity{
        QLatin1String(morvaleq::plugins::kUserActivityTypeBrowsingWeb), QUrl(*request.link)});

  application.exec();
  return 0;
}
