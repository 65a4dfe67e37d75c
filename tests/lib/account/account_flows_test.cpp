// The verification-code page and the registration and password form against
// the stand-in: the code requests and their refusals, the resend countdown on
// virtual time, sign-up and password change with the stand-in's code, and the
// password kept out of logs and events.
#include <gtest/gtest.h>

#include "lib/account/code_request_screen.h"
#include "lib/account/register_screen.h"
#include "lib/core/app_config.h"
#include "tests/lib/account/login_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

constexpr const char* kCode = "123456";  // the stand-in's verification code

class AccountFlowsTest : public LoginTest {
 protected:
  void SetUp() override {
    // The base goes first because it builds the service and the fakes. The two page registrations
    // follow, so that openPage can reach "code" and "register" by name.
    LoginTest::SetUp();
    registerCodeRequestScreen();
    registerRegisterScreen();
  }

  // Opens the route on the current root context, so attachWithRouter must have run before. What
  // comes back is whatever page is on top afterwards, checked for its type by topPage. Leaving
  // params out passes nullopt, not an empty map.
  template <typename Screen>
  Screen* openPage(const QString& route, std::optional<QVariantMap> params = std::nullopt) {
    OpenRouteOptions options;
    options.params = std::move(params);
    openRoute(route, rootNavigatorKey().currentContext(), options);
    return topPage<Screen>();
  }

  // Returns null after recording a failure when another page is on top. ASSERT macros cannot be
  // used in a function that returns a value, so the caller has to check the pointer itself before
  // going on.
  template <typename Screen>
  Screen* topPage() {
    auto* screen = qobject_cast<Screen*>(router->currentPage()->state());
    if (!screen) {
      ADD_FAILURE() << "not on top: " << router->currentPage()->name().toStdString();
      return nullptr;
    }
    // Waits until the page's start has finished, so a test can read labels and prefilled fields
    // right away.
    waitTask(screen->started());
    return screen;
  }

  QVariantMap topArguments() { return router->currentPage()->arguments().values; }

  // Matches either the whole path or the cmd query value, so "signin" and
  // "/light/email/verifywithapp/v2" both work. The list covers what was recorded since the last
  // clearRequests.
  QList<standin::RecordedRequest> requestsTo(const char* pathOrCommand) {
    QList<standin::RecordedRequest> found;
    for (const auto& request : standIn.requests())
      if (request.path == QByteArray(pathOrCommand) ||
          request.queryValue("cmd") == QLatin1String(pathOrCommand))
        found << request;
    return found;
  }

  // Closes the last dialog in the list with the given result. Events are drained before, so that a
  // dialog still on its way is there, and after, so that the code waiting for the result moves on.
  // A failed ASSERT leaves only this helper, not the test.
  void closeTopDialog(const QVariant& result = true) {
    VirtualClock::drainEvents();
    ASSERT_FALSE(dialogService->dialogs().isEmpty());
    dialogService->dialogs().last()->close(result);
    VirtualClock::drainEvents();
  }

  // The stand-in holds a code for the account.
  void requestCode(const QString& account, const QString& kind, bool isPhone = false) {
    Callbacks callbacks;
    // Goes straight to the service, for tests that open the form without passing the code page.
    // The account text must equal what the form later sends as its name, since the code is held
    // for that account.
    run(users->sendCodeForAccount(account, kind, isPhone, callbacks.onError(), callbacks.onDone()));
    ASSERT_EQ(callbacks.done, 1) << callbacks.errors.join(", ").toStdString();
  }

  // In the server's configuration and, as after the start-up's refresh, in the app's.
  void configure(const char* key, const char* value) {
    standIn.data().remoteConfig[key] = value;
    setRemote(QString::fromLatin1(key), QString::fromLatin1(value));
  }

  void allowPhoneSignUp() {
    // Both settings are needed together: the switch itself, and the list of countries separated by
    // a bar. CN and US are the two countries the phone tests use.
    configure("phone_register_status", "on");
    configure("phone_countries", "CN|US");
  }
};

}  // namespace

// ------------------------------------------------------------------ the code page

