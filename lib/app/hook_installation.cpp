/*
 * Connects the hook interfaces that other parts of the program call to the functions and services
 * that do the work. installAppHooks registers one shared object per interface, and a call then
 * travels from the interface's accessor through a method here to a free function, a registry or a
 * controller. Some calls take two steps: AppFrameHooks hands menu and ad work to homeServices(),
 * which AppHomeServices answers. The classes use no fields of their own here; what they return
 * comes from the services they ask at the time of the call.
 */
#include "lib/app/hook_installation.h"

#include "lib/account/user_service.h"
#include "lib/app/background_runs.h"
#include "lib/app/local_notifications.h"
#include "lib/content/ad_view.h"
#include "lib/content/content_feeds.h"
#include "lib/content/content_store.h"
#include "lib/content/top_sites_screen.h"
#include "lib/core/server_hooks.h"
#include "lib/core/service_if_ready.h"
#include "lib/home/home_services.h"
#include "lib/home/host_recheck.h"
#include "lib/menus/contact_screen.h"
#include "lib/menus/menu_registry.h"
#include "lib/server/host_discovery.h"
#include "lib/server/server_access_hooks.h"
#include "lib/settings/country_screen.h"
#include "lib/settings/diagnostics_panel.h"
#include "lib/settings/update_check.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/tunnel/tunnel_hooks.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/core/web_exchange.h"

