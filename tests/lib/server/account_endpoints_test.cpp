// The account endpoints against the stand-in: the pre-checks that send
// nothing, the account-name rule, every reason table, and the roads through
// status, sign-in at the device limit, registration, devices and points.
#include <gtest/gtest.h>

#include "lib/core/app_values.h"
#include "tests/lib/server/endpoint_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

const std::optional<QString> kNone;

class AccountEndpointsTest : public EndpointTest {};

// Builds names, passwords and sources of an exact length for the limit checks.
QString repeated(char c, int count) { return QString(count, QLatin1Char(c)); }

}  // namespace

TEST_F(AccountEndpointsTest, FailedPreChecksSendNothing) {
  const QString name = QStringLiteral("demo@morvaleq.example");
  const QString password = QStringLiteral("demo1234");
  const QString code = QStringLiteral("123456");
  // The key names the translation that the user should read; the loop below looks up its text.
  struct Case {
    const char* name;
    EndpointCall call;
    const char* key;
  };
  // Each case breaks one rule and keeps its other arguments acceptable, so the message shows which
  // check fired. The long name is 21 letters plus the 12 characters of "@morvaleq.ex", 33 in all.
  // For sign-up and the register code the flag picks between the e-mail and the phone wording; for
  // a new password the form of the name does.
  const Case cases[] = {
      {"check: no password", call(&ApiClient::checkAccount, name, QString()),
       "email_or_phone_login_required_fields"},
      {"check: no name", call(&ApiClient::checkAccount, QString(), password),
       "email_or_phone_login_required_fields"},
      {"check: & in the password", call(&ApiClient::checkAccount, name, QStringLiteral("pa&ss")),
       "invalid_character"},
      {"check: ; in the name",
       call(&ApiClient::checkAccount, QStringLiteral("a;b@morvaleq.example"), password), "invalid_character"},
      {"sign-in: no password", call(&ApiClient::signIn, name, QString(), kNone),
       "email_or_phone_login_required_fields"},
      {"new password: no code", call(&ApiClient::changePassword, name, password, QString()),
       "email_or_phone_pass_set_required_fields"},
      {"new password: # in the code",
       call(&ApiClient::changePassword, name, password, QStringLiteral("12#4")), "invalid_character"},
      {"new password: 5-character name",
       call(&ApiClient::changePassword, QStringLiteral("a@b.c"), password, code), "email_invalid_length"},
      {"new password: 33-character name",
       call(&ApiClient::changePassword, repeated('a', 21) + QStringLiteral("@morvaleq.ex"), password, code),
       "email_invalid_length"},
      {"new password: 33-character password", call(&ApiClient::changePassword, name, repeated('p', 33), code),
       "pass_invalid_length"},
      {"new password: 5-character password", call(&ApiClient::changePassword, name, repeated('p', 5), code),
       "pass_invalid_length"},
      {"new password: code 12a4", call(&ApiClient::changePassword, name, password, QStringLiteral("12a4")),
       "verification_code_invalid"},
      {"new password: phone name too short",
       call(&ApiClient::changePassword, QStringLiteral("123"), password, code), "phone_invalid_length"},
      {"sign-up: no code",
       call(&ApiClient::signUp, name, password, QString(), QString(), false, false, kNone),
       "email_register_required_fields"},
      {"sign-up: no password, phone",
       call(&ApiClient::signUp, QStringLiteral("13800138000"), QString(), QString(), code, true, false,
            kNone),
       "phone_register_required_fields"},
      {"sign-up: ; in the invitation",
       call(&ApiClient::signUp, name, password, QStringLiteral("ab;c"), code, false, false, kNone),
       "invalid_character"},
      {"sign-up: code not a number",
       call(&ApiClient::signUp, name, password, QString(), QStringLiteral("1 2"), false, false, kNone),
       "verification_code_invalid"},
      {"code: pass_set without a name",
       call(&ApiClient::sendVerificationCode, QStringLiteral("pass_set"), QString(), false),
       "email_or_phone_invalid"},
      {"code: register without a name",
       call(&ApiClient::sendVerificationCode, QStringLiteral("register"), QString(), false), "email_invalid"},
      {"code: register without a phone",
       call(&ApiClient::sendVerificationCode, QStringLiteral("register"), QString(), true), "phone_invalid"},
      {"code: no e-mail address",
       call(&ApiClient::sendVerificationCode, QStringLiteral("register"), QStringLiteral("demo.example"),
            false),
       "email_invalid"},
      {"code: & in the name",
       call(&ApiClient::sendVerificationCode, QStringLiteral("register"), QStringLiteral("1&2345678"), true),
       "invalid_character"},
      {"code: short phone",
       call(&ApiClient::sendVerificationCode, QStringLiteral("register"), QStringLiteral("12345"), true),
       "phone_invalid_length"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const QString text = textOf(test.key);
    // textOf() gives back the key itself when there is no translation. Without this check, a
    // missing text could go unnoticed, because both sides of the comparison below would show the
    // key.
    ASSERT_NE(text, QString::fromLatin1(test.key)) << "no text for the key";
    EXPECT_EQ(failureOf(test.call), QStringLiteral("plain: ") + text);
  }
  // Checked once after the loop: if any case had reached the server, its request would still be in
  // the list.
  EXPECT_TRUE(standIn.requests().isEmpty());
}

TEST_F(AccountEndpointsTest, PhoneNamesGoOutWithTheirPrefix) {
  struct Case {
    const char* entered;
    const char* sent;
    const char* type;
  };
  // The plus sign and the spaces are dropped, and a number that already carries 86 does not get it
  // twice. An e-mail address passes through unchanged.
  const Case cases[] = {
      {"13800138000", "8613800138000", "phone"},
      {"+86 138 0013 8000", "8613800138000", "phone"},
      {"demo@morvaleq.example", "demo@morvaleq.example", "email"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.entered);
    const QString password = QString::fromLatin1(test.type) == "phone" ? "phone1234" : kDemoPassword;
    // An empty list is the good answer here: the credentials hold and no device has to give up its
    // place.
    EXPECT_TRUE(run(api().checkAccount(QString::fromUtf8(test.entered), password)).isEmpty());
    const auto sent = lastRequest();
    EXPECT_EQ(sent.queryValue("name"), test.sent);
    EXPECT_EQ(sent.queryValue("type"), test.type);
  }

  // The remote setting replaces the default prefix. From "+86 555 0100" the entered 86 is removed,
  // which leaves 5550100, and the configured 1 goes in front: 15550100.
  setRemote("phone_prepend", "1");
  EXPECT_EQ(ApiClient::accountNameFor("+86 555 0100").name, "15550100");
}

TEST_F(AccountEndpointsTest, RefusalsBecomeTheirTranslations) {
  const QString name = QStringLiteral("demo@morvaleq.example");
  const QString password = QStringLiteral("demo1234");
  const QString code = QStringLiteral("123456");
  const QString phone = QStringLiteral("13800138000");
  const QString token = QStringLiteral("demo-token-101");
  // Pairs a refusal on one endpoint with the call that meets it and the translation expected from
  // it.
  struct Case {
    const char* endpoint;
    const char* reason;
    EndpointCall call;
    const char* key;  // null: the reason as it came
  };
  const EndpointCall check = call(&ApiClient::checkAccount, name, password);
  const EndpointCall checkPhone = call(&ApiClient::checkAccount, phone, QStringLiteral("phone1234"));
  const EndpointCall signIn = call(&ApiClient::signIn, name, password, kNone);
  const EndpointCall change = call(&ApiClient::changePassword, name, password, code);
  // The phone flag and a phone name go together here, so that the phone wording is expected for an
  // account that already exists.
  const EndpointCall signUp = call(&ApiClient::signUp, phone, password, QString(), code, true, false, kNone);
  const EndpointCall registerCode =
      call(&ApiClient::sendVerificationCode, QStringLiteral("register"), name, false);
  // The flag says e-mail but the name is a phone number. The expected phone texts show that for
  // pass_set the name decides.
  const EndpointCall passSetCode =
      call(&ApiClient::sendVerificationCode, QStringLiteral("pass_set"), phone, false);
  const char* catuser = "/light/dispatch/v2?cmd=catuser";
  const char* signin = "/light/dispatch/v2?cmd=signin";
  const char* changeCmd = "/light/dispatch/v2?cmd=change";
  const char* signup = "/light/dispatch/v2?cmd=signup_verify";
  const char* codePath = "/light/email/verifywithapp/v2";
  const char* changeCodePath = "/light/email/verifywithappchange/v2";
  // Each endpoint has its own table of reasons, so one reason can end differently: "invalid user
  // or password" is translated for the account check but shown as it came for a password change.
  // Matching is exact. The spelling "already exsited" is the one that gets translated, and
  // "already existed" is passed on untouched, so neither string may be corrected.
  const Case cases[] = {
      {catuser, "not found", check, "email_login_credential_invalid"},
      {catuser, "not found phone", checkPhone, "phone_login_credential_invalid"},
      {catuser, "invalid user or password", check, "email_login_credential_invalid"},
      {catuser, "over limit", check, nullptr},
      {signin, "not found email", signIn, "email_login_credential_invalid"},
      {signin, "invalid link", signIn, "device_limit_reached"},
      {signin, "not time", signIn, nullptr},
      {changeCmd, "invalid code", change, "verification_code_invalid"},
      {changeCmd, "not found email", change, "email_not_found"},
      {changeCmd, "invalid user or password", change, nullptr},
      {signup, "not found source", signUp, "referral_code_invalid"},
      {signup, "invalid code", signUp, "verification_code_invalid"},
      {signup, "already exsited", signUp, "phone_exist"},
      {signup, "over limit users", signUp, "device_registration_limit_reached"},
      {signup, "already existed", signUp, nullptr},
      {codePath, "already exsited", registerCode, "email_exist"},
      {codePath, "invalid email", registerCode, "email_not_accepted"},
      {codePath, "email server timeout", registerCode, "email_verification_server_timeout"},
      {codePath, "timeout", registerCode, "email_verification_server_timeout"},
      {codePath, "over limit", registerCode, nullptr},
      {changeCodePath, "not found phone", passSetCode, "phone_not_found"},
      {changeCodePath, "invalid phone", passSetCode, "phone_not_accepted"},
      {changeCodePath, "sms server timeout", passSetCode, "phone_verification_server_timeout"},
      {"/light/dispatch/v2?cmd=exchange", "not enough score",
       call(&ApiClient::exchangePoints, QString("301"), token), nullptr},
      {"/light/dispatch/v2?cmd=checkin", "already checkin", call(&ApiClient::checkIn, token), nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.endpoint) + " " + test.reason);
    // Queues one refusal for this endpoint; the call below uses it up.
    demo().refuseNext(test.endpoint, standin::ScriptedRefusal(QString::fromLatin1(test.reason)));
    const QString expected = test.key ? textOf(test.key) : QString::fromLatin1(test.reason);
    EXPECT_EQ(failureOf(test.call), QStringLiteral("plain: ") + expected);
    // A refusal still in the queue means that the call went to another endpoint. It would also be
    // left waiting for a later case that uses the same one.
    EXPECT_TRUE(demo().refusals.value(test.endpoint).isEmpty()) << "the refusal was not asked for";
  }
}

