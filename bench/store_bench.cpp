// The store: 200 plans sorted as a load sorts them and their list drawn as
// the store screen draws it, offscreen in a window of the app's size with the
// software renderer the tests use, each run until the frame is drawn (the CPU
// column is the measure: the wall column also holds the waits for the
// window's frame timer); and one poll of a pending payment against the
// stand-in, which runs on a thread of its own so that the CPU column is the
// app's work alone (the orders request, the reply handling, the lists'
// rebuild and the page's comparison).
#include <QtQuickTest/quicktest.h>
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>

#include "bench/stand_in_thread.h"
#include "lib/account/user_service.h"
#include "lib/app/hook_installation.h"
#include "lib/core/app_values.h"
#include "lib/core/localizer.h"
#include "lib/core/service_locator.h"
#include "lib/server/api_client.h"
#include "lib/server/host_discovery.h"
#include "lib/store/order_service.h"
#include "lib/store/payment_pending_screen.h"
#include "lib/store/plan_list_view.h"
#include "lib/store/store_service.h"
#include "lib/ui/app_look.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/deployment_settings.h"
#include "platform/plugins/package_info.h"

using namespace morvaleq;

namespace {

void registerServices() {
  serviceLocator().setAllowReassignment(true);
  serviceLocator().registerSingleton(std::make_shared<plugins::PackageInfo>(
      plugins::PackageInfo{"Morvaleq", "com.morvaleq.mac", "1.6.0", "160"}));
  serviceLocator().registerSingleton(std::make_shared<ApiClient>());
  appValues().deviceId = QStringLiteral("0f3a5c0de1b2a3c4d5e6f708192a3b4c");
}

template <typename T>
void finish(QCoro::Task<T> task) {
  bool done = false;
  QEventLoop loop;
  [](QCoro::Task<T> running, bool& finished, QEventLoop& events) -> QCoro::Task<void> {
    co_await running;
    finished = true;
    events.quit();
  }(std::move(task), done, loop);
  if (!done) loop.exec();
}

// A signed-in user whose orders are polled; nothing else is asked of it.
class PollingUser : public UserService {
 public:
  explicit PollingUser(User user) : user_(std::move(user)) {}
  bool hasUser() const override { return true; }
  std::optional<double> dataAllowance() const override { return std::nullopt; }
  bool isSignedIn() const override { return true; }
  bool isAdmin() const override { return false; }
  QString userTypeOf() const override { return QStringLiteral("vip"); }
  bool isNewUser() const override { return false; }
  qint64 remainingPlanTimeMs() const override { return 0; }
  bool selectionCheckedForPlan() const override { return true; }
  void setSelectionCheckedForPlan(bool) override {}
  QCoro::Task<void> firstLoad() override { co_return; }
  QCoro::Task<void> refreshUserStatus(RefreshStatusOptions) override { co_return; }
  QCoro::Task<void> logout(LogoutOptions) override { co_return; }
  QCoro::Task<void> offerGuestMode(QPointer<QObject>, bool) override { co_return; }
  std::optional<User> currentUser() const override { return user_; }

