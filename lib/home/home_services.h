// What the app's frame, the account and the tunnel call of the home and menu
// pages: the menus, the content feeds and advertisements, the country page's
// switch and three dialogs. The home subsystem installs its implementation;
// until then menus stay empty, no feed is due, and of the dialogs only the
// repair dialog and the guest mode's are built.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace morvaleq {

class Localizer;
class PopupDialog;

class HomeServices {
 public:
  virtual ~HomeServices() = default;

  // Rebuilds the home app-bar menu, the side menu and the contact menu from
  // "home_appbar_action_menus", "menu_regions" and "contact_menus".
  virtual void applyMenuConfig() {}
  // Completes the menu item in place (route, icon, title, "is_excluded") and returns it.
  virtual QVariantMap normalizeMenuItem(QVariantMap item) { return item; }
  // The icon font's code point for a route; 0 for none.
  virtual int menuIconForRoute(const QString& route);

  // True when the current language's advertisements were refreshed; false
  // when nothing was due and on any failure.
  virtual QCoro::Task<bool> refreshAdsFeed(std::optional<QString> language) { co_return false; }
  virtual QCoro::Task<void> refreshFaq(Localizer* localizer) { co_return; }
  virtual QCoro::Task<void> refreshTopSites(Localizer* localizer) { co_return; }
  virtual void showOverlayAd(QString region) {}

  // The name of the current country in the current language; the translation
  // of "not_applicable" when the code names no country.
  virtual QString countryNameForCode(const Localizer& localizer);

  // The home screen's repair dialog, in the root view's language.
  virtual std::shared_ptr<PopupDialog> buildRepairNetworkDialog();
  virtual std::shared_ptr<PopupDialog> buildContactNoticeDialog(QString homeNotice, QString shopNotice) {
    return nullptr;
  }
  virtual std::shared_ptr<PopupDialog> buildBackupDomainDialog() { return nullptr; }

  // ---------------------------------------------------------------- called by the account service
  // Fetches ahead the advertisement pictures that each region shows next.
  virtual void warmUpContentRotation() {}
  // The guest status dialog and what its choice opens.
  virtual QCoro::Task<void> showGuestStatusDialog();
  // The guest trial sheet; it closes with "guest", "login", "code" or no
  // result. None: there is no sheet to offer.
  virtual std::shared_ptr<PopupDialog> buildGuestTrialSheet();
  // The home screen's handling of the sheet's result: the sign-in or
  // registration page, or the guest login of `homePage` (a HomeScreen).
  virtual void onGuestStatusChoice(QPointer<QObject> homePage, QVariant choice, bool fromConnectButton);
};

HomeServices& homeServices();
void setHomeServices(std::shared_ptr<HomeServices> services);

// The country page's automatic-country switch: saves and announces a change.
void setAutoCountry(bool automatic);

// Secure value and preference of the home notice: the last notice closed,
// and its "not_show_again" choice (cleared when another account signs in).
inline constexpr const char* kHomeNoticeKey = "homeNotice";
inline constexpr const char* kHideHomeNoticeKey = "hideHomeNotice";

// Routes of the home and menu pages, with the parameters each takes.
namespace homeRoutes {
inline constexpr const char* kHome = "home";  // at the location "/"
inline constexpr const char* kMenu = "menu";
inline constexpr const char* kShare = "share";
inline constexpr const char* kShareHistory = "shareHistory";
inline constexpr const char* kRefer = "refer";
inline constexpr const char* kContact = "contact";
inline constexpr const char* kFaq = "faq";  // title, contain
inline constexpr const char* kTopSites = "topSites";
inline constexpr const char* kSetting = "setting";
inline constexpr const char* kLanguages = "languages";
inline constexpr const char* kCountry = "country";
inline constexpr const char* kAbout = "about";
}  // namespace homeRoutes

}  // namespace morvaleq
