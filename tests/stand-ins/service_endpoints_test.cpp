// The service stand-in's endpoints over its demo data, as a client that
// signs like the app sees them: reply forms, state changes, scripted
// refusals, the feeds' languages and the address look-ups.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <functional>
#include <memory>

#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"
#include "stand-ins/service/service_stand_in.h"
#include "tests/support/wait.h"

using namespace morvaleq;
using namespace morvaleq::standin;
using morvaleq::testing::pumpUntil;

namespace {

// The product, 86,400,000, still fits an int, in which it is worked out. As a qint64 the constant
// keeps longer spans from overflowing: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
constexpr qint64 kDayMs = 24 * 3600 * 1000;

// A server date ("yyyy-MM-dd HH:mm:ss", UTC) in milliseconds since the epoch.
qint64 serverMs(const ordered_json& text) {
  QDateTime time =
      QDateTime::fromString(QString::fromStdString(text.get<std::string>()), "yyyy-MM-dd HH:mm:ss");
  // fromString gives a local time. This relabels the same digits as UTC without shifting them;
  // otherwise the result would depend on the machine's time zone, and two dates on either side of
  // a clock change would differ by an hour too much or too little.
  time.setTimeSpec(Qt::UTC);
  return time.toMSecsSinceEpoch();
}

// What came back, taken out of the network reply so that it outlives it. The raw body stays beside
// the parsed one because some tests check its line breaks or its exact bytes. A status of 0 means
// that no HTTP answer arrived.
struct Reply {
  int status = 0;
  QByteArray contentType;
  QByteArray body;
  ordered_json json;  // null when the body is no JSON
};

// Sends requests as the app does: the common query, then "timestamp" and
// "sign" over the substituted text; POST bodies signed by version.
class Client {
 public:
  Client(ServiceStandIn& standIn, QString device) : standIn_(standIn), device_(std::move(device)) {}

  // The path and query must come percent-encoded, since they are signed and sent as they stand.
  // The common query follows with "?" or "&", depending on whether the caller's text already has a
  // query. Unsigned requests, such as those for the feeds, still carry the common query but no
  // timestamp.
  Reply get(const QByteArray& pathAndQuery, bool sign = true, const QByteArray& lang = "en") {
    QByteArray target = pathAndQuery + (pathAndQuery.contains('?') ? "&" : "?") +
                        "app=morvaleq&version=1.6.0&lang=" + lang +
                        "&platform=macos&device=" + device_.toUtf8() + "&channel=morvaleq";
    if (sign) {
      target += "&timestamp=" + QByteArray::number(clockService().nowMs());
      // The signature covers the path and query without the host, up to and including the
      // timestamp. It has to be the last thing appended: a parameter added after it would be sent
      // but not signed.
      target += "&sign=" + md5Hex(applySubstitution(target, *signSubstitution()));
    }
    return send(standIn_.host(0).baseUrl().toUtf8() + target);
  }

  // 0: unsigned; 2 or 3: the signature version.
  Reply post(const QByteArray& path, ordered_json body, int version) {
    // The common entries replace any of the same name that the caller passed, and they go in
    // before signing so that the signature covers them.
    body["app"] = "morvaleq";
    body["version"] = "1.6.0";
    body["lang"] = "en";
    body["platform"] = "macos";
    body["device"] = device_.toStdString();
    body["channel"] = "morvaleq";
    if (version > 0) {
      body["timestamp"] = clockService().nowMs();
      // The right side is evaluated before the entry is made, so the text that is signed holds no
      // "sign" yet. Version 3 hashes the concatenated text as it is, while version 2 hashes the
      // canonical text after the substitution.
      body["sign"] = (version == 3 ? md5Hex(concatenatedBodyText(body))
                                   : md5Hex(applySubstitution(canonicalBodyText(body), *signSubstitution())))
                         .toStdString();
    }
    return send(standIn_.host(0).baseUrl().toUtf8() + path, QByteArray::fromStdString(body.dump()));
  }

  // Posts when a body is given, even an empty one, and gets otherwise. It adds neither query nor
  // signature, so tests use it directly for complete addresses such as a payment's. A reply that
  // does not finish in time fails the test but still returns.
  Reply send(const QByteArray& url, std::optional<QByteArray> body = std::nullopt) {
    // Strict mode takes the text as already encoded. The tolerant mode would mend stray
    // characters, and the request sent could then differ from the text that was signed.
    QNetworkRequest request(QUrl::fromEncoded(url, QUrl::StrictMode));
    request.setSslConfiguration(standIn_.trustingConfiguration());
    if (body) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
    // The reply is deleted when this method returns, so everything the tests need is copied into
    // the result first.
    std::unique_ptr<QNetworkReply> reply(body ? network_.post(request, *body) : network_.get(request));
    EXPECT_TRUE(pumpUntil([&] { return reply->isFinished(); })) << url.toStdString();
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->rawHeader("Content-Type");
    result.body = reply->readAll();
    // Parsing with exceptions off gives a discarded value for plain text such as "US\n" or for a
    // picture, and the result's JSON then stays null. Passing both ends of the buffer lets the
    // body hold zero bytes.
    auto parsed = ordered_json::parse(result.body.constData(), result.body.constData() + result.body.size(),
                                      nullptr, false);
    if (!parsed.is_discarded()) result.json = std::move(parsed);
    return result;
  }

