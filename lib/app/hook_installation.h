// The implementations of what the lower layers ask of the layers above them
// (app_hooks.h and server_hooks.h of the app's ground, session_hooks.h of
// server access), installed once at start-up. Tests install the same set, or
// fakes in its place.
#pragma once

#include "lib/core/app_hooks.h"
#include "lib/home/home_screen_hooks.h"
#include "lib/home/home_services.h"
#include "lib/server/server_access_hooks.h"
#include "lib/server/session_hooks.h"

namespace morvaleq {

// The app's frame over the notifications, the menus, the advertisements,
// the tunnel's window and node parts and the root view's user service.
class AppFrameHooks : public AppHooks {
 public:
  QCoro::Task<void> scheduleConfiguredNotifications() override;
  bool isHeadlessRun() const override;
  QCoro::Task<std::optional<bool>> notificationPermissionGranted() override;
  QCoro::Task<bool> canOpenLink(QString link) override;
  void applyMenuConfig() override;
  QCoro::Task<bool> refreshAdsFeed(std::optional<QString> language) override;
  QCoro::Task<void> loadRegionNames(QString language) override;
  void updateWindowTitleAndTray() override;
  std::optional<QString> providedUserType() override;
};

// Server access with the re-checks, whose reload reaches every service.
class AppServerHooks : public ServerAccessHooks {
 public:
  QCoro::Task<void> recheckHosts(QString reloadKind) override;
  QCoro::Task<void> recheckHostsSilently() override;
  QCoro::Task<void> showHostsUnreachableDialog(ScreenContext* context, QList<ordered_json> summary) override;
};

// The registered tunnel controller and the user services of the screen contexts.
class AppSessionHooks : public SessionHooks {
 public:
  bool tunneled() const override;
  QCoro::Task<TunnelProperties> tunnelProperties() override;
  bool hasUser(const ScreenContext& context) const override;
  RefusedDeviceSignOut refusedDeviceSignOut(const ScreenContext& context) override;
};

// What the app's frame, the account and the home screen call of the home
// and menu pages: the menus, the settings pages' parts, the content feeds,
// advertisements and overlays.
class AppHomeServices : public HomeServices {
 public:
  void applyMenuConfig() override;
  QVariantMap normalizeMenuItem(QVariantMap item) override;
  QString countryNameForCode(const Localizer& localizer) override;
  std::shared_ptr<PopupDialog> buildContactNoticeDialog(QString homeNotice, QString shopNotice) override;
  std::shared_ptr<PopupDialog> buildBackupDomainDialog() override;
  QCoro::Task<bool> refreshAdsFeed(std::optional<QString> language) override;
  QCoro::Task<void> refreshFaq(Localizer* localizer) override;
  QCoro::Task<void> refreshTopSites(Localizer* localizer) override;
  void showOverlayAd(QString region) override;
  void warmUpContentRotation() override;
};

// The menus, the content rotation and the pages that the home screen calls on.
class AppHomeScreenHooks : public HomeScreenHooks {
 public:
  QVariantList appBarActions() override;
  QVariantList sideMenu() override;
  QCoro::Task<void> checkForUpdate(bool interactive, bool refreshFirst, bool fromStart) override;
  std::optional<QVariantMap> pickContentItem(const QString& region) override;
  bool isContentShowing(const QString& region) override;
  void openTopSitesOnConnect(ScreenContext* context) override;
};

// Installs the app's frame, server access, the session and the home hooks.
void installAppHooks();

}  // namespace morvaleq
