// A fresh app state for one test: the app environment on virtual time, fake hooks
// for the subsystems around it, and the process-wide state
// (configuration, country choice, root context, current user) reset after it.
#pragma once

#include <gtest/gtest.h>

#include "lib/account/user_service.h"
#include "lib/core/app_assets.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/menus/menu_registry.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/clock.h"
#include "tests/support/app_environment.h"
#include "tests/support/fake_hooks.h"

namespace morvaleq::testing {

struct AppStateReset {
  ~AppStateReset() {
    rootNavigatorKey().setCurrentContext(nullptr);
    resetAppConfig();
    resetLocalizerState();
    setCurrentUserPlaceholders(std::nullopt);
    setAssetProbe({});
    MenuRegistry::instance().reset();
    PageNotice::instance().hide();
  }
};

class AppStateTest : public ::testing::Test {
 protected:
  // A root context as the root view provides it, with a localizer that has loaded its files.
  ScreenContext& attachContext(std::shared_ptr<UserService> userService = nullptr) {
    auto context = std::make_shared<ScreenContext>();
    context->localizer = std::make_shared<Localizer>(QStringLiteral("en_US"));
    context->userService = std::move(userService);
    rootNavigatorKey().setCurrentContext(context);
    VirtualClock::drainEvents();
    return *context;
  }

  ScopedVirtualClock clock;
  AppEnvironment app;
  InstalledHooks hooks;
  AppStateReset reset;
};

}  // namespace morvaleq::testing