TEST_F(AccountEndpointsTest, DemoAccountSignsInAndListsItsDevices) {
  // Names with a comma and a space, so that the query below shows how each is written.
  appValues().deviceModelName = QStringLiteral("MacBookPro18,3");
  appValues().deviceName = QStringLiteral("Office Mac");
  const User user = signInDemo();
  EXPECT_EQ(user.name, QStringLiteral("demo@morvaleq.example"));
  EXPECT_EQ(user.type, QStringLiteral("vip"));
  EXPECT_FALSE(user.token.isEmpty());
  const auto signin = lastRequest();
  // Compares the raw query, which fixes the order of the parameters and their escaping: the space
  // becomes %20, while the at sign and the comma stay as they are. The system version differs
  // between machines, so the comparison stops before its value.
  EXPECT_TRUE(
      signin.query.startsWith("cmd=signin&name=demo@morvaleq.example&password=demo1234"
                              "&device_model=MacBookPro18,3&device_name=Office%20Mac&device_os_version="))
      << signin.query.toStdString();
  // No device is to be replaced, so the parameter is left out and not sent empty.
  EXPECT_FALSE(signin.rawQueryValue("tid"));
  EXPECT_EQ(signin.queryValue("type"), QStringLiteral("email"));

  // The first flag asks for the device list, the second reports use together with a node name.
  const User status = run(api().fetchUserStatus(user.token, true, false, kNone));
  EXPECT_EQ(status.token, user.token);
  EXPECT_EQ(status.tokens.size(), 3u) << "this Mac, the iPhone and the PC";
  EXPECT_EQ(lastRequest().rawQueryValue("devices"), QByteArray("1"));
  // A flag that is off leaves no parameter at all, not one with the value 0.
  EXPECT_FALSE(lastRequest().rawQueryValue("used"));

  // The flags the other way round: "used" and the node follow the token directly, with no
  // "devices" between them.
  run(api().fetchUserStatus(user.token, false, true, QStringLiteral("jp-tyo-01")));
  EXPECT_TRUE(
      lastRequest().query.startsWith("cmd=status&token=" + user.token.toUtf8() + "&used=1&node=jp-tyo-01&"));
}