 private:
  User user_;
};

// A plan map as the price reply sends it; weights, prices and pids repeat so
// that every step of the order is needed.
ordered_json planMap(int i) {
  const ordered_json price{{"rmb", 1000 + (i % 7) * 500},
                           {"rmb_display", 2000 + (i % 7) * 500},
                           {"time_display", 30 * 1440},
                           {"recommended", i % 50 == 0},
                           {"popular", i % 9 == 0}};
  return ordered_json{{"id", std::to_string(i)},
                      {"pid", std::to_string(1000 + i % 40)},
                      {"type", "regular"},
                      {"method", "buy"},
                      {"name", ordered_json{{"en", "Plan " + std::to_string(i)}, {"cn", "套餐"}}.dump()},
                      {"weight", std::to_string(100 - i % 5 * 10)},
                      {"price", price.dump()},
                      {"time", std::to_string(31 * 1440)},
                      {"flow", i % 3 == 0 ? "-1" : "107374182400"},
                      {"link", std::to_string(1 + i % 3)}};
}

QList<Plan> reversedPlans(int count) {
  QList<Plan> plans;
  for (int i = 0; i < count; ++i) plans << readPlan(planMap(i));
  std::reverse(plans.begin(), plans.end());
  return plans;
}

// The root view's context with its English texts loaded, as the store screen has it.
std::shared_ptr<ScreenContext> storeContext() {
  auto context = std::make_shared<ScreenContext>();
  context->localizer = std::make_shared<Localizer>(QStringLiteral("en_US"));
  rootNavigatorKey().setCurrentContext(context);
  QCoreApplication::processEvents();
  return context;
}

// One sort of the service's regular plans, as a load ends it.
void sortPlans(StoreService& store, const QList<Plan>& plans) {
  store.regularPlans() = plans;
  std::stable_sort(store.regularPlans().begin(), store.regularPlans().end(),
                   [](const Plan& a, const Plan& b) { return StoreService::comparePlans(a, b) < 0; });
}

PlanListInputs regularInputs(const QList<Plan>& plans) {
  PlanListInputs inputs;
  inputs.kind = QStringLiteral("regular");
  const Plan selected = plans.value(plans.size() / 2);
  inputs.selectedPlan = [selected]() -> std::optional<Plan> { return selected; };
  return inputs;
}

// The window's own frames, as its render loop draws them, until one leaves
// nothing to lay out; what a change queued (pictures loaded, work after
// drawing) runs between them. A frame that does not come within a second
// ends the wait.
int drawUntilSettled(QQuickWindow& window) {
  constexpr int kMostFrames = 5;
  constexpr int kFrameDeadlineMs = 1000;
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  const QMetaObject::Connection swapped =
      QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
  int frames = 0;
  do {
    window.update();
    deadline.start(kFrameDeadlineMs);
    loop.exec();
    ++frames;
    QCoreApplication::processEvents();
  } while (frames < kMostFrames && QQuickTest::qIsPolishScheduled(&window));
  QObject::disconnect(swapped);
  return frames;
}

// One run: the plans sorted, the change announced, the list laid out and
// drawn. Apart, so that a profiler can be told to count it alone.
[[gnu::noinline]] int redrawPlanList(StoreService& store, const QList<Plan>& plans, QQuickWindow& window) {
  sortPlans(store, plans);
  emit store.changed();
  return drawUntilSettled(window);
}

void sortAndLayOutPlans(benchmark::State& state) {
  const QList<Plan> plans = reversedPlans(int(state.range(0)));
  const std::shared_ptr<ScreenContext> context = storeContext();
  auto store = std::make_shared<StoreService>();
  PlanListView view(regularInputs(plans), store);

  QQmlEngine engine;
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/lib/store/PlanListView.qml")));
  std::unique_ptr<QQuickItem> list(qobject_cast<QQuickItem*>(component.create()));
  if (!list) {
    state.SkipWithError(component.errorString().toStdString().c_str());
    return;
  }
  // The store screen's list area in a window of the size the tests use.
  QQuickWindow window;
  window.resize(420, 760);
  list->setParentItem(window.contentItem());
  list->setSize(QSizeF(420, 530));
  list->setProperty("list", QVariant::fromValue<QObject*>(&view));
  window.show();
  drawUntilSettled(window);
  int frames = 0;
  for (auto _ : state) {
    // From a list drawn empty, as when a load delivers the plans; an
    // unchanged list would draw nothing new.
    state.PauseTiming();
    store->regularPlans().clear();
    emit store->changed();
    drawUntilSettled(window);
    state.ResumeTiming();
    frames = redrawPlanList(*store, plans, window);
  }
  state.counters["plans"] = double(store->regularPlans().size());
  state.counters["frames"] = frames;
  list.reset();
  rootNavigatorKey().setCurrentContext(nullptr);
}
BENCHMARK(sortAndLayOutPlans)->Arg(200)->Unit(benchmark::kMillisecond);

using bench::StandInThread;

void pollPendingPayment(benchmark::State& state) {
  StandInThread server([](standin::ServiceStandIn& standIn) { return standIn.start({0}); });
  if (!server.started()) {
    state.SkipWithError("the stand-in did not start");
    return;
  }
  QStringList hosts;
  QString token;
  QString oid;
  server.run([&] {
    server.standIn().overrideDeploymentSettings();
    hosts = server.standIn().hostUrls();
    standin::DemoAccount* account =
        server.standIn().data().demo.accountByName(QStringLiteral("demo@morvaleq.example"));
    token = account->devices.first().token;
    oid = account->orders.first().oid;
  });
  HostDiscovery& discovery = HostDiscovery::instance();
  discovery.reset();
  discovery.setCurrentHostList(hosts);
  discovery.setCurrentHost(hosts.value(0));
  discovery.setHostsReady(true);

  User user;
  user.token = token;
  auto context = std::make_shared<ScreenContext>();
  context->localizer = std::make_shared<Localizer>(QStringLiteral("en_US"));
  context->userService = std::make_shared<PollingUser>(user);
  auto orders = std::make_shared<OrderServiceImpl>();
  context->orderService = orders;
  rootNavigatorKey().setCurrentContext(context);

  // An order that is not the newest: the page keeps waiting, as it does on most polls.
  PaymentPendingScreen page(readPaymentPendingArguments({{"oid", oid.toStdString()},
                                                         {"method", "alipay"},
                                                         {"payurl", "https://pay.example/x"},
                                                         {"expire", "15"}},
                                                        false));
  // The first exchange also loads the system's root store once.
  finish(orders->fetchOrders(token));
  for (auto _ : state) {
    finish(orders->fetchOrders(token));
    page.onOrdersPolled();
    if (!page.polling()) state.SkipWithError("the page ended");
  }
  state.counters["orders"] = double(orders->allOrders().size());
  rootNavigatorKey().setCurrentContext(nullptr);
  discovery.reset();
  DeploymentSettings::instance().clearOverrides();
}
BENCHMARK(pollPendingPayment)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // As the tests draw offscreen (QT_QPA_PLATFORM=offscreen).
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication application(argc, argv);
  installAppLook();
  installAppHooks();
  registerServices();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  serviceLocator().reset();
  return 0;
}
