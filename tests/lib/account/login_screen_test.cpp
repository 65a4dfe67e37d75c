// The sign-in page's state against the stand-in: signing in and where the
// page returns to, the failure dialog, the saved credentials and restored
// mode, the device limit, e-mail completion and the links.
#include <gtest/gtest.h>

#include "lib/core/preferences.h"
#include "lib/server/account_fields.h"
#include "tests/lib/account/login_fixture.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Looked up on each call, so the tests use the Preferences instance registered with the service
// locator at that moment.
std::shared_ptr<Preferences> preferenceStore() { return serviceLocator().get<Preferences>(); }

}  // namespace

// Both cases run in one fixture, so the second opens with the credentials the first one stored.
// The accounts are typed untidily on purpose: the outer spaces go from the e-mail address, and
// "+86 138 0013 8000" is stored as "13800138000".
TEST_F(LoginTest, SigningInReloadsWhatDependsOnTheUserAndReturnsBelowTheChainStart) {
  struct Case {
    const char* name;
    const char* account;
    const char* password;
    // Becomes the route argument "prev". Without a value the page is opened with no arguments at
    // all, which is the default start.
    std::optional<QString> prev;
    const char* method;
    const char* savedAccount;
    // The whole route stack after signing in. Starting from "/store", the default case leaves home
    // and store; with "store" named as the start of the chain, that page closes as well and home
    // is left.
    QStringList pagesAfter;
  };
  const Case cases[] = {
      {"email, default start",
       " demo@morvaleq.example ",
       "demo1234",
       std::nullopt,
       "email",
       "demo@morvaleq.example",
       {"home", "store"}},
      {"phone, started on the store",
       "+86 138 0013 8000",
       "phone1234",
       QStringLiteral("store"),
       "phone",
       "13800138000",
       {"home"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    attachWithRouter(QStringLiteral("/store"));
    std::optional<QVariantMap> params;
    if (test.prev) params = QVariantMap{{"prev", *test.prev}};
    LoginScreen* screen = openLogin(params);
    ASSERT_NE(screen, nullptr);
    // Clears what attaching and opening the page requested, so the counts of one below belong to
    // the submit alone.
    standIn.clearRequests();
    screen->setAccountText(test.account);
    screen->setPasswordText("");  // the previous case's password, restored
    screen->setPasswordText(test.password);

    waitTask(screen->runSubmit());
    EXPECT_TRUE(users->isSignedIn());
    EXPECT_EQ(routeNames(), test.pagesAfter);
    EXPECT_EQ(openDialogs(), QStringList());
    // Compares the complete parameter map, so an extra parameter such as the account name would
    // fail here too.
    EXPECT_EQ(lastEvent("login"), (QVariantMap{{"method", test.method}}));
    EXPECT_EQ(home->overlayRegions, QStringList{"login"});
    EXPECT_EQ(storedText(kSavedUsernameKey), test.savedAccount);
    EXPECT_EQ(storedText(kSavedPasswordKey), test.password);
    EXPECT_EQ(requestsOf("catuser"), 1);
    EXPECT_EQ(requestsOf("signin"), 1);
    EXPECT_EQ(requestsOf("accesses"), 1);
    // Waited for rather than checked at once, since this request may still be on its way when the
    // submit task ends.
    EXPECT_TRUE(pumpUntil([this] { return requestsOf("nodev2") == 1; }));
    // The password reaches the secure store and the server only.
    for (const QString& line : app.logLines())
      EXPECT_FALSE(line.contains(test.password)) << line.toStdString();
    for (const auto& [event, parameters] : app.analytics->events)
      for (const QVariant& value : parameters)
        EXPECT_NE(value.toString(), test.password) << event.toStdString();

    // The list keeps growing over the fixture's life, and the next case expects exactly one
    // "login" entry.
    home->overlayRegions.clear();
    // Signs out so that the next case's isSignedIn() check proves its own sign-in. The stored
    // credentials outlive this, which is why the next page restores a password.
    run(users->logout({}));
  }
}

// One page goes through all four failures in turn, so each case also shows that the page is usable
// again after the one before. The typed texts must survive, so that the user can correct them
// instead of starting over.
TEST_F(LoginTest, FailuresShowTheDialogAndKeepWhatWasTyped) {
  struct Case {
    const char* account;
    const char* password;
    QStringList messageKeys;
  };
  const Case cases[] = {
      {"demo@morvaleq.example", "wrong", {"email_login_credential_invalid", "login_credential_invalid"}},
      {"nobody@morvaleq.example", "demo1234", {"email_login_credential_invalid", "login_credential_invalid"}},
      {"demo@morvaleq.example",
       "",
       {"email_or_phone_login_required_fields", "email_login_required_fields", "login_required_fields"}},
      {"demo@morvaleq.example", "pass;word", {"invalid_character"}},
  };
  attachWithRouter();
  LoginScreen* screen = openLogin();
  ASSERT_NE(screen, nullptr);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.password);
    screen->setAccountText(test.account);
    screen->setPasswordText(test.password);
    waitTask(screen->runSubmit());
    // Compares the full list of dialogs, so a second dialog or a progress dialog left open fails
    // as well.
    EXPECT_EQ(openDialogs(), QStringList{"Sign-in failed | " + serverText(test.messageKeys)});
    EXPECT_FALSE(screen->busy());
    EXPECT_EQ(screen->accountText(), test.account);
    EXPECT_EQ(screen->passwordText(), test.password);
    EXPECT_EQ(routeNames(), (QStringList{"home", "login"}));
    EXPECT_FALSE(users->isSignedIn());
    // Without this the next case would find two failure dialogs in its list.
    dialogService->closeAll();
  }
  // Counted over the whole loop: none of the four failures gets as far as the sign-in request,
  // whether it is a wrong password, an unknown account, an empty password or a forbidden
  // character.
  EXPECT_EQ(requestsOf("signin"), 0);
}

