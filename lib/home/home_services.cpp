#include "lib/home/home_services.h"

#include "lib/shell/hook_slot.h"
#include "lib/shell/localizer.h"

namespace morvaleq {

QString HomeServices::countryNameForCode(const Localizer& localizer) {
  return localizer.translate(QStringLiteral("not_applicable"));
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
