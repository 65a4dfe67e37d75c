#include "lib/store/route_arguments.h"

#include <gtest/gtest.h>

#include "tests/support/app_state_fixture.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

class StoreRouteArguments : public AppStateTest {
 protected:
  void SetUp() override { app.setUpServices(); }
};

TEST_F(StoreRouteArguments, TheStoreOpensOnTheVipTabAndFollowsTheBuildForInAppPurchase) {
  StoreArguments arguments;
  arguments.devices = 3;
  arguments.type = QStringLiteral("vip");
  StoreScreenFields fields = readStoreArguments(arguments);
  EXPECT_EQ(fields.initialTab, 1);
  EXPECT_EQ(fields.devices, 3);
  EXPECT_FALSE(fields.showIAP) << "this build is no store build";

  arguments.type = QStringLiteral("VIP");
  arguments.showIAP = true;
  fields = readStoreArguments(arguments);
  EXPECT_EQ(fields.initialTab, 0);
  EXPECT_TRUE(fields.showIAP);
}

TEST_F(StoreRouteArguments, APendingPaymentReadsItsNumbersStrictly) {
  const qint64 now = 1'700'000'000'000;
  struct Case {
    const char* name;
    ordered_json payment;
    bool qr;
    qint64 amount;
    std::optional<qint64> expire;
    qint64 deadline;
    bool showQr;
  };
  for (const auto& c : {
           Case{"complete",
                {{"oid", "o1"},
                 {"payurl", "https://pay.example/x"},
                 {"method", "AliPay"},
                 {"amount", 30},
                 {"expire", "10"}},
                true,
                30,
                10,
                now + 9 * 60'000,
                true},
           Case{"no_expiry",
                {{"amount", "12"}, {"payurl", "https://pay.example/y"}},
                false,
                12,
                std::nullopt,
                now + 5 * 60'000,
                false},
           Case{"not_integers",
                {{"amount", 12.5}, {"expire", "soon"}},
                true,
                0,
                std::nullopt,
                now + 5 * 60'000,
                false},
       }) {
    const PaymentPendingFields fields = readPaymentPendingArguments(c.payment, c.qr, now);
    EXPECT_EQ(fields.amount, c.amount) << c.name;
    EXPECT_EQ(fields.expire, c.expire) << c.name;
    EXPECT_EQ(fields.deadlineMs, c.deadline) << c.name;
    EXPECT_EQ(fields.showQr, c.showQr) << c.name;
  }
  const PaymentPendingFields fields =
      readPaymentPendingArguments({{"oid", "o1"}, {"method", "AliPay"}}, false, now);
  EXPECT_EQ(fields.oid, "o1");
  EXPECT_EQ(fields.method, "alipay");
  EXPECT_EQ(readPaymentPendingArguments(ordered_json::object(), false).deadlineMs,
            clock->nowMs() + 5 * 60'000)
      << "now is the clock service's time";
}

TEST_F(StoreRouteArguments, APaymentStatusDefaultsToNotReceivedAndChecksItsLink) {
  hooks.app->openableLinks.insert("https://pay.example/done");
  PaymentStatusFields fields = readPaymentStatusArguments("https://pay.example/done", std::nullopt, false);
  EXPECT_EQ(fields.status, "not_receive");
  EXPECT_TRUE(waitTask(fields.linkOpenable.future()));
  fields = readPaymentStatusArguments("bad", QStringLiteral("success"), true);
  EXPECT_EQ(fields.status, "success");
  EXPECT_TRUE(fields.success);
  EXPECT_FALSE(waitTask(fields.linkOpenable.future()));
}

TEST_F(StoreRouteArguments, APaymentCountsAsSuccessfulByItsFlagElseByItsStatus) {
  struct Case {
    std::optional<QString> status;
    std::optional<bool> success;
    bool successful;
  };
  const Case cases[] = {
      {QStringLiteral("success"), std::nullopt, true},
      {QStringLiteral("success"), false, false},
      {std::nullopt, true, true},
      {std::nullopt, std::nullopt, false},
      {QStringLiteral("pending"), std::nullopt, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(readPaymentStatusArguments(QString(), c.status, c.success).success, c.successful)
        << c.status.value_or("-").toStdString() << " " << (c.success ? int(*c.success) : -1);
}