// The credentials are stored between the look-up and the sign-in. The refusal is therefore
// scripted for the signin command alone, which lets the look-up succeed and stops the attempt
// right after it.
TEST_F(LoginTest, TheLookUpStoresTheCredentialsEvenWhenTheSignInFails) {
  attachWithRouter();
  saveCredentials("13800138000", "old");
  // The saved account in its saved form is the same account: the home notice choice stays.
  waitTask(preferenceStore()->setBool(kHideHomeNoticeKey, true));
  LoginScreen* screen = openLogin();
  ASSERT_NE(screen, nullptr);
  screen->setPasswordText("");
  screen->setAccountText("+86 138 0013 8000");
  screen->setPasswordText("phone1234");
  // The refusal's text is what the dialog has to show, so "system busy" is expected again behind
  // the dialog's title.
  demo().refuseNext("/light/dispatch/v2?cmd=signin", standin::ScriptedRefusal("system busy"));
  waitTask(screen->runSubmit());
  EXPECT_EQ(openDialogs(), QStringList{"Sign-in failed | system busy"});
  EXPECT_EQ(storedText(kSavedUsernameKey), "13800138000");
  // The stored password moves from "old" to "phone1234" although the user is not signed in.
  EXPECT_EQ(storedText(kSavedPasswordKey), "phone1234");
  // "+86 138 0013 8000" reduces to the stored "13800138000", so no change of account is seen and
  // the choice is left alone.
  EXPECT_EQ(preferenceStore()->getBool(kHideHomeNoticeKey), true);
  dialogService->closeAll();

  // Another account withdraws it.
  screen->setAccountText("demo@morvaleq.example");
  screen->setPasswordText("demo1234");
  // Scripted anew for the second attempt, so this part also shows the effect of the look-up
  // without a successful sign-in.
  demo().refuseNext("/light/dispatch/v2?cmd=signin", standin::ScriptedRefusal("system busy"));
  waitTask(screen->runSubmit());
  EXPECT_EQ(storedText(kSavedUsernameKey), "demo@morvaleq.example");
  EXPECT_EQ(preferenceStore()->getBool(kHideHomeNoticeKey), false);
}

// Focus goes to the first thing still missing: the account, then the password, and the login
// button once both are filled. Route arguments take precedence over the stored values.
TEST_F(LoginTest, RestoresTheSavedCredentialsAndFocusesWhatIsMissing) {
  struct Case {
    const char* name;
    std::optional<QString> savedName, savedPassword;
    std::optional<QVariantMap> params;
    QString account, password;
    // True when the page opens with both account and password filled in, even if the password came
    // from the route, as in the last case.
    bool restored;
    QString focus;
  };
  const Case cases[] = {
      {"nothing saved", std::nullopt, std::nullopt, std::nullopt, "", "", false, "account"},
      {"both saved", kDemoName, kDemoPassword, std::nullopt, kDemoName, kDemoPassword, true, "loginButton"},
      {"account only", kDemoName, std::nullopt, std::nullopt, kDemoName, "", false, "password"},
      // The saved password is the saved account's, not the one the route names.
      {"another account named", kDemoName, kDemoPassword, QVariantMap{{"name", "ann@morvaleq.example"}},
       "ann@morvaleq.example", "", false, "password"},
      {"a password given", kDemoName, kDemoPassword, QVariantMap{{"password", "given"}}, kDemoName, "given",
       true, "loginButton"},
  };
  attachWithRouter();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Both keys are written for each case, absent values included. "account only" follows a case
    // that stored a password and would otherwise still find it.
    waitTask(writeSecure(QString::fromLatin1(kSavedUsernameKey), test.savedName));
    waitTask(writeSecure(QString::fromLatin1(kSavedPasswordKey), test.savedPassword));
    LoginScreen* screen = openLogin(test.params);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->accountText(), test.account);
    EXPECT_EQ(screen->passwordText(), test.password);
    EXPECT_EQ(screen->restoredMode(), test.restored);
    EXPECT_EQ(screen->focusTarget(), test.focus);
  }
}

