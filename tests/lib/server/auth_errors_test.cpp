// The refusal of this device's token: which errors lead to the device-logged-
// out dialog and the sign-out, and what the three handlers do with the rest.
#include "lib/server/auth_errors.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/store/store_service.h"
#include "tests/support/app_state_fixture.h"
#include "tests/support/fake_account_dialogs.h"

using namespace morvaleq;
using namespace morvaleq::testing;

namespace {

// Keeps the options of each sign-out for the tests to inspect. It also clears signedIn, because
// the handlers depend on that state: a refused token after the sign-out must be treated as an
// ordinary error.
class RecordingUserService : public FakeUserService {
 public:
  std::vector<LogoutOptions> logouts;
  QCoro::Task<void> logout(LogoutOptions options) override {
    logouts.push_back(options);
    signedIn = false;
    co_return;
  }
};

class FakeOrders : public OrderService {
 public:
  QCoro::Task<void> fetchOrders(std::optional<QString>) override { co_return; }
  void clearOrders() override {}
};

class FakeStore : public StoreService {
 public:
  void clearPlans() override {}
};

class AuthErrorTest : public AppStateTest {
 protected:
  void SetUp() override {
    app.setUpServices();
    users->signedIn = true;
  }
  // A dialog left open would keep the next test from showing its own.
  void TearDown() override { closeDialogs(); }

  void attach() { attachContext(users); }
  // A reference to the fake's own list, so clearing it in a test really empties the record.
  // Closing a dialog leaves its entry there.
  std::vector<DeviceLoggedOutDialog>& shown() { return installed.dialogs->shown; }
  void closeDialogs() {
    // The sign-out waits for the dialog to close. Draining the events lets that work finish, so
    // callers can count logouts right after this returns.
    installed.dialogs->closeAll();
    VirtualClock::drainEvents();
  }
  static QString textOf(const char* key) { return serverText(QString::fromLatin1(key)); }

  std::shared_ptr<RecordingUserService> users = std::make_shared<RecordingUserService>();
  InstalledAccountDialogs installed;
};

std::exception_ptr apiError(const char* message) {
  return std::make_exception_ptr(ApiException(QString::fromLatin1(message), QStringLiteral("x")));
}
std::exception_ptr plainError(const char* message = "") {
  return std::make_exception_ptr(PlainError(QString::fromLatin1(message)));
}

}  // namespace

TEST_F(AuthErrorTest, OnlyARefusedTokenOfASignedInUserSignsOut) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool signedIn;
    bool context;
    bool signsOut;
  };
  // Three things must hold together: a signed-in user, a root view, and an endpoint error whose
  // message is exactly a refusal text. The trailing space in "invalid token " is enough to fail,
  // and so is the right text in a std::runtime_error.
  const Case cases[] = {
      {"api invalid token", apiError("invalid token"), true, true, true},
      {"plain invalid user", plainError("invalid user"), true, true, true},
      {"signed out", apiError("invalid token"), false, true, false},
      {"no root view", apiError("invalid token"), true, false, false},
      {"other message", apiError("not found"), true, true, false},
      {"not exact", plainError("invalid token "), true, true, false},
      {"no endpoint error", std::make_exception_ptr(std::runtime_error("invalid token")), true, true, false},
      {"no message", plainError(), true, true, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each row starts without a root view and with empty records, because the previous row may
    // have attached a context and signed the user out.
    rootNavigatorKey().setCurrentContext(nullptr);
    users->logouts.clear();
    shown().clear();
    users->signedIn = test.signedIn;
    if (test.context) attach();
    // Held until the end of the row, as the handler gets only a raw pointer and the events run
    // after it returns.
    auto localizer = localizerOf();

    ApiClient::handleApiAuthError(localizer.get(), test.error);
    // Draining before the check gives a sign-out that does not wait for the dialog the chance to
    // show itself.
    VirtualClock::drainEvents();
    EXPECT_EQ(shown().size(), test.signsOut ? 1u : 0u);
    EXPECT_TRUE(users->logouts.empty()) << "signed out before the dialog closed";
    closeDialogs();
    ASSERT_EQ(users->logouts.size(), test.signsOut ? 1u : 0u);
    if (test.signsOut) {
      EXPECT_TRUE(users->logouts.front().keepDeviceToken);
    }
  }
}

TEST_F(AuthErrorTest, TheDialogSaysTheDeviceWasSignedOut) {
  attach();
  ApiClient::handleApiAuthError(localizerOf().get(), apiError("invalid token"));
  ASSERT_EQ(shown().size(), 1u);
  const DeviceLoggedOutDialog& dialog = shown().front();
  EXPECT_EQ(dialog.title, textOf("device_logged_out_title"));
  EXPECT_EQ(dialog.message, textOf("device_logged_out_msg"));
  EXPECT_NE(dialog.title, QStringLiteral("device_logged_out_title"));
  EXPECT_EQ(dialog.image, QStringLiteral("assets/images/icons/error.png"));
  EXPECT_EQ(dialog.imageTint, 0xFFF44336u);
  EXPECT_EQ(dialog.titleColor, 0xFFF44336u);
}