TEST_F(AccountFlowsTest, ACodeForANewAddressOpensTheFormOnce) {
  attachWithRouter();
  auto* screen = openPage<CodeRequestScreen>("code");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->title(), "Create an account");
  EXPECT_EQ(screen->accountLabel(), "E-mail");
  EXPECT_EQ(screen->submitLabel(), "Send code");
  EXPECT_FALSE(screen->phone()->allowed());
  // Drops what opening the page sent, so the counts below belong to the submit alone.
  standIn.clearRequests();

  // The blanks around the address are deliberate: both the request and the form's "name" argument
  // must carry it trimmed.
  screen->setAccountText(" new@morvaleq.example ");
  // Running starts the submit and returns while it is under way, which leaves room to look at
  // busy() and to tap again. get() then waits for the end.
  Running<void> sending(screen->runSubmit());
  EXPECT_TRUE(screen->busy());
  waitTask(screen->runSubmit());  // a second tap while it runs
  sending.get();
  ASSERT_EQ(requestsTo("/light/email/verifywithapp/v2").size(), 1);
  EXPECT_EQ(requestsTo("/light/email/verifywithapp/v2").first().queryValue("name"), "new@morvaleq.example");
  EXPECT_EQ(requestsTo("/light/email/verifywithapp/v2").first().queryValue("type"), "email");
  // The page can still be busy after the submit's task has ended, so this pumps until the button
  // has come back. Only then is the animation value expected to be 0.
  EXPECT_TRUE(pumpUntil([screen] { return !screen->busy(); })) << "once the button is back";
  EXPECT_EQ(screen->animation()->value(), 0);
  EXPECT_TRUE(screen->codeSent());
  EXPECT_EQ(screen->submitLabel(), "Next");
  EXPECT_EQ(routeNames(), (QStringList{"home", "code", "register"}));
  EXPECT_EQ(topArguments().value("name"), "new@morvaleq.example");
  EXPECT_EQ(topArguments().value("prev"), "code");
  EXPECT_EQ(topArguments().value("type"), "register");
  EXPECT_FALSE(topArguments().contains("phone"));

  // Back on the page with another address: the form opens again without a new code.
  router->pop();
  // Having sent a code is remembered for the page, not for an address. A changed address therefore
  // still skips the request, and the count stays at 1.
  screen->setAccountText("other@morvaleq.example");
  waitTask(screen->runSubmit());
  EXPECT_EQ(requestsTo("/light/email/verifywithapp/v2").size(), 1);
  EXPECT_EQ(topArguments().value("name"), "other@morvaleq.example");
}

TEST_F(AccountFlowsTest, RefusedCodeRequests) {
  attachWithRouter();
  auto* screen = openPage<CodeRequestScreen>("code");
  ASSERT_NE(screen, nullptr);

  // The server's "over limit": a code sent earlier may still serve.
  demo().refuseNext("/light/email/verifywithapp/v2", standin::ScriptedRefusal("over limit"));
  screen->setAccountText("new@morvaleq.example");
  // The submit does not finish until the dialog is closed, so waiting for it here would never
  // return. It is started, the dialog is checked and closed, and only then is it awaited.
  Running<void> sending(screen->runSubmit());
  EXPECT_TRUE(pumpUntil([this] { return !openDialogs(false).isEmpty(); }));
  EXPECT_EQ(openDialogs(),
            QStringList{"The code was not sent | Too many codes were requested. Please use the last "
                        "code or try again later."});
  EXPECT_TRUE(screen->codeSent());
  EXPECT_EQ(screen->submitLabel(), "Next");
  // The refusal already counts as a code sent, but the form must not open underneath the dialog.
  // It appears only after the close below.
  EXPECT_EQ(routeNames(), (QStringList{"home", "code"}));
  closeTopDialog();
  sending.get();
  EXPECT_EQ(routeNames(), (QStringList{"home", "code", "register"}));
}

