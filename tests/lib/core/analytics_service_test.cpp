/*
 * Checks that analytics calls are cleaned up, recorded and passed on, and that a failing client
 * does not disturb the caller. The fixture gives the service a fake client, and the tests compare
 * what that client received with what the service keeps itself. Because the service is built along
 * with the fixture, the effects of its constructor are already in the client when a test begins.
 * Tasks are waited for one by one, while screen views return no task here and need the event queue
 * drained.
 */
#include "lib/core/analytics_service.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include "platform/core/clock.h"
#include "tests/support/fake_plugins.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using morvaleq::testing::FakeAnalyticsClient;
using morvaleq::testing::waitTask;

namespace {

class AnalyticsServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeAnalyticsClient> client = std::make_shared<FakeAnalyticsClient>();
  // Declared after client, because members are initialised in order and the service is built from
  // it.
  AnalyticsService service{client};
};

}  // namespace

TEST(SanitiseParameters, LeavesTextsAndNumbersAndTurnsTheRestIntoText) {
  const QString hundred(100, QLatin1Char('x'));
  QString surrogateAtTheCut(99, QLatin1Char('y'));
  // The emoji takes two UTF-16 units, the 100th and the 101st. A plain cut at 100 would keep half
  // of it, so 99 units are expected to remain.
  surrogateAtTheCut += QString::fromUtf8("😀z");
  QVariantMap parameters{
      {"yes", true},
      {"no", false},
      {"int", 7},
      {"real", 2.5},
      {"text", "plain"},
      {"absent", QVariant()},
      {"list", QVariantList{1, "a"}},
      {"long", hundred + "!"},
      {"exact", hundred},
      {"emoji", surrogateAtTheCut},
      {"date", QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)},
  };
  // The map is changed in place; a null pointer is accepted too, as the last line of the test
  // shows.
  sanitiseParameters(&parameters);
  EXPECT_EQ(parameters["yes"], QVariant(1));
  EXPECT_EQ(parameters["no"], QVariant(0));
  EXPECT_EQ(parameters["int"], QVariant(7));
  EXPECT_EQ(parameters["real"], QVariant(2.5));
  EXPECT_EQ(parameters["text"], QVariant("plain"));
  EXPECT_FALSE(parameters["absent"].isValid());
  EXPECT_EQ(parameters["list"], QVariant(R"([1,"a"])"));
  EXPECT_EQ(parameters["long"].toString(), hundred);
  EXPECT_EQ(parameters["exact"].toString(), hundred);
  EXPECT_EQ(parameters["emoji"].toString(), QString(99, QLatin1Char('y')))
      << "a surrogate pair is never split";
  EXPECT_EQ(parameters["date"], QVariant("2024-01-02T03:04:05.000Z"));
  sanitiseParameters(nullptr);
}

TEST_F(AnalyticsServiceTest, TheConstructorClearsTheLegacyParametersAndTheUserType) {
  EXPECT_EQ(client->defaults.size(), 13);
  for (const auto& value : client->defaults) EXPECT_FALSE(value.isValid());
  EXPECT_TRUE(client->defaults.contains("url_source"));
  // Looking up a missing name would give nullopt as well, so this check tells a property that was
  // cleared from one that was never set.
  ASSERT_TRUE(client->userProperties.contains("type"));
  EXPECT_EQ(client->userProperties.value("type"), std::nullopt);
}

