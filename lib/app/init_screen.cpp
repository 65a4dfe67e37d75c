/*
 * Drives the start of the app from its first page and ends by handing over to the home screen.
 * startInitFlow leads through startAfterStartup to beginInit; a host that answers, or a search
 * that fails, starts loadInitData, which ends in continueAfterInit, and missing consent goes
 * through the privacy dialog and back into continueAfterInit. The stages share the screen's flags,
 * the preference store and the HostDiscovery singleton. The screen can be destroyed while a
 * coroutine is suspended, so its stages hold a QPointer to it and look at that again after a wait
 * before they touch members.
 */
#include "lib/app/init_screen.h"

#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <cmath>

#include "lib/account/user_service.h"
#include "lib/app/app_router.h"
#include "lib/app/deep_links.h"
#include "lib/app/local_notifications.h"
#include "lib/app/startup.h"
#include "lib/app/startup_cleanup.h"
#include "lib/core/app_config.h"
#include "lib/core/app_hooks.h"
#include "lib/core/app_launch_time.h"
#include "lib/core/app_values.h"
#include "lib/core/brand_assets.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/formatters.h"
#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/core/preferences.h"
#include "lib/core/server_hooks.h"
#include "lib/core/service_locator.h"
#include "lib/home/home_services.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/server/host_discovery.h"
#include "lib/server/legacy_root_certificate.h"
#include "lib/server/server_config.h"
#include "lib/store/store_service.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/tunnel/tunnel_hooks.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/clock.h"
#include "platform/engine/engine.h"

