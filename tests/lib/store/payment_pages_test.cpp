// The payment-pending and payment-status pages on virtual time against the
// stand-in: the polls, the deadline, the success, the countdown and amount
// texts, the inquiry link, and the page that closes itself without an order.
#include <gtest/gtest.h>

#include "lib/core/app_config.h"
#include "lib/store/order_service.h"
#include "lib/store/payment_pending_screen.h"
#include "lib/store/payment_status_screen.h"
#include "lib/ui/page_notice.h"
#include "tests/lib/store/store_fixture.h"

namespace morvaleq::testing {
namespace {

class PaymentPagesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    context->orderService = realOrders;
    // The {{oid}} part is replaced by the payment's order id, so order A7 gives a link that ends
    // in oid=A7.
    setRemote("payment_inquiry_link", "https://www.morvaleq.example/pay/inquiry?oid={{oid}}");
  }

  // A web payment at the stand-in, as the checkout got it.
  ordered_json createPayment(const char* method = "alipay") {
    return run(api().createWebPayment(QStringLiteral("101"), std::nullopt, QString::fromLatin1(method),
                                      QStringLiteral("0"), token()));
  }
  // Draining the events lets the page finish what it starts on opening, such as closing itself
  // when the payment has no order, before the test looks at it.
  std::unique_ptr<PaymentPendingScreen> openPending(const ordered_json& payment, bool qr = false) {
    auto page = std::make_unique<PaymentPendingScreen>(readPaymentPendingArguments(payment, qr));
    VirtualClock::drainEvents();
    return page;
  }
  int ordersRequests() {
    int count = 0;
    for (const auto& request : standIn.requests())
      if (request.queryValue("cmd") == QLatin1String("accesses")) ++count;
    return count;
  }
  // Moves virtual time on by whole seconds, letting each poll's reply arrive.
  void advanceSeconds(int seconds) {
    // Goes second by second instead of in one jump, because the order service ignores a fetch
    // while another is running: polls that fell due before the last reply was in would be lost,
    // and the counts would be too low.
    for (int i = 0; i < seconds; ++i) {
      clock->advance(1000);
      pumpUntil([this] { return !realOrders->ordersLoading(); }, 2000);
      VirtualClock::drainEvents();
    }
  }

  std::shared_ptr<OrderServiceImpl> realOrders = std::make_shared<OrderServiceImpl>();
};

TEST_F(PaymentPagesTest, APaidPaymentEndsOnTheSuccessPage) {
  const ordered_json payment = createPayment();
  auto page = openPending(payment);
  standIn.clearRequests();
  advanceSeconds(10);
  // "expire" is given: every 5 seconds of the remaining time.
  EXPECT_EQ(ordersRequests(), 2);
  EXPECT_TRUE(page->polling());
  EXPECT_TRUE(navigator.steps.isEmpty());

  // Paid at 10 seconds, just after the second poll. The next one at 15 seconds is the first that
  // can see the order, which is why five more seconds are enough.
  ASSERT_TRUE(demo().completePayment(jsonText(payment, "oid"), clock->nowMs()));
  advanceSeconds(5);
  EXPECT_FALSE(page->polling());
  EXPECT_EQ(navigator.kinds(), QStringList{"replace:paymentStatus"});
  EXPECT_EQ(navigator.steps[0].extra.value("status").toString(), "success");
  EXPECT_TRUE(eventNames().contains("payment_success"));
  EXPECT_EQ(users->refreshes.size(), 1) << "the user's status is refreshed";

  const int polls = ordersRequests();
  advanceSeconds(10);
  EXPECT_EQ(ordersRequests(), polls) << "no poll after the success";
}

TEST_F(PaymentPagesTest, ThePaymentMustBeTheNewestEnabledOrder) {
  // An enabled order that is not the newest does not count.
  ordered_json payment = createPayment();
  payment["oid"] = "A10002";  // the demo user's running plan, paid long ago
  // Completes a second payment, whose order becomes the newest enabled one. The page waits for
  // A10002, which is enabled but older, and the six seconds below include its poll at five.
  ASSERT_TRUE(demo().completePayment(jsonText(createPayment(), "oid"), clock->nowMs()));
  auto page = openPending(payment);
  advanceSeconds(6);
  EXPECT_TRUE(page->polling());
  EXPECT_TRUE(navigator.steps.isEmpty());
}

