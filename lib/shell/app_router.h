// The router: the route table, the redirects that gate navigation, and the
// page stack that the root view's StackView shows.
//
// A screen registers its QML file and, where it has one, its state object:
//
//   registerScreen("store", [](const RouteArguments& arguments) {
//     const auto& fields = std::any_cast<const StoreScreenFields&>(arguments.fields);
//     auto state = std::make_unique<StoreScreen>(fields);
//     ScreenPage page{QUrl("qrc:/lib/store/StoreScreen.qml")};
//     page.properties.insert("screenState", QVariant::fromValue<QObject*>(state.get()));
//     page.state = std::move(state);
//     return page;
//   });
//
// The page's QML item is created with `properties`; `state` lives as long as
// the page is on the stack or shown. Screens never read the navigation
// themselves: `RouteArguments` holds what the route table reads for them.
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

#include "platform/core/async.h"

namespace morvaleq {

class NavigatorObserver;
struct ScreenContext;

// The query's entries in order, read as a form post: "+" is a space and an
// entry without a key is dropped.
QList<std::pair<QString, QString>> queryEntries(const QString& query);
// One value per key, the last one.
QVariantMap queryParameters(const QString& query);

// A navigation: a location (path with optional query and fragment) and the
// extra value that travels with it outside the location (invalid: none).
struct NavigationState {
  QString location;
  QVariant extra;

  QString path() const;
  bool extraIsMap() const;
  // The parameters P that screens read: the extra value when it is a map,
  // otherwise the location's query (the last value of a repeated key).
  QVariantMap parameters() const;
};

// The sign-in retry that the sign-in screen hands the device list ("login").
struct SignInRetry {
  std::function<QCoro::Task<void>(std::optional<QString>)> run;
};

// What the route table read from the navigation for one screen.
struct RouteArguments {
  QString routeName;
  // By the names of the route table; a parameter that is absent is missing.
  QVariantMap values;
  // The screen's own field record where one of its readers filled it:
  // StoreScreenFields ("store"), PaymentPendingFields ("paymentPending"),
  // PaymentStatusFields ("paymentStatus"), Completer<QString> with the logo
  // path ("about"); empty for every other route.
  std::any fields;
};

struct ScreenPage {
  QUrl source;
  QVariantMap properties;
  std::unique_ptr<QObject> state;
};
using ScreenBuilder = std::function<ScreenPage(const RouteArguments&)>;

// Replaces the screen of a route; the route table keeps its parameters.
void registerScreen(const QString& routeName, ScreenBuilder builder);
// Back to the placeholder pages (tests).
void resetScreens();

// The phone value of the "code" and "register" routes: P's "phone" when it
// already is a phone-number value, else one built from "phone", "isoCode" and
// "dialCode". The account screens install it; without one there is no phone.
using PhoneArgumentReader = std::function<QVariant(const QVariantMap& parameters)>;
void setPhoneArgumentReader(PhoneArgumentReader reader);

// One page of the stack.
class RoutePage : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString path READ path CONSTANT)
  Q_PROPERTY(QUrl source READ source CONSTANT)
  Q_PROPERTY(QVariantMap properties READ properties CONSTANT)

 public:
  RoutePage(QString key, std::optional<QString> name, QString path, NavigationState navigation,
            RouteArguments arguments, ScreenPage page, QObject* parent = nullptr);
  ~RoutePage() override;

  // Empty for an unnamed route and the not-found page.
  QString name() const { return name_.value_or(QString()); }
  bool hasName() const { return name_.has_value(); }
  // The matched route's full path ("/", "/store", "/init"); empty for the not-found page.
  QString path() const { return path_; }
  QUrl source() const { return page_.source; }
  QVariantMap properties() const { return page_.properties; }
  QObject* state() const { return page_.state.get(); }
  const RouteArguments& arguments() const { return arguments_; }
  const NavigationState& navigation() const { return navigation_; }
  bool isNotFound() const;
  const QString& key() const { return key_; }

 private:
  friend class AppRouter;
  QString key_;
  std::optional<QString> name_;
  QString path_;
  NavigationState navigation_;
  RouteArguments arguments_;
  ScreenPage page_;
  bool inStack_ = true;
  int hosts_ = 0;
};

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

class AppRouter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<QObject*> pages READ pageObjects NOTIFY pagesChanged)
  Q_PROPERTY(int depth READ depth NOTIFY pagesChanged)
  Q_PROPERTY(bool canPop READ canPop NOTIFY pagesChanged)
  Q_PROPERTY(QString currentPath READ currentPath NOTIFY pagesChanged)

 public:
  static constexpr int kRedirectLimit = 5;

  // Starts at `initialLocation`; the observers are told of every page shown.
  explicit AppRouter(ScreenContext* context, std::vector<NavigatorObserver*> observers = {},
                     const QString& initialLocation = QStringLiteral("/init"), QObject* parent = nullptr);
  ~AppRouter() override;

  // The page stack becomes the pages that the location matches.
  void go(const QString& location, const QVariant& extra = {});
  void goNamed(const QString& name, const QVariant& extra = {});
  // The location's page on top of the current one.
  void push(const QString& location, const QVariant& extra = {});
  void pushNamed(const QString& name, const QVariant& extra = {});
  // The location's page in place of the current one.
  void pushReplacementNamed(const QString& name, const QVariant& extra = {});
  Q_INVOKABLE bool canPop() const;
  Q_INVOKABLE void pop();
  // To "/", replacing the page stack.
  Q_INVOKABLE void returnHome();

  // Marks the navigation initialized: every later navigation passes the
  // init gate. The init screen calls it once it has handed over.
  static void completeInit();

  int depth() const { return int(pages_.size()); }
  RoutePage* currentPage() const;
  QString currentPath() const;
  QList<RoutePage*> pages() const;
  QList<QObject*> pageObjects() const;

  // The root view's StackView holds a page while its item lives.
  Q_INVOKABLE void retain(QObject* page);
  Q_INVOKABLE void release(QObject* page);

 signals:
  void pagesChanged();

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

Q_DECLARE_METATYPE(morvaleq::SignInRetry)