  // Signs in and keeps the token for later requests.
  QByteArray signIn(const QByteArray& name, const QByteArray& password, const QByteArray& extra = {}) {
    // The name and password go into the query unescaped, so they must hold no reserved characters.
    // The "%20" in the device name arrives as a space: the status test finds "Test Mac". The extra
    // text must start with "&", as in "&tid=202".
    const Reply reply = get("/light/dispatch/v2?cmd=signin&name=" + name + "&password=" + password + extra +
                            "&device_model=Mac14,2&device_name=Test%20Mac&device_os_version=14.5&type=email");
    EXPECT_EQ(reply.json.value("status", ""), "ok") << reply.body.toStdString();
    // Each sign-in replaces the kept token. A test that still needs the older one holds its own
    // copy, as the status test does to show that it stops working.
    token = QByteArray::fromStdString(reply.json["token"].value("token", ""));
    return token;
  }

  QByteArray token;

 private:
  ServiceStandIn& standIn_;
  QString device_;
  QNetworkAccessManager network_;
};

class ServiceEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standIn.start({0})) << standIn.errorString().toStdString(); }

  DemoAccount& account(const char* name) { return *standIn.data().demo.accountByName(QLatin1String(name)); }

  ScopedVirtualClock clock;
  ServiceStandIn standIn;
  // The device id stays the same for the whole test, so a second sign-in counts as the same device
  // and does not take another place.
  Client client{standIn, QStringLiteral("0f3a9b2c4d5e6f708192a3b4c5d6e7f8")};
};

TEST_F(ServiceEndpointsTest, EachEndpointGroupAnswersInItsForm) {
  client.signIn("demo@morvaleq.example", "demo1234");
  const QByteArray token = client.token;
  // Dispatch answers hold "status" and their entries side by side, Data answers wrap theirs in a
  // "data" object, and Feed answers are a bare list.
  enum Form { Dispatch, Data, Feed };
  struct Case {
    const char* name;
    std::function<Reply()> send;
    Form form;
    // Null is allowed for the Data form alone, which tests for it; the other two forms use the key
    // unchecked.
    const char* key;  // an entry the answer must hold ("status" ok, "data", or a list item's key)
  };
  const Case cases[] = {
      {"status", [&] { return client.get("/light/dispatch/v2?cmd=status&token=" + token); }, Dispatch,
       "user"},
      {"orders", [&] { return client.get("/light/dispatch/v2?cmd=accesses&token=" + token); }, Dispatch,
       "accesses"},
      {"prices", [&] { return client.get("/light/dispatch/v2?cmd=price&method=buy&token=" + token); },
       Dispatch, "prices"},
      {"node lists",
       [&] {
         return client.get("/light/dispatch/v2?cmd=nodev2&token=" + token + "&utype=vip&country_code=US");
       },
       Dispatch, "node"},
      {"verification code",
       [&] { return client.get("/light/email/verifywithapp/v2?name=new@example.com&type=email"); }, Dispatch,
       "status"},
      {"web payment",
       [&] {
         return client.get("/light/spy/pay/v2?pid=101&currency=&method=creditcard&link=0&token=" + token);
       },
       Dispatch, "payurl"},
      {"USDT payment",
       [&] {
         return client.post("/api/v3/pay",
                            {{"token", token.toStdString()}, {"method", "usdt"}, {"pid", "201"}}, 3);
       },
       Dispatch, "amount"},
      {"guest",
       [&] {
         // Version 0 adds no timestamp and leaves the "sign" given here as it is, so the service
         // receives "core" and not a computed signature.
         return client.post("/api/v3/guest/get", {{"security_version", "7"}, {"sign", "core"}}, 0);
       },
       Dispatch, "guest"},
      {"points history", [&] { return client.get("/api/app/user/points_history?token=" + token); }, Data,
       "points_histories"},
      {"region names", [&] { return client.get("/api/all/node_region?source=app", true, "zh_hans"); }, Data,
       "us_sjc"},
      {"region extras", [&] { return client.get("/api/all/node_region/miscellaneous?source=app"); }, Data,
       "hk"},
      {"translations", [&] { return client.get("/api/all/translation?source=app"); }, Data, "nodes_title"},
      {"device registration",
       [&] { return client.post("/api/v2/device/register", ordered_json::object(), 2); }, Data, nullptr},
      {"app payment",
       [&] {
         return client.post("/api/app/pay",
                            {{"token", token.toStdString()},
                             {"method", "appstore"},
                             {"verificationData", "receipt-1"},
                             {"pid", "com.morvaleq.mac.vip.1m"},
                             {"mappedPid", "201"}},
                            2);
       },
       Data, "oid"},
      {"FAQ feed", [&] { return client.get("/proxy/web-content/en/api/faq/feed", false); }, Feed,
       "field_category"},
      {"top sites feed", [&] { return client.get("/proxy/web-content/zh-hans/api/top-sites/feed", false); },
       Feed, "field_logo"},
      {"advertisements", [&] { return client.get("/proxy/web-content/en/api/ads/feed", false); }, Feed,
       "field_region"},
  };
  for (const Case& c : cases) {
    const Reply reply = c.send();
    // An assertion, because the checks below read the JSON. A wrong status ends the whole test at
    // this case, and the message carries the body that explains it.
    ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body.toStdString();
    switch (c.form) {
      case Dispatch:
        EXPECT_EQ(reply.json.value("status", ""), "ok") << c.name << ": " << reply.body.toStdString();
        EXPECT_TRUE(reply.json.contains(c.key)) << c.name;
        break;
      case Data:
        // The entry is read right below through a const reply, where [] on a missing key is
        // undefined, so the test must stop here if "data" is not there.
        ASSERT_TRUE(reply.json.contains("data")) << c.name << ": " << reply.body.toStdString();
        EXPECT_TRUE(reply.json["data"].is_object()) << c.name;
        if (c.key) {
          EXPECT_TRUE(reply.json["data"].contains(c.key)) << c.name << ": " << reply.body.toStdString();
        }
        break;
      case Feed:
        // One line: the app reads the list from a single-line text.
        EXPECT_FALSE(reply.body.contains('\n')) << c.name;
        // Indexing an empty list through a const reply would read past its end, so this has to
        // stop the test and not merely record a failure.
        ASSERT_TRUE(reply.json.is_array() && !reply.json.empty()) << c.name;
        EXPECT_TRUE(reply.json[0].contains(c.key)) << c.name;
        break;
    }
  }
  // A plan's price and name arrive as JSON texts, as the app's reader expects.
  const ordered_json plan =
      client.get("/light/dispatch/v2?cmd=price&method=&token=" + token).json["prices"][0];
  EXPECT_TRUE(plan["price"].is_string());
  // The price is JSON inside a JSON string and so is parsed a second time. A text that is no JSON
  // throws here, which fails the test as well.
  EXPECT_TRUE(ordered_json::parse(plan["price"].get<std::string>()).is_object());
}

