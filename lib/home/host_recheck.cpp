/*
 * Searches again for a server host and reloads the app's server state once one is found.
 * recheckHosts takes a global guard, starts the discovery and gives it two callbacks that share
 * one RecheckRun: a found host leads to reloadAfterHostChange, a failed search to onRecheckFailed.
 * A successful reload runs reloadServerState, then afterReload for the result dialog and the
 * privacy consent, and releases the guard last. A search can report late, so the run holding the
 * guard is remembered, and an older run checks it before it reports anything.
 */
#include "lib/home/host_recheck.h"

#include <QPointer>
#include <exception>
#include <functional>

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/core/preferences.h"
#include "lib/core/secure_storage.h"
#include "lib/core/server_hooks.h"
#include "lib/core/service_if_ready.h"
#include "lib/server/api_client.h"
#include "lib/server/host_discovery.h"
#include "lib/server/server_config.h"
#include "lib/store/store_service.h"
#include "lib/tunnel/node_service.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"

namespace morvaleq {

namespace {

constexpr int kTickIcon = 0xE159;
constexpr double kTickSize = 60;
constexpr qint64 kContextPollMs = 500;
constexpr int kContextPolls = 60;
constexpr qint64 kConsentDelayMs = 1000;
constexpr const char* kPrivacyAgreedKey = "privacyPolicyAgreed";

// One re-check: what it was asked, the screen it began on and its progress dialog.
struct RecheckRun {
  RecheckOptions options;
  std::shared_ptr<ScreenContext> context;
  std::unique_ptr<ProgressDialog> progress;
  bool ended = false;  // a reload started or the failures were reported

