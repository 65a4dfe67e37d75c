// Told of every route change by the router, so that screen views can be reported.
#pragma once

#include <QString>
#include <functional>
#include <utility>

namespace morvaleq {

class NavigatorObserver {
 public:
  virtual ~NavigatorObserver() = default;
  // The route now shown; a route without a name reports nothing.
  virtual void routeShown(const QString& routeName) = 0;
};

// Hands every route shown to `report` (the analytics service's screen views).
class RouteReporter : public NavigatorObserver {
 public:
  explicit RouteReporter(std::function<void(const QString&)> report) : report_(std::move(report)) {}
  void routeShown(const QString& routeName) override {
    if (report_) report_(routeName);
  }

 private:
  std::function<void(const QString&)> report_;
};

}  // namespace morvaleq