TEST_F(ServiceEndpointsTest, SignInGivesATokenThatTheStatusKnows) {
  const Reply unknown = client.get("/light/dispatch/v2?cmd=status&token=nobody");
  EXPECT_EQ(unknown.json.value("reason", ""), "invalid token");
  EXPECT_FALSE(unknown.json.contains("user"));

  // The name is written in capitals on purpose: the account is found whatever the case, and the
  // status below shows the same uid, 10001.
  const QByteArray token = client.signIn("DEMO@morvaleq.example", "demo1234");
  ASSERT_FALSE(token.isEmpty());
  // "devices=1" asks for the device list, which the plain request further down does not get. The
  // node named here is stored as this device's last node.
  Reply status = client.get("/light/dispatch/v2?cmd=status&token=" + token + "&devices=1&used=1&node=v-hk-1");
  EXPECT_EQ(status.json["status"], "ok");
  EXPECT_EQ(status.json["token"]["token"], token.toStdString());
  EXPECT_EQ(status.json["user"]["uid"], "10001");
  EXPECT_EQ(status.json["user"]["access"]["type"], "vip");
  EXPECT_EQ(status.json["user"]["flow_infinite"], true);
  ASSERT_EQ(status.json["tokens"].size(), 3u);  // two demo devices and this one
  EXPECT_EQ(status.json["tokens"][2]["device_name"], "Test Mac");
  EXPECT_EQ(account("demo@morvaleq.example").devices.back().lastNode, "v-hk-1");
  EXPECT_FALSE(client.get("/light/dispatch/v2?cmd=status&token=" + token).json.contains("tokens"));

  // Signing in again from the same device takes the same place with a new token.
  const QByteArray again = client.signIn("demo@morvaleq.example", "demo1234");
  EXPECT_NE(again, token);
  EXPECT_EQ(account("demo@morvaleq.example").devices.size(), 3);
  EXPECT_EQ(client.get("/light/dispatch/v2?cmd=status&token=" + token).json["reason"], "invalid token");

  struct Refused {
    QByteArray query;
    const char* reason;
  };
  // A wrong password and an unknown name get different reasons, and for an unknown name the type
  // decides between "email" and "phone". The last case shows that cmd=catuser refuses in the same
  // way as cmd=signin.
  for (const Refused& c :
       {Refused{"cmd=signin&name=demo@morvaleq.example&password=wrong&type=email",
                "invalid user or password"},
        Refused{"cmd=signin&name=none@morvaleq.example&password=x&type=email", "not found email"},
        Refused{"cmd=catuser&name=8613900000000&password=x&type=phone", "not found phone"}})
    EXPECT_EQ(client.get("/light/dispatch/v2?" + c.query).json.value("reason", ""), c.reason)
        << c.query.data();
}