// A phone number typed into the address field is recognised as one: the request carries type
// "phone" and the number with its country code, although the page is not in a phone sign-up.
TEST_F(AccountFlowsTest, PasswordRecoveryWithAPhoneNumberInTheAddressField) {
  attachWithRouter();
  auto* screen = openPage<CodeRequestScreen>(
      "code", QVariantMap{{"type", "pass_set"}, {"name", "+86 138 0013 8000"}, {"prev", "login"}});
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->accountLabel(), "E-mail or phone");
  EXPECT_EQ(screen->title(), "Set a new password");
  standIn.clearRequests();
  waitTask(screen->runSubmit());
  const auto sent = requestsTo("/light/email/verifywithappchange/v2");
  ASSERT_EQ(sent.size(), 1);
  // The prepend rule: "86" and the normalised number.
  EXPECT_EQ(sent.first().queryValue("name"), "8613800138000");
  EXPECT_EQ(sent.first().queryValue("type"), "phone");
  // The form receives the number without the 86 that the request carried: 8613800138000 was sent,
  // 13800138000 is handed on. The given "prev" is passed through unchanged instead of being
  // replaced by "code".
  EXPECT_EQ(topArguments().value("name"), "13800138000");
  EXPECT_EQ(topArguments().value("prev"), "login");

  // Its "login" link returns to the sign-in page below; without "prev" it opens one.
  router->pop();
  // With "prev" set to "login" the link just closes this page. The test opened it directly above
  // home, so home is what remains.
  screen->openLogin();
  EXPECT_EQ(routeNames(), QStringList{"home"});
  auto* fresh = openPage<CodeRequestScreen>("code");
  ASSERT_NE(fresh, nullptr);
  fresh->openLogin();
  EXPECT_EQ(routeNames(), (QStringList{"home", "code", "login"}));
  EXPECT_EQ(topArguments().value("prev"), "code");
}

TEST_F(AccountFlowsTest, PhoneSignUpSendsTheFullNumber) {
  allowPhoneSignUp();
  configure("default_register_method", "phone");
  attachWithRouter();
  auto* screen = openPage<CodeRequestScreen>("code");
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(screen->phone()->allowed());
  EXPECT_TRUE(screen->phoneMode());
  EXPECT_EQ(screen->title(), "Sign up with your phone");
  EXPECT_EQ(screen->switchLabel(), "Sign up with e-mail");
  screen->phone()->selectCountry("US");
  screen->phone()->edit("2025550199", 10);
  standIn.clearRequests();
  waitTask(screen->runSubmit());
  const auto sent = requestsTo("/light/email/verifywithapp/v2");
  ASSERT_EQ(sent.size(), 1);
  // The request has the country code and the number as bare digits, 1 and 2025550199, while the
  // value handed to the form below keeps the plus and the country.
  EXPECT_EQ(sent.first().queryValue("name"), "12025550199");
  EXPECT_EQ(sent.first().queryValue("type"), "phone");
  EXPECT_EQ(topArguments().value("name"), "");
  EXPECT_EQ(phoneValueOf(topArguments().value("phone")), (PhoneValue{"+12025550199", "+1", "US"}));
  auto* form = topPage<RegisterScreen>();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->phoneMode());
  // The form splits the value again: +12025550199 without its +1 leaves the national number in the
  // field.
  EXPECT_EQ(form->phone()->text(), "2025550199");
}

TEST_F(AccountFlowsTest, TheAddressFieldCompletesListedDomains) {
  attachWithRouter();
  auto* screen = openPage<CodeRequestScreen>("code");
  ASSERT_NE(screen, nullptr);
  screen->setAccountFocused(true);
  screen->setAccountText("me@QQ");
  EXPECT_EQ(screen->completionOptions(), QStringList{"@qq.com"}) << "compared in lower case";
  standIn.clearRequests();
  screen->submitAccount();
  EXPECT_EQ(screen->accountText(), "me@qq.com");
  EXPECT_EQ(requestsTo("/light/email/verifywithapp/v2").size(), 0);
  // The whole domain is typed: nothing more to offer, so the submit sends.
  EXPECT_TRUE(screen->completionOptions().isEmpty());
  screen->submitAccount();
  // The send goes on after submitAccount has returned, so the request is awaited by pumping.
  EXPECT_TRUE(pumpUntil([this] { return requestsTo("/light/email/verifywithapp/v2").size() == 1; }));
}

// ------------------------------------------------------------------ the form

