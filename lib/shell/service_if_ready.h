// Optional services: code that may run before start-up has registered a
// service (a fresh localizer, a background run) asks for it this way.
#pragma once

#include <memory>
#include <typeindex>

#include "lib/shell/service_locator.h"

namespace morvaleq {

// The registered instance once it is ready; null before.
template <typename T>
std::shared_ptr<T> serviceIfReady() {
  auto& locator = serviceLocator();
  if (!locator.isRegistered<T>() || !locator.isReadySync(std::type_index(typeid(T)))) return nullptr;
  return locator.get<T>();
}

}  // namespace morvaleq