namespace morvaleq {

namespace {

const QString kLogoTemplate = QStringLiteral("assets/images/alias/{{source}}/logo{{lang}}.png");
const QString kIconTemplate = QStringLiteral("assets/images/alias/{{source}}/icon.png");
const QString kConsentKey = QStringLiteral("privacyPolicyAgreed");
const QString kNotificationSettingsLink =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.notifications");
constexpr qint64 kOneSecondMs = 1000;
constexpr int kAdsLooks = 120;
constexpr qint64 kAdsLookIntervalMs = 500;

bool consentGiven(const Preferences& store) { return store.getBool(kConsentKey) == true; }

// Without a user service nobody is signed in and no plan is left.
bool planUsedUp(const UserService* users) {
  // The null test comes first because the later operands dereference the pointer. The data
  // allowance is judged by its display text, so this depends on remainingDataText writing exactly
  // "0 B" when nothing is left.
  return !users || users->remainingPlanTimeMs() < kOneSecondMs ||
         remainingDataText(users->hasUser(), users->dataAllowance()) == QLatin1String("0 B");
}

bool isAdministrator(const UserService* users) {
  return users && (users->isAdmin() || users->rememberedRoles().contains(QLatin1String("admin")));
}

bool isInvalidCredentials(const QString& message) {
  return message == QLatin1String("invalid token") || message == QLatin1String("invalid user");
}

// The message of a failed user-status check; none for an ApiException, which counts whatever it says.
std::optional<QString> statusErrorMessage(std::exception_ptr error, bool* isApiException) {
  *isApiException = false;
  // std::rethrow_exception must not get a null pointer, so an absent error ends here.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& api) {
    *isApiException = true;
    return api.message();
  } catch (const PlainError& plain) {
    return plain.message();
  } catch (const std::exception& other) {
    return QString::fromUtf8(other.what());
  } catch (...) {
  }
  return std::nullopt;
}

// Runs `run` once the window has drawn its next frame; at once without a window.
void runAfterNextFrame(QObject* receiver, std::function<void()> run) {
  auto* engine = engine::Engine::instance();
  QQuickWindow* window = engine ? engine->window() : nullptr;
  if (!window) {
    QTimer::singleShot(0, receiver, std::move(run));
    return;
  }
  // frameSwapped may come from the render thread; the receiver's thread runs it.
  QObject::connect(window, &QQuickWindow::frameSwapped, receiver, std::move(run),
                   Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
  // Asks for a frame, since an idle window draws none and frameSwapped would not come. The
  // connection is made first so that this frame's signal is caught.
  window->update();
}

// The outcome goes into the completer, whose copies share one state, so beginInit and
// applySavedServerConfig can both wait for the same load and each sees its failure.
QCoro::Task<void> loadHostListsInto(Completer<> loaded) {
  try {
    co_await HostDiscovery::instance().loadSavedHostLists();
    loaded.complete();
  } catch (...) {
    loaded.fail(std::current_exception());
  }
}

QCoro::Task<void> readAndApplySavedConfig(Completer<> hostLists) {
  std::optional<ordered_json> stored = co_await readSecureJson(QStringLiteral("serverConfig"));
  co_await applySavedServerConfig(hostLists, std::move(stored));
}

// A request of loadInitData, running on its own; its completer settles with it.
Completer<> startRequest(QCoro::Task<void> task) {
  Completer<> done;
  // The lambda takes its values as parameters because a coroutine keeps parameters in its own
  // frame, while captures would go away with this temporary lambda. QCoro tasks start without
  // being awaited, so the request is under way when the completer is returned.
  [](QCoro::Task<void> running, Completer<> settled) -> QCoro::Task<void> {
    try {
      co_await running;
      settled.complete();
    } catch (...) {
      settled.fail(std::current_exception());
    }
  }(std::move(task), done);
  return done;
}

// The vector is taken by value so that the completers stay in this coroutine's frame until whenAll
// has finished.
QCoro::Task<void> awaitRequests(std::vector<Completer<>> requests) {
  std::vector<QCoro::Task<void>> pending;
  pending.reserve(requests.size());
  for (const Completer<>& request : requests) pending.push_back(request.future());
  co_await whenAll(std::move(pending));
}

// The configuration refresh; once it has completed, the launch advertisement waits for its feed.
QCoro::Task<void> refreshConfigThenAds(std::shared_ptr<ApiClient> client,
                                       std::shared_ptr<Preferences> store) {
  const RefreshConfigOptions defaults;
  co_await refreshServerConfig(defaults);
  // Spawned rather than awaited: the request must settle with the refresh and not hold
  // loadInitData for the advertisement wait, which can take 120 * 500 ms = 60 seconds. A refresh
  // that throws leaves this line unreached.
  spawn(waitForAdsThenLaunch(std::move(client), std::move(store)));
}

QCoro::Task<void> storeConsent(std::shared_ptr<Preferences> store) {
  co_await store->setBool(kConsentKey, true);
}

QCoro::Task<void> answerPolicy(QPointer<InitScreen> screen, QCoro::Task<QVariant> shown,
                               std::optional<HostFailures> failures) {
  const QVariant result = co_await std::move(shown);
  if (screen) co_await screen->onPrivacyPolicyAnswer(result, std::move(failures));
}

}  // namespace

InitScreen::InitScreen(std::shared_ptr<ScreenContext> context, QObject* parent)
    : QObject(parent),
      context_(std::move(context)),
      preferences_(serviceLocator().get<Preferences>()),
      apiClient_(serviceLocator().get<ApiClient>()),
      tunnel_(serviceLocator().get<TunnelController>()) {}

InitScreen::~InitScreen() = default;

double InitScreen::progress() const {
  // The divisor is at least 6, so it is never zero: step 3 gives 3/6 = 0.5, and step 8 gives 8/8 =
  // 1.
  return double(initProgressStep_) / double(std::max(initProgressStep_, kNormalSteps));
}

QString InitScreen::progressText() const {
  return QString::number(std::lround(progress() * 100)) + QLatin1Char('%');
}

bool InitScreen::isShown() const {
  if (!context_ || !context_->mounted || !context_->router) return false;
  for (const RoutePage* page : context_->router->pages())
    if (page->state() == this) return true;
  return false;
}

void InitScreen::advanceInitProgress() {
  if (!isShown()) return;
  ++initProgressStep_;
  emit changed();
}

void InitScreen::setInitError(const QString& text) {
  if (!isShown()) return;
  initErrorText_ = text;
  emit changed();
}

void InitScreen::startInitFlow() {
  if (started_) return;
  started_ = true;
  spawn(resolveLogo());
  spawn(startAfterStartup());
}

QCoro::Task<void> InitScreen::startAfterStartup() {
  QPointer<InitScreen> self(this);
  co_await startupFinished();
  if (!self) co_return;
  writeLog("App Init");
  // Resolved ahead of use; the result is kept by the asset search.
  spawn(resolveBrandAsset(kIconTemplate));
  runAfterNextFrame(this, [self] {
    if (self) spawn(self->beginInit());
  });
}

QCoro::Task<void> InitScreen::resolveLogo() {
  QPointer<InitScreen> self(this);
  QString path;
  try {
    path = co_await resolveBrandAsset(kLogoTemplate);
  } catch (...) {
    path = kFallbackBrandImage;
  }
  if (!self) co_return;
  logo_ = QStringLiteral("qrc:/") + path;
  emit changed();
}

// ------------------------------------------------------------------ beginInit

QCoro::Task<void> InitScreen::beginInit() {
  QPointer<InitScreen> self(this);
  // Copies of the shared pointers keep the store and the user service alive in this frame even
  // when the screen is destroyed during a wait.
  const std::shared_ptr<Preferences> store = preferences_;
  const std::shared_ptr<UserService> users = context_->userService;
  HostDiscovery& discovery = HostDiscovery::instance();

  spawn(store->setString(QString::fromLatin1(kAppLaunchTimeKey),
                         appLaunchTimeText(clockService().nowMicros())));
  Completer<> hostLists;
  spawn(loadHostListsInto(hostLists));
  spawn(readAndApplySavedConfig(hostLists));

  // Plan, sign-in and roles are read from the user service below, so its stored record has to be
  // loaded first.
  if (users) co_await users->firstLoad();
  if (!self) co_return;
  if (planUsedUp(users.get())) spawn(tunnel_->disconnect());
  writeLog("Check user status");
  advanceInitProgress();

  addLegacyRootCertificate();
  writeLog("Legacy device ssl support");
  advanceInitProgress();

  const std::optional<QString> host = store->getString(QStringLiteral("host"));
  // Rethrows a failure of the list load and so ends this stage before it tries a host.
  co_await hostLists.future();
  if (!self) co_return;
  if (host) {
    if (isAdministrator(users.get())) {
      co_await checkSavedHost(*host);
      if (!self) co_return;
    } else {
      spawn(store->remove(QStringLiteral("host")));
      spawn(store->remove(QStringLiteral("app")));
      if (appAlias() != QLatin1String(kDefaultAlias)) setAppAlias(QString::fromLatin1(kDefaultAlias));
    }
  }
  writeLog("Saved host checked");
  // When the saved host answered, checkSavedHost has already started loadInitData and its own
  // background search; a second search here would run the stage twice.
  if (discovery.hostsReady()) co_return;

  // A search may report a usable host more than once; the first one starts the requests.
  auto found = std::make_shared<bool>(false);
  DiscoverOptions options;
  // A search without a usable host still starts loadInitData; the summary travels with it to the
  // unreachable-hosts dialog in continueAfterInit.
  options.onFailures = [self](HostFailures summary) {
    if (self && self->isShown()) spawn(self->loadInitData(std::move(summary)));
  };
  spawn(discovery.discoverHosts(
      [self, found] {
        if (*found) return;
        *found = true;
        if (self && self->isShown()) spawn(self->loadInitData());
      },
      std::move(options)));
}

// An administrator's hand-chosen host: when it answers, it becomes current
// without a search, and a search in the background keeps it current.
QCoro::Task<void> InitScreen::checkSavedHost(QString host) {
  QPointer<InitScreen> self(this);
  HostDiscovery& discovery = HostDiscovery::instance();
  discovery.updateTestHubProperty(host);
  emit changed();
  const std::function<void(const ordered_json&)> onResult = [self, host](const ordered_json& result) {
    // Only a result with "mark" counts as an answer; without it the host is not made ready here
    // and beginInit goes on to the search.
    if (!result.contains("mark")) return;
    HostDiscovery& hosts = HostDiscovery::instance();
    // The host must be current before loadInitData starts, because that stage runs at once and
    // reads the current host.
    hosts.setCurrentHost(host);
    hosts.setHostsReady(true);
    hosts.updateTestHubProperty();
    if (self) spawn(self->loadInitData());
    DiscoverOptions options;
    options.savedHostIsCurrent = true;
    // The success callback puts the hand-chosen host back, whichever one the search reports. It
    // captures the host alone, since the search may outlast the screen.
    spawn(hosts.discoverHosts(
        [host] {
          HostDiscovery& again = HostDiscovery::instance();
          again.setCurrentHost(host);
          again.updateTestHubProperty();
        },
        std::move(options)));
  };
  co_await discovery.testHost(host, onResult);
}

QCoro::Task<void> applySavedServerConfig(Completer<> hostLists, std::optional<ordered_json> value) {
  try {
    co_await hostLists.future();
  } catch (...) {
    // beginInit stops on that failure; the stored configuration still applies.
  }
  if (!value || !value->is_object()) co_return;
  if (auto scheduling = applyServerConfig(*value)) spawn(std::move(*scheduling));
}

// --------------------------------------------------------------- loadInitData

QCoro::Task<void> InitScreen::loadInitData(std::optional<HostFailures> failures) {
  QPointer<InitScreen> self(this);
  writeLog(QStringLiteral("Load init data from ") + HostDiscovery::instance().currentHost());
  // A full run of this stage counts four steps and beginInit two, which makes the six of
  // kNormalSteps; a second run adds four more, and 10/10 keeps the bar full.
  advanceInitProgress();
  const std::shared_ptr<ScreenContext> context = context_;
  const std::shared_ptr<TunnelController> tunnel = tunnel_;
  try {
    const std::shared_ptr<UserService> users = context->userService;
    const std::shared_ptr<OrderService> orders = context->orderService;
    const std::shared_ptr<Localizer> localizer = context->localizer;

    std::vector<Completer<>> requests;
    requests.push_back(startRequest(refreshConfigThenAds(apiClient_, preferences_)));
    if (localizer)
      requests.push_back(startRequest(localizer->refreshRemoteTranslations(localizer->language())));

    // Shared with the error handler, which empties it when the sign-in is refused, so that the
    // orders request below does not pick up the old token.
    auto kept = std::make_shared<std::optional<User>>(users ? users->currentUser() : std::nullopt);
    writeLog("Check if user really login");
    if (users && users->isSignedIn()) {
      UserService::RefreshStatusOptions options;
      options.handleInvalidToken = false;
      options.onError = [self, kept](std::exception_ptr error) {
        if (self) self->onUserStatusError(error, kept);
      };
      // Awaited here rather than added to the requests, because the plan, node list and sign-in
      // decisions below depend on its result.
      co_await users->refreshUserStatus(std::move(options));
      writeLog("Get user status completed");
    }
    if (!self) co_return;
    advanceInitProgress();

    spawn(serverHooks().registerDevice());
    // Evaluated after the status refresh; exactly 1000 ms still counts as a plan, 999 ms does not.
    const bool planLeft = users && users->remainingPlanTimeMs() >= kOneSecondMs;
    if (users && !planLeft) users->setSelectionCheckedForPlan(false);
    tunnelHooks().refreshNodeList(*context, planLeft);

    // Asked a second time because the status check may have signed the user out.
    if (users && users->isSignedIn()) {
      if (orders) {
        std::optional<QString> token;
        if (*kept) token = (*kept)->token;
        requests.push_back(startRequest(orders->fetchOrders(token)));
      }
    } else {
      spawn(tunnel->disconnect());
    }

    writeLog("Waiting all requests to host to be completed");
    co_await awaitRequests(std::move(requests));
    writeLog("All requests to host is completed");
    if (!self) co_return;
    advanceInitProgress();

    // Read only after the requests have finished, since the configuration refresh among them may
    // bring this value.
    const std::optional<QString> defaultRouting =
        appConfig().remoteValue(QStringLiteral("default_routing_mode"));
    // A saved mode wins over the configured default. Only "split", in any letter case, turns
    // global mode off; "Global" or an unknown word turns it on.
    if (!tunnel->savedGlobalMode() && defaultRouting) {
      tunnel->setGlobalMode(defaultRouting->toLower() != QLatin1String("split"));
      co_await tunnel->applyRoutingMode();
    } else if (!useTunnelChannel() && !tunnel->globalMode()) {
      // Reached with a saved mode or without a default: where the tunnel channel is not used,
      // split mode is not kept.
      tunnel->setGlobalMode(true);
      co_await tunnel->applyRoutingMode();
    }
    if (!self) co_return;
    writeLog("Set tunnel global mode state");
    advanceInitProgress();
    // Still inside the try, so a failure in the hand-over also ends up as the error text on the
    // screen.
    co_await continueAfterInit(std::move(failures));
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    writeLog(error);
    if (self) self->setInitError(describeException(error));
  }
}

void InitScreen::onUserStatusError(std::exception_ptr error,
                                   const std::shared_ptr<std::optional<User>>& kept) {
  try {
    // An error that arrives while no host is ready does not sign anyone out.
    if (!HostDiscovery::instance().hostsReady()) return;
    bool apiException = false;
    const std::optional<QString> message = statusErrorMessage(error, &apiException);
    // An ApiException passes with any message, another error only with one of the two credential
    // texts; any other failure keeps the user signed in.
    if (!apiException && !(message && isInvalidCredentials(*message))) return;
    if (kept) kept->reset();
    if (const std::shared_ptr<UserService> users = context_->userService) {
      UserService::LogoutOptions options;
      options.keepDeviceToken = true;
      spawn(users->logout(std::move(options)));
    }
    writeLog("User failed to get user status, user is not logged in");
  } catch (...) {
    // The status check's failure never stops the stages.
  }
}

QCoro::Task<void> waitForAdsThenLaunch(std::shared_ptr<ApiClient> client,
                                       std::shared_ptr<Preferences> store) {
  // Consent is looked at once, before the wait. On a first run without it nothing is shown here,
  // and onPrivacyPolicyAnswer shows the advertisement itself.
  if (!store || !consentGiven(*store)) co_return;
  // "Not yet set" counts as running: the request may not have started yet.
  for (int look = 0; look < kAdsLooks; ++look) {
    if (client) {
      const auto flag = client->fetchInProgress.constFind(QStringLiteral("ads"));
      // Only an entry that is explicitly false ends the wait early; after the last look the
      // advertisement is requested all the same.
      if (flag != client->fetchInProgress.constEnd() && !*flag) break;
    }
    co_await clockService().delay(kAdsLookIntervalMs);
  }
  homeServices().showOverlayAd(QStringLiteral("launch"));
}

// ----------------------------------------------------------- continueAfterInit

QCoro::Task<void> InitScreen::continueAfterInit(std::optional<HostFailures> failures) {
  QPointer<InitScreen> self(this);
  const std::shared_ptr<ScreenContext> context = context_;
  writeLog("Check if agreed privacy policy");
  if (!consentGiven(*preferences_)) {
    // Once the screen has gone there is nothing to ask over.
    if (!privacyDialogOpen_ && !handOverStarted_ && isShown()) showPrivacyPolicy(std::move(failures));
    co_return;
  }
  if (handOverStarted_) co_return;
  // Set before the first wait so that a second run, started in between, stops at the check above.
  handOverStarted_ = true;

  writeLog("Go to next screen");
  co_await maybeAskNotificationPermission();
  if (!self) co_return;
  if (isShown()) {
    const HostFailures summary = failures.value_or(HostFailures());
    co_await serverHooks().showHostsUnreachableDialog(context.get(), summary);
  }
  if (!self) co_return;

  // From here on the screen leaves the stack and may go away.
  writeLog("Go to home screen");
  // From here on no member is used, so these calls work even when the screen is destroyed on the
  // way.
  handleDeepLink(initialLink(), true);
  AppRouter::completeInit();
  startStartupCleanup();
}

void InitScreen::showPrivacyPolicy(std::optional<HostFailures> failures) {
  writeLog("Display privacy policy");
  const std::shared_ptr<Localizer> localizer = context_->localizer;
  if (!localizer) return;
  const QString contents = localizer->translate(QStringLiteral("privacy_policy_contents"));
  // Without a dialog service no answer can come; answering "none" at once would ask again forever.
  DialogService* service = dialogServiceOf(context_.get());
  if (!service) return;
  // Set only after both early returns, since a flag without a dialog would block every later
  // attempt, and before the dialog opens, so that an immediate answer can clear it.
  privacyDialogOpen_ = true;
  spawn(answerPolicy(QPointer<InitScreen>(this),
                     service->show(buildPrivacyPolicyDialog(*localizer, contents)), std::move(failures)));
}

QCoro::Task<void> InitScreen::onPrivacyPolicyAnswer(QVariant result, std::optional<HostFailures> failures) {
  QPointer<InitScreen> self(this);
  // Cleared first, because continueAfterInit does not ask again while it is set.
  privacyDialogOpen_ = false;
  // A dialog closed without a value gives no bool and counts as no consent; the stage below then
  // asks again.
  if (result.typeId() == QMetaType::Bool && result.toBool()) {
    homeServices().showOverlayAd(QStringLiteral("launch"));
    std::vector<QCoro::Task<void>> steps;
    steps.push_back(storeConsent(preferences_));
    if (coreMissing()) steps.push_back(tunnel_->requestAccess());
    // Forced, because the consent is being written alongside and initNotifications might still
    // read it as missing.
    steps.push_back(initNotifications(true));
    // The consent must be stored before continueAfterInit reads it, or the dialog would open
    // again.
    co_await whenAll(std::move(steps));
    if (!self) co_return;
  }
  co_await continueAfterInit(std::move(failures));
}

ConfirmDialog buildPrivacyPolicyDialog(const Localizer& localizer, const QString& contents) {
  ConfirmDialog dialog;
  dialog.title = localizer.translate(QStringLiteral("privacy_policy_title"));
  dialog.body = {looksLikeHtml(contents) ? DialogView::html(contents) : DialogView::text(contents)};
  dialog.confirmLabel = localizer.translate(QStringLiteral("privacy_policy_agree"));
  dialog.showCancel = false;
  dialog.backDismissible = false;
  return dialog;
}

QCoro::Task<void> InitScreen::maybeAskNotificationPermission() {
  QPointer<InitScreen> self(this);
  try {
    const std::optional<bool> enabled = co_await appHooks().notificationPermissionGranted();
    // An unknown state (no value) is not equal to false, so only a definite "disabled" opens the
    // dialog.
    if (enabled == false && self && self->isShown()) co_await self->showNotificationPermissionDialog();
  } catch (...) {
    // Asking is a courtesy; the stages go on without an answer.
  }
}

QCoro::Task<void> InitScreen::showNotificationPermissionDialog() {
  ScreenContext* root = rootNavigatorKey().currentContext();
  const std::shared_ptr<Localizer> localizer = root ? root->localizer : context_->localizer;
  if (!localizer) co_return;
  ConfirmDialog alert;
  alert.title = localizer->translate(QStringLiteral("notification_permission_dialog_title"));
  alert.body = {
      DialogView::text(localizer->translate(QStringLiteral("notification_permission_dialog_text")))};
  alert.confirmLabel = localizer->translate(QStringLiteral("ios_settings"));
  alert.cancelLabel = localizer->translate(QStringLiteral("cancel"));
  alert.showCancel = true;
  DialogOptions options;
  options.barrierDismissible = false;
  // This copy keeps the context alive behind the raw pointer while the dialog is open.
  const std::shared_ptr<ScreenContext> context = context_;
  const QVariant result = co_await showDialog(std::move(alert), options, context.get());
  if (result.typeId() == QMetaType::Bool && result.toBool()) co_await openNotificationSettings();
}

QCoro::Task<void> openNotificationSettings() {
  const LinkOptions options;
  co_await openLink(kNotificationSettingsLink, options);
}

// ------------------------------------------------------------------ the route

void registerInitScreen() {
  registerScreen(QStringLiteral("init"), [](const RouteArguments&) {
    auto state = std::make_unique<InitScreen>(rootNavigatorKey().sharedContext());
    ScreenPage page;
    page.source = QUrl(QStringLiteral("qrc:/lib/app/InitScreen.qml"));
    // The raw pointer is taken before the unique_ptr moves into the page, which then owns the
    // screen; isShown finds it there.
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(state.get()));
    page.state = std::move(state);
    return page;
  });
}

}  // namespace morvaleq
