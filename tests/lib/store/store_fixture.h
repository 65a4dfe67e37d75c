// The store's pages and service against the stand-in: a signed-in demo user
// in the root view's context, a store service and a scriptable app store.
#pragma once

#include <QSignalSpy>
#include <memory>

#include "lib/core/localizer.h"
#include "lib/store/store_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/screens.h"
#include "tests/lib/server/endpoint_fixture.h"
#include "tests/support/fake_hooks.h"

namespace morvaleq::testing {

// The app store of a store-channel build, as a test sets it up.
class ScriptedProductStore : public plugins::InAppPurchasePlugin {
 public:
  bool available = true;
  QList<plugins::StoreProductDetails> products;
  std::optional<QString> answerError;  // an error inside the answer
  bool queryThrows = false;            // the store cannot be asked at all
  int availabilityQuestions = 0;
  QList<QStringList> queries;

  QCoro::Task<bool> isAvailable() override {
    ++availabilityQuestions;
    co_return available;
  }
  QCoro::Task<plugins::ProductDetailsResponse> queryProductDetails(QStringList ids) override {
    queries << ids;
    if (queryThrows) throw std::runtime_error("the store did not answer");
    plugins::ProductDetailsResponse response;
    for (const auto& product : products)
      if (ids.contains(product.id)) response.products << product;
    response.errorMessage = answerError;
    co_return response;
  }

  static plugins::StoreProductDetails product(const QString& id,
                                              const QString& price = QStringLiteral("$4.99"),
                                              const QString& raw = QStringLiteral("4.99")) {
    plugins::StoreProductDetails details;
    details.id = id;
    details.title = QStringLiteral("Title of ") + id;
    details.price = price;
    details.rawPrice = raw;
    details.currencySymbol = QStringLiteral("$");
    details.currencyCode = QStringLiteral("USD");
    return details;
  }
};

// The root view's page stack as the store's pages drive it: every navigation
// is recorded as "push", "replace", "go" or "pop" with its route and extra.
class RecordingNavigator : public Navigator {
 public:
  struct Step {
    QString kind;
    QString name;
    QVariantMap extra;
  };
  QList<Step> steps;

  void go(const QString& location, const QVariant& extra) override {
    steps.append({"go", location, extra.toMap()});
  }
  void goNamed(const QString& name, const QVariant& extra) override {
    steps.append({"go", name, extra.toMap()});
  }
  void push(const QString& location, const QVariant& extra) override {
    steps.append({"push", location, extra.toMap()});
  }
  void pushNamed(const QString& name, const QVariant& extra) override {
    steps.append({"push", name, extra.toMap()});
  }
  void pushReplacementNamed(const QString& name, const QVariant& extra) override {
    steps.append({"replace", name, extra.toMap()});
  }
  bool canPop() const override { return true; }
  void pop() override { steps.append({"pop", {}, {}}); }
  void returnHome() override { steps.append({"go", "home", {}}); }
  int depth() const override { return 2; }
  RoutePage* currentPage() const override { return nullptr; }
  QString currentPath() const override { return QStringLiteral("/store"); }
  QList<RoutePage*> pages() const override { return {}; }
  QList<QObject*> pageObjects() const override { return {}; }

  QStringList kinds() const {
    QStringList list;
    for (const Step& step : steps) list << (step.name.isEmpty() ? step.kind : step.kind + ":" + step.name);
    return list;
  }
};

class StoreTest : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    context->localizer = std::make_shared<Localizer>(QStringLiteral("en_US"));
    Localizer* localizer = context->localizer.get();
    dialogService = std::make_unique<DialogService>([localizer]() -> const Localizer* { return localizer; });
    context->dialogs = dialogService.get();
    context->router = &navigator;
    context->userService = users;
    context->storeService = store;
    context->orderService = orders;
    rootNavigatorKey().setCurrentContext(context);
    signIn();
    store->setInAppPurchase(productStore);
    standIn.clearRequests();
  }

  void TearDown() override {
    // The notice's timer must not outlive the test's clock.
    PageNotice::instance().hide();
    dialogService->closeAll();
    VirtualClock::drainEvents();
    EndpointTest::TearDown();
  }

  DialogService& dialogs() { return *dialogService; }

  void signIn() {
    users->record = signInDemo();
    users->signedIn = true;
    users->user = true;
  }
  QString token() const { return users->record ? users->record->token : QString(); }

  // The next reply of `route`, once.
  void answerOnce(const QByteArray& route, const ordered_json& body, qint64 delayMs = 0) {
    standin::ScriptedReply reply = standin::replyJson(body);
    reply.delayMs = delayMs;
    reply.times = 1;
    standIn.host(0).script(route, reply);
  }
  // The next price reply, of the given plan maps.
  void answerPrices(const std::vector<ordered_json>& plans, qint64 delayMs = 0) {
    answerOnce(kPrice, {{"status", "ok"}, {"prices", ordered_json(plans)}}, delayMs);
  }

  // A plan map as the price reply sends it.
  static ordered_json planMap(const char* pid, const char* type,
                              ordered_json fields = ordered_json::object()) {
    ordered_json plan{{"id", std::string("id") + pid},
                      {"pid", pid},
                      {"type", type},
                      {"method", "buy"},
                      {"name", std::string("Plan ") + pid},
                      {"weight", "100"},
                      {"link", "1"},
                      {"price", ordered_json{{"rmb", 1000}}.dump()}};
    for (auto it = fields.begin(); it != fields.end(); ++it) plan[it.key()] = it.value();
    return plan;
  }

  static QStringList pids(const QList<Plan>& plans) {
    QStringList list;
    for (const Plan& plan : plans) list << plan.pid.value_or(QStringLiteral("-"));
    return list;
  }

  int priceRequests() {
    int count = 0;
    for (const auto& request : standIn.requests())
      if (request.queryValue("cmd") == QLatin1String("price")) ++count;
    return count;
  }

  static constexpr const char* kPrice = "/light/dispatch/v2?cmd=price";

  // Fakes of the frame's hooks: no configuration refresh, links that open by the test's list.
  InstalledHooks hooks;
  RecordingNavigator navigator;
  std::unique_ptr<DialogService> dialogService;
  std::shared_ptr<ScreenContext> context = std::make_shared<ScreenContext>();
  std::shared_ptr<FakeUserService> users = std::make_shared<FakeUserService>();
  std::shared_ptr<FakeOrderService> orders = std::make_shared<FakeOrderService>();
  std::shared_ptr<StoreService> store = std::make_shared<StoreService>();
  std::shared_ptr<ScriptedProductStore> productStore = std::make_shared<ScriptedProductStore>();
};

}  // namespace morvaleq::testing