TEST_F(AccountFlowsTest, ASignUpWithTheCodeSignsInAndReturnsBelowTheChainStart) {
  // An unusual text, so that the search through the app's output at the end cannot match by
  // chance.
  const QString password = QStringLiteral("Zq7-secret-pw");
  // The chain starts on the store page, which lets the end show that login, code and register are
  // all removed and the page below them stays.
  attachWithRouter(QStringLiteral("/store"));
  LoginScreen* login = openLogin();
  ASSERT_NE(login, nullptr);
  login->openRegistration();
  auto* code = topPage<CodeRequestScreen>();
  ASSERT_NE(code, nullptr);
  code->setAccountText("fresh@morvaleq.example");
  waitTask(code->runSubmit());
  auto* form = topPage<RegisterScreen>();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(routeNames(), (QStringList{"home", "store", "login", "code", "register"}));
  EXPECT_TRUE(form->registering());
  EXPECT_TRUE(form->newsletter());

  form->setPasswordText(password);
  form->setCodeText(kCode);
  // A referral of blanks counts as none: the request must leave out invitation_code. The
  // newsletter works alike, since switched off it is left out, while the phone sign-up below sends
  // "1".
  form->setReferralText("   ");
  form->setNewsletter(false);
  standIn.clearRequests();
  Running<void> submitting(form->runSubmit());
  form->submitButtonKey(Qt::Key_Return, "\r");  // Enter while it runs: nothing more
  EXPECT_TRUE(pumpUntil([this] {
    return openDialogs(false) == QStringList{"Welcome! | Your account is ready and you are signed in."};
  })) << openDialogs().join(", ").toStdString();
  const auto signUps = requestsTo("signup_verify");
  ASSERT_EQ(signUps.size(), 1);
  EXPECT_FALSE(signUps.first().rawQueryValue("newsletter").has_value());
  EXPECT_FALSE(signUps.first().rawQueryValue("invitation_code").has_value());
  EXPECT_EQ(signUps.first().queryValue("type"), "email");
  // These checks run while the welcome dialog is still open. The sign-in, the event and the stored
  // name and password must not depend on the user closing it.
  EXPECT_TRUE(users->isSignedIn());
  EXPECT_TRUE(users->isNewUser());
  EXPECT_EQ(lastEvent("sign_up"), (QVariantMap{{"method", "email"}}));
  EXPECT_EQ(storedText(kSavedUsernameKey), "fresh@morvaleq.example");
  EXPECT_EQ(storedText(kSavedPasswordKey), password);

  closeTopDialog();
  submitting.get();
  EXPECT_EQ(routeNames(), (QStringList{"home", "store"}));
  EXPECT_EQ(home->overlayRegions, QStringList{"signup"});
  EXPECT_FALSE(app.mentions(password));
  // The prefix ties the search to the request parameter; the bare digits could turn up in some
  // unrelated number.
  EXPECT_FALSE(app.mentions(QStringLiteral("code=") + kCode));
}

TEST_F(AccountFlowsTest, APhoneSignUpStoresTheNationalNumber) {
  allowPhoneSignUp();
  attachWithRouter();
  // The code is held for the full digits, 86 and 13912345678, which is also the name the form
  // signs up with below.
  requestCode("8613912345678", "register", true);
  auto* form = openPage<RegisterScreen>(
      "register", QVariantMap{{"phone", QVariant::fromValue(PhoneValue{"+8613912345678", "+86", "CN"})}});
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->phoneMode()) << "no name, a phone value";
  EXPECT_EQ(form->title(), "Sign up with your phone");
  EXPECT_EQ(form->accountLabel(), "Phone number");
  form->setPasswordText("phone5678");
  form->setCodeText(kCode);
  standIn.clearRequests();
  Running<void> submitting(form->runSubmit());
  // A progress dialog may be up first, so having some dialog is not enough: the wait goes on until
  // something other than "progress" alone is open.
  EXPECT_TRUE(pumpUntil(
      [this] { return !openDialogs(false).isEmpty() && openDialogs(false) != QStringList{"progress"}; }));
  const auto signUps = requestsTo("signup_verify");
  ASSERT_EQ(signUps.size(), 1);
  EXPECT_EQ(signUps.first().queryValue("name"), "8613912345678");
  EXPECT_EQ(signUps.first().queryValue("type"), "phone");
  EXPECT_EQ(signUps.first().queryValue("newsletter"), "1");
  // The saved name drops the country code that the request carried: 8613912345678 is sent,
  // 13912345678 is stored.
  EXPECT_EQ(storedText(kSavedUsernameKey), "13912345678");
  EXPECT_EQ(lastEvent("sign_up"), (QVariantMap{{"method", "phone"}}));
  closeTopDialog();
  submitting.get();
  EXPECT_EQ(routeNames(), QStringList{"home"}) << "without prev the form itself goes";
}