// Imitates the calls the password field makes: first the key press is reported, then the text the
// field ended up with. Whatever the edit was, no part of the restored password may remain.
TEST_F(LoginTest, ARestoredPasswordStaysHiddenAndAnyEditReplacesItWhole) {
  struct Case {
    const char* name;
    int key;
    QString keyText;
    // The field's text after it handled the key itself.
    QString fieldText;
    // What the page must hold after the edit. Backspace would leave "demo123" in the field, but
    // the expected password is empty; a paste likewise only clears the restored one.
    QString password;
  };
  const Case cases[] = {
      {"a character", Qt::Key_X, "x", "x", "x"},
      {"backspace", Qt::Key_Backspace, "\b", "demo123", ""},
      {"a paste", Qt::Key_V, "\x16", "pasted", ""},
  };
  attachWithRouter();
  // Saved once for all cases, because edits alone do not touch the store: each new page restores
  // the same password again.
  saveCredentials(kDemoName, kDemoPassword);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LoginScreen* screen = openLogin();
    ASSERT_NE(screen, nullptr);
    // Asking to show the password has no effect while it is a restored one.
    screen->togglePasswordVisible();
    EXPECT_FALSE(screen->passwordVisible());
    // Tab and Enter keep it: the focus moves on, or the sign-in uses it.
    screen->passwordKeyPressed(Qt::Key_Tab, "\t");
    screen->passwordKeyPressed(Qt::Key_Return, "\r");
    EXPECT_EQ(screen->passwordText(), kDemoPassword);
    EXPECT_TRUE(screen->restoredMode());

    screen->passwordKeyPressed(test.key, test.keyText);
    // The field inserts into what the key left, or edits the restored text.
    const QString base = screen->passwordText();
    // If the key press emptied the password, the field now holds just the key's own text;
    // otherwise it holds the result of editing the restored text.
    screen->setPasswordText(base.isEmpty() ? test.keyText : test.fieldText);
    EXPECT_EQ(screen->passwordText(), test.password);
    EXPECT_FALSE(screen->restoredMode());

    // From here on it is an ordinary field.
    screen->passwordKeyPressed(Qt::Key_Y, "y");
    // Appends instead of replacing, so "x" becomes "xy" and an emptied password becomes "y".
    screen->setPasswordText(screen->passwordText() + "y");
    EXPECT_EQ(screen->passwordText(), test.password + "y");
    screen->togglePasswordVisible();
    EXPECT_TRUE(screen->passwordVisible());
  }
}

