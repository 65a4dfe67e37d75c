// The root navigator's key: while the root view is attached it has a current
// context, through which dialogs, links and localisation reach the state
// holders that the root view provides to the screens.
#pragma once

#include <QPointer>
#include <QtGlobal>
#include <memory>

namespace morvaleq {

class Localizer;
class UserService;
class NodeService;
class StoreService;
class OrderService;
class Navigator;
class DialogService;

// What the root view provides. A holder that does not exist yet is null.
struct ScreenContext {
  std::shared_ptr<Localizer> localizer;
  std::shared_ptr<UserService> userService;
  std::shared_ptr<StoreService> storeService;
  std::shared_ptr<OrderService> orderService;
  std::shared_ptr<NodeService> nodeService;
  // The root view's page stack and the service that shows its dialogs.
  QPointer<Navigator> router;
  QPointer<DialogService> dialogs;
  // False once the root view is being taken down.
  bool mounted = true;
};

class RootNavigatorKey {
 public:
  // Null without an attached root view.
  ScreenContext* currentContext() const { return context_.get(); }
  // The same context, for work that may outlive the root view.
  std::shared_ptr<ScreenContext> sharedContext() const { return context_; }
  // Also makes the context's localizer the one that the app's ground reaches
  // as the provided localizer.
  void setCurrentContext(std::shared_ptr<ScreenContext> context);

 private:
  std::shared_ptr<ScreenContext> context_;
};

RootNavigatorKey& rootNavigatorKey();

// The localizer of `context`, else the root navigator's; a fresh one without either.
std::shared_ptr<Localizer> localizerOf(ScreenContext* context = nullptr);

}  // namespace morvaleq