TEST_F(ServiceEndpointsTest, UsedUpPlansAnswerNotTimeOrNotFlowWithTheUser) {
  struct Case {
    const char* name;
    const char* password;
    const char* reason;
  };
  for (const Case& c : {Case{"expired@morvaleq.example", "expired1234", "not time"},
                        Case{"noflow@morvaleq.example", "noflow1234", "not flow"}}) {
    // A used-up plan does not stop the sign-in, which signIn itself expects to be "ok". The
    // refusal comes with the status request, and the user and token come along with it.
    const QByteArray token = client.signIn(c.name, c.password);
    const Reply status = client.get("/light/dispatch/v2?cmd=status&token=" + token);
    EXPECT_EQ(status.json["status"], "fail") << c.name;
    EXPECT_EQ(status.json["reason"], c.reason) << c.name;
    EXPECT_NE(status.json["user"].value("uid", "0"), "0") << c.name;
    EXPECT_EQ(status.json["token"]["token"], token.toStdString()) << c.name;
  }
  // A plan runs out on the clock service.
  const QByteArray token = client.signIn("demo@morvaleq.example", "demo1234");
  // The demo plan has to end within these 306 days. The reason is then "not time" and not "invalid
  // token", so the token outlives the plan.
  clock->advance(306 * kDayMs);
  EXPECT_EQ(client.get("/light/dispatch/v2?cmd=status&token=" + token).json["reason"], "not time");
}

TEST_F(ServiceEndpointsTest, TheDeviceLimitListsTheDevicesAndATokenIdFreesAPlace) {
  // This request checks a name and password without signing in. With both places of the account
  // taken it is refused like a sign-in, but its answer also lists the devices, whose ids can be
  // passed as "tid".
  const QByteArray check =
      "/light/dispatch/v2?cmd=catuser&name=full@morvaleq.example&password=full1234&type=email";
  Reply refused = client.get(check);
  EXPECT_EQ(refused.json["reason"], "invalid link");
  ASSERT_EQ(refused.json["tokens"].size(), 2u);
  EXPECT_EQ(refused.json["tokens"][0]["id"], 201);
  EXPECT_EQ(
      client.get("/light/dispatch/v2?cmd=signin&name=full@morvaleq.example&password=full1234&type=email")
          .json["reason"],
      "invalid link");

  // Signing in with "tid=202" gives up that device's place for this one. The account still has two
  // devices: 201 stays first, and the new one stands last with an id of its own.
  client.signIn("full@morvaleq.example", "full1234", "&tid=202");
  const auto& devices = account("full@morvaleq.example").devices;
  ASSERT_EQ(devices.size(), 2);
  EXPECT_EQ(devices[0].id, 201);
  EXPECT_NE(devices[1].id, 202);
  EXPECT_EQ(client.get(check).json["status"], "ok");  // this device holds a place now
}

TEST_F(ServiceEndpointsTest, UnbindingRemovesTheDevice) {
  const QByteArray token = client.signIn("demo@morvaleq.example", "demo1234");
  // The account has its two demo devices and this one. Removing 101 leaves two, with 102 now first
  // in the list.
  Reply unbound = client.get("/api/app/user/token/delete?token=" + token + "&tid=101");
  ASSERT_EQ(unbound.status, 200) << unbound.body.toStdString();
  EXPECT_EQ(unbound.json["data"]["user"]["uid"], "10001");
  ASSERT_EQ(unbound.json["data"]["tokens"].size(), 2u);
  EXPECT_EQ(unbound.json["data"]["tokens"][0]["id"], 102);

  const Reply again = client.get("/api/app/user/token/delete?token=" + token + "&tid=101");
  // The /api paths refuse with an HTTP status and an "error" object, unlike the dispatch paths,
  // which put "reason" at the top level of the answer.
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.json["error"]["reason"], "not found token");

  // Signing out is unbinding this device's own token.
  const qint64 own = account("demo@morvaleq.example").devices.back().id;
  const Reply out =
      client.get("/api/app/user/token/delete?token=" + token + "&tid=" + QByteArray::number(own));
  // The entry must be an empty object: a null or a missing one would not compare equal. From then
  // on the token is refused with 401.
  EXPECT_EQ(out.json["data"]["token"], ordered_json::object());
  const Reply after = client.get("/api/app/user/points_history?token=" + token);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.json["error"]["message"], "invalid token");
}

TEST_F(ServiceEndpointsTest, VouchersExtendThePlanOnce) {
  const QByteArray token = client.signIn("demo@morvaleq.example", "demo1234");
  // The old end of the plan is the base for the check below, because a voucher adds its days to
  // that end and not to the present time.
  const qint64 before =
      serverMs(client.get("/light/dispatch/v2?cmd=status&token=" + token).json["user"]["endtime"]);
  const Reply redeemed = client.get("/light/dispatch/v2?cmd=card&cardno=MVQ-VIP-30&token=" + token);
  EXPECT_EQ(redeemed.json["status"], "ok");
  const ordered_json user = client.get("/light/dispatch/v2?cmd=status&token=" + token).json["user"];
  // The user now shows the voucher's order as the one the plan rests on.
  EXPECT_EQ(user["oid"], redeemed.json["oid"]);
  EXPECT_EQ(serverMs(user["endtime"]) - before, 30 * kDayMs);

  EXPECT_EQ(client.get("/light/dispatch/v2?cmd=card&cardno=MVQ-VIP-30&token=" + token).json["reason"],
            "card used");
  EXPECT_EQ(client.get("/light/dispatch/v2?cmd=card&cardno=NO-SUCH&token=" + token).json["reason"],
            "not found");
}

