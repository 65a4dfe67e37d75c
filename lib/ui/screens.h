// How screens take part in navigation: a screen registers the builder of its
// page under its route name, and reads what the route table read for it from
// `RouteArguments`. The route table and the router that use these (lib/app)
// fill the page stack; screens reach it through `Navigator`.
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
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <any>
#include <functional>
#include <memory>
#include <optional>

namespace morvaleq {

class AppRouter;

// The key of the page that stands for a location no route matches.
inline constexpr char kNotFoundPageKey[] = "!not-found";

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
// The common case: the page's QML at `source` with one state object, handed
// to it as its "screenState" property.
using StateBuilder = std::function<std::unique_ptr<QObject>(const RouteArguments&)>;
void registerStateScreen(const QString& routeName, const QUrl& source, StateBuilder makeState);
// Forgets every registered screen (tests): every route shows the not-found page.
void resetScreens();
// The builder registered for a route; null when its screen registered none.
const ScreenBuilder* registeredScreen(const QString& routeName);

// The phone value of the "code" and "register" routes: P's "phone" when it
// already is a phone-number value, else one built from "phone", "isoCode" and
// "dialCode". The account screens install it; without one there is no phone.
using PhoneArgumentReader = std::function<QVariant(const QVariantMap& parameters)>;
void setPhoneArgumentReader(PhoneArgumentReader reader);
const PhoneArgumentReader& phoneArgumentReader();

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

// The root view's page stack as screens and dialogs see it; the router implements it.
class Navigator : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<QObject*> pages READ pageObjects NOTIFY pagesChanged)
  Q_PROPERTY(int depth READ depth NOTIFY pagesChanged)
  Q_PROPERTY(bool canPop READ canPop NOTIFY pagesChanged)
  Q_PROPERTY(QString currentPath READ currentPath NOTIFY pagesChanged)

 public:
  using QObject::QObject;

  // The page stack becomes the pages that the location matches.
  virtual void go(const QString& location, const QVariant& extra = {}) = 0;
  virtual void goNamed(const QString& name, const QVariant& extra = {}) = 0;
  // The location's page on top of the current one.
  virtual void push(const QString& location, const QVariant& extra = {}) = 0;
  virtual void pushNamed(const QString& name, const QVariant& extra = {}) = 0;
  // The location's page in place of the current one.
  virtual void pushReplacementNamed(const QString& name, const QVariant& extra = {}) = 0;
  Q_INVOKABLE virtual bool canPop() const = 0;
  Q_INVOKABLE virtual void pop() = 0;
  // To "/", replacing the page stack.
  Q_INVOKABLE virtual void returnHome() = 0;

  virtual int depth() const = 0;
  virtual RoutePage* currentPage() const = 0;
  virtual QString currentPath() const = 0;
  virtual QList<RoutePage*> pages() const = 0;
  virtual QList<QObject*> pageObjects() const = 0;

 signals:
  void pagesChanged();
};

}  // namespace morvaleq

Q_DECLARE_METATYPE(morvaleq::SignInRetry)
