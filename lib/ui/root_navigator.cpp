#include "lib/ui/root_navigator.h"

#include "lib/core/localizer.h"

namespace morvaleq {

RootNavigatorKey& rootNavigatorKey() {
  static RootNavigatorKey key;
  return key;
}

void RootNavigatorKey::setCurrentContext(std::shared_ptr<ScreenContext> context) {
  context_ = std::move(context);
  // Read at each use: the context's localizer may be set after it is attached,
  // and a context that is being taken down provides none.
  std::weak_ptr<ScreenContext> held = context_;
  setProvidedLocalizerSource(context_ ? ProvidedLocalizerSource([held]() -> std::shared_ptr<Localizer> {
    const std::shared_ptr<ScreenContext> context = held.lock();
    return context && context->mounted ? context->localizer : nullptr;
  })
                                      : ProvidedLocalizerSource());
}

std::shared_ptr<Localizer> localizerOf(ScreenContext* context) {
  ScreenContext* found = context ? context : rootNavigatorKey().currentContext();
  if (found && found->localizer) return found->localizer;
  return std::make_shared<Localizer>();
}

}  // namespace morvaleq
