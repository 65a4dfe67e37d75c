#include <gtest/gtest.h>

#include "lib/core/preferences.h"
#include "lib/server/auth_errors.h"
#include "lib/tunnel/tunnel_hooks.h"
#include "tests/lib/account/account_fixture.h"

namespace morvaleq::testing {
namespace {

// Microseconds, the unit of nowMicros() and of a record's endTime. The constant below is in
// milliseconds, the unit of maxAgeMs and clock->advance(), so the two must not be mixed.
constexpr qint64 kSecond = 1'000'000;
constexpr qint64 kFiveMinutesMs = 5 * 60 * 1000;

class UserServiceTest : public AccountTest {
 protected:
  // A signed-in record as a status reply makes it, ending `left` microseconds from now.
  User signedInRecord(qint64 left = 30LL * 24 * 3600 * kSecond) {
    User user;
    // The record keeps the status reply itself, and the user type depends on it: a test can turn
    // an accepted user into a refused one by replacing data alone, leaving token, uid, name and
    // end as they are.
    user.data = ordered_json{{"status", "ok"}, {"token", {{"id", 7}}}};
    user.token = QStringLiteral("t-1");
    user.uid = QStringLiteral("42");
    user.name = QStringLiteral("someone@morvaleq.example");
    user.type = QStringLiteral("vip");
    // The end is counted from the service clock, not the wall clock, so that the time left comes
    // out the same on each run. The default is 30 days, or 2,592,000,000,000 microseconds.
    user.endTime = clockService().nowMicros() + left;
    return user;
  }