TEST_F(ServiceEndpointsTest, APaidOrderComesFirstAmongTheEnabledOrders) {
  const QByteArray token = client.signIn("demo@morvaleq.example", "demo1234");
  // "link=1" asks for one device more than the plan includes, which shows further down both in the
  // order's device count and in its price.
  const Reply payment = client.get("/light/spy/pay/v2?pid=102&currency=&method=alipay&link=1&token=" + token);
  ASSERT_EQ(payment.json["status"], "ok") << payment.body.toStdString();
  EXPECT_EQ(payment.json["mode"], "qrcode");
  const std::string oid = payment.json["oid"];
  auto orderIds = [&] {
    QStringList ids;
    // The reply is kept: a range over a member of a temporary outlives the temporary.
    Reply reply = client.get("/light/dispatch/v2?cmd=accesses&token=" + token);
    for (const auto& access : reply.json["accesses"]) ids << QString::fromStdString(access["oid"].get<std::string>());
    return ids;
  };
  EXPECT_FALSE(orderIds().contains(QString::fromStdString(oid)));  // not paid yet

  // One minute is within the time a payment stays open. It also moves the payment past the moment
  // of the start, which the strict comparison of payment times below relies on.
  clock->advance(60000);
  const QByteArray payUrl = QByteArray::fromStdString(payment.json["payurl"].get<std::string>());
  // The payment address is complete and is sent without a signature. Opening it is what pays the
  // order, so the second request finds nothing left to pay.
  EXPECT_EQ(client.send(payUrl).status, 200);
  EXPECT_EQ(client.send(payUrl).status, 404);  // paid once
  // The list is copied out of the temporary reply, so the reference to its last entry below stays
  // valid.
  const ordered_json accesses = client.get("/light/dispatch/v2?cmd=accesses&token=" + token).json["accesses"];
  // The paid order stands last in the list. What puts it first among the enabled ones is its
  // payment time, which the loop below checks to be later than that of every other enabled order.
  const ordered_json& paid = accesses.back();
  EXPECT_EQ(paid["oid"], oid);
  EXPECT_EQ(paid["state"], "enable");
  EXPECT_EQ(paid["link"], "3");  // the plan's two devices and one more
  // The price of 6800 covers two devices, so three cost 6800 * 3 / 2 = 10200. The multiplication
  // has to come first: in whole numbers 3 / 2 would be 1.
  EXPECT_EQ(ordered_json::parse(paid["payamount"].get<std::string>())["rmb"], 6800 * 3 / 2);
  for (const auto& access : accesses)
    if (access["oid"] != oid && access["state"] == "enable") {
      EXPECT_LT(access["paytime"], paid["paytime"]);
    }

  // A payment left open past its time cannot be paid.
  const Reply late =
      client.get("/light/spy/pay/v2?pid=101&currency=&method=creditcard&link=0&token=" + token);
  EXPECT_FALSE(late.json.contains("mode"));
  // Sixteen minutes are past the time a payment stays open, while the one minute above was not.
  // The address then answers 404, just like one that has been paid.
  clock->advance(16 * 60000);
  EXPECT_EQ(client.send(QByteArray::fromStdString(late.json["payurl"].get<std::string>())).status, 404);

  struct Refused {
    QByteArray query;
    const char* reason;
  };
  // Each query has one wrong value and is otherwise in order, so the reason can come from that
  // value alone.
  for (const Refused& c : {Refused{"pid=999&currency=&method=alipay&link=0", "not found pid"},
                           Refused{"pid=101&currency=&method=bitcoin&link=0", "not found payment"},
                           Refused{"pid=101&currency=&method=alipay&link=two", "invalid input"}})
    EXPECT_EQ(client.get("/light/spy/pay/v2?" + c.query + "&token=" + token).json["reason"], c.reason)
        << c.query.data();
}