  QString kind() const { return QString::fromLatin1(options.hostOnly ? kHostOnlyReload : kFullReload); }
  bool mounted() const { return context && context->mounted; }
  void closeProgress() {
    if (progress) progress->close();
  }
};

// The run that set `recheckRunning`. A search goes on after its reload has
// ended (the other hosts' answers, the failure report); should a newer
// re-check have begun meanwhile, the older run's late outcome must neither
// clear the newer one's guard nor report failures in its place.
std::weak_ptr<RecheckRun>& guardHolder() {
  // Weak, so the holder does not keep a finished run alive; the callbacks and coroutines of the
  // run own it.
  static std::weak_ptr<RecheckRun> holder;
  return holder;
}

bool holdsGuard(const std::shared_ptr<RecheckRun>& run) {
  return HostDiscovery::instance().recheckRunning() && guardHolder().lock() == run;
}

// True only while a different, still living run holds the guard. With the guard free, a late
// outcome still counts and is reported.
bool superseded(const std::shared_ptr<RecheckRun>& run) {
  const std::shared_ptr<RecheckRun> holder = guardHolder().lock();
  return HostDiscovery::instance().recheckRunning() && holder && holder != run;
}

void takeGuard(const std::shared_ptr<RecheckRun>& run) {
  guardHolder() = run;
  HostDiscovery::instance().setRecheckRunning(true);
}

// Does nothing for a run that no longer holds the guard, so it may be called on every way out,
// even twice.
void releaseGuard(const std::shared_ptr<RecheckRun>& run) {
  if (!holdsGuard(run)) return;
  guardHolder().reset();
  HostDiscovery::instance().setRecheckRunning(false);
}

QCoro::Task<void> nothingToWaitFor() { co_return; }

QCoro::Task<void> removePreferences(QStringList keys) {
  const std::shared_ptr<Preferences> preferences = serviceIfReady<Preferences>();
  if (!preferences) co_return;
  for (const QString& key : keys) co_await preferences->remove(key);
}

Localizer::Options emptyFallback() {
  Localizer::Options options;
  options.fallback = QString();
  return options;
}

std::shared_ptr<PopupDialog> redErrorDialog(std::optional<QString> title, const QString& message) {
  return buildErrorDialog(message, std::move(title));
}

QCoro::Task<void> showWithoutResult(std::shared_ptr<PopupDialog> dialog, ScreenContext* context) {
  co_await showDialog(std::move(dialog), {}, context);
}

// Stores the agreement only on an explicit true. Any other result leaves the preference unset, so
// afterReload asks again after the next reload.
QCoro::Task<void> askPrivacyConsent(std::shared_ptr<ScreenContext> context) {
  const std::shared_ptr<Localizer> localizer = localizerOf(context.get());
  DialogOptions options;
  options.barrierDismissible = false;
  // Named outside the co_await: GCC 12 destroys an aggregate temporary inside one twice.
  ConfirmDialog consent =
      buildPrivacyConsentDialog(*localizer, localizer->translate(QStringLiteral("privacy_policy_contents")));
  const QVariant agreed = co_await showDialog(std::move(consent), options, context.get());
  if (agreed.typeId() != QMetaType::Bool || !agreed.toBool()) co_return;
  if (const auto preferences = serviceIfReady<Preferences>())
    co_await preferences->setBool(QString::fromLatin1(kPrivacyAgreedKey), true);
}

// What follows a reload: the result dialog and, while it is missing, the consent.
QCoro::Task<void> afterReload(std::shared_ptr<RecheckRun> run) {
  const std::shared_ptr<Preferences> preferences = serviceIfReady<Preferences>();
  // Without a preferences service the consent counts as missing.
  const bool consent =
      preferences && preferences->getBool(QString::fromLatin1(kPrivacyAgreedKey)).value_or(false);
  const bool quiet = run->options.quiet;
  // With no dialog left to show, the wait for a root context is skipped.
  if (quiet && consent) co_return;
  // The reload may just have replaced the page stack, so the dialogs go on the root context found
  // now and not on the one the run began with.
  ScreenContext* context = co_await waitForRootContext();
  // Spawned, not awaited: the consent below must not depend on the user closing this dialog first.
  if (!quiet && context)
    spawn(showWithoutResult(buildResultSuccessDialog(*localizerOf(context), run->kind()), context));
  if (consent) co_return;
  co_await clockService().delay(kConsentDelayMs);
  // Read again after the delay, and held as a shared pointer so that the context object outlives
  // the open consent dialog.
  std::shared_ptr<ScreenContext> current = rootNavigatorKey().sharedContext();
  if (current && current->mounted) co_await askPrivacyConsent(std::move(current));
}

QCoro::Task<void> reloadAfterHostChange(std::shared_ptr<RecheckRun> run) {
  HostDiscovery& discovery = HostDiscovery::instance();
  // Set before the first wait. Otherwise recheckHosts, on return from the search, would take the
  // run for one without an outcome and release the guard in the middle of the reload.
  run->ended = true;
  // The newer re-check shows the dialogs; this reload only loads.
  if (superseded(run)) run->options.quiet = true;
  const bool fullReset = !run->options.hostOnly;
  try {
    // Named outside the co_await: GCC 12 cannot build an initializer list inside one.
    const QStringList handChosen{QStringLiteral("host")};
    co_await removePreferences(handChosen);
    ServerStateReload reload;
    // Taken before the alias is reset below. reloadServerState compares it with the alias it finds
    // later, and so notices the reset and switches the secure storage.
    reload.previousAlias = appAlias();
    reload.resetModeTips = fullReset;
    if (fullReset) {
      if (appAlias() != QLatin1String(kDefaultAlias)) {
        beginGlobalsUpdate();
        setAppAlias(QString::fromLatin1(kDefaultAlias));
        endGlobalsUpdate();
      }
      if (const auto tunnel = serviceIfReady<TunnelController>()) spawn(tunnel->disconnect());
    }
    // With false, a configuration error does not end the reload; the remaining steps still run.
    co_await reloadServerState(run->context, reload, false);

    // The root context is looked up anew, because the screen the run began on may have gone during
    // the reload.
    if (ScreenContext* root = rootNavigatorKey().currentContext(); root && root->mounted) {
      if (fullReset) {
        OpenRouteOptions home;
        home.clearStack = true;
        openRoute(QStringLiteral("home"), root, home);
      } else if (!run->options.quiet) {
        run->closeProgress();
      }
    }
    // Awaited while the guard is still held, so no other re-check can start until the consent
    // dialog, if shown, is closed.
    co_await afterReload(run);
    releaseGuard(run);
  } catch (...) {
    releaseGuard(run);
    writeLog(QStringLiteral("The reload after a host change failed: ") +
             describeException(std::current_exception()));
    // The screen can be gone here, since reloadServerState throws for exactly that case; then the
    // failure is only logged.
    if (run->mounted() && !run->options.quiet) {
      run->closeProgress();
      // A full reload reports each failure. A host-only one stays silent if a host is ready, as
      // the new host is usable even though the reload broke off.
      if (fullReset || !discovery.hostsReady())
        spawn(showWithoutResult(buildResultFailedDialog(*localizerOf(run->context.get()), run->kind()),
                                run->context.get()));
    }
  }
}

void onRecheckFailed(const std::shared_ptr<RecheckRun>& run, QList<ordered_json> summary) {
  run->ended = true;
  // Checked before anything is shown, as a newer re-check will report its own outcome.
  if (superseded(run)) return;
  releaseGuard(run);
  // A quiet run still had to give up the guard above, but it shows nothing.
  if (run->options.quiet) return;
  run->closeProgress();
  spawn(showHostsUnreachableDialog(run->context.get(), std::move(summary)));
}

}  // namespace

// Waits before each look, so it takes at least 500 ms even when a context is there at once. It
// gives up after 60 polls of 500 ms, that is 30 seconds, and then returns null, which callers must
// check.
QCoro::Task<ScreenContext*> waitForRootContext() {
  for (int poll = 0; poll < kContextPolls; ++poll) {
    co_await clockService().delay(kContextPollMs);
    if (ScreenContext* context = rootNavigatorKey().currentContext()) co_return context;
  }
  co_return nullptr;
}

QCoro::Task<void> recheckHosts(RecheckOptions options) {
  HostDiscovery& discovery = HostDiscovery::instance();
  if (discovery.recheckRunning()) co_return;
  std::shared_ptr<ScreenContext> context = rootNavigatorKey().sharedContext();
  if (!context) co_return;
  auto run = std::make_shared<RecheckRun>();
  // Taken before the first wait, so that a second call made meanwhile returns at the
  // recheckRunning check above.
  takeGuard(run);
  run->options = options;
  run->context = std::move(context);
  if (!options.quiet) run->progress = std::make_unique<ProgressDialog>(run->context.get());
  // The error handler in reloadServerState reads this flag too: until a host is ready again, a
  // failed status refresh does not sign the user out.
  discovery.setHostsReady(false);

  DiscoverOptions discover;
  // Both callbacks capture the run by shared pointer. That keeps it alive for answers that arrive
  // after this coroutine has ended.
  discover.onFailures = [run](QList<ordered_json> summary) { onRecheckFailed(run, std::move(summary)); };
  std::function<void()> onHostFound = [run] { spawn(reloadAfterHostChange(run)); };
  co_await discovery.discoverHosts(std::move(onHostFound), discover);
  // A search that neither took a host nor reported failures must not block the next re-check.
  if (!run->ended) {
    releaseGuard(run);
    run->closeProgress();
  }
}

// A message that is not a string gives an empty text, so the caller still gets one entry per
// failure.
QString errorTextOf(const ordered_json& result) {
  const ordered_json& message = jsonAt(jsonAt(result, "error"), "message");
  return message.is_string() ? jsonText(message) : QString();
}

std::shared_ptr<PopupDialog> buildHostsUnreachableDialog(const Localizer& localizer,
                                                         const QStringList& messages) {
  auto dialog = redErrorDialog(localizer.translate(QStringLiteral("host_get_failed_title")), QString());
  // redErrorDialog has set an empty message; resetting it leaves the list in moreMessages as the
  // dialog's text.
  dialog->message.reset();
  dialog->moreMessages = messages;
  dialog->buttonLabel =
      localizer.translateFirst({QStringLiteral("retry_hosts_check"), QStringLiteral("popup_dismiss")});
  return dialog;
}

std::shared_ptr<PopupDialog> buildTickDialog(const QString& title, const QString& message) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->content = DialogView::icon(kTickIcon, kTickSize, AppTheme().primary());
  dialog->title = title;
  dialog->message = message;
  return dialog;
}

