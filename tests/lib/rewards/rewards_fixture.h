// The share, refer and points history pages against the stand-in: the
// account fixture's services and router with the rewards pages registered, a
// store whose point plans a test sets, and the analytics events and dialogs
// that came of it.
#pragma once

#include "lib/core/app_config.h"
#include "lib/rewards/points_history_screen.h"
#include "lib/rewards/refer_screen.h"
#include "lib/rewards/share_actions.h"
#include "lib/rewards/share_screen.h"
#include "lib/store/store_service.h"
#include "lib/ui/page_notice.h"
#include "tests/lib/account/login_fixture.h"
#include "tests/support/dialog_texts.h"

namespace morvaleq::testing {

// Records the loads; a test sets the point plans.
class FakeStoreService : public StoreService {
 public:
  struct Load {
    QString token;
    QString kind;
    std::optional<qint64> maxAgeMs;
  };
  QList<Load> loads;
  QCoro::Task<void> loadPlans(QString kind, QString token, bool, PlansCallback, std::optional<qint64> maxAgeMs,
                              ErrorCallback) override {
    loads.append({token, kind, maxAgeMs});
    co_return;
  }
  void setPlans(QList<Plan> list) {
    pointPlans() = std::move(list);
    emit changed();
  }
};

inline Plan pointPlan(const char* pid, const char* name, std::optional<ordered_json> price) {
  Plan plan;
  plan.pid = QString::fromLatin1(pid);
  plan.method = QStringLiteral("point");
  plan.name = QString::fromUtf8(name);
  plan.price = std::move(price);
  return plan;
}

class RewardsTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    registerRewardsScreens();
    ScreenContext& context = attachWithRouter();
    context.storeService = store;
    appConfig().remoteConfig.insert("referral_link", QStringLiteral("https://morvaleq.example/invite?src=app"));
    // The stand-in's plans sold for points: 1000 and 5000 points.
    store->pointPlans() = {pointPlan("301", "Regular · 7 days", ordered_json{{"points", 1000}}),
                    pointPlan("302", "VIP · 30 days", ordered_json{{"points", 5000}})};
  }
  void TearDown() override {
    VirtualClock::drainEvents();
    // The notice outlives the test; its timer must not outlive the test's clock.
    PageNotice::instance().hide();
    LoginTest::TearDown();
  }

  ScreenContext* context() { return rootNavigatorKey().currentContext(); }
  QString text(const char* key, const TemplateArgs& args = {}) {
    Localizer::Options options;
    options.args = args;
    return context()->localizer->translate(QString::fromLatin1(key), options);
  }
  void settle() { VirtualClock::drainEvents(); }
  QStringList dialogTitles() {
    settle();
    QStringList titles;
    for (OpenDialog* dialog : dialogService->dialogs())
      titles << dialog->model().value(QStringLiteral("title")).toString();
    return titles;
  }
  QList<QVariantMap> eventsNamed(const char* name) {
    settle();
    return app.analytics->parametersOf(QString::fromLatin1(name));
  }

  std::shared_ptr<FakeStoreService> store = std::make_shared<FakeStoreService>();
};

}  // namespace morvaleq::testing
