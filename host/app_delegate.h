// The application delegate: keeps the application alive without windows,
// shows the windows again when the application is reopened, and passes
// universal links to the app-links plug-in.
#pragma once

#include <QObject>

#include "platform/plugins/app_links.h"

namespace morvaleq::host {

class InstanceChannel;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  AppDelegate();

  // Closing the last window leaves the application running (the tray stays).
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  // The restoration handler of the platform is never called, so there is none.
  bool continueUserActivity(const plugins::UserActivity& activity);

  // Later launches of the application arrive as reopens and universal links.
  void attach(InstanceChannel& channel);
};

bool applicationHasVisibleWindows();
void showAllWindows(bool hasVisibleWindows);
void handleUniversalLink(const plugins::UserActivity& activity);

}  // namespace morvaleq::host
