/*
 * Backs the settings page: it turns the state of the tunnel controller and the Localizer into
 * texts, and user actions into mode changes and navigation. Apart from the tip preference it keeps
 * no copy of what it shows, so the changed signals of both sources are forwarded to refresh the
 * bindings. A toggle starts the mode switch and the tip dialog side by side, neither waiting for
 * the other.
 */
#include "lib/settings/settings_screen.h"

#include "lib/core/analytics_service.h"
#include "lib/core/app_values.h"
#include "lib/core/localizer.h"
#include "lib/core/preferences.h"
#include "lib/core/service_if_ready.h"
#include "lib/settings/country_screen.h"
#include "lib/settings/settings_dialogs.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

SettingsScreen::SettingsScreen(ScreenContext* context, QObject* parent)
    : QObject(parent), context_(context), tunnel_(serviceIfReady<TunnelController>()) {
  if (const auto store = serviceIfReady<Preferences>())
    hideRouteModeTip_ = store->getBool(QString::fromLatin1(kHideRouteModeTipKey)).value_or(false);
  if (tunnel_) connect(tunnel_.get(), &TunnelController::changed, this, &SettingsScreen::changed);
  if (context_ && context_->localizer)
    connect(context_->localizer.get(), &Localizer::changed, this, &SettingsScreen::changed);
}

bool SettingsScreen::showRoutingMode() const { return useTunnelChannel(); }

// Without a tunnel controller the page reports global mode.
bool SettingsScreen::globalMode() const { return !tunnel_ || tunnel_->globalMode(); }

QString SettingsScreen::routingModeText() const {
  return localizerOf(context_)->translate(globalMode() ? QStringLiteral("global_mode")
                                                       : QStringLiteral("split_mode"));
}

QString SettingsScreen::languageTitle() const {
  return localizerOf(context_)->translateFirst(
      {QStringLiteral("setting_language"), QStringLiteral("menu_language")});
}

QString SettingsScreen::languageText() const {
  const std::shared_ptr<Localizer> localizer = localizerOf(context_);
  // The current language's code is itself the translation key of its name.
  return localizer->translate(localizer->language());
}

QString SettingsScreen::countryTitle() const {
  return localizerOf(context_)->translateFirst(
      {QStringLiteral("setting_country"), QStringLiteral("menu_country")});
}

QString SettingsScreen::countryText() const { return countryNameForCode(*localizerOf(context_)); }

void SettingsScreen::onRoutingModeToggled(bool value) {
  spawn(onRoutingModeSwitched(value));
  if (hideRouteModeTip_) return;
  // The dialog can outlive the page, so its checkbox callback must not hold a plain this.
  const QPointer<SettingsScreen> self(this);
  std::shared_ptr<PopupDialog> tip = buildWarningDialog(
      *localizerOf(context_), QStringLiteral("routing_mode_title"), QStringLiteral("routing_mode_body"));
  tip->buttonLabel = localizerOf(context_)->translate(QStringLiteral("confirm"));
  tip->checkboxValue = hideRouteModeTip_;
  tip->checkboxLabel = localizerOf(context_)->translate(QStringLiteral("not_show_again"));
  tip->onCheckboxChanged = [self](bool checked) {
    if (self) self->setHideRouteModeTip(checked);
  };
  spawn(showDialog(std::move(tip), {}, context_));
}

QCoro::Task<void> SettingsScreen::onRoutingModeSwitched(bool value) {
  // The local copy keeps the controller alive across the await. Nothing after the await touches a
  // member, so the page may be destroyed while the mode is being applied; keep it that way.
  const std::shared_ptr<TunnelController> tunnel = tunnel_;
  if (!tunnel) co_return;
  tunnel->setGlobalMode(value);
  // Emitted before the await so the switch and its text follow at once.
  emit changed();
  co_await tunnel->applyRoutingMode();
  logEventIfRegistered(QStringLiteral("global_mode_change"), {{QStringLiteral("value"), value}});
}

void SettingsScreen::setHideRouteModeTip(bool hide) {
  // The member changes first, so the next toggle honours the choice even before the write has
  // finished. Without a preference store the choice lasts as long as this object.
  hideRouteModeTip_ = hide;
  emit changed();
  if (const auto store = serviceIfReady<Preferences>())
    spawn(store->setBool(QString::fromLatin1(kHideRouteModeTipKey), hide));
}

void SettingsScreen::openLanguages() {
  openRoute(QStringLiteral("languages"), rootNavigatorKey().currentContext());
}

void SettingsScreen::openCountry() {
  openRoute(QStringLiteral("country"), rootNavigatorKey().currentContext());
}

void SettingsScreen::openDevices() { openRoute(QStringLiteral("unbind"), context_); }

void registerSettingsScreen() {
  registerStateScreen(QStringLiteral("setting"), QUrl(QStringLiteral("qrc:/lib/settings/SettingsScreen.qml")),
                      [](const RouteArguments&) {
                        // The context is looked up when the page is built, not at registration.
                        return std::make_unique<SettingsScreen>(rootNavigatorKey().currentContext());
                      });
}

}  // namespace morvaleq
