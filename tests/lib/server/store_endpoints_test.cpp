// The store and order endpoints against the stand-in: orders, vouchers,
// prices, the three payments and the payment table.
#include <gtest/gtest.h>

#include "lib/server/access.h"
#include "tests/lib/server/endpoint_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

const std::optional<QString> kNone;

class StoreEndpointsTest : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    token = signInDemo().token;
    standIn.clearRequests();
  }
  QString token;
};

}  // namespace

TEST_F(StoreEndpointsTest, OrdersAndPrices) {
  const ordered_json reply = run(api().fetchAccesses(token));
  ASSERT_TRUE(reply["accesses"].is_array());
  ASSERT_FALSE(reply["accesses"].empty());
  const Access first = readAccess(reply["accesses"][0]);
  EXPECT_TRUE(first.oid.has_value());

  const ordered_json prices = run(api().fetchPrices(QStringLiteral("point"), token));
  ASSERT_FALSE(prices["prices"].empty());
  // The fixed part of the query is 29 characters long, so 33 takes in just the first four of the
  // token.
  EXPECT_EQ(lastRequest().query.left(33),
            QByteArray("cmd=price&method=point&token=" + token.left(4).toUtf8()));

  EXPECT_EQ(failureOf(call(&ApiClient::fetchAccesses, QStringLiteral("nobody"))),
            QStringLiteral("plain: invalid token"));
}

TEST_F(StoreEndpointsTest, Vouchers) {
  const ordered_json redeemed = run(api().redeemCard(QStringLiteral("MVQ-VIP-30"), token));
  EXPECT_EQ(jsonText(redeemed, "type"), QStringLiteral("vip"));
  EXPECT_EQ(lastRequest().queryValue("cardno"), QStringLiteral("MVQ-VIP-30"));

  // The same card a second time: the redemption above has spent it, so the order of these calls
  // matters. This reason reaches the caller as the server worded it, unlike the next one.
  EXPECT_EQ(failureOf(call(&ApiClient::redeemCard, QStringLiteral("MVQ-VIP-30"), token)),
            QStringLiteral("plain: card used"));
  EXPECT_EQ(failureOf(call(&ApiClient::redeemCard, QStringLiteral("MVQ-NOPE"), token)),
            QStringLiteral("plain: ") + textOf("redemption_code_invalid"));
  // The count is taken right before the call, since an empty code has to fail in the client and
  // add nothing to it.
  const qsizetype sent = standIn.requests().size();
  EXPECT_EQ(failureOf(call(&ApiClient::redeemCard, QString(), token)),
            QStringLiteral("plain: ") + textOf("redemption_code_required"));
  EXPECT_EQ(standIn.requests().size(), sent) << "an empty code is not sent";
}

TEST_F(StoreEndpointsTest, WebPayment) {
  // A missing currency still goes out, as an empty "currency=", so the query keeps its fields and
  // their order.
  const ordered_json payment = run(api().createWebPayment(
      QStringLiteral("201"), kNone, QStringLiteral("alipay"), QStringLiteral("1"), token));
  EXPECT_FALSE(jsonText(payment, "oid").isEmpty());
  EXPECT_TRUE(jsonText(payment, "payurl").startsWith(hostUrl(0)));
  EXPECT_TRUE(lastRequest().query.startsWith("pid=201&currency=&method=alipay&link=1&token="));

  EXPECT_EQ(failureOf(call(&ApiClient::createWebPayment, kNone, std::optional<QString>(QStringLiteral("cny")),
                           QStringLiteral("alipay"), QStringLiteral("1"), token)),
            QStringLiteral("plain: ") + textOf("plan_not_found"));
  // The request did reach the host, with an empty pid, so the refusal is the server's and not a
  // check in the client.
  EXPECT_TRUE(lastRequest().query.startsWith("pid=&currency=cny&"));
}