TEST_F(AuthErrorTest, RefusalsWhileTheDialogIsOpenSignOutOnce) {
  attach();
  ApiClient::handleApiAuthError(localizerOf().get(), apiError("invalid token"));
  ApiClient::handleApiAuthError(localizerOf().get(), plainError("invalid user"));
  FakeOrders orders;
  // The refusal may come through another handler; the open dialog still covers it, so three
  // refusals leave one dialog and, once it closes, one sign-out.
  ApiClient::handleOrdersApiError(orders, apiError("invalid token"));
  EXPECT_EQ(installed.dialogs->openCount(), 1);
  closeDialogs();
  EXPECT_EQ(users->logouts.size(), 1u);

  // A later refusal, after signing in again, asks again.
  users->signedIn = true;
  ApiClient::handleApiAuthError(localizerOf().get(), apiError("invalid token"));
  // The closed dialog stays in the record, so 2 means one new dialog, not two open ones.
  EXPECT_EQ(shown().size(), 2u);
}

TEST_F(AuthErrorTest, TheServerHookReachesTheHandler) {
  installAppHooks();
  attach();
  // The error enters through the hook that installAppHooks() set, not through ApiClient directly,
  // so this fails if the hook is left unconnected.
  serverHooks().handleApiAuthError(localizerOf().get(), apiError("invalid token"));
  EXPECT_EQ(shown().size(), 1u);
}

TEST_F(AuthErrorTest, OrderErrorsNotifyTheOrderWatchers) {
  FakeOrders orders;
  QSignalSpy changed(&orders, &OrderService::changed);

  ApiClient::handleOrdersApiError(orders, plainError("not access"));  // no root view
  EXPECT_EQ(changed.count(), 1);
  attach();
  ApiClient::handleOrdersApiError(orders, plainError("not access"));
  EXPECT_EQ(changed.count(), 2);
  ApiClient::handleOrdersApiError(orders, apiError("invalid token"));
  EXPECT_EQ(changed.count(), 2) << "signing out instead";
  EXPECT_EQ(shown().size(), 1u);
  closeDialogs();

  // Closing the dialog signed the user out, so the same error is now an ordinary one and the
  // watchers are told: 2 becomes 3.
  ApiClient::handleOrdersApiError(orders, apiError("invalid token"));  // signed out by now
  EXPECT_EQ(changed.count(), 3);
  // The message decides what a missing root view means: "not access" was still announced at the
  // start of this test, while "invalid token" is not.
  rootNavigatorKey().setCurrentContext(nullptr);
  ApiClient::handleOrdersApiError(orders, apiError("invalid token"));
  EXPECT_EQ(changed.count(), 3) << "no root view: nothing";
}

TEST_F(AuthErrorTest, StoreErrorsGoToTheCallbackAndNotifyUnlessTurnedOff) {
  attach();
  FakeStore store;
  QSignalSpy changed(&store, &StoreService::changed);
  QStringList received;
  auto onError = [&](std::exception_ptr error) { received << describeException(error); };

  // A checkout failure: the callback, no notice.
  ApiClient::handleStoreApiError(store, plainError("system busy"), onError, false);
  EXPECT_EQ(received, QStringList{"Exception: system busy"});
  EXPECT_EQ(changed.count(), 0);

  // A voucher failure: the callback and a notice.
  ApiClient::handleStoreApiError(store, apiError("card used"), onError);
  EXPECT_EQ(received.last(), QStringLiteral("ApiException: x -> card used"));
  EXPECT_EQ(changed.count(), 1);

  // An error without a text message reaches the callback as a plain error.
  ApiClient::handleStoreApiError(store, std::make_exception_ptr(std::runtime_error("boom")), onError);
  // The text "boom" does not reach the callback; the message for unexpected errors takes its
  // place.
  EXPECT_EQ(received.last(), QStringLiteral("Exception: ") + textOf("unexpected_error"));
  // The callback may be left out. The notice still goes out, which brings the count to 3: card
  // used, boom and this one; the checkout failure had turned its notice off.
  ApiClient::handleStoreApiError(store, apiError("no callback"));
  EXPECT_EQ(changed.count(), 3);

  // The refused token of a signed-in user: neither callback nor notice.
  ApiClient::handleStoreApiError(store, apiError("invalid token"), onError);
  EXPECT_EQ(received.size(), 3);
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(shown().size(), 1u);
  closeDialogs();
  EXPECT_EQ(users->logouts.size(), 1u);
}