namespace morvaleq {

QCoro::Task<void> AppFrameHooks::scheduleConfiguredNotifications() {
  // The namespace prefix is needed here and in the methods below that share a name with a free
  // function: without it the call would find the member itself and recurse without end.
  co_await morvaleq::scheduleConfiguredNotifications();
}

bool AppFrameHooks::isHeadlessRun() const { return morvaleq::isHeadlessRun(); }

QCoro::Task<std::optional<bool>> AppFrameHooks::notificationPermissionGranted() {
  co_return co_await notificationPermissionState();
}

// The link is taken by value, so it lives in the coroutine's frame for as long as the check is
// awaited.
QCoro::Task<bool> AppFrameHooks::canOpenLink(QString link) { co_return co_await morvaleq::canOpenLink(link); }

// Ends in MenuRegistry by way of AppHomeServices, so it depends on the home services that
// installAppHooks sets.
void AppFrameHooks::applyMenuConfig() { homeServices().applyMenuConfig(); }

QCoro::Task<bool> AppFrameHooks::refreshAdsFeed(std::optional<QString> language) {
  co_return co_await homeServices().refreshAdsFeed(std::move(language));
}

QCoro::Task<void> AppFrameHooks::loadRegionNames(QString language) {
  co_await tunnelHooks().loadRegionNames(std::move(language));
}

void AppFrameHooks::updateWindowTitleAndTray() { tunnelHooks().updateWindowTitleAndTray(); }

// Gives nothing when no mounted screen with a user service exists, so a caller must tell "no
// screen" from a real user type.
std::optional<QString> AppFrameHooks::providedUserType() {
  ScreenContext* context = rootNavigatorKey().currentContext();
  if (!context || !context->mounted || !context->userService) return std::nullopt;
  return context->userService->userTypeOf();
}

QCoro::Task<void> AppServerHooks::recheckHosts(QString reloadKind) {
  RecheckOptions options;
  // Any kind other than kFullReload, an empty text included, rechecks the hosts alone. The
  // comparison is case-sensitive.
  options.hostOnly = reloadKind != QLatin1String(kFullReload);
  co_await morvaleq::recheckHosts(options);
}

// runHeadlessRefresh ends here when every host it tried has failed. Just the quiet option is set;
// the others keep their defaults.
QCoro::Task<void> AppServerHooks::recheckHostsSilently() {
  RecheckOptions options;
  options.quiet = true;
  co_await morvaleq::recheckHosts(options);
}

QCoro::Task<void> AppServerHooks::showHostsUnreachableDialog(ScreenContext* context, QList<ordered_json> summary) {
  co_await morvaleq::showHostsUnreachableDialog(context, std::move(summary));
}

bool AppSessionHooks::tunneled() const {
  // Without a ready controller the answer is false, the same as for a tunnel that is down.
  const auto tunnel = serviceIfReady<TunnelController>();
  return tunnel && tunnel->tunneled();
}

QCoro::Task<TunnelProperties> AppSessionHooks::tunnelProperties() {
  // The shared pointer is held across the await below, so the controller outlives the load even if
  // its service is dropped meanwhile.
  const std::shared_ptr<TunnelController> tunnel = serviceIfReady<TunnelController>();
  if (!tunnel) co_return TunnelProperties();
  // One empty property is enough to load both; when both are filled the method answers without
  // waiting.
  if (tunnel->firstProperty().isEmpty() || tunnel->secondProperty().isEmpty())
    co_await tunnel->loadTunnelProperties();
  // Read again after the load, so freshly loaded values are returned; a property that the load did
  // not fill comes back empty.
  co_return TunnelProperties{tunnel->firstProperty(), tunnel->secondProperty()};
}

bool AppSessionHooks::hasUser(const ScreenContext& context) const {
  return context.userService && context.userService->hasUser();
}

RefusedDeviceSignOut AppSessionHooks::refusedDeviceSignOut(const ScreenContext& context) {
  std::shared_ptr<UserService> users = context.userService;
  // Checked when the action is made, not when it runs: without a signed-in user the caller gets an
  // empty result instead of a sign-out.
  if (!users || !users->isSignedIn()) return {};
  // Captures the user service and not the context, so the action can still run after the screen
  // that supplied it has gone.
  return [users]() {
    UserService::LogoutOptions options;
    options.keepDeviceToken = true;
    return users->logout(std::move(options));
  };
}

void AppHomeServices::applyMenuConfig() { MenuRegistry::instance().applyMenuConfig(); }

QVariantMap AppHomeServices::normalizeMenuItem(QVariantMap item) {
  return normalizedMenuItem(std::move(item));
}

QString AppHomeServices::countryNameForCode(const Localizer& localizer) {
  return morvaleq::countryNameForCode(localizer);
}

std::shared_ptr<PopupDialog> AppHomeServices::buildContactNoticeDialog(QString homeNotice,
                                                                       QString shopNotice) {
  return morvaleq::buildContactNoticeDialog(*localizerOf(), homeNotice, shopNotice);
}

std::shared_ptr<PopupDialog> AppHomeServices::buildBackupDomainDialog() {
  return morvaleq::buildBackupDomainDialog();
}

QCoro::Task<bool> AppHomeServices::refreshAdsFeed(std::optional<QString> language) {
  co_return co_await morvaleq::refreshAdsFeed(std::move(language));
}

// The raw pointer carries no ownership, so the localizer must last for as long as the refresh uses
// it. The same holds for refreshTopSites.
QCoro::Task<void> AppHomeServices::refreshFaq(Localizer* localizer) { co_await morvaleq::refreshFaq(localizer); }

QCoro::Task<void> AppHomeServices::refreshTopSites(Localizer* localizer) {
  co_await morvaleq::refreshTopSites(localizer);
}

// Starts the ad and returns at once, so the caller does not learn when or how it ends.
void AppHomeServices::showOverlayAd(QString region) { spawn(morvaleq::showOverlayAd(std::move(region))); }

void AppHomeServices::warmUpContentRotation() { morvaleq::warmUpContentRotation(); }

QVariantList AppHomeScreenHooks::appBarActions() { return MenuRegistry::instance().appBarActions(); }

QVariantList AppHomeScreenHooks::sideMenu() { return MenuRegistry::instance().sideMenu(); }

QCoro::Task<void> AppHomeScreenHooks::checkForUpdate(bool interactive, bool refreshFirst, bool fromStart) {
  // Naming the fields keeps three neighbouring bools from being swapped unnoticed.
  co_await morvaleq::checkForUpdate(
      {.interactive = interactive, .refreshFirst = refreshFirst, .fromStart = fromStart});
}

std::optional<QVariantMap> AppHomeScreenHooks::pickContentItem(const QString& region) {
  const std::optional<ContentEntry> entry = morvaleq::pickContentItem(region);
  // Nothing to show for the region is passed on as no value, not as an empty map, so the caller
  // can tell the two apart.
  if (!entry) return std::nullopt;
  return contentEntryMap(*entry);
}

bool AppHomeScreenHooks::isContentShowing(const QString& region) { return morvaleq::isContentShowing(region); }

void AppHomeScreenHooks::openTopSitesOnConnect(ScreenContext* context) {
  morvaleq::openTopSitesOnConnect(context);
}

// Callers reach the classes above through what is set here, so this has to come before code that
// relies on them, such as a headless run's fallback to serverHooks().
void installAppHooks() {
  setAppHooks(std::make_shared<AppFrameHooks>());
  setServerHooks(std::make_shared<AppServerHooks>());
  setSessionHooks(std::make_shared<AppSessionHooks>());
  setHomeServices(std::make_shared<AppHomeServices>());
  setHomeScreenHooks(std::make_shared<AppHomeScreenHooks>());
  // Passes the function itself, so no panel is built until one is asked for.
  setDiagnosticsPanelBuilder(buildDiagnosticsPanel);
  // Pictures on the service's hosts follow no redirect, as its requests do.
  setServiceAddressCheck([](const QUrl& url) { return HostDiscovery::instance().isServiceAddress(url); });
}

}  // namespace morvaleq