// The kind is the prefix of the translation keys, so the title is looked up under the kind
// followed by "_success_title". A new kind needs its four texts, success and failure.
std::shared_ptr<PopupDialog> buildResultSuccessDialog(const Localizer& localizer, const QString& kind) {
  return buildTickDialog(localizer.translate(kind + QStringLiteral("_success_title")),
                         localizer.translate(kind + QStringLiteral("_success_msg"), emptyFallback()));
}

std::shared_ptr<PopupDialog> buildResultFailedDialog(const Localizer& localizer, const QString& kind) {
  return redErrorDialog(localizer.translate(kind + QStringLiteral("_failed_title")),
                        localizer.translate(kind + QStringLiteral("_failed_msg"), emptyFallback()));
}

ConfirmDialog buildPrivacyConsentDialog(const Localizer& localizer, const QString& contents) {
  ConfirmDialog dialog;
  dialog.title = localizer.translate(QStringLiteral("privacy_policy_title"));
  dialog.body = {looksLikeHtml(contents) ? DialogView::html(contents) : DialogView::text(contents)};
  dialog.confirmLabel = localizer.translate(QStringLiteral("privacy_policy_agree"));
  dialog.cancelLabel = localizer.translate(QStringLiteral("privacy_policy_decline"));
  // Together with backDismissible below and the barrier option in askPrivacyConsent, this leaves
  // agreeing as the way to close the dialog.
  dialog.showCancel = false;
  dialog.backDismissible = false;
  return dialog;
}