TEST_F(AccountFlowsTest, APasswordChangeWithTheCodeSignsInWithTheNewPassword) {
  const QString password = QStringLiteral("Nw9-changed-pw");
  attachWithRouter();
  auto* form = openPage<RegisterScreen>(
      "register",
      QVariantMap{{"type", "pass_set"}, {"name", kDemoName}, {"code", " 12-34 56 "}, {"prev", "login"}});
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->registering());
  EXPECT_FALSE(form->phone()->allowed());
  EXPECT_EQ(form->codeText(), kCode) << "digits only";
  EXPECT_EQ(form->accountLabel(), "E-mail or phone");
  EXPECT_EQ(form->submitLabel(), "Set password");

  // A wrong code first: the failure dialog, the fields kept.
  requestCode(kDemoName, "pass_set");
  form->setPasswordText(password);
  form->setCodeText("654321");
  // A plain wait works here because the submit ends with its failure dialog still open, unlike the
  // success path, which waits for the close.
  waitTask(form->runSubmit());
  ASSERT_EQ(openDialogs().size(), 1);
  EXPECT_TRUE(openDialogs().first().startsWith("The password was not set | "))
      << openDialogs().first().toStdString();
  // The button must be back before the next submit, as one made while the form is busy may be
  // ignored.
  EXPECT_TRUE(pumpUntil([form] { return !form->busy(); }));
  dialogService->closeAll();

  // The failed try did not use up the code, so no second request is needed.
  form->setCodeText(kCode);
  Running<void> submitting(form->runSubmit());
  EXPECT_TRUE(pumpUntil([this] {
    return openDialogs(false) ==
           QStringList{"Password set | Your new password is set and you are signed in."};
  })) << openDialogs().join(", ").toStdString();
  EXPECT_TRUE(users->isSignedIn());
  EXPECT_EQ(demo().accountByName(kDemoName)->password, password);
  EXPECT_EQ(lastEvent("login"), (QVariantMap{{"method", "email - new pass"}}));
  closeTopDialog();
  submitting.get();
  EXPECT_EQ(routeNames(), QStringList{"home"});
  EXPECT_FALSE(app.mentions(password));
}

TEST_F(AccountFlowsTest, TheResendCountdownRunsOnVirtualTime) {
  attachWithRouter();
  auto* form = openPage<RegisterScreen>("register", QVariantMap{{"name", "new@morvaleq.example"}});
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->resendCountdown(), 0) << "the first resend is available at once";
  standIn.clearRequests();
  waitTask(form->runResend());
  EXPECT_EQ(requestsTo("/light/email/verifywithapp/v2").size(), 1);
  // A successful send starts the count at 60, and each virtual second takes one off: 1000 ms leave
  // 59, a further 59'000 ms leave 0. It then stays at 0 and does not go negative.
  EXPECT_EQ(form->resendCountdown(), 60);
  clock->advance(1000);
  EXPECT_EQ(form->resendCountdown(), 59);
  // With 59 seconds left the call ends without sending, so the count of requests is still 1.
  waitTask(form->runResend());  // not yet
  EXPECT_EQ(requestsTo("/light/email/verifywithapp/v2").size(), 1);
  clock->advance(59'000);
  EXPECT_EQ(form->resendCountdown(), 0);
  clock->advance(5000);
  EXPECT_EQ(form->resendCountdown(), 0);

  // "over limit": its own text, and the link is available again at once.
  demo().refuseNext("/light/email/verifywithapp/v2", standin::ScriptedRefusal("over limit"));
  Running<void> resending(form->runResend());
  EXPECT_TRUE(pumpUntil([this] { return !openDialogs(false).isEmpty(); }));
  // Checked with the dialog still open: a refused resend starts no countdown. The check after the
  // close and three more seconds shows that none starts late either.
  EXPECT_EQ(form->resendCountdown(), 0);
  EXPECT_EQ(openDialogs(),
            QStringList{"The code was not sent | Too many codes were requested. Please use the last "
                        "code or try again later."});
  closeTopDialog();
  resending.get();
  clock->advance(3000);
  EXPECT_EQ(form->resendCountdown(), 0);
}

