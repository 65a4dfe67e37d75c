/*
 * Supplies the default answers of the home services, the accessors of the installed object and the
 * automatic-country switch. The dialog builders pass the root view's localizer on to the home
 * screen's own functions. A guest choice goes one of two ways: "guest" starts a guest login on the
 * screen it came from, while other strings are handed to openGuestDialogChoice.
 */
#include "lib/home/home_services.h"

#include "lib/core/hook_slot.h"
#include "lib/core/localizer.h"
#include "lib/home/home_screen.h"
#include "lib/menus/menu_tables.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"

namespace morvaleq {

QString HomeServices::countryNameForCode(const Localizer& localizer) {
  return localizer.translate(QStringLiteral("not_applicable"));
}

int HomeServices::menuIconForRoute(const QString& route) {
  return morvaleq::menuIconForRoute(route).value_or(0);
}

std::shared_ptr<PopupDialog> HomeServices::buildRepairNetworkDialog() {
  return morvaleq::buildRepairNetworkDialog(*localizerOf());
}

QCoro::Task<void> HomeServices::showGuestStatusDialog() {
  ScreenContext* context = rootNavigatorKey().currentContext();
  QCoro::Task<QVariant> shown = showDialog(buildGuestStatusDialog(*localizerOf(context)), {}, context);
  const QVariant result = co_await std::move(shown);
  // The root context is read again, since the one the dialog opened on may be gone by now.
  openGuestDialogChoice(result, rootNavigatorKey().currentContext());
}

std::shared_ptr<PopupDialog> HomeServices::buildGuestTrialSheet() {
  return morvaleq::buildGuestTrialSheet(*localizerOf());
}

void HomeServices::onGuestStatusChoice(QPointer<QObject> homePage, QVariant choice, bool fromConnectButton) {
  auto* screen = qobject_cast<HomeScreen*>(homePage.data());
  if (choice.typeId() == QMetaType::QString && choice.toString() == QLatin1String("guest")) {
    // Without a live HomeScreen there is nothing to sign in on, so the choice is dropped.
    if (screen) spawn(screen->requestGuestLogin(fromConnectButton));
    return;
  }
  if (choice.typeId() == QMetaType::QString)
    openGuestDialogChoice(choice, screen ? screen->context() : rootNavigatorKey().currentContext());
}

HomeServices& homeServices() { return HookSlot<HomeServices>::get(); }
void setHomeServices(std::shared_ptr<HomeServices> services) {
  HookSlot<HomeServices>::set(std::move(services));
}

void setAutoCountry(bool automatic) {
  // An unchanged value returns early, so nothing is saved or announced.
  if (automatic == isCountryAuto()) return;
  setIsCountryAuto(automatic);
  saveCountryCode();
  notifyLocalizerListeners();
}

}  // namespace morvaleq
