// The sign-in page against the stand-in: the account fixture's services, a
// router whose pages are built (the sign-in page for real, the others as
// placeholders) and the node service, so that what the page reloads after a
// sign-in reaches the stand-in.
#pragma once

#include "lib/account/login_screen.h"
#include "lib/app/app_router.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/navigation.h"
#include "tests/lib/account/account_fixture.h"
#include "tests/support/stand_in_screens.h"

namespace morvaleq::testing {

class LoginTest : public AccountTest {
 protected:
  static constexpr const char* kFullName = "full@morvaleq.example";
  static constexpr const char* kFullPassword = "full1234";

  void SetUp() override {
    AccountTest::SetUp();
    resetInitCompleter();
    resetToStandInScreens();
    registerLoginScreen();
    AppRouter::completeInit();
  }

  void TearDown() override {
    router.reset();
    resetScreens();
    resetInitCompleter();
    AccountTest::TearDown();
  }

  // The root context with a router whose pages are those of `location`.
  ScreenContext& attachWithRouter(const QString& location = QStringLiteral("/")) {
    ScreenContext& context = attach();
    nodeService = std::make_shared<NodeService>();
    context.nodeService = nodeService;
    router = std::make_unique<AppRouter>(&context, std::vector<NavigatorObserver*>{}, location);
    context.router = router.get();
    VirtualClock::drainEvents();  // the localizer's files arrive
    return context;
  }

  // Opens the sign-in page on top and waits until it has restored what was saved.
  LoginScreen* openLogin(std::optional<QVariantMap> params = std::nullopt) {
    OpenRouteOptions options;
    options.params = std::move(params);
    openRoute(QStringLiteral("login"), rootNavigatorKey().currentContext(), options);
    auto* screen = qobject_cast<LoginScreen*>(router->currentPage()->state());
    if (!screen) {
      ADD_FAILURE() << "the sign-in page is not on top";
      return nullptr;
    }
    waitTask(screen->credentialsRestored());
    return screen;
  }

  // Signs in with the account at its device limit from a fresh sign-in page:
  // the device list's route values ("tokens", "login").
  QVariantMap reachDeviceList() {
    LoginScreen* screen = openLogin();
    if (!screen) return {};
    screen->setAccountText(kFullName);
    screen->setPasswordText(kFullPassword);
    waitTask(screen->runSubmit());
    return router->currentPage()->arguments().values;
  }

  void saveCredentials(const QString& name, const QString& password) {
    waitTask(writeSecure(QString::fromLatin1(kSavedUsernameKey), name));
    waitTask(writeSecure(QString::fromLatin1(kSavedPasswordKey), password));
  }

  QStringList routeNames() const {
    QStringList names;
    for (const RoutePage* page : router->pages()) names << page->name();
    return names;
  }

  // The dialogs open on the root view: "progress" for the progress dialog,
  // else the title followed by " | " and the messages. `settle` lets the
  // work started before run on first.
  QStringList openDialogs(bool settle = true) {
    if (settle) VirtualClock::drainEvents();
    QStringList shown;
    for (const OpenDialog* dialog : dialogService->dialogs()) {
      const QVariantMap model = dialog->model();
      if (model.value("progress").toBool()) {
        shown << "progress";
        continue;
      }
      QStringList texts{model.value("title").toString()};
      for (const QVariant& message : model.value("messages").toList())
        texts << message.toMap().value("text").toString();
      shown << texts.join(" | ");
    }
    return shown;
  }

  std::shared_ptr<NodeService> nodeService;
  std::unique_ptr<AppRouter> router;
};

}  // namespace morvaleq::testing
