/*
 * Builds the running app and ties its lifetime to the root view. runRootApp installs the picture
 * and content sources, creates a RootAppState with its services, dialogs, overlay and router,
 * offers these to QML by name and then loads the root page. The state becomes a child of the root
 * item, so destroying that item leads to disposeRootApp, which takes back the process-wide
 * registrations. The order counts: factories must be installed before the state is built, and the
 * QML names set before the page loads. A link present at launch is stored as the initial link,
 * while later ones are followed once initialisation has completed.
 */
#include "lib/app/root_app.h"

#include <QLocale>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>

#include "lib/account/plan_usage.h"
#include "lib/account/user_service.h"
#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/first_frame.h"
#include "lib/app/startup.h"
#include "lib/content/ad_view.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/core/service_if_ready.h"
#include "lib/store/order_service.h"
#include "lib/store/store_service.h"
#include "lib/tunnel/node_service.h"
#include "lib/ui/overlay_entries.h"
#include "lib/ui/app_look.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/html_content.h"
#include "lib/ui/navigation.h"
#include "lib/ui/navigator_observer.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/engine/engine.h"
#include "platform/engine/message_ports.h"
#include "platform/plugins/app_links.h"

namespace morvaleq {

namespace {

// A link that arrives during startup waits here; handleDeepLink would drop it while there is no
// router.
QCoro::Task<void> handleIncomingLink(QUrl link) {
  co_await initCompleter().future();
  handleDeepLink(link);
}

// The application view follows the localizer: the window's title and the locale.
void applyLanguage(const Localizer& localizer, QQuickWindow* window) {
  QLocale::setDefault(localizer.localeForLanguageCode());
  if (window) window->setTitle(appDisplayName(localizer));
}

}  // namespace

StateHolderFactories& stateHolderFactories() {
  static StateHolderFactories factories;
  return factories;
}

// Fills only the empty slots, so a factory set before this call stays in use.
void installStateHolderFactories() {
  StateHolderFactories& factories = stateHolderFactories();
  if (!factories.userService) factories.userService = [] { return std::make_shared<UserServiceImpl>(); };
  if (!factories.nodeService) factories.nodeService = [] { return std::make_shared<NodeService>(); };
  if (!factories.storeService) factories.storeService = [] { return std::make_shared<StoreService>(); };
  if (!factories.orderService) factories.orderService = [] { return std::make_shared<OrderServiceImpl>(); };
}

// A factory that is not set leaves its service null in the context. The router comes last because
// it is built on the context, the services and the observers.
RootAppState::RootAppState() : context_(std::make_shared<ScreenContext>()) {
  const StateHolderFactories& factories = stateHolderFactories();
  context_->localizer = std::make_shared<Localizer>();
  if (factories.userService) context_->userService = factories.userService();
  if (factories.nodeService) context_->nodeService = factories.nodeService();
  if (factories.storeService) context_->storeService = factories.storeService();
  if (factories.orderService) context_->orderService = factories.orderService();
  provideNodeService(context_->nodeService);

  ScreenContext* context = context_.get();
  // The localizer is looked up at each call instead of being captured, so dialogs use whichever
  // one the context holds then.
  dialogs_ =
      std::make_unique<DialogService>([context]() -> const Localizer* { return context->localizer.get(); });
  context_->dialogs = dialogs_.get();
  // Parenting to this object makes Qt delete the overlay with it and lets findChild locate it
  // later.
  setRootOverlay(new OverlayEntries(this));

  std::vector<NavigatorObserver*> observers;
  // Screen views are reported only if analytics is ready by now; a service that becomes ready
  // later gets no observer.
  if (auto analytics = serviceIfReady<AnalyticsService>()) {
    AnalyticsService* service = analytics.get();
    screenViews_ = std::make_unique<RouteReporter>(
        [service](const QString& routeName) { service->logScreenView(routeName); });
    observers.push_back(screenViews_.get());
    analytics_ = analytics;  // outlives the observer that points at it
  }
  // Set before the router is constructed, so code that runs during its construction already finds
  // the current context.
  rootNavigatorKey().setCurrentContext(context_);
  router_ = std::make_unique<AppRouter>(context, std::move(observers));
  context_->router = router_.get();
}

RootAppState::~RootAppState() { disposeRootApp(*this); }

void disposeRootApp(RootAppState& state) {
  // Disposal may be called ahead of destruction; the destructor's own call then ends here.
  if (state.disposed_) return;
  state.disposed_ = true;
  // Runs from a destructor, possibly after the services that know the bundle
  // id are gone: then no port of this name can still be mapped by it.
  try {
    engine::removePortNameMapping(uiPortName());
  } catch (const std::exception&) {
  }
  // Links are cut off before the rest is taken down, so none arrives at a half-disposed state.
  if (state.linkSubscription) QObject::disconnect(state.linkSubscription);
  // Whoever still holds the context sees it as unmounted, and openRoute and handleDeepLink then do
  // nothing.
  state.context_->mounted = false;
  state.dialogs_->closeAll();
  if (auto* overlay = state.findChild<OverlayEntries*>()) {
    overlay->clear();
    if (rootOverlay() == overlay) setRootOverlay(nullptr);
  }
  // As with the overlay and the node service, the global entry is cleared only if it is still this
  // state's own; a newer state may have put its own there.
  if (rootNavigatorKey().currentContext() == state.context_.get())
    rootNavigatorKey().setCurrentContext(nullptr);
  if (providedNodeService() == state.context_->nodeService) provideNodeService(nullptr);
}

QCoro::Task<void> listenForDeepLinks(QPointer<RootAppState> state) {
  auto* engine = engine::Engine::instance();
  if (!state || !engine) co_return;
  auto links = engine->plugins().tryGet<plugins::AppLinksPlugin>();
  if (!links) co_return;
  // Keeps the plugin, the sender of the connection below, alive along with the state.
  state->appLinks = links;
  // A second launch hands over whatever its command line held: only the app's own links are taken.
  state->linkSubscription = QObject::connect(links.get(), &plugins::AppLinksPlugin::linkReceived,
                                             state.data(), [](const QString& text) {
                                               const QUrl link(text);
                                               if (acceptAppLink(link)) spawn(handleIncomingLink(link));
                                             });
  // The launch link is stored, not followed here. One that is refused leaves the initial link at
  // its previous value.
  if (const std::optional<QString> launch = links->initialLink()) {
    if (const QUrl link(*launch); acceptAppLink(link)) initialLink() = link;
  }
}

// Needs the UI engine to exist and throws without it. If the root page fails to load, the QML
// names are withdrawn and the exception goes on to the caller.
void runRootApp() {
  installFirstFrameLook();
  registerPlanUsageViews();
  auto* engine = engine::Engine::instance();
  if (!engine) throw std::runtime_error("the UI engine is not initialised");
  installCachedImageProvider(engine->qmlEngine());
  installFirstFramePictures(engine->qmlEngine());
  registerContentViews();
  installStateHolderFactories();

  // Owned here until the root view exists, so a failed load destroys the state as well.
  auto state = std::make_unique<RootAppState>();
  ScreenContext& context = state->context();
  QPointer<QQmlContext> qml = engine->qmlEngine().rootContext();
  const QList<std::pair<const char*, QObject*>> provided{
      {"localizer", context.localizer.get()},
      {"router", &state->router()},
      {"dialogs", &state->dialogs()},
      {"overlay", state->findChild<OverlayEntries*>()},
      {"userService", context.userService.get()},
      {"storeService", context.storeService.get()},
      {"orderService", context.orderService.get()},
      {"nodeService", context.nodeService.get()},
  };
  for (const auto& [name, object] : provided) qml->setContextProperty(QLatin1String(name), object);
  // Captures by value because it runs after this function has returned. Only the names are used,
  // since the objects may be gone by then, and the QPointer covers a QML context that went first.
  const auto clearProvided = [qml, provided] {
    if (!qml) return;
    for (const auto& entry : provided) qml->setContextProperty(QLatin1String(entry.first), nullptr);
  };

  QQuickItem* root = nullptr;
  try {
    root = engine->attachRootView(QUrl(QStringLiteral("qrc:/lib/app/RootApp.qml")));
  } catch (...) {
    // Has to run before the rethrow unwinds `state`, so that QML does not keep names for destroyed
    // objects.
    clearProvided();
    throw;
  }
  Localizer* localizer = context.localizer.get();
  QPointer<QQuickWindow> window = engine->window();
  // Applied once by hand, as the signal connected below reports later changes only.
  applyLanguage(*localizer, window);
  QObject::connect(localizer, &Localizer::changed, root,
                   [localizer, window] { applyLanguage(*localizer, window); });

  // From here the root item owns the state and deletes it as its child.
  RootAppState* kept = state.release();
  kept->setParent(root);
  QObject::connect(kept, &QObject::destroyed, [clearProvided] { clearProvided(); });
  spawn(listenForDeepLinks(kept));
}

}  // namespace morvaleq
