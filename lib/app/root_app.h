// The root view: it provides the state holders to every screen, owns the
// router and the dialog service, shows the application view with the page
// stack and the dialog overlay, and listens for app links.
#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace morvaleq {

class AppRouter;
class DialogService;
class NavigatorObserver;
class NodeService;
class OrderService;
class StoreService;
class UserService;
struct ScreenContext;
namespace plugins {
class AppLinksPlugin;
}

// How the root view makes the state holders that other subsystems provide;
// each subsystem installs its own. A holder without a factory stays null.
struct StateHolderFactories {
  std::function<std::shared_ptr<UserService>()> userService;
  std::function<std::shared_ptr<NodeService>()> nodeService;
  std::function<std::shared_ptr<StoreService>()> storeService;
  std::function<std::shared_ptr<OrderService>()> orderService;
};
StateHolderFactories& stateHolderFactories();
// Installs the factories of the holders that are built, keeping one already
// installed (a test's); runRootApp calls it.
void installStateHolderFactories();

class RootAppState : public QObject {
  Q_OBJECT
 public:
  // Makes the holders, the router (at "/init") and the dialog service, and
  // makes them the root navigator's context.
  RootAppState();
  ~RootAppState() override;

  ScreenContext& context() { return *context_; }
  std::shared_ptr<ScreenContext> sharedContext() const { return context_; }
  AppRouter& router() { return *router_; }
  DialogService& dialogs() { return *dialogs_; }

  // What listenForDeepLinks keeps.
  std::shared_ptr<plugins::AppLinksPlugin> appLinks;
  QMetaObject::Connection linkSubscription;

 private:
  std::shared_ptr<ScreenContext> context_;
  std::unique_ptr<AppRouter> router_;
  std::unique_ptr<DialogService> dialogs_;
  std::shared_ptr<void> analytics_;
  std::unique_ptr<NavigatorObserver> screenViews_;
  bool disposed_ = false;
  friend void disposeRootApp(RootAppState& state);
};

// Subscribes to incoming app links (each waits for the init stages) and reads the launch link.
QCoro::Task<void> listenForDeepLinks(QPointer<RootAppState> state);

// Cancels the link subscription and takes the context down.
void disposeRootApp(RootAppState& state);

}  // namespace morvaleq
