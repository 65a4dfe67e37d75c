// The account service against the stand-in: a current host that is ready,
// the fake home pages and node hooks, a root view context with a dialog
// service, and a fresh UserServiceImpl that has finished its first load.
#pragma once

#include <QSignalSpy>
#include <memory>

#include "lib/account/user_service.h"
#include "lib/core/localizer.h"
#include "lib/server/auth_errors.h"
#include "lib/store/order_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/root_navigator.h"
#include "tests/lib/server/endpoint_fixture.h"
#include "tests/support/fake_account_dialogs.h"
#include "tests/support/fake_hooks.h"

namespace morvaleq::testing {

// What the callbacks of one operation received.
struct Callbacks {
  int done = 0;
  QStringList errors;  // the message of each error
  std::optional<User> user;
  std::optional<ordered_json> reply;

  UserServiceImpl::UserCallback onUser() {
    return [this](const User& value) {
      ++done;
      user = value;
    };
  }
  UserServiceImpl::ReplyCallback onReply() {
    return [this](const ordered_json& value) {
      ++done;
      reply = value;
    };
  }
  std::function<void()> onDone() {
    return [this] { ++done; };
  }
  UserServiceImpl::ErrorCallback onError() {
    return [this](std::exception_ptr error) {
      errors << errorMessage(error).value_or(describeException(error));
    };
  }
};

class AccountTest : public EndpointTest {
 protected:
  void SetUp() override {
    EndpointTest::SetUp();
    setHomeServices(home);
    setTunnelHooks(nodes);
    users = makeService();
  }

  void TearDown() override {
    installedDialogs.dialogs->closeAll();
    if (dialogService) dialogService->closeAll();
    VirtualClock::drainEvents();
    users.reset();
    setHomeServices(nullptr);
    setTunnelHooks(nullptr);
    setCurrentUserPlaceholders(std::nullopt);
    EndpointTest::TearDown();
  }

  static std::shared_ptr<UserServiceImpl> makeService() {
    auto service = std::make_shared<UserServiceImpl>();
    waitTask(service->firstLoad());
    return service;
  }

  // The root view as it provides the holders, with a dialog service.
  ScreenContext& attach() {
    auto context = std::make_shared<ScreenContext>();
    context->localizer = std::make_shared<Localizer>(QStringLiteral("en_US"));
    context->userService = users;
    context->orderService = orders;
    Localizer* localizer = context->localizer.get();
    dialogService = std::make_unique<DialogService>([localizer]() -> const Localizer* { return localizer; });
    context->dialogs = dialogService.get();
    rootNavigatorKey().setCurrentContext(context);
    return *context;
  }

  // Signs the demo account in; fails the test when it does not.
  void signInDemo(const char* name = kDemoName, const char* password = kDemoPassword) {
    Callbacks callbacks;
    run(users->signInUser(QString::fromLatin1(name), QString::fromLatin1(password), std::nullopt,
                          callbacks.onUser(), callbacks.onError()));
    ASSERT_EQ(callbacks.done, 1) << callbacks.errors.join(", ").toStdString();
    ASSERT_TRUE(users->isSignedIn());
  }

  // Requests whose query has cmd=<command>, or whose path is `command`.
  int requestsOf(const char* command) {
    int count = 0;
    for (const auto& request : standIn.requests())
      if (request.queryValue("cmd") == QLatin1String(command) || request.path == QByteArray(command)) ++count;
    return count;
  }

  std::optional<QString> storedText(const char* key) {
    return waitTask(readSecure(QString::fromLatin1(key)));
  }

  std::shared_ptr<FakeHomeServices> home = std::make_shared<FakeHomeServices>();
  std::shared_ptr<FakeTunnelHooks> nodes = std::make_shared<FakeTunnelHooks>();
  std::shared_ptr<OrderServiceImpl> orders = std::make_shared<OrderServiceImpl>();
  InstalledAccountDialogs installedDialogs;
  std::unique_ptr<DialogService> dialogService;
  std::shared_ptr<UserServiceImpl> users;
};

}  // namespace morvaleq::testing
