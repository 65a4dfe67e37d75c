// The whole app offscreen, as a person uses it: the start-up sequence and its
// root view with the real services, the service's stand-in on loopback, and
// the VPN channel's host end over XPC to the stand-in helper under a system
// root of the test's own. A test starts the app, then finds, clicks and types
// into its items by their object names.
#pragma once

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "host/vpn_plugin.h"
#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/root_app.h"
#include "lib/app/startup.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/tunnel/region_tests.h"
#include "lib/ui/navigation.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/clock.h"
#include "stand-ins/service/service_stand_in.h"
#include "tests/support/app_environment.h"
#include "tests/support/helper_sandbox.h"
#include "tests/support/quick_view.h"
#include "tests/support/wait.h"

namespace morvaleq::testing {

class WholeAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

  void SetUp() override {
    ASSERT_TRUE(standIn.start({0, 0, 0})) << standIn.errorString().toStdString();
    standIn.overrideDeploymentSettings();
    // The demo nodes answer real probes on the stand-in's status port.
    standIn.routeDemoNodesToProbes();
    setRegionTests(nullptr);
    resetInitCompleter();
    resetNavigationState();
    plugin = host::VPNPlugin::registerPlugin(app.engine().registrarForPlugin(host::VPNPlugin::kName));
    app.preferences->values.insert(QStringLiteral("privacyPolicyAgreed"), true);
    AppEnvironment::installAppLook();
    app.window().resize(420, 760);
  }

  void TearDown() override {
    if (HasFailure())
      ADD_FAILURE() << "the app's log:\n" << app.logLines().join(QLatin1Char('\n')).toStdString();
    VirtualClock::drainEvents();
    stateHolderFactories() = StateHolderFactories();
    resetInitCompleter();
    resetNavigationState();
    resetAppConfig();
    rootNavigatorKey().setCurrentContext(nullptr);
    PageNotice::instance().hide();  // its timer runs on this test's clock
  }

  // Starts the app and waits until the init stages have handed over to the home page.
  void startToHome() {
    waitTask(startApp(), 10000);
    ASSERT_NE(app.engine().rootItem(), nullptr) << "no root view";
    app.engine().rootItem()->setProperty("transitions", false);
    app.window().show();
    app.window().requestActivate();
    ASSERT_TRUE(pumpUntil([this] { return app.window().isActive(); }));
    ASSERT_TRUE(waitForItem("homeScreen", 10000));
    ASSERT_TRUE(initCompleter().isCompleted());
  }

  QQuickItem* find(const QString& name) { return findItem(app.engine().rootItem(), name); }
  bool waitForItem(const QString& name, int timeoutMs = 5000) {
    return pumpUntil([&] { return find(name) != nullptr; }, timeoutMs);
  }
  // An overlay advertisement lies above the pages until its time is up; a
  // person waits it out (on virtual time here) before tapping what is below.
  void letOverlaysPass() {
    for (int step = 0; step < 30 && find("adOverlay"); ++step) {
      clock->advance(1000);
      pumpUntil([] { return false; }, 20);
    }
  }
  // Scrolls the page so that the item is in the window, as a person would before tapping it.
  void scrollIntoView(const QString& name) {
    QQuickItem* item = find(name);
    for (QQuickItem* page = item ? item->parentItem() : nullptr; page; page = page->parentItem()) {
      if (!page->inherits("QQuickFlickable")) continue;
      const QRectF inView = item->mapRectToItem(page, item->boundingRect());
      const qreal contentY = page->property("contentY").toReal();
      if (inView.bottom() > page->height())
        page->setProperty("contentY", contentY + inView.bottom() - page->height());
      else if (inView.top() < 0)
        page->setProperty("contentY", contentY + inView.top());
      settleViews();
      return;
    }
  }
  // Clicks the item once it has come to rest: a dialog grows into place as it
  // opens, and a page grows as its data arrives, so the scroll follows it.
  void click(const QString& name) {
    letOverlaysPass();
    QRectF last;
    int steady = 0;
    pumpUntil(
        [&] {
          scrollIntoView(name);
          QQuickItem* item = find(name);
          const QRectF now = item ? item->mapRectToScene(item->boundingRect()) : QRectF();
          steady = now == last && !now.isEmpty() ? steady + 1 : 0;
          last = now;
          QTest::qWait(10);
          return steady >= 3;
        },
        2000);
    clickItem(app.window(), find(name));
  }
  void type(const QString& text) {
    for (const QChar character : text) QTest::keyClick(&app.window(), character.toLatin1());
    settleViews();
  }
  QString textOf(const QString& name) {
    QQuickItem* item = find(name);
    return item ? item->property("text").toString() : QString();
  }
  ScreenContext& context() { return *rootNavigatorKey().currentContext(); }
  QString text(const char* key) { return context().localizer->translate(QString::fromLatin1(key)); }

  ScopedVirtualClock clock;
  AppEnvironment app;
  standin::ServiceStandIn standIn;
  HelperSandbox sandbox;
  std::shared_ptr<host::VPNPlugin> plugin;
};

}  // namespace morvaleq::testing
