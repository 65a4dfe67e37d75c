// App links: the launch link and the links that arrive while the app runs.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace morvaleq {

// Removes what an app link may not hand the route: the pay address and
// amount of "paymentPending", the link of "paymentStatus".
void stripAppLinkParameters(const QString& routeName, QVariantMap& parameters);

// The link that started the app; "/" until the launch link was read.
QUrl& initialLink();

// Turns an app link into a navigation plus the pages it names with "push".
void handleDeepLink(const QUrl& link, bool markInitialized = false);

// Back to a fresh run: "/" as the initial link (tests).
void resetNavigationState();

}  // namespace morvaleq