// The sign-in pauses at the device list, which receives the tokens to choose from and a
// SignInRetry to continue with. The same retry is run twice here, to show that a failed pick can
// be followed by another.
TEST_F(LoginTest, TheDeviceLimitLeadsToTheDeviceListWhoseChoiceSignsIn) {
  attachWithRouter();
  const QVariantMap values = reachDeviceList();
  EXPECT_FALSE(users->isSignedIn());
  ASSERT_EQ(routeNames(), (QStringList{"home", "login", "unbind"}));
  // The page underneath is released once the device list is open; it does not stay busy until a
  // device is picked.
  EXPECT_FALSE(qobject_cast<LoginScreen*>(router->pages().at(1)->state())->busy());
  EXPECT_EQ(storedText(kSavedUsernameKey), kFullName);

  const QVariantList tokens = values.value("tokens").toList();
  ASSERT_EQ(tokens.size(), 2);
  const QString tid = tokens.first().toMap().value("id").toString();
  // An empty id would make the comparison at the end pass even when no tid was sent.
  ASSERT_FALSE(tid.isEmpty());
  const SignInRetry retry = values.value("login").value<SignInRetry>();
  ASSERT_TRUE(retry.run);

  // A pick that fails leaves the failure dialog and no progress dialog.
  demo().refuseNext("/light/dispatch/v2?cmd=signin", standin::ScriptedRefusal("system busy"));
  // Running starts the task without waiting for its end, so the progress dialog can be seen before
  // get() lets the task finish.
  Running<void> failing(retry.run(tid));
  EXPECT_EQ(openDialogs(false), QStringList{"progress"});
  failing.get();
  EXPECT_EQ(openDialogs(), QStringList{"Sign-in failed | system busy"});
  EXPECT_EQ(routeNames(), (QStringList{"home", "login", "unbind"}));
  dialogService->closeAll();

  Running<void> picking(retry.run(tid));
  EXPECT_EQ(openDialogs(false), QStringList{"progress"});
  picking.get();
  EXPECT_TRUE(users->isSignedIn());
  EXPECT_EQ(openDialogs(), QStringList());
  // A successful pick closes the device list and the sign-in page together.
  EXPECT_EQ(routeNames(), QStringList{"home"});
  // Takes the first recorded signin request. Both picks passed the same tid, so it does not matter
  // which of them is found; with none recorded, the empty request fails the comparison below.
  const standin::RecordedRequest signIn = [this] {
    for (const auto& request : standIn.requests())
      if (request.queryValue("cmd") == "signin") return request;
    return standin::RecordedRequest();
  }();
  EXPECT_EQ(signIn.queryValue("tid"), tid);
}

// The configured pattern "@(Mail.example|box.example)" is split at the bar, put in lower case and
// given an "@" for each domain, keeping the configured order.
TEST_F(LoginTest, EmailCompletionUsesTheServersDomainList) {
  // Set before the fixture attaches, so that the configuration the page works with already
  // contains the list.
  standIn.data().remoteConfig["email_whitelist"] = "@(Mail.example|box.example)";
  attachWithRouter();
  LoginScreen* screen = openLogin();
  ASSERT_NE(screen, nullptr);
  const QStringList domains{"@mail.example", "@box.example"};
  // The list arrives asynchronously, and the completions checked below depend on it.
  ASSERT_TRUE(pumpUntil([&] { return screen->emailDomains() == domains; }));

  screen->setAccountFocused(true);
  screen->setAccountText("ann@b");
  EXPECT_EQ(screen->completionOptions(), QStringList{"@box.example"});
  // Enter takes the highlighted option and keeps the focus; without options it moves on.
  screen->submitAccount();
  EXPECT_EQ(screen->accountText(), "ann@box.example");
  EXPECT_EQ(screen->focusTarget(), "account");
  screen->submitAccount();
  EXPECT_EQ(screen->accountText(), "ann@box.example");
  EXPECT_EQ(screen->focusTarget(), "password");

  screen->setAccountText("ann@");
  EXPECT_EQ(screen->completionOptions(), domains);
  EXPECT_EQ(screen->highlightedOption(), 0);
  // With two options the highlight wraps round: 0, 1, then 0 again. One step back from 0 lands on
  // 1.
  screen->moveHighlight(1);
  screen->moveHighlight(1);
  EXPECT_EQ(screen->highlightedOption(), 0);
  screen->moveHighlight(-1);
  EXPECT_EQ(screen->highlightedOption(), 1);
  // Takes the option at index 1, the one highlighted last, and not the first in the list.
  screen->submitAccount();
  EXPECT_EQ(screen->accountText(), "ann@box.example");
  screen->setAccountText("ann@x");
  screen->chooseOption(0);
  EXPECT_EQ(screen->accountText(), "ann@x");  // nothing offered for "@x"
  screen->setAccountText("ann@");
  screen->chooseOption(0);
  EXPECT_EQ(screen->accountText(), "ann@mail.example");
}

// Both links open the "code" page and differ in their arguments: recovery takes along the typed
// account without its outer spaces, while registration passes an empty name although the field is
// filled.
TEST_F(LoginTest, LinksLeadToRegistrationRecoveryAndTheHint) {
  attachWithRouter();
  LoginScreen* screen = openLogin();
  ASSERT_NE(screen, nullptr);
  screen->setAccountText(" ann@morvaleq.example ");
  screen->openPasswordRecovery();
  ASSERT_EQ(routeNames(), (QStringList{"home", "login", "code"}));
  EXPECT_EQ(router->currentPage()->arguments().values,
            (QVariantMap{{"type", "pass_set"}, {"name", "ann@morvaleq.example"}, {"prev", "login"}}));
  router->pop();

  screen->openRegistration();
  ASSERT_EQ(routeNames(), (QStringList{"home", "login", "code"}));
  EXPECT_EQ(router->currentPage()->arguments().values,
            (QVariantMap{{"type", "register"}, {"name", ""}, {"prev", "login"}}));

  // Opened from the code page, registration is that page: this one closes.
  LoginScreen* fromCode = openLogin(QVariantMap{{"prev", "code"}});
  ASSERT_NE(fromCode, nullptr);
  fromCode->openRegistration();
  EXPECT_EQ(routeNames(), (QStringList{"home", "login", "code"}));

  // The first sign-in page is still in the stack below the code page, so its pointer remains
  // valid.
  screen->showUsernameRecovery();
  EXPECT_EQ(openDialogs(),
            QStringList{"Forgot account? | " + serverText(QStringLiteral("username_recovery_msg"))});
}

