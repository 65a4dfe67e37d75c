// The router: the route table, the redirects that gate navigation, and the
// page stack that the root view's StackView shows.
#pragma once

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

class NavigatorObserver;
struct ScreenContext;

// A route's own redirect: a location to go to instead, or nothing.
using RouteRedirect = std::function<std::optional<QString>(ScreenContext*, const NavigationState&)>;

struct Route {
  QString path;
  std::optional<QString> name;
  QString screen;  // the name that routeFor builds the page of
  RouteRedirect redirect;
  std::vector<Route> children;
};

Route buildRoute(const QString& name, const QString& prefix = {}, std::optional<QString> path = std::nullopt,
                 std::vector<Route> children = {}, bool unnamed = false);
// "/init", "/home" (unnamed) and "/" with its 21 children.
const std::vector<Route>& appRoutes();
// The names of the children of "/", in the table's order.
const QStringList& childRouteNames();

// The arguments of a route; raises for a parameter of an unexpected kind.
RouteArguments readRouteArguments(const QString& name, const NavigationState& navigation);
// The page of a route; the not-found page for an unknown name or any failure.
ScreenPage routeFor(const QString& name, ScreenContext* context, const NavigationState& navigation);
RouteRedirect routeRedirectFor(const QString& name);
std::optional<QString> redirectUntilInitialized(ScreenContext* context, const NavigationState& navigation);
std::optional<QString> redirectFromInit(ScreenContext* context, const NavigationState& navigation);
std::optional<QString> redirectLoggedInToAccount(ScreenContext* context, const NavigationState& navigation);
// The name of the route whose page a path shows last (its own, unnamed "/home"
// gives "home"); none when no route matches.
std::optional<QString> routeScreenAt(const QString& path);
// Follows the redirects from `location`: the location a navigation ends on,
// or none when the chain is longer than `limit` or comes back to a location
// it visited. A redirect to the location being resolved ends the chain there.
using LocationRedirect = std::function<std::optional<QString>(const QString& location)>;
std::optional<QString> followRedirects(const QString& location, const LocationRedirect& redirect, int limit);

// "/" for "home", "/init" for "init", "/" followed by the name for the others.
QString locationOf(const QString& routeName);
ScreenPage buildNotFoundPage(ScreenContext* context = nullptr);

// Completed once the init screen has handed over to the home route; never reset
// in a run (tests use resetInitCompleter).
Completer<>& initCompleter();
void resetInitCompleter();

// The bundle identifier followed by "/morvaleq": the name under which the
// background refresh looks for the UI's message port.
QString uiPortName();

class AppRouter : public Navigator {
  Q_OBJECT

 public:
  static constexpr int kRedirectLimit = 5;

  // Starts at `initialLocation`; the observers are told of every page shown.
  explicit AppRouter(ScreenContext* context, std::vector<NavigatorObserver*> observers = {},
                     const QString& initialLocation = QStringLiteral("/init"), QObject* parent = nullptr);
  ~AppRouter() override;

  void go(const QString& location, const QVariant& extra = {}) override;
  void goNamed(const QString& name, const QVariant& extra = {}) override;
  void push(const QString& location, const QVariant& extra = {}) override;
  void pushNamed(const QString& name, const QVariant& extra = {}) override;
  void pushReplacementNamed(const QString& name, const QVariant& extra = {}) override;
  bool canPop() const override;
  void pop() override;
  void returnHome() override;

  // Marks the navigation initialized: every later navigation passes the
  // init gate. The init screen calls it once it has handed over.
  static void completeInit();

  int depth() const override { return int(pages_.size()); }
  RoutePage* currentPage() const override;
  QString currentPath() const override;
  QList<RoutePage*> pages() const override;
  QList<QObject*> pageObjects() const override;

  // The root view's StackView holds a page while its item lives.
  Q_INVOKABLE void retain(QObject* page);
  Q_INVOKABLE void release(QObject* page);

 private:
  struct Resolution;
  Resolution resolve(NavigationState navigation) const;
  std::unique_ptr<RoutePage> buildPage(const Resolution& resolution, size_t index, bool pushed);
  void setPages(std::vector<RoutePage*> pages);
  void drop(RoutePage* page);

  ScreenContext* context_;
  std::vector<NavigatorObserver*> observers_;
  std::vector<RoutePage*> pages_;
  quint64 pushCount_ = 0;
};

}  // namespace morvaleq