TEST_F(PaymentPagesTest, WithoutExpiryThePagePollsEveryThreeSecondsForFiveMinutes) {
  ordered_json payment = createPayment();
  payment.erase("expire");
  auto page = openPending(payment);
  EXPECT_FALSE(page->hasCountdown());
  standIn.clearRequests();
  advanceSeconds(9);
  EXPECT_EQ(ordersRequests(), 3);
  // Together with the nine seconds above this makes exactly 300. The deadline has to be passed,
  // not just reached, so the page leaves at second 301.
  advanceSeconds(5 * 60 - 9);
  EXPECT_TRUE(navigator.steps.isEmpty()) << "the deadline is not passed yet at five minutes";
  advanceSeconds(1);
  EXPECT_EQ(navigator.kinds(), QStringList{"replace:paymentStatus"});
  EXPECT_EQ(navigator.steps[0].extra.value("link").toString(),
            "https://www.morvaleq.example/pay/inquiry?oid=" + jsonText(payment, "oid"));
  // The status is left out rather than set to a failure; the status page then shows its text for a
  // payment that did not arrive.
  EXPECT_FALSE(navigator.steps[0].extra.contains("status"));
  EXPECT_TRUE(eventNames().contains("payment_not_receive"));
  EXPECT_FALSE(page->polling());
}

TEST_F(PaymentPagesTest, AnExpiryOfOneMinuteEndsAtTheFirstTick) {
  ordered_json payment = createPayment();
  // The page allows one minute less than the given expiry, as the countdown of the USDT test shows
  // with 0:29:00 for 30. One minute therefore leaves nothing, and the first tick is already past
  // the deadline.
  payment["expire"] = "1";
  auto page = openPending(payment);
  advanceSeconds(1);
  EXPECT_EQ(navigator.kinds(), QStringList{"replace:paymentStatus"});
}

TEST_F(PaymentPagesTest, LeavingThePageEndsItsPollsAndEvents) {
  auto page = openPending(createPayment());
  advanceSeconds(5);
  // Destroys the page in the middle of its polling. Its timers must end with it, or they would go
  // on working for a page that no longer exists.
  page.reset();
  standIn.clearRequests();
  advanceSeconds(20 * 60);
  EXPECT_EQ(ordersRequests(), 0);
  EXPECT_TRUE(navigator.steps.isEmpty());
  EXPECT_FALSE(eventNames().contains("payment_not_receive"));
}

TEST_F(PaymentPagesTest, APaymentWithoutOrderClosesThePageAtOnce) {
  ordered_json payment = createPayment();
  payment.erase("oid");
  auto page = openPending(payment);
  EXPECT_EQ(navigator.kinds(), QStringList{"pop"});
  standIn.clearRequests();
  // Six seconds would hold a poll at either pace, every three seconds or every five, so a count of
  // zero shows that polling never began.
  advanceSeconds(6);
  EXPECT_EQ(ordersRequests(), 0);
}

TEST_F(PaymentPagesTest, ThePollKeepsTheUserOfItsFirstRequest) {
  auto page = openPending(createPayment());
  const QString first = token();
  advanceSeconds(5);
  // Changes the token while the page is open. The polls go on with the one they started with, so
  // they keep asking for the orders of the user who made the payment.
  users->record->token = QStringLiteral("another");
  standIn.clearRequests();
  advanceSeconds(5);
  // Five seconds hold exactly one poll. This is checked first, so that lastRequest() is known to
  // be an orders request made after the change.
  ASSERT_EQ(ordersRequests(), 1);
  EXPECT_EQ(lastRequest().queryValue("token"), first);
}

TEST_F(PaymentPagesTest, TheTextsOfAPendingUsdtPayment) {
  const ordered_json payment{{"oid", "A1"},
                             {"method", "USDT"},
                             {"amount", "12500000"},
                             {"expire", "30"},
                             {"payurl", "TQmvqAddress"}};
  auto page = openPending(payment);
  EXPECT_TRUE(page->isUsdt());
  // The amount comes in millionths: 12500000 / 1000000 is 12.5.
  EXPECT_EQ(page->amountText(), "12.5");
  EXPECT_EQ(page->title(), "Pay with USDT");
  EXPECT_EQ(page->headnote().value("text").toString(), "Send exactly this amount to the address below");
  EXPECT_EQ(page->alert().value("text").toString(), "") << "a method without its alert shows none";
  EXPECT_FALSE(page->showQr());
  // One minute less than the 30 given, although no time has passed since the page opened.
  EXPECT_EQ(page->countdownText(), "0:29:00");

  auto qr = openPending({{"oid", "A1"}, {"method", "alipay"}, {"payurl", "https://pay.example/x"}}, true);
  EXPECT_TRUE(qr->showQr());
  EXPECT_EQ(qr->title(), "Scan to pay");
  EXPECT_FALSE(qr->hasCountdown());
  auto noUrl = openPending({{"oid", "A1"}, {"method", "alipay"}}, true);
  EXPECT_FALSE(noUrl->showQr()) << "no QR code without a pay address";
}

