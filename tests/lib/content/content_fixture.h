// What the content tests share: the service's stand-in as the current host,
// a root context whose user service the test sets, an empty content store,
// and stored advertisements built from short descriptions.
#pragma once

#include <gtest/gtest.h>

#include "lib/content/content_store.h"
#include "lib/core/localizer.h"
#include "lib/ui/screens.h"
#include "tests/lib/server/server_fixture.h"
#include "tests/support/fake_hooks.h"

namespace morvaleq::testing {

// A page stack of one page, whose state the test makes; it counts the pops
// and the pages pushed by name.
class FakeNavigator : public Navigator {
 public:
  template <typename T>
  T* open(std::unique_ptr<T> state) {
    T* raw = state.get();
    ScreenPage screen;
    screen.state = std::move(state);
    page_ = std::make_unique<RoutePage>(QStringLiteral("page"), QStringLiteral("page"), QStringLiteral("/page"),
                                        NavigationState{}, RouteArguments{}, std::move(screen));
    return raw;
  }
  int pops = 0;
  QList<std::pair<QString, QVariant>> pushed;

  void go(const QString&, const QVariant&) override {}
  void goNamed(const QString&, const QVariant&) override {}
  void push(const QString&, const QVariant&) override {}
  void pushNamed(const QString& name, const QVariant& extra) override { pushed.append({name, extra}); }
  void pushReplacementNamed(const QString&, const QVariant&) override {}
  bool canPop() const override { return true; }
  void pop() override { ++pops; }
  void returnHome() override {}
  int depth() const override { return 2; }
  RoutePage* currentPage() const override { return page_.get(); }
  QString currentPath() const override { return QStringLiteral("/page"); }
  QList<RoutePage*> pages() const override { return {page_.get()}; }
  QList<QObject*> pageObjects() const override { return {page_.get()}; }

 private:
  std::unique_ptr<RoutePage> page_;
};

class ContentTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    resetContentStore();
    resetLocalizerState();
    useHost(0);
    context = std::make_shared<ScreenContext>();
    context->localizer = std::make_shared<Localizer>(QStringLiteral("en_US"));
    users->userType = QStringLiteral("free");
    context->userService = users;
    rootNavigatorKey().setCurrentContext(context);
    VirtualClock::drainEvents();
  }
  void TearDown() override {
    ServerTest::TearDown();
    resetContentStore();
    resetLocalizerState();
  }

  QString host() { return hostUrl(0); }
  standin::StandInHost& standInHost() { return standIn.host(0); }
  void setUser(const QString& type, bool admin = false) {
    users->userType = type;
    users->admin = admin;
  }
  // A stored item of the region (and any more given in `extra`).
  ContentItemPtr store(const QString& region, ordered_json fields) {
    if (!fields.contains("field_type")) fields["field_type"] = "text";
    if (!fields.contains("field_region")) fields["field_region"] = toStd(region);
    if (!fields.contains("field_target")) fields["field_target"] = "free|vip|guest";
    ContentItemPtr item = storedContentItem(fields);
    if (!item) return nullptr;
    for (const QString& each : item->set("field_region")) adItems()[QStringLiteral("en")][each].append(item);
    return item;
  }
  // The titles that `count` picks and shows of the region give.
  QStringList showRound(const QString& region, int count) {
    QStringList titles;
    for (int i = 0; i < count; ++i) {
      const std::optional<ContentEntry> entry = pickContentItem(region);
      titles << (entry ? entry->item->text("title") : QStringLiteral("-"));
      markContentShown(region);
      markContentHidden(region);
    }
    return titles;
  }

  std::shared_ptr<FakeUserService> users = std::make_shared<FakeUserService>();
  std::shared_ptr<ScreenContext> context;
};

}  // namespace morvaleq::testing