TEST_F(AccountEndpointsTest, AtTheDeviceLimitTheDevicesComeBackAndOneCanBeReplaced) {
  const QString name = QStringLiteral("full@morvaleq.example");
  const QString password = QStringLiteral("full1234");
  // At the limit this call does not fail. It returns the devices that hold the places, so that the
  // user can choose one to replace.
  const QList<ordered_json> devices = run(api().checkAccount(name, password));
  ASSERT_EQ(devices.size(), 2);
  // Signing in without a choice is refused, which shows that the list above was not just
  // information.
  EXPECT_EQ(failureOf(call(&ApiClient::signIn, name, password, kNone)),
            QStringLiteral("plain: ") + textOf("device_limit_reached"));

  // The id of the chosen device goes out as "tid", and the server gives its place to this device.
  const QString replaced = jsonText(devices.front(), "id");
  const User user = run(api().signIn(name, password, replaced));
  EXPECT_EQ(user.name, name);
  EXPECT_EQ(lastRequest().queryValue("tid"), replaced);
  EXPECT_TRUE(run(api().checkAccount(name, password)).isEmpty()) << "this device holds a place now";

  // The limit without a device list to choose from.
  standin::ScriptedRefusal noList(QStringLiteral("invalid link"));
  // An empty device list would look just like the answer for a correct account below the limit, so
  // this case has to become an error instead.
  noList.extra = {{"tokens", ordered_json::array()}};
  demo().refuseNext("/light/dispatch/v2?cmd=catuser", noList);
  EXPECT_EQ(failureOf(call(&ApiClient::checkAccount, name, password)),
            QStringLiteral("plain: ") + textOf("device_limit_reached"));
}