TEST_F(AnalyticsServiceTest, EventsAndDefaultsAreSanitisedAndRecorded) {
  waitTask(service.logEvent("connection_on", {{"global", true}}));
  ASSERT_EQ(client->events.size(), 1u);
  EXPECT_EQ(client->events[0].first, "connection_on");
  EXPECT_EQ(client->events[0].second.value("global"), QVariant(1));

  waitTask(service.setDefaultParameters({{"connected", true}, {"node_name", "Tokyo"}}));
  // The second call updates only the names it brings: "connected" stays, while "node_name" loses
  // "Tokyo" but keeps its place with an absent value.
  waitTask(service.setDefaultParameters({{"node_name", QVariant()}}));
  EXPECT_EQ(service.defaultParameters().value("connected"), QVariant(1));
  EXPECT_TRUE(service.defaultParameters().contains("node_name")) << "an absent value keeps the name";
  EXPECT_FALSE(client->defaults.value("node_name").isValid());

  waitTask(service.setUserProperty("user_type", QStringLiteral("free")));
  waitTask(service.setUserId(QStringLiteral("42")));
  EXPECT_EQ(service.userProperties().value("user_type"), "free");
  // The user id is recorded among the user properties as "uid" besides being given to the client.
  EXPECT_EQ(service.userProperties().value("uid"), "42");
  EXPECT_EQ(client->userId, "42");
}

TEST_F(AnalyticsServiceTest, AFailingClientNeverReachesTheCaller) {
  // Set only now, after the constructor has already used the client. The calls below pass if no
  // exception comes out of them.
  client->fail = true;
  waitTask(service.logEvent("login"));
  waitTask(service.setDefaultParameters({{"tunneled", false}}));
  waitTask(service.setUserProperty("user_type", QStringLiteral("vip")));
  waitTask(service.setUserId(std::nullopt));
  waitTask(service.logBeginCheckout({}, 1));
  waitTask(service.setSessionTimeout(5));
  service.logScreenView("home");
  EXPECT_TRUE(client->events.empty());
  EXPECT_TRUE(service.defaultParameters().contains("tunneled")) << "recorded even when the client fails";

  // Without any client the call still has to complete.
  AnalyticsService withoutClient(nullptr);
  waitTask(withoutClient.logEvent("login"));
}

TEST_F(AnalyticsServiceTest, BeginCheckoutSendsOneMapPerItemWithoutAbsentEntries) {
  CheckoutItem bare;
  bare.itemName = QStringLiteral("Monthly");
  bare.itemVariant = QStringLiteral("web");
  bare.price = 30;
  // A copy of the bare item, so the two differ only in category and id.
  CheckoutItem full = bare;
  full.itemCategory = QStringLiteral("vip");
  full.itemId = QStringLiteral("p1");
  // The total is sent as given: 60.5 here, although the two prices add up to 60.
  waitTask(service.logBeginCheckout({bare, full}, 60.5));
  ASSERT_EQ(client->events.size(), 1u);
  const auto& [name, parameters] = client->events[0];
  EXPECT_EQ(name, "begin_checkout");
  EXPECT_EQ(parameters.value("value"), QVariant(60.5));
  EXPECT_EQ(parameters.value("currency"), QVariant("CNY"));
  const QVariantList items = parameters.value("items").toList();
  ASSERT_EQ(items.size(), 2);
  // Comparing the whole map proves that unset fields are left out, and that currency and quantity
  // are there although the test did not set them.
  EXPECT_EQ(items[0].toMap(), (QVariantMap{{"currency", "CNY"},
                                           {"item_name", "Monthly"},
                                           {"item_variant", "web"},
                                           {"price", 30.0},
                                           {"quantity", 1}}));
  EXPECT_EQ(items[1].toMap().value("item_category"), QVariant("vip"));
  EXPECT_EQ(items[1].toMap().value("item_id"), QVariant("p1"));
  EXPECT_FALSE(items[1].toMap().contains("item_category2"));
}

TEST_F(AnalyticsServiceTest, NamedRoutesBecomeScreenViews) {
  service.logScreenView("home");
  service.logScreenView("");
  service.logScreenView("nodes");
  // The screen views are sent without a task to wait for, so pending events are run first. The
  // empty name must leave no trace.
  VirtualClock::drainEvents();
  EXPECT_EQ(client->screenViews, (QStringList{"home", "nodes"}));
}
