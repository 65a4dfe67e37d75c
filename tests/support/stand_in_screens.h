// Stand-in screens for tests that run the router without the real screens:
// each route not registered shows a page frame with its route's name, under
// the objectName of the screen it stands for.
#pragma once

#include <QString>
#include <optional>

namespace morvaleq::testing {

// The objectName of the screen that a route opens ("storeScreen" for "store").
std::optional<QString> screenObjectName(const QString& route);

// Forgets every registered screen, then gives every route its stand-in (the
// init route its QML without a state); a fixture registers the real screens
// it tests afterwards.
void resetToStandInScreens();

}  // namespace morvaleq::testing