TEST_F(AccountFlowsTest, TheRemoteSuccessMessageAndTheReferralFromTheClipboard) {
  standIn.data().remoteConfig["register_success_msg"] = "";
  // Set before the form opens, because it takes these values over while it starts: "u" becomes the
  // referral text and later invitation_code, "channel" keeps its name.
  appValues().clipboardParams = {{"u", "10001"}, {"channel", "flyer"}};
  attachWithRouter();
  requestCode("ref@morvaleq.example", "register");
  auto* form = openPage<RegisterScreen>("register", QVariantMap{{"name", "ref@morvaleq.example"}});
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->referralText(), "10001");
  EXPECT_EQ(form->channel(), "flyer");
  form->setPasswordText("ref12345");
  form->setCodeText(kCode);
  standIn.clearRequests();
  Running<void> submitting(form->runSubmit());
  EXPECT_TRUE(pumpUntil([this] {
    return openDialogs(false) == QStringList{"Welcome! | Your account is ready and you are signed in."};
  })) << openDialogs().join(", ").toStdString();
  const auto signUps = requestsTo("signup_verify");
  ASSERT_EQ(signUps.size(), 1);
  EXPECT_EQ(signUps.first().queryValue("invitation_code"), "10001");
  EXPECT_EQ(signUps.first().queryValue("channel"), "flyer");
  closeTopDialog();
  submitting.get();
  appValues().clipboardParams.clear();
}

TEST_F(AccountFlowsTest, PhoneAccountsOfTwoCountriesAndThePrependRule) {
  struct Case {
    const char* name;
    const char* typed;
    const char* prepend;  // none: the default "86"
    const char* sent;
    bool signsIn;
  };
  // The number is normalised before the prepend is added, so "+86 138 0013 8000" and "138 0013
  // 8000" both give 8613800138000, never a doubled 86. The US number keeps its 1, so under the
  // default it becomes 8612025550123, which matches no account.
  const Case cases[] = {
      {"a Chinese number with its code", "+86 138 0013 8000", nullptr, "8613800138000", true},
      {"a Chinese number without it", "138 0013 8000", nullptr, "8613800138000", true},
      {"a US number with the prepend emptied", "+1 202 555 0123", "", "12025550123", true},
      {"a US number under the default prepend", "+1 202 555 0123", nullptr, "8612025550123", false},
  };
  attachWithRouter();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // This tests the pointer, not the text: a null row removes the key so that the default
    // applies, any other row sets it.
    if (test.prepend)
      setRemote("phone_prepend", QString::fromLatin1(test.prepend));
    else
      appConfig().remoteConfig.remove("phone_prepend");
    standIn.clearRequests();
    Callbacks callbacks;
    run(users->signInUser(QString::fromUtf8(test.typed), "phone1234", std::nullopt, callbacks.onUser(),
                          callbacks.onError()));
    const auto signIns = requestsTo("signin");
    ASSERT_EQ(signIns.size(), 1);
    EXPECT_EQ(signIns.first().queryValue("name"), test.sent);
    EXPECT_EQ(signIns.first().queryValue("type"), "phone");
    // In the last row the request is still sent, and it is the sign-in that fails.
    EXPECT_EQ(users->isSignedIn(), test.signsIn) << callbacks.errors.join(", ").toStdString();
    // Without signing out, the next row would start signed in, and the last one, which expects a
    // failure, would find the earlier user.
    if (users->isSignedIn()) run(users->logout({}));
  }
}
