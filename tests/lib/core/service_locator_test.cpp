/*
 * Checks a registry that hands out shared objects by their C++ type, from registration to lookup.
 * Each test gets a fresh locator from the fixture, so registrations do not carry over from one
 * test to the next. The tests register ready objects, coroutine factories, dependents that name
 * the types they wait for, and lazy factories. Asynchronous work is driven by waitTask, which
 * returns a task's result or rethrows its failure.
 */
#include "lib/core/service_locator.h"

#include <gtest/gtest.h>

#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::testing::waitTask;

namespace {

struct Store {
  QString name;
};
struct Consumer {
  std::shared_ptr<Store> store;
};
struct Other {};

class Locator : public ::testing::Test {
 protected:
  ServiceLocator locator;
};

}  // namespace

TEST_F(Locator, LooksUpByTypeAndTellsWhatIsRegistered) {
  EXPECT_FALSE(locator.isRegistered<Store>());
  EXPECT_THROW(locator.get<Store>(), ServiceLocatorError);
  locator.registerSingleton(std::make_shared<Store>(Store{"one"}));
  EXPECT_TRUE(locator.isRegistered<Store>());
  EXPECT_FALSE(locator.isRegistered<Other>());
  EXPECT_EQ(locator.get<Store>()->name, "one");
  // Comparing the shared_ptr values compares addresses, so equal contents in two separate objects
  // would not pass.
  EXPECT_EQ(locator.get<Store>(), locator.get<Store>());
}

TEST_F(Locator, ReRegistrationReplacesOnlyWhenAllowed) {
  locator.registerSingleton(std::make_shared<Store>(Store{"one"}));
  EXPECT_THROW(locator.registerSingleton(std::make_shared<Store>(Store{"two"})), ServiceLocatorError);
  locator.setAllowReassignment(true);
  locator.registerSingleton(std::make_shared<Store>(Store{"two"}));
  EXPECT_EQ(locator.get<Store>()->name, "two");
}

TEST_F(Locator, AsyncSingletonIsReadyWhenItsFactoryCompletesAndDependentsWait) {
  Completer<> storeOpened;
  QStringList order;
  locator.registerSingletonAsync<Store>([&]() -> QCoro::Task<std::shared_ptr<Store>> {
    // Holds the factory open until the test completes storeOpened, which gives a window in which
    // the lookup of Store must throw.
    co_await storeOpened.future();
    order << "store";
    co_return std::make_shared<Store>(Store{"prefs"});
  });
  locator.registerSingletonWithDependencies<Consumer>(
      [&] {
        order << "consumer";
        return std::make_shared<Consumer>(Consumer{locator.get<Store>()});
      },
      {std::type_index(typeid(Store))});
  auto ready = locator.allReady();
  EXPECT_THROW(locator.get<Store>(), ServiceLocatorError);  // not ready yet
  EXPECT_FALSE(ready.isReady());
  storeOpened.complete();
  waitTask(std::move(ready));
  EXPECT_EQ(order, QStringList({"store", "consumer"}));
  EXPECT_EQ(locator.get<Consumer>()->store->name, "prefs");
  EXPECT_EQ(waitTask(locator.getAsync<Store>())->name, "prefs");
}

TEST_F(Locator, AFailingFactoryFailsTheWaitAndItsDependents) {
  locator.registerSingletonAsync<Store>([]() -> QCoro::Task<std::shared_ptr<Store>> {
    throw std::runtime_error("preferences unreadable");
    // The co_return is unreachable but makes the lambda a coroutine: the throw is then stored in
    // the task, where an ordinary function would throw right at the call.
    co_return std::shared_ptr<Store>();
  });
  bool consumerBuilt = false;
  locator.registerSingletonWithDependencies<Consumer>(
      [&] {
        consumerBuilt = true;
        return std::make_shared<Consumer>();
      },
      {std::type_index(typeid(Store))});
  locator.registerSingleton(std::make_shared<Other>());
  try {
    waitTask(locator.allReady());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "preferences unreadable");
  }
  EXPECT_FALSE(consumerBuilt);
  EXPECT_THROW(locator.get<Store>(), std::runtime_error);
  // Other has no tie to Store, so the failed chain must leave it usable.
  EXPECT_NO_THROW(locator.get<Other>());
}

TEST_F(Locator, LazySingletonIsMadeOnFirstLookup) {
  int made = 0;
  locator.registerLazySingleton<Store>([&] {
    ++made;
    return std::make_shared<Store>();
  });
  EXPECT_EQ(made, 0);
  locator.get<Store>();
  locator.get<Store>();
  EXPECT_EQ(made, 1);
}
