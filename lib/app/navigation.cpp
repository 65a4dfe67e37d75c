/*
 * Turns links and route names into navigation. An incoming address goes through handleDeepLink to
 * appLinkTarget, which filters it and reduces it to a path inside the app, and then to
 * followDeepLink, which moves the router there and hands the names in its "push" parameters to
 * openRoute. Screens enter at openRoute or openLink instead, and these two fall back on each
 * other: an unknown route name is tried as a link, a link that cannot be launched as a route name.
 * The fromAppLink flag travels with a request, because a link from outside may do less than a tap
 * inside the app. The state kept between calls is the initial link.
 */
#include "lib/ui/navigation.h"

#include <QPointer>

#include "lib/account/user_service.h"
#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/startup.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/core/server_hooks.h"
#include "lib/home/home_services.h"
#include "lib/menus/menu_rules.h"
#include "lib/tunnel/tunnel_hooks.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"
#include "platform/engine/engine.h"
#include "platform/plugins/url_launcher.h"

namespace morvaleq {

namespace {

// An app link to the page already shown goes home first and to the page this much later.
constexpr qint64 kSamePageDetourMs = 50;

// The URL scheme that the desktop entry registers for the app.
const QString kAppScheme = QStringLiteral("morvaleq");
// The service's web domains whose "/open" links are the app's universal links
// (each domain and every name below it).
constexpr const char* kAppLinkDomainsKey = "appLinkDomains";

// The constant exists for its initialiser, which registers the default domains during static
// initialisation, before ordinary calls to isUniversalLink read the list.
const bool appLinkDefaults = [] {
  DeploymentSettings::instance().addDefaults(ordered_json{
      {kAppLinkDomainsKey, ordered_json::array({
                               "morvaleq.example",
                               "morvaleq-edge.example",
                               "morvaleq-web.example",
                               "morvaleq-go.example",
                               "morvaleq-vpn.example",
                               "mvq-link.example",
                               "mvq-net.example",
                               "mvq-app.example",
                               "mvq-open.example",
                           })},
  });
  return true;
}();

// Takes a link only when scheme, user info, port, path and host all fit. The host test compares
// the suffix with its leading dot: with "morvaleq.example" listed, "go.morvaleq.example" passes
// and "xmorvaleq.example" does not.
bool isUniversalLink(const QUrl& link) {
  if (link.scheme() != QLatin1String("https") || !link.userInfo().isEmpty()) return false;
  // port(443) answers 443 when the link names no port, so only an explicit different port is
  // refused.
  if (link.port(443) != 443) return false;
  const QString path = link.path();
  // Both tests are needed: "/open" and "/open/nodes" pass, while "/opening" is refused.
  if (path != QLatin1String("/open") && !path.startsWith(QLatin1String("/open/"))) return false;
  const QString host = link.host().toLower();
  for (const QString& domain : DeploymentSettings::instance().textList(kAppLinkDomainsKey)) {
    const QString own = domain.toLower();
    if (!own.isEmpty() && (host == own || host.endsWith(QLatin1Char('.') + own))) return true;
  }
  return false;
}

// A location inside the app, such as the initial link "/": no scheme, no host.
bool isInAppLocation(const QUrl& link) { return link.scheme().isEmpty() && link.host().isEmpty(); }

// The template names that carry account data; fillLinkTemplate blanks them for hosts that do not
// belong to the account service.
const QStringList kAccountPlaceholders{QStringLiteral("token"), QStringLiteral("uid"), QStringLiteral("name"),
                                       QStringLiteral("device")};

struct Alias {
  const char* name;
  const char* route;
  const char* type;  // the parameters' "type" when none are given; null for none
};
// openRoute compares these names exactly, case included, which is why each spelling has its own
// row.
constexpr Alias kAliases[] = {
    {"nodesRegular", "nodes", "regular"},
    {"nodesregular", "nodes", "regular"},
    {"nodes-regular", "nodes", "regular"},
    {"nodesVip", "nodes", "vip"},
    {"nodesvip", "nodes", "vip"},
    {"nodes-vip", "nodes", "vip"},
    {"storeVip", "store", "vip"},
    {"storevip", "store", "vip"},
    {"store-vip", "store", "vip"},
    {"sharehistory", "shareHistory", nullptr},
    {"share-history", "shareHistory", nullptr},
    {"topsites", "topSites", nullptr},
    {"top-sites", "topSites", nullptr},
};

// The contact links that an app link's "push" may name.
const QStringList kContactAliases{QStringLiteral("liveChat"),       QStringLiteral("telegram"),
                                  QStringLiteral("telegramGroup"),  QStringLiteral("website"),
                                  QStringLiteral("featureRequest"), QStringLiteral("bugReport")};

// The host of a base address, written with or without its scheme.
QString hostOf(const QString& address) {
  // Without a scheme QUrl would read "example.com" as a path and report an empty host, so one is
  // put in front before parsing.
  if (address.isEmpty()) return {};
  const QUrl url(address.contains(QLatin1String("://")) ? address : QStringLiteral("https://") + address);
  return url.host().toLower();
}

// Decides whether an address may receive account values. The current server must match exactly,
// while the official domain also admits the names below it. An unset host on either side matches
// nothing.
bool isAccountHost(const QUrl& url) {
  const QString host = url.host().toLower();
  if (host.isEmpty()) return false;
  const QString current = hostOf(serverHooks().currentHost());
  if (!current.isEmpty() && host == current) return true;
  const QString official = hostOf(appConfig().officialWebDomain);
  return !official.isEmpty() && (host == official || host.endsWith(QLatin1Char('.') + official));
}

std::shared_ptr<plugins::UrlLauncherPlugin> urlLauncher() {
  auto* engine = engine::Engine::instance();
  return engine ? engine->plugins().tryGet<plugins::UrlLauncherPlugin>() : nullptr;
}

// Strict mode rejects a malformed address where the tolerant default would try to repair it, so
// callers get either a link as written or none.
std::optional<QUrl> parseLink(const QString& link) {
  if (link.isEmpty()) return std::nullopt;
  QUrl url(link, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

// Port 443, 80 and none are left out.
QString portSuffix(const QUrl& url) {
  const int port = url.port();
  if (port <= 0 || port == 80 || port == 443) return {};
  return QLatin1Char(':') + QString::number(port);
}

// The dialog is taken by value because callers spawn this and return at once. A builder that
// yields null shows nothing.
QCoro::Task<void> showWithoutWaiting(std::shared_ptr<PopupDialog> dialog, ScreenContext* context) {
  if (dialog) co_await showDialog(std::move(dialog), {}, context);
}

QCoro::Task<void> askToRepairNetwork(ScreenContext* context) {
  auto dialog = homeServices().buildRepairNetworkDialog();
  if (!dialog) co_return;
  const QVariant result = co_await showDialog(dialog, {}, context);
  tunnelHooks().confirmRepairNetwork(result, context);
}

// The query of an app link to a route, without what the route may not take from a link.
QString queryFor(const QString& routeName, const QString& encodedQuery) {
  // For paymentStatus, "id=7&url=x" becomes "id=7". When nothing has to go, the original text is
  // returned, which keeps its encoding as it came; otherwise the remaining entries are encoded
  // again in their order.
  const QList<std::pair<QString, QString>> entries = queryEntries(encodedQuery);
  QVariantMap allowed;
  for (const auto& [key, value] : entries) allowed.insert(key, value);
  // Comparing sizes is enough to notice a change, since stripAppLinkParameters only removes keys.
  const qsizetype before = allowed.size();
  stripAppLinkParameters(routeName, allowed);
  if (allowed.size() == before) return encodedQuery;
  QStringList parts;
  for (const auto& [key, value] : entries) {
    if (!allowed.contains(key)) continue;
    parts << QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(value));
  }
  return parts.join(QLatin1Char('&'));
}

// Works in two stages: first the page named by the path, then the routes named by "push". The
// arguments are values and a QPointer because the coroutine can suspend and outlive its caller's
// variables and the router.
QCoro::Task<void> followDeepLink(QPointer<Navigator> router, QUrl link, QString path, bool markInitialized) {
  const QString encodedQuery = link.query(QUrl::FullyEncoded);
  const QVariantMap query = queryParameters(encodedQuery);
  // "/push" is no page but a carrier for "push" names, so the current page stays where it is.
  // During the init screen's hand-over something must still be shown, and the path becomes "/".
  if (path != QLatin1String("/push") || markInitialized) {
    if (path == QLatin1String("/push")) path = QStringLiteral("/");
    QString location = path;
    if (link.hasQuery()) {
      // The stripping rules go by route name, so the query is filtered only when the path resolves
      // to one.
      const std::optional<QString> screen = routeScreenAt(path);
      location += QLatin1Char('?') + (screen ? queryFor(*screen, encodedQuery) : encodedQuery);
    }
    if (link.hasFragment()) location += QLatin1Char('#') + link.fragment(QUrl::FullyEncoded);
    const QVariant extra =
        markInitialized ? QVariant(QVariantMap{{QStringLiteral("initialized"), true}}) : QVariant();
    // The detour needs a page that can be popped. Home receives the extra on this way, so the
    // second go carries the location alone.
    if (router->currentPath() == path && router->canPop()) {
      router->goNamed(QStringLiteral("home"), extra);
      co_await clockService().delay(kSamePageDetourMs);
      // The router may have been destroyed during the delay.
      if (!router) co_return;
      router->go(location);
    } else {
      router->go(location, extra);
    }
  }

  // The map only tells whether there is anything to push; the loop walks the entry list, which
  // yields one openRoute call per "push" entry, in order.
  if (query.value(QStringLiteral("push")).toString().isEmpty()) co_return;
  for (const auto& [key, value] : queryEntries(encodedQuery)) {
    if (key != QLatin1String("push")) continue;
    QString name = value;
    // Parameters for a pushed route carry its name as a prefix: "push=nodes&nodes-type=vip" opens
    // nodes with type=vip. The prefix is built before a contact alias is replaced, so it uses the
    // name as written in the link.
    const QString prefix = name + QLatin1Char('-');
    QVariantMap params;
    for (auto it = query.cbegin(); it != query.cend(); ++it)
      if (it.key().startsWith(prefix)) params.insert(it.key().mid(prefix.size()), it.value());
    // A contact name is swapped for the route that the menu rules give it, and stays as it is when
    // they give none.
    if (kContactAliases.contains(name)) {
      const QString route = homeServices()
                                .normalizeMenuItem({{QStringLiteral("route"), name}})
                                .value(QStringLiteral("route"))
                                .toString();
      if (!route.isEmpty()) name = route;
    }
    ScreenContext* context = rootNavigatorKey().currentContext();
    OpenRouteOptions options;
    options.params = params;
    options.fromAppLink = true;
    openRoute(name, context, options);
  }
}

struct LinkState {
  QUrl initialLink = QUrl(QStringLiteral("/"));
};

// A function-local static is created on first use, so access does not depend on the initialisation
// order of other files.
LinkState& linkState() {
  static LinkState state;
  return state;
}

}  // namespace

QString fillLinkTemplate(const QString& link) {
  TemplateArgs kept;
  for (const QString& name : kAccountPlaceholders)
    kept.insert(name, QStringLiteral("{{") + name + QStringLiteral("}}"));
  const QString partly = fillTemplate(link, kept);
  TemplateArgs account;
  if (!isAccountHost(QUrl(partly)))
    for (const QString& name : kAccountPlaceholders) account.insert(name, QString());
  return fillTemplate(partly, account);
}

// Keeps an outside link from supplying addresses or payment details to the payment pages. Both
// ways to a page use it, queryFor for the path and openRoute for pushed names, so a key added here
// is covered in both.
void stripAppLinkParameters(const QString& routeName, QVariantMap& parameters) {
  if (routeName == QLatin1String("paymentPending")) {
    for (const char* key : {"payurl", "url", "amount", "payment"}) parameters.remove(QLatin1String(key));
  } else if (routeName == QLatin1String("paymentStatus")) {
    for (const char* key : {"link", "url"}) parameters.remove(QLatin1String(key));
  }
}

// Resolves a name in a fixed order: alias, home, child route, built-in action, and last a link. A
// null or unmounted context makes the call do nothing.
void openRoute(const QString& name, ScreenContext* context, OpenRouteOptions options) {
  if (!context || !context->mounted) return;
  QString route = name;
  for (const Alias& alias : kAliases) {
    if (name != QLatin1String(alias.name)) continue;
    route = QString::fromLatin1(alias.route);
    // The default type applies only when no map was given; an empty map counts as given and keeps
    // it out.
    if (!options.params && alias.type)
      options.params = QVariantMap{{QStringLiteral("type"), QString::fromLatin1(alias.type)}};
    break;
  }
  // This has to follow the alias step, since the rules know only the real route names, and precede
  // the copy into `extra` below.
  if (options.fromAppLink && options.params) stripAppLinkParameters(route, *options.params);
  Navigator* router = context->router;
  const QVariant extra = options.params ? QVariant(*options.params) : QVariant();
  // For the branches that push no page of their own; child routes use pushReplacementNamed for the
  // same option.
  const auto closeCurrent = [&] {
    if (options.replaceCurrent && router && router->canPop()) router->pop();
  };

  if (route == QLatin1String("home")) {
    if (router) router->goNamed(route, extra);
  } else if (childRouteNames().contains(route)) {
    // clearStack wins when both it and replaceCurrent are set.
    if (!router) return;
    if (options.clearStack)
      router->goNamed(route, extra);
    else if (options.replaceCurrent)
      router->pushReplacementNamed(route, extra);
    else
      router->pushNamed(route, extra);
  } else if (route == QLatin1String("logout")) {
    // An app link must not be able to sign the user out.
    if (options.fromAppLink) return;
    // The logout is only started here, and the current page closes without waiting for it to
    // finish.
    if (context->userService) spawn(context->userService->logout({}));
    closeCurrent();
  } else if (route == QLatin1String("repairNetwork")) {
    spawn(askToRepairNetwork(context));
  } else if (route == QLatin1String("notice")) {
    const AppConfig& config = appConfig();
    spawn(showWithoutWaiting(homeServices().buildContactNoticeDialog(
                                 config.remoteValue(QStringLiteral("home_popup")).value_or(QString()),
                                 config.remoteValue(QStringLiteral("shop_popup")).value_or(QString())),
                             context));
    logEventIfRegistered(QStringLiteral("show_all_notices"), {});
  } else if (route == QLatin1String("backupDomain") || route == QLatin1String("backupdomain") ||
             route == QLatin1String("backup-domain")) {
    spawn(showWithoutWaiting(homeServices().buildBackupDomainDialog(), context));
  } else {
    if (!options.openAsLink) return;
    LinkOptions link;
    // openLink receives the name as the caller wrote it, not the route an alias turned it into,
    // and fills its placeholders.
    link.type = QStringLiteral("launch_url_route");
    link.context = context;
    link.fromAppLink = options.fromAppLink;
    spawn(openLink(name, link));
    closeCurrent();
  }
}

// Tries the link outside the app first and then as a route name, where a leading '#' is dropped:
// "#nodes" opens nodes.
QCoro::Task<void> openLink(std::optional<QString> link, LinkOptions options) {
  if (link && !options.filled) link = fillLinkTemplate(*link);
  // A context given by the caller is kept. Without one the root's is looked up after the wait, so
  // that it is the one current at that moment.
  const bool givenContext = options.context != nullptr;
  if (co_await canOpenLink(link.value_or(QString()), true)) {
    LinkOptions outside = options;
    // The text was filled above; the flag keeps openExternalUrl from running the template over it
    // a second time.
    outside.filled = true;
    co_await openExternalUrl(*link, outside);
    co_return;
  }
  if (!link || link->isEmpty()) co_return;
  const QString name = link->startsWith(u'#') ? link->mid(1) : *link;
  ScreenContext* context = givenContext ? options.context : rootNavigatorKey().currentContext();
  OpenRouteOptions route;
  // Ends the mutual fallback: a name that openRoute does not know either stops there instead of
  // coming back here.
  route.openAsLink = false;
  route.fromAppLink = options.fromAppLink;
  openRoute(name, context, route);
}

// Answers false for an unreadable link, a scheme that is not launchable, a missing launcher or an
// exception; nothing is thrown to the caller.
QCoro::Task<bool> openExternalUrl(QString link, LinkOptions options) {
  try {
    if (!options.filled) link = fillLinkTemplate(link);
    const std::optional<QUrl> url = parseLink(link);
    if (!url || !plugins::isLaunchableScheme(*url)) co_return false;
    auto launcher = urlLauncher();
    if (!launcher) co_return false;
    // A QCoro task starts when it is called, so the launch is under way before the event is
    // logged, and its result is awaited at the end.
    QCoro::Task<bool> launch = launcher->launch(*url);
    const QString event = options.type.value_or(QStringLiteral("launch_url"));
    // No type means the event "launch_url", while an explicitly empty one turns logging off.
    if (!event.isEmpty()) {
      QVariantMap parameters{{QStringLiteral("url"), url->scheme() + QStringLiteral("://") + url->host() +
                                                         portSuffix(*url) + url->path()}};
      // Inserted last, so a caller's own "url" parameter replaces the one built above.
      for (auto it = options.eventParams.cbegin(); it != options.eventParams.cend(); ++it)
        parameters.insert(it.key(), it.value());
      logEventIfRegistered(event, parameters);
    }
    co_return co_await launch;
  } catch (...) {
    co_return false;
  }
}

// Makes the checks of openExternalUrl without launching. A false answer, including one from an
// exception, is what sends openLink on to the route names.
QCoro::Task<bool> canOpenLink(QString link, bool filled) {
  try {
    if (!filled) link = fillLinkTemplate(link);
    const std::optional<QUrl> url = parseLink(link);
    if (!url || !plugins::isLaunchableScheme(*url)) co_return false;
    auto launcher = urlLauncher();
    if (!launcher) co_return false;
    co_return co_await launcher->canLaunch(*url);
  } catch (...) {
    co_return false;
  }
}

QUrl& initialLink() { return linkState().initialLink; }

// The app's own scheme is enough whatever the host and path; a web address has to pass
// isUniversalLink.
bool acceptAppLink(const QUrl& link) {
  if (link.isValid() && (link.scheme() == kAppScheme || isUniversalLink(link))) return true;
  // The scheme and host only: the rest may carry what the log must not hold.
  writeLog(QStringLiteral("[link] not an app link, dropped: ") + link.scheme() + QStringLiteral("://") +
           link.host());
  return false;
}

std::optional<AppLinkTarget> appLinkTarget(const QUrl& link, bool markInitialized) {
  QUrl effective = link;
  if (!isInAppLocation(link) && !acceptAppLink(link)) {
    // The init screen's hand-over still has to reach home.
    if (!markInitialized) return std::nullopt;
    effective = QUrl(QStringLiteral("/"));
  }
  const QVariantMap query = queryParameters(link.query(QUrl::FullyEncoded));
  // The fallback defaults to "/" and is used when the running app is outside the link's version
  // range. It then replaces the whole link, so the original query and its "push" names go too.
  const QUrl fallback(query.value(QStringLiteral("fallback"), QStringLiteral("/")).toString(),
                      QUrl::StrictMode);
  const auto text = [&query](const char* key) -> std::optional<QString> {
    const auto it = query.constFind(QLatin1String(key));
    if (it == query.constEnd()) return std::nullopt;
    return it->toString();
  };
  if (fallback.isValid() && isOutsideVersionRange(text("max_version"), text("min_version")))
    effective = fallback;

  // Skipping empty parts evens out doubled and trailing slashes: "/open//nodes/" becomes "/nodes".
  // Only one leading marker is removed, and the host plays no part in the path.
  QStringList segments = effective.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (!segments.isEmpty() &&
      (segments.first() == QLatin1String("open") || segments.first() == QLatin1String("launch") ||
       segments.first() == QLatin1String("launchapp")))
    segments.removeFirst();
  return AppLinkTarget{effective, QLatin1Char('/') + segments.join(QLatin1Char('/'))};
}

// Without a mounted context and a router the link is dropped, not queued, so callers have to wait
// until the app is up. Navigation may still be going on when this returns.
void handleDeepLink(const QUrl& link, bool markInitialized) {
  ScreenContext* context = rootNavigatorKey().currentContext();
  if (!context || !context->mounted || !context->router) return;
  std::optional<AppLinkTarget> target = appLinkTarget(link, markInitialized);
  if (!target) return;
  spawn(followDeepLink(context->router, std::move(target->link), std::move(target->path), markInitialized));
}

void resetNavigationState() { linkState() = LinkState(); }

namespace {
// A missing or null type leaves the option unset, so the default event name applies; an empty text
// is passed on and suppresses the event.
LinkOptions linkOptions(const QVariant& type) {
  LinkOptions options;
  if (type.isValid() && !type.isNull()) options.type = type.toString();
  return options;
}
}  // namespace

void Links::openRoute(const QString& name, const QVariant& params) {
  OpenRouteOptions options;
  // A value other than a map counts as no parameters, which lets an alias supply its default type.
  if (params.typeId() == QMetaType::QVariantMap) options.params = params.toMap();
  // The qualified name selects the free function; unqualified it would find this member.
  morvaleq::openRoute(name, rootNavigatorKey().currentContext(), options);
}

void Links::openLink(const QString& link, const QVariant& type) {
  spawn(morvaleq::openLink(link, linkOptions(type)));
}

void Links::openExternalUrl(const QString& link, const QVariant& type) {
  spawn(morvaleq::openExternalUrl(link, linkOptions(type)));
}

}  // namespace morvaleq
