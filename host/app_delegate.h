// The application delegate: keeps the application alive without windows.
#pragma once

#include <QObject>

namespace morvaleq::host {

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  AppDelegate();

  // Closing the last window leaves the application running (the tray stays).
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
};

}  // namespace morvaleq::host