QCoro::Task<void> showHostsUnreachableDialog(ScreenContext* context, QList<ordered_json> summary) {
  // An empty summary opens no dialog, as there would be no messages to list.
  if (summary.isEmpty()) co_return;
  QStringList messages;
  for (const ordered_json& entry : summary) messages << errorTextOf(entry);
  co_await showDialog(buildHostsUnreachableDialog(*localizerOf(context), messages), {}, context);
}

// Reloads in a fixed order: configuration, alias and storage, user, nodes, orders. The order
// matters, because the later steps use the alias and sign-in state that the earlier ones settle.
// Throws when the screen is already gone; errors from the awaited steps reach the caller as well.
QCoro::Task<void> reloadServerState(std::shared_ptr<ScreenContext> context, ServerStateReload reload,
                                    bool failOnConfigError) {
  if (!context || !context->mounted) throw std::runtime_error("the screen is gone");
  // The services are held by shared pointer from here on, so they outlast the waits below even if
  // the screen goes away.
  const std::shared_ptr<NodeService> nodes = nodeServiceOf(*context);
  const std::shared_ptr<UserService> users = context->userService;
  const std::shared_ptr<OrderService> orders = context->orderService;
  const std::shared_ptr<Localizer> localizer = context->localizer;

  if (const auto client = serviceIfReady<ApiClient>()) client->clearFetchState();
  const ConfigRefreshResult config = co_await refreshServerConfig();
  if (config.error && failOnConfigError) std::rethrow_exception(config.error);

  // Read after the configuration refresh, so an alias changed by then is noticed. The storage is
  // switched before the cached user is loaded.
  const QString alias = appAlias();
  if (alias != reload.previousAlias) {
    switchSecureStorage(alias);
    const std::shared_ptr<Preferences> preferences = serviceIfReady<Preferences>();
    // The default alias is never stored; going back to it removes the "app" entry instead.
    if (preferences && reload.storeAlias && alias != QLatin1String(kDefaultAlias))
      co_await preferences->setString(QStringLiteral("app"), alias);
    else
      co_await removePreferences(QStringList(QStringLiteral("app")));
  }

  // Started here and awaited at the end, so the translations load while the user and node steps
  // run.
  QCoro::Task<void> translations = localizer ? localizer->refreshRemoteTranslations() : nothingToWaitFor();
  // Not a conditional around the co_await: GCC 12 destroys the untaken side's value.
  std::optional<User> user;
  if (users) user = co_await users->loadCachedUser();
  if (users && users->isSignedIn()) {
    // Shared with the error handler, which may be kept longer than this coroutine's frame lives.
    auto forgotten = std::make_shared<bool>(false);
    UserService::RefreshStatusOptions status;
    status.handleInvalidToken = false;
    // Weak, so that a handler stored by the service does not keep that same service alive.
    std::weak_ptr<UserService> weakUsers = users;
    status.onError = [weakUsers, forgotten](std::exception_ptr) {
      if (!HostDiscovery::instance().hostsReady()) return;
      *forgotten = true;
      const std::shared_ptr<UserService> service = weakUsers.lock();
      if (!service) return;
      UserService::LogoutOptions logout;
      logout.keepDeviceToken = true;
      spawn(service->logout(std::move(logout)));
    };
    co_await users->refreshUserStatus(std::move(status));
    // The logout was only spawned and may still be running, so the old user is dropped here to
    // keep its token out of fetchOrders.
    if (*forgotten) user.reset();
  }
  // Less than one second counts as no plan: 999 ms is none, 1000 ms is one. Without a user service
  // there is no plan either.
  const bool planLeft = users && users->remainingPlanTimeMs() >= 1000;
  if (users && !planLeft) users->setSelectionCheckedForPlan(false);
  if (nodes) {
    RefreshNodeListOptions refresh;
    refresh.clearIfMissing = planLeft;
    // Not awaited, so the node list may still be loading when the reload is reported as done.
    spawn(nodes->refreshNodeList(refresh));
  }
  // Starts as an empty task, so the co_await at the end is valid even when no orders are fetched.
  QCoro::Task<void> fetchedOrders = nothingToWaitFor();
  if (users && users->isSignedIn() && orders)
    fetchedOrders = orders->fetchOrders(user ? std::optional<QString>(user->token) : std::nullopt);
  if (reload.resetModeTips) {
    const QStringList modeTips{QStringLiteral("hideRouteModeTip"), QStringLiteral("hideDNSModeTip")};
    co_await removePreferences(modeTips);
  }
  co_await std::move(translations);
  co_await std::move(fetchedOrders);
}

}  // namespace morvaleq
