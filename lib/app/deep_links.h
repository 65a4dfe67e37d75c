// App links: the launch link and the links that arrive while the app runs.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

namespace morvaleq {

// Removes what an app link may not hand the route: the pay address and
// amount of "paymentPending", the link of "paymentStatus".
void stripAppLinkParameters(const QString& routeName, QVariantMap& parameters);

// Whether a link from outside is the app's own: its URL scheme, or a universal
// link (https on one of the service's web domains, path "/open"...). Logs a
// link it refuses.
bool acceptAppLink(const QUrl& link);

// The link that started the app; "/" until the launch link was read.
QUrl& initialLink();

// Where an app link leads: the link whose query and fragment go along (the
// fallback when the app's version is outside the link's range) and the path
// of the location, without a leading "open", "launch" or "launchapp".
// Nothing for a link from outside that is not the app's.
struct AppLinkTarget {
  QUrl link;
  QString path;
};
std::optional<AppLinkTarget> appLinkTarget(const QUrl& link, bool markInitialized = false);

// Turns an app link into a navigation plus the pages it names with "push".
// A link from outside that is not the app's is dropped.
void handleDeepLink(const QUrl& link, bool markInitialized = false);

// Back to a fresh run: "/" as the initial link (tests).
void resetNavigationState();

}  // namespace morvaleq
