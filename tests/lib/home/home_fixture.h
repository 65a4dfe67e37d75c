// What the home screen's tests share: the root view's state without its QML,
// a started tunnel controller whose channel ends at a fake host, a node
// service with a selection, the fake account service and hooks, and the
// analytics events and dialogs that came of it.
#pragma once

#include <gtest/gtest.h>

#include <QVariantList>
#include <memory>

#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/root_app.h"
#include "lib/home/home_screen.h"
#include "lib/home/home_screen_hooks.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/navigation.h"
#include "tests/lib/tunnel/tunnel_fixture.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/dialog_texts.h"
#include "tests/support/stand_in_screens.h"

namespace morvaleq::testing {

class FakeHomeScreenHooks : public HomeScreenHooks {
 public:
  QVariantList actions;
  QVariantList menu;
  // The items that the footer region hands out, one per pick; then none.
  QList<QVariantMap> footerItems;
  bool footerShowing = false;
  int picks = 0;
  QList<QList<bool>> updateChecks;
  int topSitesOpened = 0;

  QVariantList appBarActions() override { return actions; }
  QVariantList sideMenu() override { return menu; }
  std::optional<QVariantMap> pickContentItem(const QString& region) override {
    ++picks;
    if (region != QLatin1String("home_footer") || footerItems.isEmpty()) return std::nullopt;
    return footerItems.takeFirst();
  }
  bool isContentShowing(const QString&) override { return footerShowing; }
  QCoro::Task<void> checkForUpdate(bool interactive, bool refreshFirst, bool fromStart) override {
    updateChecks << QList<bool>{interactive, refreshFirst, fromStart};
    co_return;
  }
  void openTopSitesOnConnect(ScreenContext*) override { ++topSitesOpened; }
};

inline Node namedNode(const QString& name, const QString& type) {
  Node node = makeNode(QStringLiteral("10.0.0.1"), QStringLiteral("443"), QStringLiteral("hive.example"));
  node.name = name;
  node.type = type;
  return node;
}

class HomeTest : public AppStateTest {
 protected:
  HomeTest() {
    resetInitCompleter();
    resetToStandInScreens();
    resetNavigationState();
    setHomeScreenHooks(screenHooks);
    app.setUpServices();
    waitTask(buildAppContext());
    // The host as it is built: the status is never asked, so a connect takes the expected state.
    host.likeTheRealHost();
    stateHolderFactories().userService = [this] { return users; };
    stateHolderFactories().orderService = [this] { return orders; };
    state = std::make_unique<RootAppState>();
    nodes = std::make_shared<NodeService>();
    provideNodeService(nodes);
    VirtualClock::drainEvents();
    AppRouter::completeInit();
    state->router().go("/");
  }
  ~HomeTest() override {
    screen.reset();
    state.reset();
    provideNodeService(nullptr);
    setHomeScreenHooks(nullptr);
    stateHolderFactories() = StateHolderFactories();
    resetInitCompleter();
    resetNavigationState();
  }

  ScreenContext* context() { return &state->context(); }
  DialogService& dialogs() { return state->dialogs(); }
  TunnelController& tunnel() { return *serviceLocator().get<TunnelController>(); }
  HomeScreen& openScreen() {
    screen = std::make_unique<HomeScreen>(context());
    return *screen;
  }
  void settle() { VirtualClock::drainEvents(); }
  // Runs the task on virtual time to its end.
  void run(QCoro::Task<void> task) { runOnVirtualTime(*clock, std::move(task)); }
  // Moves virtual time on, timer by timer, until work started without waiting
  // makes `done` hold; as runOnVirtualTime, only once the work on the pool's
  // threads (a connect's name lookup) is back.
  bool runUntil(const std::function<bool()>& done, int maxAdvances = 200) {
    for (int step = 0; step < maxAdvances; ++step) {
      pumpUntil([&] { return done() || clock->pendingTimers() > 0; }, 3000);
      landWorkInFlight(done);
      if (done()) return true;
      const std::optional<qint64> due = clock->nextDueInMs();
      if (!due) return false;
      clock->advance(std::max<qint64>(*due, 0));
    }
    return done();
  }

  void signIn(qint64 remainingMs = 30 * 86'400'000LL, const QString& type = QStringLiteral("vip")) {
    users->user = true;
    users->signedIn = true;
    users->remainingMs = remainingMs;
    users->allowance = std::nullopt;
    User record;
    record.type = type;
    users->record = record;
  }
  void select(const Node& node) {
    nodes->setSelection(NodeSelection{node.type, QStringLiteral("Tokyo"), node});
  }

  QStringList eventNames() {
    settle();
    return app.analytics->eventNames();
  }
  // "name" or "name:type" of each event, in order, of the connection events.
  QStringList connectionEvents() {
    settle();
    QStringList found;
    for (const auto& [name, parameters] : app.analytics->events) {
      if (!name.startsWith(QLatin1String("connection_"))) continue;
      const QString type = parameters.value(QStringLiteral("type")).toString();
      found << (type.isEmpty() ? name : name + QLatin1Char(':') + type);
    }
    return found;
  }
  // The parameters of each analytics event of that name, in order.
  QList<QVariantMap> eventsNamed(const char* name) {
    settle();
    return app.analytics->parametersOf(QString::fromLatin1(name));
  }
  QStringList dialogTitles() {
    settle();
    QStringList titles;
    for (OpenDialog* dialog : dialogs().dialogs())
      titles << dialog->model().value(QStringLiteral("title")).toString();
    return titles;
  }
  QString text(const QString& key) { return context()->localizer->translate(key); }
  // The texts of the top dialog's messages.
  QStringList topDialogMessages() {
    settle();
    return dialogMessageTexts(dialogs().topDialog());
  }

  FakeVpnHost host{app.engine().messenger()};
  std::shared_ptr<FakeHomeScreenHooks> screenHooks = std::make_shared<FakeHomeScreenHooks>();
  std::shared_ptr<FakeUserService> users = std::make_shared<FakeUserService>();
  std::shared_ptr<FakeOrderService> orders = std::make_shared<FakeOrderService>();
  std::unique_ptr<RootAppState> state;
  std::shared_ptr<NodeService> nodes;
  std::unique_ptr<HomeScreen> screen;
};

}  // namespace morvaleq::testing