TEST_F(ServiceEndpointsTest, WithAPayingDelayAnOpenPaymentIsPaidOnceItIsDue) {
  // The program sets the delay before it starts the stand-in, whose start
  // fills the demo data afresh; tests set it on a running one.
  for (const bool beforeTheStart : {true, false}) {
    SCOPED_TRACE(beforeTheStart ? "set before the start" : "set on the running stand-in");
    standIn.stop();
    // This value has to survive the start that refills the data around it. Were it reset there,
    // the payments below would still be open after 20 seconds.
    if (beforeTheStart) standIn.data().demo.payAfterMs = 20'000;
    ASSERT_TRUE(standIn.start({0})) << standIn.errorString().toStdString();
    if (!beforeTheStart) standIn.data().demo.payAfterMs = 20'000;
    const QByteArray token = client.signIn("demo@morvaleq.example", "demo1234");
    // A USDT payment and a web one.
    for (const bool usdt : {true, false}) {
      SCOPED_TRACE(usdt ? "usdt" : "alipay");
      const Reply payment =
          usdt ? client.post(
                     "/api/v3/pay",
                     {{"token", token.toStdString()}, {"method", "usdt"}, {"pid", "201"}, {"link", "0"}}, 3)
               : client.get("/light/spy/pay/v2?pid=201&currency=&method=alipay&link=0&token=" + token);
      ASSERT_EQ(payment.json["status"], "ok") << payment.body.toStdString();
      const QString oid = QString::fromStdString(payment.json["oid"].get<std::string>());
      // Asks the service anew on every call and keeps just the enabled orders, so an open payment
      // is missing from the result until it is paid.
      auto enabledIds = [&] {
        QStringList ids;
        Reply reply = client.get("/light/dispatch/v2?cmd=accesses&token=" + token);
        for (const auto& access : reply.json["accesses"])
          if (access["state"] == "enable") ids << QString::fromStdString(access["oid"].get<std::string>());
        return ids;
      };
      clock->advance(19'000);
      EXPECT_FALSE(enabledIds().contains(oid));
      // 19,000 + 1,000 ms is exactly the delay of 20,000, so a payment counts as due at that
      // moment and not only after it. No one opens the payment address here.
      clock->advance(1'000);
      EXPECT_TRUE(enabledIds().contains(oid));
      // This is a further request after the order was paid. If listing the orders paid a due
      // payment again, its id would turn up twice.
      EXPECT_EQ(enabledIds().count(oid), 1) << "paid once";
    }
  }
}

TEST_F(ServiceEndpointsTest, CheckInAddsPointsOnceADay) {
  const QByteArray token = client.signIn("demo@morvaleq.example", "demo1234");
  // Reusable as it stands, because get() adds a new timestamp and signature each time it is sent.
  const QByteArray checkIn = "/light/dispatch/v2?cmd=checkin&token=" + token;
  EXPECT_EQ(client.get(checkIn).json["status"], "ok");
  EXPECT_EQ(client.get(checkIn).json["reason"], "already checkin");
  // The score and the history count on different scales: a check-in raises the score by 50, from
  // 1300 here to 1350 a day later, while the history shows 5 points.
  EXPECT_EQ(account("demo@morvaleq.example").score, 1300);
  const ordered_json history =
      client.get("/api/app/user/points_history?token=" + token).json["data"]["points_histories"];
  EXPECT_EQ(history[0]["type"], "adjustment");
  EXPECT_EQ(history[0]["points"], 5);
  // Recorded as a free order paid now, where the check-in button finds the time.
  EXPECT_EQ(account("demo@morvaleq.example").orders.back().type, "free");

  // The day is a full 24 hours from the last check-in. At 86,399,999 ms it is still refused, and
  // one millisecond later it is accepted.
  clock->advance(kDayMs - 1);
  EXPECT_EQ(client.get(checkIn).json["reason"], "already checkin");
  clock->advance(1);
  EXPECT_EQ(client.get(checkIn).json["status"], "ok");
  EXPECT_EQ(account("demo@morvaleq.example").score, 1350);

  // Points buy a points plan; too few points are refused.
  EXPECT_EQ(client.get("/light/dispatch/v2?cmd=exchange&award=five&pid=302&token=" + token).json["reason"],
            "not enough score");
  EXPECT_EQ(client.get("/light/dispatch/v2?cmd=exchange&award=five&pid=301&token=" + token).json["score"],
            350);
}

TEST_F(ServiceEndpointsTest, RegistrationNeedsTheIssuedCode) {
  const QByteArray name = "newcomer@example.com";
  // The text ends in "code=" so that each request below can append its own code.
  const QByteArray signUp = "/light/dispatch/v2?cmd=signup_verify&name=" + name +
                            "&password=secret99&invitation_code=10001&src=&type=email&code=";
  // The code itself is the right one, but it counts only after it has been issued for this
  // address.
  EXPECT_EQ(client.get(signUp + kDemoVerificationCode).json["reason"], "invalid code");  // none issued
  EXPECT_EQ(client.get("/light/email/verifywithapp/v2?name=demo@morvaleq.example&type=email").json["reason"],
            "already exsited");
  EXPECT_EQ(client.get("/light/email/verifywithapp/v2?name=not-an-address&type=email").json["reason"],
            "invalid email");
  EXPECT_EQ(client.get("/light/email/verifywithapp/v2?name=" + name + "&type=email").json["status"], "ok");
  // A wrong code does not use up the issued one: the next request succeeds without a new one.
  EXPECT_EQ(client.get(signUp + "000000").json["reason"], "invalid code");
  EXPECT_EQ(client.get(signUp + kDemoVerificationCode).json["status"], "ok");

  const QByteArray token = client.signIn(name, "secret99");
  const ordered_json status = client.get("/light/dispatch/v2?cmd=status&token=" + token).json;
  EXPECT_EQ(status["status"], "ok");
  EXPECT_EQ(status["user"]["access"]["type"], "free");
  // The trial is the account's one order, paid when the account began: a new user.
  EXPECT_EQ(status["user"]["initime"],
            client.get("/light/dispatch/v2?cmd=accesses&token=" + token).json["accesses"][0]["paytime"]);
  // The invitation code in the sign-up, 10001, is the demo account's uid, so that account is
  // credited. New entries go to the front of the history.
  EXPECT_EQ(account("demo@morvaleq.example").pointsHistory.front()["type"], "referral");

  // A new password, with a code for the kind that changes it.
  EXPECT_EQ(
      client.get("/light/email/verifywithappchange/v2?name=nobody@example.com&type=email").json["reason"],
      "not found email");
  EXPECT_EQ(client.get("/light/email/verifywithappchange/v2?name=" + name + "&type=email").json["status"],
            "ok");
  // Changing the password works the other way round from registration: the address must already
  // have an account, and the code comes from the request of its own kind just above.
  EXPECT_EQ(client
                .get("/light/dispatch/v2?cmd=change&name=" + name +
                     "&password=other99&code=" + kDemoVerificationCode + "&type=email")
                .json["status"],
            "ok");
  // The result is not used, because signIn itself fails the test if the new password is refused.
  client.signIn(name, "other99");
}

TEST_F(ServiceEndpointsTest, ScriptedRefusalsAnswerOnceInTheEndpointsForm) {
  const QByteArray token = client.signIn("demo@morvaleq.example", "demo1234");
  DemoData& demo = standIn.data().demo;
  // A refusal is kept under the path and, for the dispatch endpoint, its "cmd". The token and
  // other parameters that the real requests carry play no part in the match.
  demo.refuseNext("/light/dispatch/v2?cmd=status", ScriptedRefusal(QStringLiteral("not flow")));
  demo.refuseNext("/light/dispatch/v2?cmd=card", ScriptedRefusal(QStringLiteral("system busy")));
  // Reason, message and HTTP status, in that order. The refusals above give a reason alone, and
  // the status request so refused still answers 200.
  ScriptedRefusal payError{QStringLiteral("bad receipt"), QStringLiteral("invalid amount"), 422};
  demo.refuseNext("/api/app/pay", payError);
  demo.refuseNext("/proxy/web-content/en/api/faq/feed",
                  ScriptedRefusal(QStringLiteral("Not Found"), std::nullopt, 404));

  const QByteArray status = "/light/dispatch/v2?cmd=status&token=" + token;
  const Reply refused = client.get(status);
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(refused.json["reason"], "not flow");
  EXPECT_EQ(refused.json["user"]["uid"], "10001");  // the user still comes with it
  EXPECT_EQ(client.get(status).json["status"], "ok");

  EXPECT_EQ(client.get("/light/dispatch/v2?cmd=card&cardno=MVQ-VIP-30&token=" + token).json["reason"],
            "system busy");
  // The refused request did not use up the voucher, so the same card number is still good here.
  EXPECT_EQ(client.get("/light/dispatch/v2?cmd=card&cardno=MVQ-VIP-30&token=" + token).json["status"], "ok");

  // This body has no "pid", unlike the app payment in the first test, and is accepted with
  // "mappedPid" alone once the refusal is spent.
  const ordered_json receipt{{"token", token.toStdString()},
                             {"method", "appstore"},
                             {"verificationData", "r-2"},
                             {"mappedPid", "201"}};
  const Reply payment = client.post("/api/app/pay", receipt, 2);
  EXPECT_EQ(payment.status, 422);
  // An ordered_json compares its entries in sequence, so the order of the three keys is checked
  // along with their values.
  EXPECT_EQ(payment.json["error"],
            (ordered_json{{"code", 422}, {"reason", "bad receipt"}, {"message", "invalid amount"}}));
  EXPECT_EQ(client.post("/api/app/pay", receipt, 2).status, 200);

  EXPECT_EQ(client.get("/proxy/web-content/en/api/faq/feed", false).status, 404);
  EXPECT_EQ(client.get("/proxy/web-content/en/api/faq/feed", false).status, 200);

  // The same through the stand-in's control path, as scripts/run can use it.
  const Reply control = client.send(
      standIn.host(0).baseUrl().toUtf8() + "/stand-in/refuse-next",
      QByteArray(R"({"endpoint":"/light/dispatch/v2?cmd=catuser","reason":"invalid link","times":2})"));
  EXPECT_EQ(control.json["status"], "ok");
  const QByteArray check =
      "/light/dispatch/v2?cmd=catuser&name=demo@morvaleq.example&password=demo1234&type=email";
  // "times":2 refuses two requests, and the third one below is served. "invalid link" brings the
  // device list with it even when scripted: the two demo devices and this one.
  for (int i = 0; i < 2; ++i) {
    const Reply limited = client.get(check);
    EXPECT_EQ(limited.json["reason"], "invalid link");
    EXPECT_EQ(limited.json["tokens"].size(), 3u);
  }
  EXPECT_EQ(client.get(check).json["status"], "ok");
}

TEST_F(ServiceEndpointsTest, FeedsOfAnUnknownLanguageAnswer404) {
  // The language in the path must match a feed's name exactly: with a hyphen it is found, with an
  // underscore it is not. A kind of feed that does not exist answers 404 as well.
  EXPECT_EQ(client.get("/proxy/web-content/zh-hans/api/ads/feed", false).status, 200);
  EXPECT_EQ(client.get("/proxy/web-content/zh_hans/api/ads/feed", false).status, 404);
  EXPECT_EQ(client.get("/proxy/web-content/fr/api/ads/feed", false).status, 404);
  EXPECT_EQ(client.get("/proxy/web-content/en/api/news/feed", false).status, 404);

  // A server that knows the language only under its own name answers the
  // second, unhyphenated request.
  ordered_json& feeds = standIn.data().demo.feeds;
  feeds["zh_hans"] = feeds["zh-hans"];
  // With the hyphenated name gone, the first request below gets 404 and the second finds the same
  // feed under the underscored name.
  feeds.erase("zh-hans");
  EXPECT_EQ(client.get("/proxy/web-content/zh-hans/api/faq/feed", false).status, 404);
  const Reply retried = client.get("/proxy/web-content/zh_hans/api/faq/feed", false, "zh_hans");
  EXPECT_EQ(retried.status, 200);
  EXPECT_EQ(retried.json[0]["field_category"], "入门");

  // The pictures the feeds name are served by the content proxy.
  const std::string logo =
      client.get("/proxy/web-content/en/api/top-sites/feed", false).json[0]["field_logo"];
  // The feed names its picture by a path below the proxy's prefix. That path has to start with a
  // slash, since the two are simply joined.
  const Reply picture = client.get("/proxy/web-content" + QByteArray::fromStdString(logo), false);
  EXPECT_EQ(picture.contentType, "image/png");
  // These eight bytes open every PNG file, so this checks the content itself and not just the
  // declared type.
  EXPECT_TRUE(picture.body.startsWith("\x89PNG\r\n\x1a\n"));
}

TEST_F(ServiceEndpointsTest, AddressLookupsAnswerFromTheirOwnHosts) {
  const ordered_json settings = standIn.deploymentSettings();
  struct Case {
    const char* key;
    HostRole role;
    QByteArray path;
    int status;
    QByteArray body;  // empty: checked below
  };
  const Case cases[] = {
      {"ipDetailsServiceUrl", HostRole::IpDetails, "/json", 200, {}},
      {"publicIpServiceUrl", HostRole::PublicIp, "", 200, "203.0.113.7\n"},
      {"countryByIpServiceUrl", HostRole::CountryByIp, "/v1/ip/country/203.0.113.7", 200, "US\n"},
      {"countryByIpServiceUrl", HostRole::CountryByIp, "/v1/ip/country/2001:db8::1", 200, "US\n"},
      {"countryByIpServiceUrl", HostRole::CountryByIp, "/v1/ip/country/nonsense", 400, "invalid address\n"},
      {"countryByIpServiceUrl", HostRole::CountryByIp, "/json", 404, ""},
  };
  for (const Case& c : cases) {
    const QString base = QString::fromStdString(settings[c.key].get<std::string>());
    // The settings handed to the app must lead to the very host that the test looks into, or the
    // requests counted below would be missing from it.
    EXPECT_EQ(base, standIn.lookupUrl(c.role)) << c.key;
    // Sent as it is, without the common query or a signature, which these look-ups do not need.
    const Reply reply = client.send(base.toUtf8() + c.path);
    EXPECT_EQ(reply.status, c.status) << c.path.data();
    // The test is for null and not for empty: a case with a null body skips the comparison, while
    // one with an empty body is still compared.
    if (!c.body.isNull()) {
      EXPECT_EQ(reply.body, c.body) << c.path.data();
    }
  }
  // The details come as JSON over several lines, which the app reads as text.
  const Reply details = client.send(standIn.lookupUrl(HostRole::IpDetails).toUtf8() + "/json?src=clip");
  EXPECT_GT(details.body.count('\n'), 2);
  EXPECT_EQ(details.json["country"], "US");
  // One request came from the table above and one from just before this line. The "/json" sent to
  // the country host is not among them, as each host keeps its own list.
  EXPECT_EQ(standIn.lookupHost(HostRole::IpDetails).requests().size(), 2);
  EXPECT_EQ(standIn.lookupHost(HostRole::IpDetails).requests().back().role, HostRole::IpDetails);

  standIn.data().countryCode = QStringLiteral("JP");
  // The script touches this one host. The country look-up below still answers, and it gives the
  // new code because the value is read anew for each request.
  standIn.lookupHost(HostRole::IpDetails).script("/json", replyStatus(503));
  EXPECT_EQ(client.send(standIn.lookupUrl(HostRole::IpDetails).toUtf8() + "/json").status, 503);
  EXPECT_EQ(
      client.send(standIn.lookupUrl(HostRole::CountryByIp).toUtf8() + "/v1/ip/country/203.0.113.7").body,
      "JP\n");
}

}  // namespace