TEST_F(PaymentPagesTest, CountdownAndAmountTexts) {
  struct Countdown {
    qint64 ms;
    const char* text;
  };
  // Part seconds are dropped, so 61500 ms is 61 seconds, or 0:01:01. For 36125 seconds, 10 hours
  // take 36000 and the other 125 are 02:05. Hours are not padded, and a time already past stays at
  // zero.
  for (const Countdown& c :
       {Countdown{0, "0:00:00"}, Countdown{999, "0:00:00"}, Countdown{61'500, "0:01:01"},
        Countdown{3'600'000, "1:00:00"}, Countdown{36'125'000, "10:02:05"}, Countdown{-5'000, "0:00:00"}})
    EXPECT_EQ(PaymentPendingScreen::countdownOf(c.ms), c.text) << c.ms;
  struct Amount {
    qint64 millionths;
    const char* text;
  };
  // Zeros at the end are cut, but one decimal stays: 12000000 gives "12.0" and 10250000 gives
  // "10.25". Zero and negative amounts give an empty text.
  for (const Amount& c : {Amount{12'500'000, "12.5"}, Amount{12'000'000, "12.0"}, Amount{1, "0.000001"},
                          Amount{10'250'000, "10.25"}, Amount{0, ""}, Amount{-3, ""}})
    EXPECT_EQ(PaymentPendingScreen::usdtAmountOf(c.millionths), c.text) << c.millionths;
}

TEST_F(PaymentPagesTest, TheInquiryButtonAppearsOnceItsLinkOpens) {
  // Set before the page is opened, because the page's visibility is read right after that; the
  // same holds for the second page below.
  app.urlLauncher->openable = false;
  auto closed = openPending({{"oid", "A7"}, {"method", "alipay"}});
  EXPECT_FALSE(closed->inquiryVisible());
  app.urlLauncher->openable = true;
  auto page = openPending({{"oid", "A7"}, {"method", "alipay"}});
  EXPECT_TRUE(page->inquiryVisible());
  EXPECT_EQ(page->inquiryLink(), "https://www.morvaleq.example/pay/inquiry?oid=A7");
  page->openInquiry();
  VirtualClock::drainEvents();
  EXPECT_EQ(app.urlLauncher->launched, QList<QUrl>{QUrl("https://www.morvaleq.example/pay/inquiry?oid=A7")});
  EXPECT_TRUE(eventNames().contains("launch_url_payment_inquiry"));

  // The launcher would still open links at this point, so it is the lack of a configured link that
  // hides the button.
  appConfig().remoteConfig.remove("payment_inquiry_link");
  auto none = openPending({{"oid", "A7"}, {"method", "alipay"}});
  EXPECT_FALSE(none->inquiryVisible());
}

TEST_F(PaymentPagesTest, CopyingThePayAddressConfirmsIt) {
  auto page = openPending({{"oid", "A1"}, {"method", "usdt"}, {"payurl", "TQmvqAddress"}});
  page->copyPayUrl();
  VirtualClock::drainEvents();
  EXPECT_EQ(app.clipboard->text, "TQmvqAddress");
  EXPECT_EQ(PageNotice::instance().text(), "Copied: TQmvqAddress");
}

TEST_F(PaymentPagesTest, TheStatusPageFollowsItsResult) {
  struct Case {
    std::optional<QString> status;
    std::optional<bool> success;
    bool successful;
    const char* message;
  };
  // A given success flag outweighs the status, but just for successful(): the second row is not
  // successful and still says "Thank you!", since the message follows the status. An unknown
  // status is treated like none.
  const Case cases[] = {
      {QStringLiteral("success"), std::nullopt, true, "Thank you!"},
      {QStringLiteral("success"), false, false, "Thank you!"},
      {std::nullopt, std::nullopt, false, "No payment arrived"},
      {QStringLiteral("unknown"), std::nullopt, false, "No payment arrived"},
  };
  // The link can be opened in every case, so whether the inquiry button shows depends on the
  // result of the payment alone.
  app.urlLauncher->openable = true;
  hooks.app->openableLinks.insert("https://www.morvaleq.example/pay/inquiry?oid=A1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.value_or("none").toStdString());
    PaymentStatusScreen page(
        readPaymentStatusArguments("https://www.morvaleq.example/pay/inquiry?oid=A1", c.status, c.success));
    VirtualClock::drainEvents();
    EXPECT_EQ(page.successful(), c.successful);
    EXPECT_EQ(page.message(), c.message);
    EXPECT_EQ(page.inquiryVisible(), !c.successful);
  }
  PaymentStatusScreen page(readPaymentStatusArguments(QString(), std::nullopt, std::nullopt));
  // Both ways out are "go" steps and not a "pop", so neither leads back to the page from which the
  // payment was started.
  page.openAccount();
  page.close();
  EXPECT_EQ(navigator.kinds(), (QStringList{"go:account", "go:home"}));
}

}  // namespace
}  // namespace morvaleq::testing