// The retry outlives the pages that offered it. It must still finish the sign-in and close its
// progress dialog, without popping a route that is no longer its own.
TEST_F(LoginTest, LeavingDuringAPickedSignInLeavesNoProgressDialog) {
  attachWithRouter();
  const QVariantMap values = reachDeviceList();
  ASSERT_EQ(routeNames(), (QStringList{"home", "login", "unbind"}));
  const QString tid = values.value("tokens").toList().first().toMap().value("id").toString();
  Running<void> picking(values.value("login").value<SignInRetry>().run(tid));
  // The first pop removes the device list, the second the sign-in page, both while the retry is
  // still running.
  router->pop();
  router->pop();
  ASSERT_EQ(routeNames(), QStringList{"home"});
  picking.get();
  EXPECT_TRUE(users->isSignedIn());
  EXPECT_EQ(openDialogs(), QStringList());
  EXPECT_EQ(routeNames(), QStringList{"home"});
}

// The account is fixed when the submit starts. Later edits must reach neither the sign-in request
// nor the stored credentials, both with a pause at the device list and with a slow look-up.
TEST_F(LoginTest, FieldsEditedWhileTheLookUpRunsDoNotChangeTheAccountSignedIn) {
  // Collects the name from each recorded signin request in order, so a repeated or wrongly named
  // sign-in shows up in the list.
  const auto signInNames = [this] {
    QStringList names;
    for (const auto& request : standIn.requests())
      if (request.queryValue("cmd") == "signin") names << request.queryValue("name");
    return names;
  };
  attachWithRouter();
  // At the device limit the page stays below the device list, its fields still editable.
  const QVariantMap values = reachDeviceList();
  ASSERT_EQ(routeNames(), (QStringList{"home", "login", "unbind"}));
  auto* below = qobject_cast<LoginScreen*>(router->pages().at(1)->state());
  ASSERT_NE(below, nullptr);
  below->setAccountText(kDemoName);
  below->setPasswordText(kDemoPassword);
  const QString tid = values.value("tokens").toList().first().toMap().value("id").toString();
  waitTask(values.value("login").value<SignInRetry>().run(tid));
  ASSERT_TRUE(users->isSignedIn());
  EXPECT_EQ(users->userName(), kFullName);
  EXPECT_EQ(signInNames(), QStringList{kFullName});
  run(users->logout({}));

  // Without a device limit the sign-in follows the look-up at once; the look-up answers late.
  standIn.clearRequests();
  LoginScreen* screen = openLogin();
  ASSERT_NE(screen, nullptr);
  screen->setAccountText(kDemoName);
  screen->setPasswordText("");  // the restored password
  screen->setPasswordText(kDemoPassword);
  // The delay runs on the fixture's clock, so the reply is held back until the clock is advanced.
  // It applies to one look-up.
  standin::ScriptedReply slow = standin::replyDelay(1000);
  slow.times = 1;
  standIn.host(0).script("/light/dispatch/v2?cmd=catuser", slow);
  Running<void> submitting(screen->runSubmit());
  // The edits have to come after the look-up was sent; made earlier, they would be ordinary input
  // for the submit.
  ASSERT_TRUE(pumpUntil([this] { return requestsOf("catuser") == 1; }));
  screen->setAccountText("admin@morvaleq.example");
  screen->setPasswordText("admin1234");
  // Releases the delayed reply, and the sign-in goes on with the fields already changed.
  clock->advance(1000);
  submitting.get();
  ASSERT_TRUE(users->isSignedIn());
  EXPECT_EQ(users->userName(), kDemoName);
  EXPECT_EQ(storedText(kSavedUsernameKey), kDemoName);
  EXPECT_EQ(storedText(kSavedPasswordKey), kDemoPassword);
  EXPECT_EQ(signInNames(), QStringList{kDemoName});
}
