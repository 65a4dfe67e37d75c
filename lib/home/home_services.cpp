#include "lib/home/home_services.h"

#include "lib/core/hook_slot.h"
#include "lib/core/localizer.h"
#include "lib/home/home_screen.h"
#include "lib/menus/menu_tables.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/root_navigator.h"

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

HomeServices& homeServices() { return HookSlot<HomeServices>::get(); }
void setHomeServices(std::shared_ptr<HomeServices> services) {
  HookSlot<HomeServices>::set(std::move(services));
}

void setAutoCountry(bool automatic) {
  if (automatic == isCountryAuto()) return;
  setIsCountryAuto(automatic);
  saveCountryCode();
  notifyLocalizerListeners();
}

}  // namespace morvaleq
