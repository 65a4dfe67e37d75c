// Morvaleq: the program entry runs the application's main loop. A second
// launch hands its link, or its reopen, to the running instance and ends.
#include <QApplication>

#include "host/app_delegate.h"
#include "host/dev_hooks.h"
#include "host/instance_channel.h"
#include "host/main_window.h"

int main(int argc, char** argv) {
  using namespace morvaleq::host;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Morvaleq"));
  QApplication::setOrganizationName(QStringLiteral("Morvaleq"));

  const LaunchRequest request = launchRequestFromArguments(QApplication::arguments());
  if (InstanceChannel::forwardToRunningInstance(request)) return 0;

  InstanceChannel instance;
  instance.listen();
  AppDelegate delegate;
  delegate.attach(instance);
  MainWindow window;
  window.awakeFromNib();
  installDevHooks(window);
  window.show();
  if (request.link)
    delegate.continueUserActivity(morvaleq::plugins::UserActivity{
        QLatin1String(morvaleq::plugins::kUserActivityTypeBrowsingWeb), QUrl(*request.link)});

  application.exec();
  return 0;
}