  int statusRequests() { return requestsOf("status"); }
  QStringList openDialogTitles() {
    // Progress dialogs are left out, so that a busy indicator which happens to be open does not
    // upset a comparison with the exact list of titles.
    QStringList titles;
    for (const OpenDialog* dialog : dialogService->dialogs())
      if (!dialog->model().value("progress").toBool()) titles << dialog->model().value("title").toString();
    return titles;
  }
};

// -------------------------------------------------------------------- sign-in state and user type

TEST_F(UserServiceTest, SignInStateAndUserTypeFollowTheRecordAndTheFlags) {
  // The defaults describe a signed-in user with a paid plan and time left, so a row names only
  // what its change makes different.
  struct Case {
    const char* name;
    std::function<void(User&)> change = {};  // none: no record at all
    bool isNew = false;
    bool neverPurchased = false;
    bool signedIn = true;
    const char* type = "vip";
    bool timeLeft = true;
  };
  // Builds a change that swaps in a refused status and touches nothing else, so the reason text
  // alone decides. The rows below show the split: "not flow" and "not time" keep the user signed
  // in with a free type, while another reason such as "no data" makes the record a guest's.
  const auto reason = [](const char* text) {
    return [text](User& user) { user.data = ordered_json{{"status", "fail"}, {"reason", text}}; };
  };
  // Two rules meet here. Without a usable uid, name or token the type is guest, whatever the plan
  // says. With them, a missing plan type, a missing end or a past end gives free_purchased, or
  // free if nothing was ever bought. The 0.9 s row marks the edge of the time rule: 900,000
  // microseconds are still ahead, yet less than a whole second counts as no time left.
  const std::vector<Case> cases{
      {.name = "no record", .signedIn = false, .type = "anonymous", .timeLeft = false},
      {.name = "signed in", .change = [](User&) {}},
      {.name = "uid 0",
       .change = [](User& u) { u.uid = QStringLiteral("0"); },
       .signedIn = false,
       .type = "guest"},
      {.name = "no uid", .change = [](User& u) { u.uid.reset(); }, .signedIn = false, .type = "guest"},
      {.name = "empty name",
       .change = [](User& u) { u.name = QString(); },
       .signedIn = false,
       .type = "guest"},
      {.name = "empty token", .change = [](User& u) { u.token.clear(); }, .signedIn = false, .type = "guest"},
      {.name = "other reason", .change = reason("no data"), .signedIn = false, .type = "guest"},
      {.name = "new", .change = [](User&) {}, .isNew = true, .type = "new"},
      {.name = "not flow", .change = reason("not flow"), .type = "free_purchased"},
      {.name = "not flow, never purchased",
       .change = reason("not flow"),
       .neverPurchased = true,
       .type = "free"},
      {.name = "not time", .change = reason("not time"), .type = "free_purchased"},
      {.name = "0.9 s left",
       .change = [](User& u) { u.endTime = clockService().nowMicros() + 900'000; },
       .type = "free_purchased",
       .timeLeft = false},
      {.name = "ended",
       .change = [](User& u) { u.endTime = clockService().nowMicros() - kSecond; },
       .neverPurchased = true,
       .type = "free",
       .timeLeft = false},
      {.name = "no end",
       .change = [](User& u) { u.endTime.reset(); },
       .type = "free_purchased",
       .timeLeft = false},
      {.name = "no type", .change = [](User& u) { u.type.clear(); }, .type = "free_purchased"},
      {.name = "server type free",
       .change = [](User& u) { u.type = QStringLiteral("free"); },
       .neverPurchased = true,
       .type = "free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one service, so both flags are set anew in each pass; otherwise the "new" row
    // would make the rows after it new as well.
    users->setIsNewUser(c.isNew);
    users->setUserNeverPurchased(c.neverPurchased);
    std::optional<User> record;
    // A row without a change leaves the optional empty, which clears the user instead of setting a
    // blank one. That is the difference between anonymous and guest.
    if (c.change) {
      record = signedInRecord();
      c.change(*record);
    }
    users->setUser(record);
    EXPECT_EQ(users->isSignedIn(), c.signedIn);
    EXPECT_EQ(users->userTypeOf(), QLatin1String(c.type));
    EXPECT_EQ(users->remainingPlanTimeMs() > 0, c.timeLeft);
  }
}

TEST_F(UserServiceTest, AFlagThatChangesTheTypeIsStoredAndOneThatDoesNotIsNot) {
  users->setUser(signedInRecord());
  // Setting the record may have warmed up the home already, so the count is taken here and
  // compared as a difference further down.
  const int warmUps = home->warmUps;
  QSignalSpy changes(users.get(), &UserService::changed);

  // Signed in with a paid plan: never-purchased leaves the type alone.
  users->setUserNeverPurchased(true);
  // Runs what is still queued, so that a store or a signal that came late would show in the two
  // checks that follow.
  VirtualClock::drainEvents();
  EXPECT_FALSE(preferences().getBool(QLatin1String(kNeverPurchasedKey)).has_value());
  EXPECT_EQ(changes.count(), 0);

  users->setIsNewUser(true);
  VirtualClock::drainEvents();
  EXPECT_EQ(users->userTypeOf(), QStringLiteral("new"));
  // The stored value is an optional, so this comparison fails both when the key is absent and when
  // it holds false.
  EXPECT_EQ(preferences().getBool(QLatin1String(kIsNewUserKey)), true);
  // One change of type means one warm-up and one changed signal, not one for each step inside the
  // setter.
  EXPECT_EQ(home->warmUps, warmUps + 1);
  EXPECT_EQ(changes.count(), 1);

  users->setIsNewUser(false);
  VirtualClock::drainEvents();
  // Taking the flag back removes the key instead of storing false, so an absent key and a cleared
  // flag read alike at the next start.
  EXPECT_FALSE(preferences().getBool(QLatin1String(kIsNewUserKey)).has_value());
}

// -------------------------------------------------------------------- against the stand-in

TEST_F(UserServiceTest, TheDemoAccountsSignInWithTheTypeOfTheirPlan) {
  struct Case {
    const char* name;
    const char* password;
    const char* type;
    bool timeLeft;
    bool admin;
  };
  // The last two rows reach free_purchased by different ways: the expired plan has no time left,
  // while the other still has time but no flow. Checking the type without the time would not tell
  // them apart.
  const Case cases[] = {
      {"demo@morvaleq.example", "demo1234", "vip", true, false},
      {"admin@morvaleq.example", "admin1234", "vip", true, true},
      {"expired@morvaleq.example", "expired1234", "free_purchased", false, false},
      {"noflow@morvaleq.example", "noflow1234", "free_purchased", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each account, so that flags and busy state which the previous row left in
    // memory cannot decide this one's type.
    users = makeService();
    signInDemo(c.name, c.password);
    EXPECT_EQ(users->userTypeOf(), QLatin1String(c.type));
    EXPECT_EQ(users->remainingPlanTimeMs() > 0, c.timeLeft);
    EXPECT_EQ(users->isAdmin(), c.admin);
    EXPECT_FALSE(users->busy());
    // The status after the sign-in is stored and read back by the next start.
    EXPECT_EQ(makeService()->user(), users->user());
  }
}

TEST_F(UserServiceTest, SignInFailuresReachTheErrorCallbackAndEndTheBusyState) {
  Callbacks callbacks;
  // The third argument names a device whose place the sign-in takes; std::nullopt asks for none.
  run(users->signInUser(QString::fromLatin1(kDemoName), QStringLiteral("wrong"), std::nullopt,
                        callbacks.onUser(), callbacks.onError()));
  EXPECT_EQ(callbacks.done, 0);
  // Stops the test here if the list is empty, since the next line reads its first entry.
  ASSERT_EQ(callbacks.errors.size(), 1);
  EXPECT_EQ(callbacks.errors[0], textOf("email_login_credential_invalid"));
  EXPECT_FALSE(users->busy());
  EXPECT_FALSE(users->hasUser());

  // At the device limit the look-up lists the devices; taking one's place signs in.
  QList<ordered_json> devices;
  // The look-up only hands back the devices that hold the places. It signs nobody in, so the
  // caller has to pick one and start the sign-in itself.
  run(users->lookUpAccount(
      QStringLiteral("full@morvaleq.example"), QStringLiteral("full1234"),
      [&devices](const QList<ordered_json>& list) { devices = list; }, callbacks.onError()));
  ASSERT_EQ(devices.size(), 2);
  // The server sends the id as a number, while signInUser takes it as text.
  const QString tid = QString::number(devices[0].value("id", 0LL));
  // Fresh callbacks, because the earlier ones already hold the error of the wrong password.
  Callbacks replacing;
  run(users->signInUser(QStringLiteral("full@morvaleq.example"), QStringLiteral("full1234"), tid,
                        replacing.onUser(), replacing.onError()));
  EXPECT_EQ(replacing.done, 1) << replacing.errors.join(", ").toStdString();
  EXPECT_EQ(users->userTypeOf(), QStringLiteral("regular"));
}

TEST_F(UserServiceTest, AGuestLoginHoldsAGuestRecordThatTheNextStartReads) {
  // Without the native core the device cannot prove itself and the server refuses.
  Callbacks refused;
  run(users->guestLogin(refused.onDone(), refused.onError()));
  EXPECT_EQ(refused.done, 0);
  EXPECT_EQ(refused.errors, QStringList{QStringLiteral("invalid sign")});
  EXPECT_FALSE(users->hasUser());

  // Token and access data sit together under "guest", unlike the reply to a status request.
  const ordered_json guest{{"status", "ok"},
                           {"guest",
                            {{"token", {{"token", "g-1"}, {"uid", "900"}, {"roles", "guest"}}},
                             {"access", {{"oid", "A9"}, {"type", "free"}, {"flow", "1024"}}}}}};
  // Scripting the route replaces the refusal seen above, so the rest of the guest login can run
  // without a device proof.
  standIn.host(0).script("/api/v3/guest/get", standin::replyJson(guest));
  Callbacks callbacks;
  run(users->guestLogin(callbacks.onDone(), callbacks.onError()));
  ASSERT_EQ(callbacks.done, 1) << callbacks.errors.join(", ").toStdString();
  EXPECT_TRUE(users->hasUser());
  // hasUser() and isSignedIn() part ways for a guest: there is a record with a token, but no
  // account behind it. Code that needs an account must ask isSignedIn().
  EXPECT_FALSE(users->isSignedIn());
  EXPECT_EQ(users->userTypeOf(), QStringLiteral("guest"));
  EXPECT_EQ(makeService()->userTypeOf(), QStringLiteral("guest"));
}

TEST_F(UserServiceTest, AStatusRefreshWithinMaxAgeAsksNothingAndCallsNothing) {
  signInDemo();
  const int afterSignIn = statusRequests();
  int done = 0;
  UserService::RefreshStatusOptions throttled;
  throttled.maxAgeMs = kFiveMinutesMs;
  // Both callbacks raise the same counter, so a count of 0 proves that neither ran: a throttled
  // refresh is silent and reports no success either.
  throttled.onSuccess = [&done] { ++done; };
  throttled.onError = [&done](std::exception_ptr) { ++done; };

  // The status fetched by the sign-in counts as the last refresh, so this call is already too
  // early at age 0.
  run(users->refreshUserStatus(throttled));
  // At an age of 299,999 ms the status is still fresh. One more millisecond makes it 300,000,
  // equal to maxAgeMs, and the request goes out: the limit itself counts as too old.
  clock->advance(kFiveMinutesMs - 1);
  run(users->refreshUserStatus(throttled));
  EXPECT_EQ(statusRequests(), afterSignIn);
  EXPECT_EQ(done, 0);

  clock->advance(1);
  run(users->refreshUserStatus(throttled));
  EXPECT_EQ(statusRequests(), afterSignIn + 1);
  EXPECT_EQ(done, 1);

  // A failed refresh does not count as the last one.
  clock->advance(kFiveMinutesMs);
  demo().refuseNext("/light/dispatch/v2?cmd=status", standin::ScriptedRefusal("system busy"));
  // The first of these calls is refused and does not move the time of the last refresh, so the
  // second one asks again at once. With the request from before, that makes three more than after
  // the sign-in.
  run(users->refreshUserStatus(throttled));
  run(users->refreshUserStatus(throttled));
  EXPECT_EQ(statusRequests(), afterSignIn + 3);
}

TEST_F(UserServiceTest, AStatusRefreshAsksForWhatItIsGivenAndMarksANewUser) {
  signInDemo();
  UserService::RefreshStatusOptions options;
  options.devices = true;
  options.used = true;
  options.node = QStringLiteral("jp_tyo-1");
  options.markNew = true;
  run(users->refreshUserStatus(options));
  // Read right after the refresh, before anything else can send a request and take the place of
  // the last one.
  const standin::RecordedRequest request = lastRequest();
  EXPECT_EQ(request.queryValue("devices"), QStringLiteral("1"));
  EXPECT_EQ(request.queryValue("used"), QStringLiteral("1"));
  EXPECT_EQ(request.queryValue("node"), QStringLiteral("jp_tyo-1"));
  EXPECT_EQ(users->devices().size(), 3);
  // The demo account has a paid plan, yet the new mark wins over it, as in the table of types at
  // the top.
  EXPECT_EQ(users->userTypeOf(), QStringLiteral("new"));
  EXPECT_TRUE(users->userNeverPurchased());
}

// -------------------------------------------------------------------- replies that come late

TEST_F(UserServiceTest, AReplyForAnAccountNoLongerCurrentIsDropped) {
  using Start = std::function<QCoro::Task<void>(UserServiceImpl&, Callbacks&)>;
  // One late reply: which route is slow, how its requests are counted and which call sends the
  // first of them. The two flags at the end rule out combinations that cannot happen.
  struct Case {
    const char* name;
    QByteArray route;     // the route whose reply comes late
    const char* counted;  // its requests, as requestsOf counts them
    Start start;
    std::optional<ordered_json> body = std::nullopt;  // else the stand-in's own reply
    bool anonymous = false;                           // starts without a user: nobody to sign out
    bool holdsBusy = false;                           // no sign-in can start meanwhile
  };
  const ordered_json guest{{"status", "ok"},
                           {"guest",
                            {{"token", {{"token", "g-1"}, {"uid", "900"}, {"roles", "guest"}}},
                             {"access", {{"oid", "A9"}, {"type", "free"}, {"flow", "1024"}}}}}};
  // Shared by two rows. With the refusal "invalid token" the late reply must not sign out, or show
  // a dialog to, an account that it was never about.
  const Start refresh = [](UserServiceImpl& service, Callbacks& callbacks) {
    UserService::RefreshStatusOptions options;
    options.onSuccess = callbacks.onDone();
    options.onError = callbacks.onError();
    return service.refreshUserStatus(options);
  };
  const std::vector<Case> cases{
      {"status refresh", "/light/dispatch/v2?cmd=status", "status", refresh},
      {"status refusal", "/light/dispatch/v2?cmd=status", "status", refresh,
       ordered_json{{"status", "fail"}, {"reason", "invalid token"}}},
      {"plan switch", "/api/app/user_plan/switch", "/api/app/user_plan/switch",
       [](UserServiceImpl& service, Callbacks& callbacks) {
         return service.switchActivePlan("A10003", callbacks.onUser(), callbacks.onError());
       }},
      {"device sign-out", "/api/app/user/token/delete", "/api/app/user/token/delete",
       [](UserServiceImpl& service, Callbacks& callbacks) {
         UserServiceImpl::UnbindOptions options;
         options.onDone = callbacks.onUser();
         options.onError = callbacks.onError();
         // This call keeps the service busy until its reply comes, so the row sets holdsBusy and
         // runs only with a sign-out in between.
         return service.unbindDeviceToken("101", options);
       },
       std::nullopt, false, true},
      {"check-in", "/light/dispatch/v2?cmd=checkin", "checkin",
       [](UserServiceImpl& service, Callbacks& callbacks) {
         return service.checkInToday(callbacks.onReply(), callbacks.onError());
       }},
      {"points history", "/api/app/user/points_history", "/api/app/user/points_history",
       [](UserServiceImpl& service, Callbacks&) { return service.loadPointsHistory(); }},
      {"guest login", "/api/v3/guest/get", "/api/v3/guest/get",
       [](UserServiceImpl& service, Callbacks& callbacks) {
         return service.guestLogin(callbacks.onDone(), callbacks.onError());
       },
       guest, true},
  };
  attach();
  for (const Case& c : cases) {
    for (const bool signsOut : {true, false}) {
      // Of seven rows, five run both ways; the guest login skips the sign-out and the device
      // sign-out skips the second account. That leaves twelve runs.
      if ((c.anonymous && signsOut) || (c.holdsBusy && !signsOut)) continue;
      SCOPED_TRACE(std::string(c.name) +
                   (signsOut ? ", signed out meanwhile" : ", another account meanwhile"));
      users = makeService();
      // The root view must point at the service of this round, because code that goes through the
      // root context would otherwise reach the one from the round before.
      rootNavigatorKey().currentContext()->userService = users;
      if (!c.anonymous) signInDemo();
      standin::ScriptedReply late = c.body ? standin::replyJson(*c.body) : standin::ScriptedReply();
      late.delayMs = 1000;
      // Only the first request is held back. The second account's sign-in asks for a status on the
      // same route and has to get its answer at once.
      late.times = 1;
      standIn.host(0).script(c.route, late);
      // The sign-in has already sent requests on some of these routes, so the wait below looks for
      // one more than this.
      const int before = requestsOf(c.counted);
      Callbacks callbacks;
      // Holds the task open while the account changes. It works on the callbacks by reference, so
      // they are declared before it and outlive it.
      Running<void> running(c.start(*users, callbacks));
      // The account may change only once the request has reached the server. Any earlier, and the
      // call could still start for the new account, with no late reply to test.
      ASSERT_TRUE(pumpUntil([&] { return requestsOf(c.counted) == before + 1; }));

      if (signsOut) {
        UserService::LogoutOptions options;
        options.keepDeviceToken = true;  // the server still answers for the old token
        run(users->logout(options));
      } else {
        signInDemo("admin@morvaleq.example", "admin1234");
      }
      // Exactly the scripted delay, so the reply for the old account arrives now.
      clock->advance(1000);
      // A dropped reply must still end the task; one that waited for a callback would hang here.
      running.get();
      VirtualClock::drainEvents();

      // Neither callback may run: to the caller a dropped reply is not a success, and not an error
      // either.
      EXPECT_EQ(callbacks.done, 0);
      EXPECT_TRUE(callbacks.errors.isEmpty()) << callbacks.errors.join(", ").toStdString();
      EXPECT_FALSE(users->busy());
      EXPECT_TRUE(users->pointsHistory().isEmpty());
      EXPECT_TRUE(installedDialogs.dialogs->shown.empty());
      const QString expected = signsOut ? QString() : QStringLiteral("admin@morvaleq.example");
      EXPECT_EQ(users->userName(), expected);
      EXPECT_EQ(users->isSignedIn(), !signsOut);
      // What the next start reads.
      EXPECT_EQ(makeService()->userName(), expected);
      // Takes away a script that may not have been used up, which would otherwise delay a request
      // of the next round.
      standIn.host(0).clearScripts();
    }
  }
}

// -------------------------------------------------------------------- sign-out

TEST_F(UserServiceTest, SigningOutForgetsTheUserAndSignsTheDeviceOutOnTheServer) {
  struct Case {
    const char* name;
    bool keepToken;
    bool admin;
  };
  const Case cases[] = {
      {"plain", false, false}, {"keeping the token", true, false}, {"administrator", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    users = makeService();
    if (c.admin)
      signInDemo("admin@morvaleq.example", "admin1234");
    else
      signInDemo();
    const int deletes = requestsOf("/api/app/user/token/delete");
    Callbacks callbacks;
    UserService::LogoutOptions options;
    options.onDone = callbacks.onDone();
    options.keepDeviceToken = c.keepToken;
    run(users->logout(options));
    // Counted from the value before the sign-out, since the rows share one server: a plain
    // sign-out adds one deletion, keeping the token adds none.
    const int expected = deletes + (c.keepToken ? 0 : 1);
    // The deletion is not part of what logout waits for, so it may arrive after the task has
    // ended. The count is compared further down, which is where a missing request shows.
    pumpUntil([&] { return requestsOf("/api/app/user/token/delete") == expected; }, c.keepToken ? 200 : 2000);

    EXPECT_EQ(callbacks.done, 1);
    EXPECT_FALSE(users->hasUser());
    EXPECT_EQ(users->userTypeOf(), QStringLiteral("anonymous"));
    EXPECT_EQ(requestsOf("/api/app/user/token/delete"), expected);
    // An administrator's roles outlive the sign-out, without the status.
    const std::shared_ptr<UserServiceImpl> restarted = makeService();
    EXPECT_FALSE(restarted->hasUser());
    EXPECT_EQ(restarted->rememberedRoles().contains(QStringLiteral("admin")), c.admin);
    // Only an administrator leaves a stored record behind. It holds roles but no user, so its
    // presence alone must not be read as being signed in.
    EXPECT_EQ(storedText(kStoredUserKey).has_value(), c.admin);
  }
}

TEST_F(UserServiceTest, SigningOutWhileNoHostIsReadyKeepsTheUser) {
  signInDemo();
  // The host stays known but is no longer ready. This comes after the sign-in, which needs a ready
  // one.
  useHost(0, false);
  Callbacks callbacks;
  UserService::LogoutOptions options;
  options.onDone = callbacks.onDone();
  run(users->logout(options));
  // The sign-out gives up without calling onDone and leaves both the live user and the stored
  // record, so the user can simply try again.
  EXPECT_EQ(callbacks.done, 0);
  EXPECT_TRUE(users->isSignedIn());
  EXPECT_TRUE(storedText(kStoredUserKey).has_value());
}

TEST_F(UserServiceTest, SigningOutEmptiesTheRootViewsOrders) {
  attach();
  signInDemo();
  run(orders->fetchOrders(users->user()->token));
  // Without orders to begin with, the checks after the sign-out would pass even if nothing was
  // emptied.
  ASSERT_FALSE(orders->enabledOrders().isEmpty());
  run(users->logout({}));
  EXPECT_TRUE(orders->enabledOrders().isEmpty());
  EXPECT_TRUE(orders->disabledOrders().isEmpty());
}

TEST_F(UserServiceTest, TheTunnelSeesTheRootViewsUser) {
  ScreenContext& context = attach();
  TunnelHooks real;
  // The hooks look the user up through the context on each call and keep no copy, which is why the
  // same object gives three different answers as the user signs in and out.
  EXPECT_FALSE(real.currentUser(context).has_value());
  signInDemo();
  ASSERT_TRUE(real.currentUser(context).has_value());
  EXPECT_EQ(real.currentUser(context)->token, users->user()->token);
  run(users->logout({}));
  EXPECT_FALSE(real.currentUser(context).has_value());
}

TEST_F(UserServiceTest, TheGuestOfferShowsTheTrialSheetAndHandsOnTheChoice) {
  attach();
  QObject homePage;
  // The stand-in's configuration offers guest trials.
  home->guestTrialSheet = std::make_shared<PopupDialog>();
  home->guestTrialSheet->title = QStringLiteral("Try it");
  // Started without waiting, because the task pauses until the sheet is closed, and closing it is
  // the job of the lines below.
  spawn(users->offerGuestMode(&homePage, true));
  ASSERT_TRUE(pumpUntil([&] { return openDialogTitles() == QStringList{"Try it"}; }));
  dialogService->topDialog()->close(QStringLiteral("guest"));
  ASSERT_TRUE(pumpUntil([&] { return !home->guestChoices.isEmpty(); }));
  // The value the sheet closed with travels on together with the second argument of
  // offerGuestMode, here true.
  EXPECT_EQ(home->guestChoices.first(), std::make_pair(QVariant(QStringLiteral("guest")), true));
}

TEST_F(UserServiceTest, DeletingTheAccountClearsItsSavedCredentials) {
  attach();
  signInDemo();
  // These keys get any text at all, so that their removal can be seen; the sign-in has stored the
  // user record itself.
  for (const char* key : {kSavedUsernameKey, kSavedPasswordKey, kLastOidKey})
    waitTask(writeSecure(QLatin1String(key), QStringLiteral("x")));

  // Refuses one request only: the first attempt fails and must change nothing, the second goes
  // through.
  demo().refuseNext("/api/app/user/delete", standin::ScriptedRefusal("system busy"));
  std::vector<bool> done;
  Callbacks failed;
  run(users->deleteUserAccount([&done](bool value) { done.push_back(value); }, failed.onError()));
  EXPECT_EQ(failed.errors.size(), 1);
  EXPECT_TRUE(done.empty());
  EXPECT_TRUE(users->isSignedIn());

  run(users->deleteUserAccount([&done](bool value) { done.push_back(value); }, failed.onError()));
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_FALSE(users->hasUser());
  // One reset after two attempts shows that the refused one left the node selection alone.
  EXPECT_EQ(nodes->selectionResets, 1);
  for (const char* key : {kStoredUserKey, kSavedUsernameKey, kSavedPasswordKey, kLastOidKey})
    EXPECT_FALSE(storedText(key).has_value()) << key;
}

TEST_F(UserServiceTest, DeletingTheAccountClearsWhatTheDeviceKeepsOfItOrFailsVisibly) {
  struct Case {
    const char* name;
    const char* account;
    const char* password;
    bool hostKnown;
    bool hostsReady;
    bool deleted;
  };
  // Each row has an account of its own, because a successful deletion uses up the account on the
  // server.
  const Case cases[] = {
      {"hosts ready", kDemoName, kDemoPassword, true, true, true},
      // The request still reaches the current host while the search for a better one runs.
      {"no host ready yet", "noflow@morvaleq.example", "noflow1234", true, false, true},
      {"no host at all", "expired@morvaleq.example", "expired1234", false, false, false},
  };
  attach();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous row did to the hosts; without it the sign-in below would have no
    // ready host to ask.
    useHost(0);
    users = makeService();
    rootNavigatorKey().currentContext()->userService = users;
    signInDemo(c.account, c.password);
    for (const char* key : {kSavedUsernameKey, kSavedPasswordKey, kLastOidKey})
      waitTask(writeSecure(QLatin1String(key), QStringLiteral("x")));
    // Done after the sign-in, so that only the deletion meets the changed hosts. A reset discovery
    // leaves no current host, and then no request goes out at all.
    if (c.hostKnown)
      useHost(0, c.hostsReady);
    else
      discovery().reset();
    const int deletions = requestsOf("/api/app/user/delete");

    std::vector<bool> done;
    Callbacks callbacks;
    run(users->deleteUserAccount([&done](bool value) { done.push_back(value); }, callbacks.onError()));
    EXPECT_EQ(requestsOf("/api/app/user/delete"), deletions + (c.hostKnown ? 1 : 0));
    EXPECT_EQ(done, c.deleted ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_EQ(callbacks.errors.size(), c.deleted ? 0 : 1);
    // Without a host the deletion reports one error and keeps everything: the user in memory, the
    // stored record and the saved credentials. A deletion that failed halfway must not look like
    // one that worked.
    EXPECT_EQ(users->hasUser(), !c.deleted);
    EXPECT_EQ(makeService()->hasUser(), !c.deleted);
    for (const char* key : {kStoredUserKey, kSavedUsernameKey, kSavedPasswordKey, kLastOidKey})
      EXPECT_EQ(storedText(key).has_value(), !c.deleted) << key;
  }
}

TEST_F(UserServiceTest, ADeletionThatEndsAfterAnotherSignInLeavesThatAccountAlone) {
  attach();
  signInDemo("noflow@morvaleq.example", "noflow1234");
  standin::ScriptedReply late = standin::replyDelay(1000);
  // Once is enough, as the test sends a single deletion and holds back its reply.
  late.times = 1;
  standIn.host(0).script("/api/app/user/delete", late);
  std::vector<bool> done;
  Callbacks callbacks;
  Running<void> deleting(
      users->deleteUserAccount([&done](bool value) { done.push_back(value); }, callbacks.onError()));
  ASSERT_TRUE(pumpUntil([this] { return requestsOf("/api/app/user/delete") == 1; }));
  signInDemo("admin@morvaleq.example", "admin1234");
  // Overwrites the saved name as the second account would, so a late cleanup that removed the key
  // without looking whose it is would be noticed.
  waitTask(writeSecure(QLatin1String(kSavedUsernameKey), QStringLiteral("admin@morvaleq.example")));
  clock->advance(1000);
  deleting.get();
  VirtualClock::drainEvents();
  // The deletion did succeed on the server, so its callback still hears true. Only the local
  // cleanup is skipped, since memory and storage now belong to another account.
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(users->userName(), "admin@morvaleq.example");
  EXPECT_EQ(makeService()->userName(), "admin@morvaleq.example");
  EXPECT_EQ(storedText(kSavedUsernameKey), "admin@morvaleq.example");
}

// -------------------------------------------------------------------- failures

TEST_F(UserServiceTest, ARefusedTokenShowsTheLoggedOutDialogThenSignsOutAndTheTaskStillEnds) {
  attach();
  signInDemo();
  const int deletes = requestsOf("/api/app/user/token/delete");
  demo().refuseNext("/light/dispatch/v2?cmd=checkin", standin::ScriptedRefusal("invalid token"));
  Callbacks callbacks;
  // The task ends while the dialog is still open. Neither callback hears of the refusal, because
  // the dialog has taken it over.
  run(users->checkInToday(callbacks.onReply(), callbacks.onError()));

  EXPECT_EQ(callbacks.done, 0);
  EXPECT_TRUE(callbacks.errors.isEmpty());
  ASSERT_EQ(installedDialogs.dialogs->shown.size(), 1u);
  // The sign-out waits for the dialog to close, so until then the user is still signed in.
  EXPECT_TRUE(users->isSignedIn());
  installedDialogs.dialogs->closeAll();
  EXPECT_TRUE(pumpUntil([this] { return !users->hasUser(); }, 2000));
  VirtualClock::drainEvents();
  // The server dropped the token already.
  EXPECT_EQ(requestsOf("/api/app/user/token/delete"), deletes);
}

TEST_F(UserServiceTest, ARefusedTokenGoesToTheErrorCallbackWhenItMayNotSignOut) {
  attach();
  // Not signed in.
  demo().refuseNext("/light/dispatch/v2?cmd=checkin", standin::ScriptedRefusal("invalid token"));
  // With nobody signed in there is no session to end, so the refusal goes to the caller with the
  // server's own words.
  Callbacks anonymous;
  run(users->checkInToday(anonymous.onReply(), anonymous.onError()));
  EXPECT_EQ(anonymous.errors, QStringList{QStringLiteral("invalid token")});

  // A start-up refresh that must not sign out.
  signInDemo();
  demo().refuseNext("/light/dispatch/v2?cmd=status", standin::ScriptedRefusal("invalid token"));
  Callbacks startUp;
  UserService::RefreshStatusOptions options;
  options.onError = startUp.onError();
  // Turns the dialog and the sign-out off for this one refresh; the caller gets the error and
  // decides.
  options.handleInvalidToken = false;
  run(users->refreshUserStatus(options));
  EXPECT_EQ(startUp.errors.size(), 1);
  EXPECT_TRUE(installedDialogs.dialogs->shown.empty());
  EXPECT_TRUE(users->isSignedIn());
  EXPECT_FALSE(users->busy());
}

TEST_F(UserServiceTest, PointsAndCheckInHandTheirReplyOnAfterTheStatusRefresh) {
  signInDemo();
  const qint64 pointsBefore = users->points();
  const int statusBefore = statusRequests();
  Callbacks callbacks;
  run(users->checkInToday(callbacks.onReply(), callbacks.onError()));
  ASSERT_EQ(callbacks.done, 1) << callbacks.errors.join(", ").toStdString();
  EXPECT_EQ(callbacks.reply->value("status", ""), "ok");
  // The check-in asks for the status exactly once more and hands on its reply after that, so a
  // caller already sees the new points inside the callback.
  EXPECT_EQ(statusRequests(), statusBefore + 1);
  EXPECT_GT(users->points(), pointsBefore);

  Callbacks again;
  // A second check-in on the same day is refused by the server and ends as a plain error.
  run(users->checkInToday(again.onReply(), again.onError()));
  EXPECT_EQ(again.done, 0);
  EXPECT_EQ(again.errors.size(), 1);
}

TEST_F(UserServiceTest, NoCredentialReachesTheLogOrAnalytics) {
  signInDemo();
  // Copied before the sign-out, after which there is no user left to read it from.
  const QString token = users->user()->token;
  run(users->checkInToday({}, {}));
  run(users->logout({}));
  VirtualClock::drainEvents();
  // An empty token would make the search below meaningless.
  ASSERT_FALSE(token.isEmpty());
  EXPECT_FALSE(app.mentions(token));
  EXPECT_FALSE(app.mentions(QLatin1String(kDemoPassword)));
}

// -------------------------------------------------------------------- points history

TEST_F(UserServiceTest, PointsHistoryEntriesGetTheirActivityAndSortNewestFirst) {
  // An absent item and an empty one differ: std::nullopt means the key must not be there, "" means
  // it is there and empty.
  struct Case {
    const char* name;
    QVariantMap entry;
    const char* activity;
    std::optional<QString> item;
  };
  const auto map = [](std::initializer_list<std::pair<QString, QVariant>> pairs) {
    QVariantMap m;
    for (const auto& [key, value] : pairs) m.insert(key, value);
    return m;
  };
  // How desc turns into an item: a JSON object gives its name, and a name by language gives en
  // before cn. Text that is not an object stands as it is, while an object that cannot be read
  // gives no item.
  const std::vector<Case> cases{
      {"referral", map({{"type", "referral"}, {"desc", R"({"name":"ann"})"}}), "history_user_signup", "ann"},
      {"redeem", map({{"type", "redeem"}, {"desc", R"({"name":{"en":"VIP","cn":"高级"}})"}}),
       "history_redeem", "VIP"},
      {"redeem, cn only", map({{"type", "redeem"}, {"desc", R"({"name":{"cn":"高级"}})"}}), "history_redeem",
       QStringLiteral("高级")},
      {"redeem, bad json", map({{"type", "redeem"}, {"desc", "{not json"}}), "history_redeem", std::nullopt},
      {"plain text", map({{"type", "referral"}, {"desc", "hello"}}), "history_user_signup", "hello"},
      {"empty desc", map({{"type", "adjustment"}, {"desc", ""}}), "point_adjustment_desc", ""},
      {"no desc", map({{"type", "referee_buy"}}), "referee_buy_desc", std::nullopt},
      {"other", map({{"type", "bonus"}}), "not_applicable", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Formatting changes the entry in place, so each row works on a copy.
    QVariantMap entry = c.entry;
    UserServiceImpl::formatPointsHistoryEntry(entry);
    EXPECT_EQ(entry.value("activity").toString(), QLatin1String(c.activity));
    EXPECT_EQ(entry.contains("activityItem"), c.item.has_value());
    if (c.item) {
      EXPECT_EQ(entry.value("activityItem").toString(), *c.item);
    }
  }

  QVariantList entries;
  for (const char* created :
       {"", "2024-01-02 10:00:00", "bad", "2024-03-01 08:00:00", "2023-12-31 23:59:59"}) {
    QVariantMap entry = map({{"type", "bonus"}, {"created", created}});
    UserServiceImpl::formatPointsHistoryEntry(entry);
    entries << entry;
  }
  UserServiceImpl::sortByDateDescending(entries);
  QStringList order;
  for (const QVariant& entry : entries) order << entry.toMap().value("created").toString();
  // Entries without a readable date go last and keep the order they came in: "" stood before "bad"
  // and still does.
  EXPECT_EQ(order,
            (QStringList{"2024-03-01 08:00:00", "2024-01-02 10:00:00", "2023-12-31 23:59:59", "", "bad"}));
}

TEST_F(UserServiceTest, ThePointsHistoryLoadsFromTheServer) {
  signInDemo();
  run(users->loadPointsHistory());
  const QVariantList history = users->pointsHistory();
  ASSERT_FALSE(history.isEmpty());
  // Compares each entry with the one before it; equal dates are allowed.
  for (qsizetype i = 1; i < history.size(); ++i)
    EXPECT_GE(history[i - 1].toMap().value("date").toDateTime(),
              history[i].toMap().value("date").toDateTime());
  EXPECT_FALSE(users->historyBusy());
}

}  // namespace
}  // namespace morvaleq::testing