TEST_F(StoreEndpointsTest, RefusedPaymentsBecomeTheirTranslations) {
  // Both calls are built once and run again for each case below, meeting a newly scripted refusal
  // each time.
  const EndpointCall web = call(&ApiClient::createWebPayment, std::optional<QString>(QStringLiteral("201")),
                                kNone, QStringLiteral("creditcard"), QStringLiteral("1"), token);
  const EndpointCall usdt = call(&ApiClient::createPayment, token, QStringLiteral("usdt"),
                                 ordered_json{{"pid", "201"}, {"link", "1"}});
  struct Case {
    const char* reason;
    const char* key;  // null: the reason as it came
  };
  // Several reasons share one translation, and "over limit" stands for those without an entry,
  // which pass through unchanged.
  const Case cases[] = {
      {"not found payment", "payment_gateway_error"},
      {"invalid bill", "payment_gateway_error"},
      {"invalid input", "payment_gateway_error"},
      {"not connect redis", "payment_gateway_error"},
      {"invalid amount", "payment_invalid_amount"},
      {"system busy", "payment_gateway_busy"},
      {"not found pid", "plan_not_found"},
      {"over limit", nullptr},
  };
  for (const auto& [endpoint, payment] :
       {std::pair{"/light/spy/pay/v2", web}, std::pair{"/api/v3/pay", usdt}}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(endpoint) + " " + test.reason);
      demo().refuseNext(endpoint, standin::ScriptedRefusal(QString::fromLatin1(test.reason)));
      const QString expected = test.key ? textOf(test.key) : QString::fromLatin1(test.reason);
      EXPECT_EQ(failureOf(payment), QStringLiteral("plain: ") + expected);
    }
  }
}

TEST_F(StoreEndpointsTest, UsdtPaymentFieldsGoOverTheArguments) {
  // The method is given twice: "creditcard" as the argument and "usdt" among the fields. The body
  // must carry "usdt", while the token, which the fields lack, still comes from its argument.
  const ordered_json payment = run(api().createPayment(
      token, QStringLiteral("creditcard"), ordered_json{{"method", "usdt"}, {"pid", "201"}, {"link", "2"}}));
  EXPECT_EQ(jsonText(payment, "status"), QStringLiteral("ok"));
  EXPECT_FALSE(jsonText(payment, "payurl").isEmpty());
  const ordered_json body = lastRequest().jsonBody();
  EXPECT_EQ(jsonText(body, "method"), QStringLiteral("usdt"));
  EXPECT_EQ(jsonText(body, "token"), token);
  EXPECT_EQ(jsonText(body, "link"), QStringLiteral("2"));
}

TEST_F(StoreEndpointsTest, AppPaymentRefusalsKeepTheServersReason) {
  const ordered_json paid =
      run(api().createAppPayment(token, QStringLiteral("appstore"),
                                 ordered_json{{"verificationData", "receipt-1"}, {"mappedPid", "201"}}));
  EXPECT_FALSE(jsonText(paid, "oid").isEmpty());

  struct Case {
    const char* name;
    standin::ScriptedRefusal refusal;
    QString message;
    QString reason;
  };
  // Only the message is looked up in the table, never the reason: "invalid amount" is translated
  // as a message but stays as it is as a reason. With no message given, the reason "declined"
  // serves as both.
  const Case cases[] = {
      {"message in the table", standin::ScriptedRefusal("bad receipt", "invalid amount", 422),
       textOf("payment_invalid_amount"), "bad receipt"},
      {"reason in the table only", standin::ScriptedRefusal("invalid amount", "try later", 422), "try later",
       "invalid amount"},
      {"neither", standin::ScriptedRefusal("declined"), "declined", "declined"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    demo().refuseNext("/api/app/pay", test.refusal);
    // Caught by hand because message and reason are compared separately here.
    try {
      run(api().createAppPayment(token, QStringLiteral("appstore"),
                                 ordered_json{{"verificationData", "r-2"}}));
      ADD_FAILURE() << "the payment went through";
    } catch (const ApiException& error) {
      EXPECT_EQ(error.message(), test.message);
      EXPECT_EQ(error.reason(), test.reason);
    }
  }
}
