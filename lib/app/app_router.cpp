/*
 * Turns a location such as "/account" into a stack of pages and keeps that stack. A navigation
 * first goes through resolve, which follows redirects until the location settles and then matches
 * its path against the static route table. buildPage reads the arguments of a matched route and
 * hands them to the screen's registered builder, with the not-found page standing in when that
 * fails. setPages then swaps the stack in one step, lets go of dropped pages, emits the signal and
 * tells the observers. Until the process-wide init completer is completed, navigations end on
 * "/init" unless their extra map says otherwise.
 */
#include "lib/app/app_router.h"

#include <QHash>
#include <QUrl>
#include <algorithm>

#include "lib/account/user_service.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/brand_assets.h"
#include "lib/store/route_arguments.h"
#include "lib/ui/navigation.h"
#include "lib/ui/navigator_observer.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/json_variant.h"

namespace morvaleq {

namespace {

// The one key that not-found pages get, whether they were pushed or reached by go.
const QString kNotFoundKey = QLatin1String(kNotFoundPageKey);

// ------------------------------------------------------------ parameter texts

// The text form of a parameter value; maps and lists as JSON.
QString textForm(const QVariant& value) {
  // Maps and lists are handled before the default branch, so that they become JSON and don't
  // depend on Qt's own string conversion. A type that fits neither raises, and buildScreen turns
  // that into the not-found page.
  switch (value.typeId()) {
    case QMetaType::QString:
      return value.toString();
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QVariantHash:
    case QMetaType::QStringList:
      return QString::fromStdString(variantToJson(value).dump());
    default:
      if (value.canConvert<QString>()) return value.toString();
      throw std::invalid_argument("a route parameter has no text form");
  }
}

// A missing key, an invalid variant and a null one all count as absent. An empty string counts as
// given, so callers that use value_or keep it instead of their default.
std::optional<QString> textOf(const QVariantMap& parameters, const char* key) {
  const auto it = parameters.constFind(QLatin1String(key));
  if (it == parameters.constEnd() || !it->isValid() || it->isNull()) return std::nullopt;
  return textForm(*it);
}

// Leaves the key out when there is no text, so a screen can tell "not given" from "given but
// empty".
void putText(QVariantMap& values, const char* key, const std::optional<QString>& text) {
  if (text) values.insert(QLatin1String(key), *text);
}

// Three outcomes: no entry when the parameter is absent, otherwise true or false as isTruthy
// judges its text.
void putFlag(QVariantMap& values, const QVariantMap& parameters, const char* key) {
  if (const auto text = textOf(parameters, key)) values.insert(QLatin1String(key), isTruthy(text));
}

// "prev" is read only from an extra map, so that a location cannot choose
// where a sign-in page returns to.
void putPrevious(QVariantMap& values, const NavigationState& navigation, const QVariantMap& parameters,
                 const char* fallback) {
  std::optional<QString> prev;
  if (navigation.extraIsMap()) prev = textOf(parameters, "prev");
  // The key is set in either case. The callers pass the route's own name as the fallback, for
  // example "code" on the code page.
  values.insert(QStringLiteral("prev"), prev.value_or(QString::fromLatin1(fallback)));
}

// Does nothing while the reader function is empty, so the phone is optional even when the
// parameters hold one.
void putPhone(QVariantMap& values, const QVariantMap& parameters) {
  const PhoneArgumentReader& reader = phoneArgumentReader();
  if (!reader) return;
  const QVariant phone = reader(parameters);
  if (phone.isValid()) values.insert(QStringLiteral("phone"), phone);
}

// Strict about types: one entry that isn't a map rejects the whole list, and so does a
// QStringList. An empty list passes.
bool isListOfMaps(const QVariant& value) {
  if (value.typeId() != QMetaType::QVariantList) return false;
  const QVariantList list = value.toList();
  return std::all_of(list.begin(), list.end(),
                     [](const QVariant& entry) { return entry.typeId() == QMetaType::QVariantMap; });
}

// Builds one payment object from two sources: the separate text parameters and an optional
// "payment" map. The object is stored both as a plain value and, through
// readPaymentPendingArguments, as typed fields.
void readPaymentPending(RouteArguments& arguments, const QVariantMap& parameters) {
  constexpr const char* kFieldKeys[] = {"oid", "method", "amount", "expire", "payurl", "mode"};
  ordered_json fields = ordered_json::object();
  for (const char* key : kFieldKeys) {
    std::optional<QString> text = textOf(parameters, key);
    // Only "payurl" has a second spelling: "url" is read when "payurl" is absent, and loses to it
    // when both are given.
    if (!text && QLatin1String(key) == QLatin1String("payurl")) text = textOf(parameters, "url");
    // Absent parameters are stored as null instead of being left out, so without a "payment" map
    // the object still has all the keys of kFieldKeys.
    fields[key] = text ? ordered_json(text->toStdString()) : ordered_json(nullptr);
  }
  ordered_json payment = fields;
  const QVariant given = parameters.value(QStringLiteral("payment"));
  if (given.typeId() == QMetaType::QVariantMap) {
    payment = variantToJson(given);
    // Separate parameters override the map, but only for keys the map already has. With payment
    // {"oid": "7", "x": 1}, oid=9 and amount=5 the result is {"oid": "9", "x": 1}: "x" has no
    // field and stays, and "amount" isn't added.
    for (auto it = payment.begin(); it != payment.end(); ++it) {
      const auto field = fields.find(it.key());
      if (field != fields.end() && !field->is_null()) it.value() = *field;
    }
  }
  // Either a truthy "qrcode" or a "mode" equal to "qrcode" in any letter case. The mode comes from
  // the separate parameters, not from the "payment" map, and the is_string test keeps get from
  // raising on a null mode.
  const bool qr =
      isTruthy(textOf(parameters, "qrcode")) ||
      (fields["mode"].is_string() &&
       QString::fromStdString(fields["mode"].get<std::string>()).toLower() == QLatin1String("qrcode"));
  arguments.values.insert(QStringLiteral("payment"), jsonToVariant(payment));
  arguments.values.insert(QStringLiteral("qrcode"), qr);
  arguments.fields = readPaymentPendingArguments(payment, qr);
}

// The completer is taken by value because the coroutine can outlive the local variable of the
// caller that spawned it.
QCoro::Task<void> resolveLogo(Completer<QString> logo) {
  try {
    logo.complete(
        co_await resolveBrandAsset(QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png")));
  } catch (...) {
    // A failed lookup still completes with an image, so whoever waits for the logo isn't left
    // waiting.
    logo.complete(kFallbackBrandImage);
  }
}

// Lets a single navigation pass the init gate before initCompleter is completed. Only a real
// boolean true in an extra map counts: the text "true", or an "initialized" parameter in the
// location, doesn't.
bool initializedByExtra(const NavigationState& navigation) {
  if (!navigation.extraIsMap()) return false;
  const QVariant flag = navigation.extra.toMap().value(QStringLiteral("initialized"));
  return flag.typeId() == QMetaType::Bool && flag.toBool();
}

// ------------------------------------------------------------------ matching

QString normalisedPath(QString path) {
  // Gives one spelling to compare with: "" becomes "/", and "store//" becomes "/store". The loop
  // stops at one character so that the root keeps its slash.
  if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// A child path with a leading slash is absolute and ignores the parent. Otherwise exactly one
// slash separates them: "/" and "account" give "/account".
QString joinPath(const QString& parent, const QString& child) {
  if (child.startsWith(QLatin1Char('/'))) return child;
  return parent.endsWith(QLatin1Char('/')) ? parent + child : parent + QLatin1Char('/') + child;
}

// The matched routes from the top level down to the leaf, with the full path of each at the same
// index. The pointers lead into the static table of appRoutes, so they stay valid when a Match is
// copied or returned.
struct Match {
  std::vector<const Route*> chain;
  std::vector<QString> paths;
};

// Depth-first search that compares whole paths, with no patterns or prefixes. For "/account" it
// enters "/", then tries the children and ends with the chain home, account and the paths "/",
// "/account".
bool matchInto(const Route& route, const QString& parentPath, const QString& path, Match& match) {
  const QString full = joinPath(parentPath, route.path);
  match.chain.push_back(&route);
  match.paths.push_back(full);
  if (full == path) return true;
  for (const Route& child : route.children)
    if (matchInto(child, full, path, match)) return true;
  // Nothing below this route matched, so its entries are taken off again; otherwise failed
  // siblings would stay in the chain and become pages.
  match.chain.pop_back();
  match.paths.pop_back();
  return false;
}

std::optional<Match> matchLocation(const QString& rawPath) {
  const QString path = normalisedPath(rawPath);
  for (const Route& route : appRoutes()) {
    Match match;
    if (matchInto(route, QStringLiteral("/"), path, match)) return match;
  }
  return std::nullopt;
}

// An empty redirect and one that raises are both treated as "no redirect", so an exception doesn't
// leave resolve.
std::optional<QString> runRedirect(const RouteRedirect& redirect, ScreenContext* context,
                                   const NavigationState& navigation) {
  if (!redirect) return std::nullopt;
  try {
    return redirect(context, navigation);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// ------------------------------------------------------------------ the table

Route buildRoute(const QString& name, const QString& prefix, std::optional<QString> path,
                 std::vector<Route> children, bool unnamed) {
  Route route;
  // An omitted path and an empty one differ: with the prefix "/", "home" without a path gives
  // "/home", while an empty QString gives "/". Without a prefix the path stays relative and is
  // joined to the parent's during matching.
  route.path = prefix + path.value_or(name);
  if (!unnamed) route.name = name;
  route.screen = name;
  route.redirect = routeRedirectFor(name);
  route.children = std::move(children);
  return route;
}

// This list both creates the child routes and decides which names readRouteArguments accepts, so a
// name added here gets a route at once, with no arguments until a branch reads them.
const QStringList& childRouteNames() {
  static const QStringList names{
      "login",         "code",      "register", "nodes",        "menu",  "account", "store", "paymentPending",
      "paymentStatus", "redeem",    "share",    "shareHistory", "refer", "contact", "faq",   "topSites",
      "setting",       "languages", "country",  "unbind",       "about",
  };
  return names;
}

const std::vector<Route>& appRoutes() {
  // Built once on first use and then constant, which the route pointers held in a Match rely on.
  static const std::vector<Route> routes = [] {
    std::vector<Route> children;
    for (const QString& name : childRouteNames()) children.push_back(buildRoute(name));
    std::vector<Route> table;
    table.push_back(buildRoute(QStringLiteral("init"), QStringLiteral("/")));
    table.push_back(buildRoute(QStringLiteral("home"), QStringLiteral("/"), std::nullopt, {}, true));
    table.push_back(buildRoute(QStringLiteral("home"), QStringLiteral("/"), QString(), std::move(children)));
    return table;
  }();
  return routes;
}

RouteArguments readRouteArguments(const QString& name, const NavigationState& navigation) {
  RouteArguments arguments;
  arguments.routeName = name;
  const QVariantMap p = navigation.parameters();
  QVariantMap& values = arguments.values;

  // These take no arguments, but need a branch of their own: they aren't in childRouteNames, so
  // the last branch would reject them.
  if (name == QLatin1String("init") || name == QLatin1String("home")) {
  } else if (name == QLatin1String("login")) {
    putText(values, "name", textOf(p, "name"));
    putText(values, "password", textOf(p, "password"));
    putPrevious(values, navigation, p, "login");
  } else if (name == QLatin1String("code") || name == QLatin1String("register")) {
    const bool code = name == QLatin1String("code");
    values.insert(QStringLiteral("type"), textOf(p, "type").value_or(QStringLiteral("register")));
    values.insert(QStringLiteral("name"), textOf(p, "name").value_or(QString()));
    putPrevious(values, navigation, p, code ? "code" : "register");
    putPhone(values, p);
    putFlag(values, p, "isPhone");
    if (!code) {
      if (const auto text = textOf(p, "code")) {
        // Keeps only the ASCII digits, so "12-3 4" becomes "1234". A code without digits is stored
        // as an empty string, not left out.
        QString digits;
        for (const QChar c : *text)
          if (c >= u'0' && c <= u'9') digits += c;
        values.insert(QStringLiteral("code"), digits);
      }
      putText(values, "referral", textOf(p, "referral"));
      putFlag(values, p, "sub");
    }
  } else if (name == QLatin1String("nodes")) {
    const std::optional<QString> type = textOf(p, "type");
    putText(values, "type", type);
    // The tab index follows from the type: 1 for "regular", 2 for "vip", and 0 for any other text
    // or none.
    values.insert(QStringLiteral("initialTab"), type == QStringLiteral("regular") ? 1
                                                : type == QStringLiteral("vip")   ? 2
                                                                                  : 0);
  } else if (name == QLatin1String("store")) {
    StoreArguments store;
    const std::optional<QString> type = textOf(p, "type");
    putText(values, "type", type);
    putFlag(values, p, "showIAP");
    // Assigned only when the parameter was given, so that StoreArguments otherwise keeps its own
    // default.
    if (values.contains(QStringLiteral("showIAP")))
      store.showIAP = values.value(QStringLiteral("showIAP")).toBool();
    const std::optional<QString> id = textOf(p, "id");
    const std::optional<QString> pid = textOf(p, "pid");
    putText(values, "id", id);
    putText(values, "pid", pid);
    if (const auto devices = textOf(p, "devices")) {
      bool ok = false;
      const qint64 count = devices->toLongLong(&ok, 10);
      // Text that isn't wholly a decimal number is ignored instead of raising: "3" is stored as 3,
      // while "3x" leaves both the values and the default in the store arguments untouched.
      if (ok) {
        values.insert(QStringLiteral("devices"), count);
        store.devices = count;
      }
    }
    store.type = type.value_or(QString());
    store.id = id.value_or(QString());
    store.pid = pid.value_or(QString());
    arguments.fields = readStoreArguments(store);
  } else if (name == QLatin1String("paymentPending")) {
    readPaymentPending(arguments, p);
  } else if (name == QLatin1String("paymentStatus")) {
    const std::optional<QString> status = textOf(p, "status");
    std::optional<QString> link = textOf(p, "link");
    // "link" wins over "url", which is read only when "link" is absent.
    if (!link) link = textOf(p, "url");
    putText(values, "status", status);
    putText(values, "link", link);
    putFlag(values, p, "success");
    // An invalid variant means the parameter was absent. It is passed on as nullopt, so the reader
    // can tell "unknown" from an explicit false.
    const QVariant success = values.value(QStringLiteral("success"));
    arguments.fields =
        readPaymentStatusArguments(link.value_or(QString()), status,
                                   success.isValid() ? std::optional<bool>(success.toBool()) : std::nullopt);
  } else if (name == QLatin1String("redeem")) {
    putText(values, "code", textOf(p, "code"));
  } else if (name == QLatin1String("faq")) {
    putText(values, "title", textOf(p, "title"));
    values.insert(QStringLiteral("contain"), isTruthy(textOf(p, "contain")));
  } else if (name == QLatin1String("topSites")) {
    const QVariant onConnect = p.value(QStringLiteral("openedOnConnect"));
    // Only a real boolean true counts; text such as "true" gives false.
    values.insert(QStringLiteral("openedOnConnect"),
                  onConnect.typeId() == QMetaType::Bool && onConnect.toBool());
  } else if (name == QLatin1String("unbind")) {
    const QVariant tokens = p.value(QStringLiteral("tokens"));
    if (isListOfMaps(tokens)) values.insert(QStringLiteral("tokens"), tokens);
    const QVariant login = p.value(QStringLiteral("login"));
    // The retry is passed on only if it has something to run, so a screen that finds "login" can
    // call it.
    if (login.canConvert<SignInRetry>() && login.value<SignInRetry>().run)
      values.insert(QStringLiteral("login"), login);
  } else if (name == QLatin1String("about")) {
    Completer<QString> logo;
    // The lookup runs on its own while the page receives the completer at once, so opening the
    // page doesn't wait for the logo.
    spawn(resolveLogo(logo));
    arguments.fields = logo;
  } else if (!childRouteNames().contains(name)) {
    // Children without a branch, such as "menu" or "account", pass this test and return with no
    // values; only names outside the table raise.
    throw std::invalid_argument("no such route");
  }
  return arguments;
}

namespace {

// The page of a route and, when it could be built, the arguments it read.
ScreenPage buildScreen(const QString& name, ScreenContext* context, const NavigationState& navigation,
                       RouteArguments* read) {
  try {
    RouteArguments arguments = readRouteArguments(name, navigation);
    const ScreenBuilder* builder = registeredScreen(name);
    // A route whose screen registered no builder has no page to show.
    if (!builder || !*builder) return buildNotFoundPage(context);
    ScreenPage page = (*builder)(arguments);
    // The move must come after the builder has used the arguments. On a failure the caller's
    // object stays untouched, so a not-found page carries no arguments.
    if (read) *read = std::move(arguments);
    return page;
  } catch (...) {
    return buildNotFoundPage(context);
  }
}

}  // namespace

ScreenPage routeFor(const QString& name, ScreenContext* context, const NavigationState& navigation) {
  return buildScreen(name, context, navigation, nullptr);
}

RouteRedirect routeRedirectFor(const QString& name) {
  if (name == QLatin1String("init")) return &redirectFromInit;
  if (name == QLatin1String("login") || name == QLatin1String("code") || name == QLatin1String("register"))
    return &redirectLoggedInToAccount;
  return nullptr;
}

std::optional<QString> redirectUntilInitialized(ScreenContext*, const NavigationState& navigation) {
  // Also yields "/init" for "/init" itself. The caller treats a target equal to the current
  // location as no redirect, so this doesn't loop.
  if (initCompleter().isCompleted() || initializedByExtra(navigation)) return std::nullopt;
  return QStringLiteral("/init");
}

std::optional<QString> redirectFromInit(ScreenContext*, const NavigationState& navigation) {
  // Must use the same test as redirectUntilInitialized. If this fired while that gate was still
  // closed, "/init" and "/" would send the navigation back and forth, and followRedirects would
  // give up.
  if (initCompleter().isCompleted() || initializedByExtra(navigation))
    return locationOf(QStringLiteral("home"));
  return std::nullopt;
}

std::optional<QString> redirectLoggedInToAccount(ScreenContext* context, const NavigationState&) {
  // Without a context or a user service the visitor counts as signed out and the page opens
  // normally.
  if (context && context->userService && context->userService->isSignedIn())
    return locationOf(QStringLiteral("account"));
  return std::nullopt;
}

std::optional<QString> followRedirects(const QString& location, const LocationRedirect& redirect, int limit) {
  QStringList visited{location};
  QString current = location;
  for (int redirects = 0;;) {
    const std::optional<QString> target = redirect(current);
    if (!target || *target == current) return current;
    // A limit of 5 allows five redirects and gives up at the sixth. A repeated location stops a
    // cycle earlier: "/a" to "/b" to "/a" ends at the second redirect.
    if (visited.contains(*target) || ++redirects > limit) return std::nullopt;
    visited << *target;
    current = *target;
  }
}

std::optional<QString> routeScreenAt(const QString& path) {
  const std::optional<Match> match = matchLocation(path);
  if (!match) return std::nullopt;
  // A match holds at least one route, so back() is valid here.
  return match->chain.back()->screen;
}

// The name isn't checked. An unknown one gives a location that matches no route and so ends on the
// not-found page.
QString locationOf(const QString& routeName) {
  if (routeName == QLatin1String("home")) return QStringLiteral("/");
  return QLatin1Char('/') + routeName;
}

ScreenPage buildNotFoundPage(ScreenContext*) {
  ScreenPage page;
  // buildPage recognises a failed screen by this source, so no regular screen may use the same
  // URL.
  page.source = QUrl(QStringLiteral("qrc:/lib/app/NotFoundPage.qml"));
  return page;
}

Completer<>& initCompleter() {
  // Shared by all routers in the process, so the state outlasts any one of them.
  static Completer<> completer;
  return completer;
}

void resetInitCompleter() { initCompleter() = Completer<>(); }

QString uiPortName() { return appBundleId() + QStringLiteral("/morvaleq"); }

// ------------------------------------------------------------------ the router

struct AppRouter::Resolution {
  // Holds the location after redirects together with the original extra. When the redirect chain
  // fails, it keeps the location that was asked for.
  NavigationState navigation;
  std::optional<Match> match;  // none: the not-found page
};

AppRouter::AppRouter(ScreenContext* context, std::vector<NavigatorObserver*> observers,
                     const QString& initialLocation, QObject* parent)
    : Navigator(parent), context_(context), observers_(std::move(observers)) {
  // Runs last because it already uses the context and the observers. pagesChanged is emitted here
  // before anyone can connect to it, so a view has to read the first pages itself.
  go(initialLocation);
}

AppRouter::~AppRouter() {
  for (RoutePage* page : pages_) page->inStack_ = false;
}

AppRouter::Resolution AppRouter::resolve(NavigationState navigation) const {
  const QVariant extra = navigation.extra;
  // The global redirect first, then the matched routes' own, top-down.
  const LocationRedirect redirect = [this, &extra](const QString& location) -> std::optional<QString> {
    // Each round sees the original extra, so an "initialized" flag stays in force along the whole
    // chain.
    const NavigationState state{location, extra};
    std::optional<QString> target = runRedirect(&redirectUntilInitialized, context_, state);
    // A target equal to the current location falls through to the routes' own redirects. Before
    // init, "/store" becomes "/init" in the first round, and the second round finds nothing
    // further and settles there.
    if (target && *target != location) return target;
    if (const std::optional<Match> match = matchLocation(state.path()))
      for (const Route* route : match->chain) {
        target = runRedirect(route->redirect, context_, state);
        if (target && *target != location) return target;
      }
    return std::nullopt;
  };
  const std::optional<QString> final = followRedirects(navigation.location, redirect, kRedirectLimit);
  if (!final) return {navigation, std::nullopt};
  navigation.location = *final;
  return {navigation, matchLocation(navigation.path())};
}

std::unique_ptr<RoutePage> AppRouter::buildPage(const Resolution& resolution, size_t index, bool pushed) {
  if (!resolution.match)
    return std::make_unique<RoutePage>(kNotFoundKey, std::nullopt, QString(), resolution.navigation,
                                       RouteArguments(), buildNotFoundPage(context_), this);
  const Route& route = *resolution.match->chain[index];
  QString key = resolution.match->paths[index];
  // The counter only grows, so pushing the same path twice gives two keys, such as "/faq#1" and
  // "/faq#2". go compares keys with plain paths and therefore never reuses a pushed page.
  if (pushed) key += QStringLiteral("#") + QString::number(++pushCount_);
  RouteArguments arguments;
  ScreenPage page = buildScreen(route.screen, context_, resolution.navigation, &arguments);
  // buildScreen doesn't report failure separately, so the page's source is compared. A failed page
  // loses its route name but keeps the path it was meant for.
  const bool notFound = page.source == buildNotFoundPage(context_).source;
  if (notFound) key = kNotFoundKey;
  return std::make_unique<RoutePage>(key, notFound ? std::nullopt : route.name,
                                     resolution.match->paths[index], resolution.navigation,
                                     std::move(arguments), std::move(page), this);
}

void AppRouter::go(const QString& location, const QVariant& extra) {
  const Resolution resolution = resolve({location, extra});
  std::vector<RoutePage*> next;
  if (!resolution.match) {
    next.push_back(buildPage(resolution, 0, false).release());
  } else {
    const size_t count = resolution.match->chain.size();
    bool reusing = true;
    for (size_t i = 0; i < count; ++i) {
      RoutePage* existing = i < pages_.size() ? pages_[i] : nullptr;
      const bool leaf = i + 1 == count;
      // Pages are reused from the bottom up to the first difference; above it everything is built
      // anew. A parent needs only the same key, while the leaf also needs the same location and
      // extra. Going from "/faq" to "/about" keeps the home page and replaces the top one.
      reusing = reusing && existing && existing->key_ == resolution.match->paths[i] &&
                (!leaf || (existing->navigation_.location == resolution.navigation.location &&
                           existing->navigation_.extra == resolution.navigation.extra));
      next.push_back(reusing ? existing : buildPage(resolution, i, false).release());
    }
  }
  setPages(std::move(next));
}

void AppRouter::goNamed(const QString& name, const QVariant& extra) { go(locationOf(name), extra); }

void AppRouter::push(const QString& location, const QVariant& extra) {
  const Resolution resolution = resolve({location, extra});
  std::vector<RoutePage*> next = pages_;
  // Only the leaf is added: push of "/account" puts one page on the stack, whereas go also places
  // the home page beneath it. Without a match, buildPage ignores the index.
  const size_t leaf = resolution.match ? resolution.match->chain.size() - 1 : 0;
  next.push_back(buildPage(resolution, leaf, true).release());
  setPages(std::move(next));
}

void AppRouter::pushNamed(const QString& name, const QVariant& extra) { push(locationOf(name), extra); }

void AppRouter::pushReplacementNamed(const QString& name, const QVariant& extra) {
  const Resolution resolution = resolve({locationOf(name), extra});
  std::vector<RoutePage*> next = pages_;
  if (!next.empty()) next.pop_back();
  const size_t leaf = resolution.match ? resolution.match->chain.size() - 1 : 0;
  next.push_back(buildPage(resolution, leaf, true).release());
  // Removal and addition reach setPages as one change, so there is one signal and the page
  // underneath isn't reported as shown.
  setPages(std::move(next));
}

bool AppRouter::canPop() const { return pages_.size() > 1; }

void AppRouter::pop() {
  // The last page stays, so a pop never empties the stack.
  if (!canPop()) return;
  std::vector<RoutePage*> next = pages_;
  next.pop_back();
  setPages(std::move(next));
}

void AppRouter::returnHome() { go(QStringLiteral("/")); }

// Only opens the gate. Redirects run during a navigation, so the stack doesn't change until the
// next one.
void AppRouter::completeInit() { initCompleter().complete(); }

RoutePage* AppRouter::currentPage() const { return pages_.empty() ? nullptr : pages_.back(); }

QString AppRouter::currentPath() const { return pages_.empty() ? QString() : pages_.back()->path(); }

QList<RoutePage*> AppRouter::pages() const { return QList<RoutePage*>(pages_.begin(), pages_.end()); }

QList<QObject*> AppRouter::pageObjects() const { return QList<QObject*>(pages_.begin(), pages_.end()); }

void AppRouter::setPages(std::vector<RoutePage*> next) {
  // Going to the place already shown yields the same pointers, so there is neither a signal nor a
  // screen view.
  if (next == pages_) return;
  const std::vector<RoutePage*> previous = std::move(pages_);
  pages_ = std::move(next);
  std::vector<RoutePage*> added;
  for (RoutePage* page : pages_)
    if (std::find(previous.begin(), previous.end(), page) == previous.end()) added.push_back(page);
  // Pages are compared by identity, so reused ones are kept. The old pages are let go before the
  // signal, but deleteLater postpones deletion, so slots connected directly don't meet a destroyed
  // page.
  for (RoutePage* page : previous)
    if (std::find(pages_.begin(), pages_.end(), page) == pages_.end()) drop(page);
  emit pagesChanged();
  // Every page that appears is a screen view; after a pop, the page it uncovers.
  if (added.empty() && !pages_.empty() && (previous.empty() || previous.back() != pages_.back()))
    added.push_back(pages_.back());
  for (RoutePage* page : added)
    for (NavigatorObserver* observer : observers_) observer->routeShown(page->name());
}

void AppRouter::drop(RoutePage* page) {
  page->inStack_ = false;
  // A page that a view still holds stays alive, for example during a closing animation; release
  // then deletes it when the last hold ends.
  if (page->hosts_ == 0) page->deleteLater();
}

void AppRouter::retain(QObject* object) {
  // The cast gives null for a null pointer or another type of object, which is then ignored.
  if (auto* page = qobject_cast<RoutePage*>(object)) ++page->hosts_;
}

void AppRouter::release(QObject* object) {
  auto* page = qobject_cast<RoutePage*>(object);
  if (!page || page->hosts_ == 0) return;
  // Deletes only when both conditions hold: no view holds the page and it has left the stack. The
  // zero test above keeps a surplus release from taking the count below zero.
  if (--page->hosts_ == 0 && !page->inStack_) page->deleteLater();
}

}  // namespace morvaleq
