// Optional services: code that may run before start-up has registered a
// service (a fresh localizer, a background run) asks for it this way.
#pragma once

#include <memory>
#include <typeindex>

#include "lib/core/service_locator.h"

namespace morvaleq {

// The registered instance once it is ready; null before.
template <typename T>
std::shared_ptr<T> serviceIfReady() {
  auto& locator = serviceLocator();
  if (!locator.isRegistered<T>() || !locator.isReadySync(std::type_index(typeid(T)))) return nullptr;
  return locator.get<T>();
}

// `slot`, filled from the locator while it is still empty; null before the service is ready.
template <typename T>
T* serviceOnceReady(std::shared_ptr<T>& slot) {
  if (!slot) slot = serviceIfReady<T>();
  return slot.get();
}

}  // namespace morvaleq
