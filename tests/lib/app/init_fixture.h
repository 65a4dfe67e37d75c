// The init stages against the service's stand-in: the server fixture (three
// stand-in hosts as the built-in list, virtual time), the root state with the
// real init screen as the page of "init", fake account and order services,
// fakes of the tunnel, app and home hooks, the real server hooks but for the
// unreachable-hosts dialog, and the VPN channel ending at a recording host.
#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QTemporaryDir>

#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/init_screen.h"
#include "lib/app/root_app.h"
#include "lib/app/startup_cleanup.h"
#include "lib/core/localizer.h"
#include "lib/core/preferences.h"
#include "lib/server/server_access_hooks.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/navigation.h"
#include "tests/lib/server/server_fixture.h"
#include "tests/lib/tunnel/tunnel_fixture.h"
#include "tests/support/fake_hooks.h"
#include "tests/support/stand_in_screens.h"

namespace morvaleq::testing {

// The real server hooks; the unreachable-hosts dialog (not built here) only records its summaries.
class InitServerHooks : public ServerAccessHooks {
 public:
  QList<QList<ordered_json>> unreachableReports;
  QCoro::Task<void> showHostsUnreachableDialog(ScreenContext*, QList<ordered_json> summary) override {
    unreachableReports << summary;
    co_return;
  }
};

class InitStagesFixture : public ServerTest {
 protected:
  InitStagesFixture() {
    // The clean-up at the hand-over deletes the legacy file in the documents folder: a private one.
    app.paths->documents = documents.path();
  }

  void SetUp() override {
    ServerTest::SetUp();
    setServerHooks(server);
    setTunnelHooks(tunnelHooks);
    setAppHooks(frameHooks);
    setHomeServices(home);
    resetInitCompleter();
    resetToStandInScreens();
    resetNavigationState();
    stateHolderFactories().userService = [this] { return user; };
    stateHolderFactories().orderService = [this] { return orders; };
    registerInitScreen();
  }

  void TearDown() override {
    if (HasFailure())
      ADD_FAILURE() << "the app's log:\n" << app.logLines().join(QLatin1Char('\n')).toStdString();
    // Taking the root state down closes its dialogs; nothing asks again without a screen.
    rootState.reset();
    provideNodeService(nullptr);
    VirtualClock::drainEvents();
    stateHolderFactories() = StateHolderFactories();
    resetScreens();
    resetInitCompleter();
    resetNavigationState();
    setFileRemover(nullptr);
    installAppHooks();
    setTunnelHooks(nullptr);
    setHomeServices(nullptr);
    ServerTest::TearDown();
    resetLocalizerState();
    setCurrentUserPlaceholders(std::nullopt);
  }

  // The root state with the router on "/init"; the init screen's state.
  InitScreen& attachRoot() {
    rootState = std::make_unique<RootAppState>();
    VirtualClock::drainEvents();  // the translation files load
    screen = qobject_cast<InitScreen*>(router().currentPage()->state());
    EXPECT_NE(screen, nullptr);
    QObject::connect(screen, &InitScreen::changed, [this] {
      if (screen && (progressTexts.isEmpty() || progressTexts.last() != screen->progressText()))
        progressTexts << screen->progressText();
    });
    return *screen;
  }

  Navigator& router() { return rootState->router(); }
  DialogService& dialogs() { return rootState->dialogs(); }
  ScreenContext& context() { return rootState->context(); }
  Preferences& prefs() { return *serviceLocator().get<Preferences>(); }
  TunnelController& tunnel() { return *serviceLocator().get<TunnelController>(); }

  void setPreference(const QString& key, const QVariant& value) {
    app.preferences->values.insert(key, value);
    waitTask(prefs().reload());
  }
  // The stored preferences as the platform store holds them.
  const QVariantMap& storedPreferences() const { return app.preferences->values; }

  // Runs the stages from beginInit until `done` holds (real time; the stand-in answers on loopback).
  bool runStagesUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    spawn(screen->beginInit());
    return pumpUntil(done, timeoutMs);
  }
  bool handedOver() const {
    return initCompleter().isCompleted() && rootState->router().currentPath() == "/";
  }
  OpenDialog* topDialog() { return dialogs().topDialog(); }
  QString topDialogTitle() {
    OpenDialog* dialog = topDialog();
    return dialog ? dialog->model().value("title").toString() : QString();
  }

  // A signed-in user with a month of plan and unlimited traffic.
  void signIn(const QString& token = QStringLiteral("tok-1")) {
    user->user = true;
    user->signedIn = true;
    user->remainingMs = 30LL * 24 * 60 * 60 * 1000;
    user->allowance = std::nullopt;
    User record;
    record.token = token;
    record.uid = QStringLiteral("42");
    record.name = QStringLiteral("demo@morvaleq.example");
    user->record = record;
  }

  int logCount(const QString& text) const {
    int count = 0;
    for (const QString& line : app.logLines())
      if (line == text) ++count;
    return count;
  }

  QTemporaryDir documents;
  FakeVpnHost vpn{app.engine().messenger()};
  std::shared_ptr<InitServerHooks> server = std::make_shared<InitServerHooks>();
  std::shared_ptr<FakeTunnelHooks> tunnelHooks = std::make_shared<FakeTunnelHooks>();
  std::shared_ptr<FakeAppHooks> frameHooks = std::make_shared<FakeAppHooks>();
  std::shared_ptr<FakeHomeServices> home = std::make_shared<FakeHomeServices>();
  std::shared_ptr<FakeUserService> user = std::make_shared<FakeUserService>();
  std::shared_ptr<FakeOrderService> orders = std::make_shared<FakeOrderService>();
  std::unique_ptr<RootAppState> rootState;
  QPointer<InitScreen> screen;
  QStringList progressTexts;
};

}  // namespace morvaleq::testing
