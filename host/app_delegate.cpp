#include "host/app_delegate.h"

#include <QGuiApplication>

namespace morvaleq::host {

AppDelegate::AppDelegate() {
  QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

}  // namespace morvaleq::host
