// A page of the menus in the root view, offscreen: the root app running with
// a fake user service, the page opened by route over the home page, items
// found by objectName, and screenshots under build/.../screenshots.
#pragma once

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/hook_installation.h"
#include "lib/app/root_app.h"
#include "lib/app/startup.h"
#include "lib/core/localizer.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/quick_view.h"
#include "tests/support/stand_in_screens.h"
#include "tests/support/wait.h"

namespace morvaleq::testing {

class PageViewTest : public AppStateTest {
 protected:
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  PageViewTest() {
    resetInitCompleter();
    resetToStandInScreens();
    resetNavigationState();
    AppEnvironment::installAppLook();
    // The pages' own dialogs and lists, not the fakes of the other folders' tests.
    setHomeServices(std::make_shared<AppHomeServices>());
    app.setUpServices();
    waitTask(buildAppContext());
  }
  ~PageViewTest() override {
    stateHolderFactories() = StateHolderFactories();
    resetScreens();
    resetInitCompleter();
    resetNavigationState();
  }

  // Runs the root view; call after the pages are registered.
  void startRootView() {
    stateHolderFactories().userService = [this] { return users; };
    runRootApp();
    app.engine().rootItem()->setProperty("transitions", false);
    app.window().resize(420, 760);
    app.window().show();
    AppRouter::completeInit();
    router().go("/");
    settle();
  }

  ScreenContext& context() { return *rootNavigatorKey().currentContext(); }
  Navigator& router() { return *context().router; }
  Localizer& localizer() { return *context().localizer; }
  void open(const QString& route) {
    router().pushNamed(route);
    settle();
  }
  template <typename State>
  State* pageState() {
    RoutePage* page = router().currentPage();
    return page ? qobject_cast<State*>(page->state()) : nullptr;
  }
  QQuickItem* find(const QString& name) {
    settle();
    return findItem(app.engine().rootItem(), name);
  }
  // The window's own frame waits for a timer of real time; a grab lays out
  // and draws at once, so that positions are read from a finished frame.
  void settle() {
    settleViews();
    app.window().grabWindow();
  }
  void click(QQuickItem* item) { clickItem(app.window(), item); }
  void click(const QString& name) {
    QQuickItem* item = find(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    clickItem(app.window(), item);
  }
  void screenshot(const QString& name) {
    settle();
    saveScreenshot(app.window(), name);
  }
  QString currentRoute() { return router().currentPage() ? router().currentPage()->name() : QString(); }

  std::shared_ptr<FakeUserService> users = std::make_shared<FakeUserService>();
};

}  // namespace morvaleq::testing
