/*
 * Channel signals drive this code: a reopen request brings hidden windows back only if none is
 * visible, and a received link is wrapped as a browsing activity for the shared app-links plug-in.
 */
#include "host/app_delegate.h"

#include <QGuiApplication>
#include <QWindow>

#include "host/instance_channel.h"

namespace morvaleq::host {

namespace {
// Popups, tool tips and other special types are top-level windows too; they must neither count as
// visible nor be shown on a reopen.
bool isApplicationWindow(const QWindow* window) {
  return window->type() == Qt::Window || window->type() == Qt::Dialog;
}
}  // namespace

AppDelegate::AppDelegate() {
  // Qt quits by default once the last window closes.
  QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  showAllWindows(hasVisibleWindows);
  return true;
}

bool AppDelegate::continueUserActivity(const plugins::UserActivity& activity) {
  handleUniversalLink(activity);
  return false;
}

void AppDelegate::attach(InstanceChannel& channel) {
  // Visibility is worked out when the signal arrives, not when the channel is attached.
  connect(&channel, &InstanceChannel::reopenRequested, this,
          [this] { applicationShouldHandleReopen(applicationHasVisibleWindows()); });
  connect(&channel, &InstanceChannel::linkReceived, this, [this](const QString& link) {
    continueUserActivity(
        plugins::UserActivity{QLatin1String(plugins::kUserActivityTypeBrowsingWeb), QUrl(link)});
  });
}

// One is enough: with the main window hidden but a dialog open this gives true, so showAllWindows
// changes nothing.
bool applicationHasVisibleWindows() {
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (isApplicationWindow(window) && window->isVisible()) return true;
  return false;
}

void showAllWindows(bool hasVisibleWindows) {
  if (hasVisibleWindows) return;
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (!isApplicationWindow(window)) continue;
    if (!window->isVisible()) window->show();
    window->raise();
    // Makes the window the key window; on this platform that also activates the application.
    window->requestActivate();
  }
}

void handleUniversalLink(const plugins::UserActivity& activity) {
  const auto links = plugins::AppLinksPlugin::shared();
  // An activity that yields no link is dropped here.
  if (const auto link = links->universalLink(activity)) links->handleLink(link->toString(QUrl::FullyEncoded));
}

}  // namespace morvaleq::host
