// Told of every route change by the router, so that screen views can be reported.
#pragma once

#include <QString>

namespace morvaleq {

class NavigatorObserver {
 public:
  virtual ~NavigatorObserver() = default;
  // The route now shown; a route without a name reports nothing.
  virtual void routeShown(const QString& routeName) = 0;
};

}  // namespace morvaleq
