/*
 * Turns the raw arguments of the store, pending-payment and payment-status routes into the fields
 * their pages use, and compares the result. Most cases are tables run through one reader. The
 * pending-payment reader can be given the current time, which makes its deadlines exact; without
 * it the clock service is asked. The link check of a payment status answers later through a
 * future, so those tests wait for it.
 */
#include "lib/store/route_arguments.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/support/app_state_fixture.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::testing;

class StoreRouteArguments : public AppStateTest {
 protected:
  // The services have to stand before a reader runs, because the readers use the clock service and
  // the check whether a link opens.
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

  // The type is compared with its case: "vip" opens tab 1, while "VIP" falls back to tab 0.
  arguments.type = QStringLiteral("VIP");
  // A value given by the route wins over the build's own answer, which was false just above.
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
    // Text and numbers are both accepted as long as they are whole: "10" gives 10, while "soon"
    // gives no expiry.
    std::optional<qint64> expire;
    // One minute is taken off a given expiry, so 10 minutes end at now plus 9 times 60'000 ms.
    // Without an expiry the deadline is five minutes ahead.
    qint64 deadline;
    // Needs both the request for a code and a link: "no_expiry" has only the link and
    // "not_integers" only the request, so neither shows one.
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
  // The method is put in lower case, whatever form the payment map brings.
  EXPECT_EQ(fields.method, "alipay");
  EXPECT_EQ(readPaymentPendingArguments(ordered_json::object(), false).deadlineMs,
            clock->nowMs() + 5 * 60'000)
      << "now is the clock service's time";
}

// "expire" comes from the server or an app link: any value gives a deadline
// without overflow, a past one for a payment already due, at most a year ahead.
TEST_F(StoreRouteArguments, AnyExpiryGivesADeadlineWithinAYear) {
  const qint64 now = 1'700'000'000'000;
  constexpr qint64 kMinute = 60'000;
  // A leap year's worth, 366 * 24 * 60 = 527'040 minutes, is the cap on what is kept.
  constexpr qint64 kYearMinutes = 366LL * 24 * 60;
  const std::string maxText = std::to_string(std::numeric_limits<qint64>::max());
  const std::string minText = std::to_string(std::numeric_limits<qint64>::min());
  struct Case {
    const char* name;
    ordered_json expire;
    std::optional<qint64> minutes;  // as kept; none: no countdown
    // The kept minutes less one, added to now: 0 gives a minute ago, 1 gives now, and the cap
    // gives 527'039 minutes ahead.
    qint64 deadline;
  };
  // The "huge" count still fits a qint64 as minutes but not once turned into milliseconds, so the
  // cap has to come before the multiplication. One past the largest qint64 is no longer readable
  // as a number and counts as no expiry, with the five-minute deadline.
  for (const auto& c : {
           Case{"zero", "0", 0, now - kMinute},
           Case{"one", "1", 1, now},
           Case{"negative", "-5", 0, now - kMinute},
           Case{"a_year", std::to_string(kYearMinutes), kYearMinutes, now + (kYearMinutes - 1) * kMinute},
           Case{"huge", "153722867280912930", kYearMinutes, now + (kYearMinutes - 1) * kMinute},
           Case{"int64_max_text", maxText, kYearMinutes, now + (kYearMinutes - 1) * kMinute},
           Case{"int64_max_number", std::numeric_limits<qint64>::max(), kYearMinutes,
                now + (kYearMinutes - 1) * kMinute},
           Case{"int64_min_text", minText, 0, now - kMinute},
           Case{"int64_min_number", std::numeric_limits<qint64>::min(), 0, now - kMinute},
           Case{"past_int64", "9223372036854775808", std::nullopt, now + 5 * kMinute},
           Case{"not_numeric", "10m", std::nullopt, now + 5 * kMinute},
       }) {
    SCOPED_TRACE(c.name);
    const PaymentPendingFields fields =
        readPaymentPendingArguments({{"oid", "o1"}, {"expire", c.expire}}, false, now);
    EXPECT_EQ(fields.expire, c.minutes);
    EXPECT_EQ(fields.deadlineMs, c.deadline);
  }
}

TEST_F(StoreRouteArguments, APaymentStatusDefaultsToNotReceivedAndChecksItsLink) {
  // Only this link is known to open, so "bad" below gets a false answer.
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
    // An absent flag differs from a false one: absent leaves the decision to the status, while
    // false overrules even "success".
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
  // The message prints "-" for an absent status and -1 for an absent flag, which keeps absent and
  // false apart in a failure.
  for (const Case& c : cases)
    EXPECT_EQ(readPaymentStatusArguments(QString(), c.status, c.success).success, c.successful)
        << c.status.value_or("-").toStdString() << " " << (c.success ? int(*c.success) : -1);
}