TEST_F(AccountEndpointsTest, StatusReplies) {
  const QString token = signInDemo().token;
  const char* status = "/light/dispatch/v2?cmd=status";

  // A used-up plan still gives the user; an empty token in the reply keeps the one asked with.
  standin::ScriptedRefusal noFlow(QStringLiteral("not flow"));
  // Even though the reply is a refusal, it carries a token object. Its empty token must not
  // overwrite the one the client asked with, or the user would be signed out by a used-up plan.
  noFlow.extra = {{"token", {{"id", 7}, {"token", ""}}}};
  demo().refuseNext(status, noFlow);
  const User user = run(api().fetchUserStatus(token, false, false, kNone));
  EXPECT_EQ(user.token, token);
  // The reason stays in the user's data, so the app can still tell a used-up plan from a normal
  // status.
  EXPECT_EQ(jsonText(user.data, "reason"), QStringLiteral("not flow"));

  struct Case {
    const char* name;
    std::function<void()> script;
    const char* failure;
  };
  // Three different causes end as "invalid token": a uid of 0 even with another reason, a page
  // that is not JSON, and a token the server does not know. Any other reason, here "suspended", is
  // passed on as it came.
  const Case cases[] = {
      {"uid 0, whatever the reason",
       [&] {
         standin::ScriptedRefusal refusal(QStringLiteral("not time"));
         refusal.extra = {{"user", {{"uid", "0"}}}};
         demo().refuseNext(status, refusal);
       },
       "plain: invalid token"},
      {"an HTML page",
       [&] {
         standIn.host(0).script(status, standin::replyBody("<html>busy</html>", "text/html; charset=utf-8"));
       },
       "plain: invalid token"},
      {"another reason", [&] { demo().refuseNext(status, standin::ScriptedRefusal("suspended")); },
       "plain: suspended"},
      {"an unknown token", [] {}, "plain: invalid token"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    test.script();
    // The last case scripts nothing; it differs from the others only in the token it asks with.
    const QString asked =
        QString::fromLatin1(test.name) == "an unknown token" ? QStringLiteral("nobody") : token;
    EXPECT_EQ(failureOf(call(&ApiClient::fetchUserStatus, asked, false, false, kNone)), test.failure);
    // Removes what a case scripted, so that the HTML page, for instance, cannot answer the case
    // after it.
    standIn.host(0).clearScripts();
  }

  // With the port closed there is no reply at all. The failure is then of the "api: " kind with
  // its own text and is not taken for an invalid token, which would be a reason to sign the user
  // out.
  standIn.host(0).closePort();
  EXPECT_EQ(failureOf(call(&ApiClient::fetchUserStatus, token, false, false, kNone)),
            QStringLiteral("api: ") + textOf("error_7400"));
  standIn.host(0).openPort();
}

TEST_F(AccountEndpointsTest, PasswordsWithQuerySymbolsArriveIntact) {
  const QString password = QStringLiteral("a&b=c#d+e f%?");
  demo().accountByName(kDemoName)->password = password;
  const User user = run(api().signIn(kDemoName, password));
  EXPECT_EQ(user.name, QString::fromLatin1(kDemoName));
  const auto signin = lastRequest();
  EXPECT_EQ(signin.queryValue("password"), password);
  // Traced symbol by symbol: & becomes %26, = %3D, # %23, + %2B, the space %20, % %25 and ? %3F. A
  // bare & would end the value early, and a bare + could be read as a space.
  EXPECT_EQ(signin.rawQueryValue("password"), QByteArray("a%26b%3Dc%23d%2Be%20f%25%3F"));
  EXPECT_EQ(signin.queryValue("name"), QString::fromLatin1(kDemoName)) << "no parameter was added";
}

TEST_F(AccountEndpointsTest, NoPasswordOrTokenReachesTheLog) {
  const User user = signInDemo();
  run(api().fetchUserStatus(user.token, true, false, kNone));
  run(api().checkIn(user.token));
  // Failures take another path through the code, with log lines and analytics events of their own,
  // so both calls are repeated with the server out of reach.
  standIn.host(0).closePort();
  EXPECT_NE(failureOf(call(&ApiClient::signIn, QString(kDemoName), QString(kDemoPassword), kNone)),
            QStringLiteral("succeeded"));
  EXPECT_NE(failureOf(call(&ApiClient::fetchUserStatus, user.token, false, false, kNone)),
            QStringLiteral("succeeded"));
  standIn.host(0).openPort();

  // Takes the log only after the successful calls and the failed ones, so that it covers both.
  QStringList written = app.logLines();
  // Guards the loops below against passing only because nothing was reported.
  ASSERT_FALSE(eventNames().isEmpty()) << "the failures were reported";
  // Event parameters are written out as lines and join the log lines, so a single loop can search
  // both.
  for (const auto& [name, parameters] : app.analytics->events)
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
      written << name + ": " + it.key() + "=" + it.value().toString();
  for (const QString& line : written) {
    // The plain form of the password is searched for. The demo password has no characters that
    // need escaping, so its form in a query is the same.
    EXPECT_FALSE(line.contains(QLatin1String(kDemoPassword))) << line.toStdString();
    EXPECT_FALSE(line.contains(user.token)) << line.toStdString();
  }
}

TEST_F(AccountEndpointsTest, RegistrationAndANewPasswordSignIn) {
  const QString name = QStringLiteral("new.user@morvaleq.example");
  // Longer than the 200 characters that go out as "src", so the cut shows: 250 are set and the
  // first 200 are sent.
  appValues().clipboardSource = repeated('s', 250);
  run(api().sendVerificationCode(QStringLiteral("register"), name, false));
  EXPECT_EQ(lastRequest().path, QByteArray("/light/email/verifywithapp/v2"));

  // Registration returns a signed-in user, because the client follows the sign-up with a sign-in
  // of its own.
  const User user = run(api().signUp(name, QStringLiteral("first123"), QString(), QStringLiteral("123456"),
                                     false, true, QStringLiteral("partner")));
  EXPECT_EQ(user.name, name);
  // Takes the first request on this path, since the newest one is already the sign-in. The request
  // for the code went to another path and does not count here.
  const auto signup = standIn.host(0).requests("/light/dispatch/v2").at(0);
  EXPECT_EQ(signup.queryValue("cmd"), QStringLiteral("signup_verify"));
  EXPECT_EQ(signup.queryValue("src"), repeated('s', 200));
  EXPECT_EQ(signup.queryValue("newsletter"), QStringLiteral("1"));
  EXPECT_EQ(signup.queryValue("channel"), QStringLiteral("partner"));
  // The invitation was empty, so the parameter is missing from the query altogether.
  EXPECT_FALSE(signup.rawQueryValue("invitation_code"));
  EXPECT_EQ(lastRequest().queryValue("cmd"), QStringLiteral("signin"));

  // Passes the phone flag together with an e-mail name on purpose.
  run(api().sendVerificationCode(QStringLiteral("pass_set"), name, true));
  EXPECT_EQ(lastRequest().path, QByteArray("/light/email/verifywithappchange/v2"));
  EXPECT_EQ(lastRequest().queryValue("type"), QStringLiteral("email")) << "the name decides, not the flag";
  // A changed password ends in a signed-in user too, so no separate sign-in is needed.
  const User again = run(api().changePassword(name, QStringLiteral("second123"), QStringLiteral("123456")));
  EXPECT_EQ(again.name, name);
  EXPECT_EQ(demo().accountByName(name)->password, QStringLiteral("second123"));
}

TEST_F(AccountEndpointsTest, DevicesPointsAndPlans) {
  const User user = signInDemo();
  const ordered_json orders = run(api().fetchAccesses(user.token));
  QString waiting;
  // Looks for an order that is enabled but is not the one in use, since only such an order makes
  // the switch below visible. If several fit, the last one is taken.
  for (const ordered_json& order : orders["accesses"])
    if (jsonText(order, "state") == "enable" && jsonText(order, "oid") != user.oid.value_or(QString()))
      waiting = jsonText(order, "oid");
  ASSERT_FALSE(waiting.isEmpty());

  const ordered_json checkIn = run(api().checkIn(user.token));
  EXPECT_EQ(jsonText(checkIn, "status"), QStringLiteral("ok"));
  // Needs enough score on the demo account: its 1250 cover the 1000 of plan 301.
  const ordered_json exchange = run(api().exchangePoints(QStringLiteral("301"), user.token));
  // The 36 characters end inside the word "token", so the check fixes the order of the parameters
  // without depending on the token's value.
  EXPECT_EQ(lastRequest().query.left(36), QByteArray("cmd=exchange&award=five&pid=301&toke"));
  EXPECT_FALSE(jsonText(exchange, "oid").isEmpty());
  const ordered_json history = run(api().fetchPointsHistory(user.token));
  EXPECT_FALSE(history["points_histories"].empty());

  // The returned user already has the new order, so the caller need not fetch the status again.
  const User switched = run(api().switchPlan(user.token, waiting));
  EXPECT_EQ(switched.oid, waiting);

  // The device list comes only when the first flag asks for it, and the iPhone's id is taken from
  // there.
  const User status = run(api().fetchUserStatus(user.token, true, false, kNone));
  QString iPhone;
  for (const ordered_json& device : status.tokens)
    if (jsonText(device, "platform") == "ios") iPhone = jsonText(device, "id");
  ASSERT_FALSE(iPhone.isEmpty());
  // The reply holds the remaining devices, one fewer than before. Removing the same id again
  // fails, and the server's reason arrives untranslated.
  const User unbound = run(api().deleteDeviceToken(user.token, iPhone));
  EXPECT_EQ(unbound.tokens.size(), status.tokens.size() - 1);
  EXPECT_EQ(failureOf(call(&ApiClient::deleteDeviceToken, user.token, iPhone)),
            QStringLiteral("api: not found token"));

  run(api().registerDevice());
  EXPECT_EQ(demo().registeredDevices.size(), 1);
  // Registering the device is allowed to fail: even a status of 500 does not reach the caller as
  // an error.
  standIn.host(0).script("/api/v2/device/register", standin::replyStatus(500));
  EXPECT_EQ(failureOf([](ApiClient& client) { return client.registerDevice(); }),
            QStringLiteral("succeeded"));

  // Comes last, because the steps above need the account. Afterwards its token is no longer valid,
  // so a second deletion is refused.
  run(api().deleteAccount(user.uid.value_or(QString()), user.token));
  EXPECT_FALSE(demo().accountByName(kDemoName));
  EXPECT_EQ(failureOf(call(&ApiClient::deleteAccount, user.uid.value_or(QString()), user.token)),
            QStringLiteral("api: invalid token"));
}

TEST_F(AccountEndpointsTest, GuestRequestCarriesTheDeviceInLowerCase) {
  // Mixed case in all three values, so that the lower case in the request can only come from the
  // client.
  appValues().deviceName = QStringLiteral("Office-Mac");
  appValues().deviceBrand = QStringLiteral("Apple");
  appValues().deviceModel = QStringLiteral("MacBookPro18,3");
  // Without the core the two properties stay empty, which the server refuses.
  EXPECT_EQ(failureOf([](ApiClient& client) { return ignoringResult(client.fetchGuestUser()); }),
            QStringLiteral("plain: invalid sign"));
  // The guest request carries its values in a JSON body, not in the query as the dispatch calls
  // do.
  const ordered_json body = lastRequest().jsonBody();
  EXPECT_EQ(lastRequest().path, QByteArray("/api/v3/guest/get"));
  EXPECT_EQ(jsonText(body, "device_name"), QStringLiteral("office-mac"));
  EXPECT_EQ(jsonText(body, "device_brand"), QStringLiteral("apple"));
  EXPECT_EQ(jsonText(body, "device_model"), QStringLiteral("macbookpro18,3"));
  EXPECT_FALSE(body.contains("timestamp")) << "the guest request goes unsigned";
}
