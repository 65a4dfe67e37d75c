// Fakes of the hook interfaces through which the app's ground and frame
// reach the subsystems above them: server access, the tunnel's window and
// node parts, the home pages, the account service and the frame's later
// parts. `InstalledHooks` installs a fresh set for one test and restores the
// app's own afterwards.
#pragma once

#include <QHash>
#include <QSet>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

#include "lib/account/user_service.h"
#include "lib/app/hook_installation.h"
#include "lib/core/server_hooks.h"
#include "lib/home/home_services.h"
#include "lib/store/store_service.h"
#include "lib/tunnel/region_tests.h"
#include "lib/tunnel/tunnel_hooks.h"
#include "platform/core/async.h"

namespace morvaleq::testing {

class FakeServerHooks : public ServerHooks {
 public:
  bool ready = false;
  // resource + "/" + language -> due.
  QSet<QString> due;
  QHash<QString, qint64> fetchedAt;  // resource + "/" + language -> micros
  QSet<QString> inProgress;
  QStringList calls;  // every call, in order, as "name:argument"
  QList<std::optional<qint64>> configRefreshes;
  std::vector<ordered_json> lastModified;
  QHash<QString, QHash<QString, QString>> translations;  // language -> entries
  std::optional<QString> failTranslations;               // the error's message
  // When set, fetchTranslations waits for it.
  std::optional<Completer<>> translationsGate;
  int authErrors = 0;
  QString lastAuthError;

  static QString slot(const QString& resource, const QString& language) { return resource + '/' + language; }

  bool hostsReady() const override { return ready; }
  bool needsFetch(const QString& resource, const QString& language) override {
    calls << "needsFetch:" + slot(resource, language);
    return due.contains(slot(resource, language)) && !inProgress.contains(resource);
  }
  void markFetched(const QString& resource, const QString& language) override {
    calls << "markFetched:" + slot(resource, language);
    due.remove(slot(resource, language));
  }
  void clearFetched(const QString& resource) override { calls << "clearFetched:" + resource; }
  std::optional<qint64> fetchedAtMicros(const QString& resource, const QString& language) const override {
    auto it = fetchedAt.constFind(slot(resource, language));
    if (it == fetchedAt.constEnd()) return std::nullopt;
    return *it;
  }
  void setFetchInProgress(const QString& resource, bool on) override {
    calls << QStringLiteral("inProgress:%1=%2").arg(resource).arg(on);
    if (on)
      inProgress.insert(resource);
    else
      inProgress.remove(resource);
  }
  void recordLastModified(const ordered_json& value, bool clearFirst) override {
    calls << QStringLiteral("recordLastModified:%1").arg(clearFirst);
    lastModified.push_back(value);
  }
  QCoro::Task<void> loadHubLists() override {
    calls << "loadHubLists";
    co_return;
  }
  QCoro::Task<void> refreshServerConfig(std::optional<qint64> maxAgeMs) override {
    calls << "refreshServerConfig";
    configRefreshes << maxAgeMs;
    co_return;
  }
  QCoro::Task<QHash<QString, QString>> fetchTranslations(QString language) override {
    calls << "fetchTranslations:" + language;
    if (translationsGate) co_await translationsGate->future();
    if (failTranslations) throw std::runtime_error(failTranslations->toStdString());
    co_return translations.value(language);
  }
  void handleApiAuthError(Localizer*, std::exception_ptr error) override {
    ++authErrors;
    lastAuthError = describeException(error);
  }

  QString host;
  bool hostInList = true;
  QStringList recheckKinds;
  QString currentHost() const override { return host; }
  bool currentHostInList() const override { return hostInList; }
  QCoro::Task<void> recheckHosts(QString reloadKind) override {
    recheckKinds << reloadKind;
    co_return;
  }
  int silentRechecks = 0;
  // Set by a silent re-check when given.
  std::optional<bool> readyAfterRecheck;
  QCoro::Task<void> recheckHostsSilently() override {
    ++silentRechecks;
    if (readyAfterRecheck) ready = *readyAfterRecheck;
    co_return;
  }
  int periodicChecks = 0;
  QCoro::Task<void> startPeriodicHostCheck() override {
    ++periodicChecks;
    co_return;
  }

  int deviceRegistrations = 0;
  // The summaries the unreachable-hosts dialog was shown with.
  QList<QList<ordered_json>> unreachableReports;
  QCoro::Task<void> registerDevice() override {
    ++deviceRegistrations;
    co_return;
  }
  QCoro::Task<void> showHostsUnreachableDialog(ScreenContext*, QList<ordered_json> summary) override {
    unreachableReports << summary;
    co_return;
  }
};

class FakeTunnelHooks : public TunnelHooks {
 public:
  int titleUpdates = 0;
  QStringList regionNameLoads;
  int repairs = 0;
  int trayRefreshes = 0;
  void updateWindowTitleAndTray() override { ++titleUpdates; }
  void refreshTray() override { ++trayRefreshes; }
  void confirmRepairNetwork(const QVariant& result, ScreenContext*) override {
    if (result.toBool()) ++repairs;
  }
  QCoro::Task<void> loadRegionNames(QString language) override {
    regionNameLoads << language;
    co_return;
  }

  // What the account service calls.
  bool nodeLists = false;
  QList<std::pair<bool, bool>> reconciles;  // test, clearIfMissing
  int selectionResets = 0;
  bool hasNodeLists(const ScreenContext&) override { return nodeLists; }
  QCoro::Task<void> reconcileSelection(bool test, bool clearIfMissing) override {
    reconciles.append({test, clearIfMissing});
    co_return;
  }
  QCoro::Task<void> resetSelection() override {
    ++selectionResets;
    co_return;
  }
  // The clearIfMissing flag of every node-list refresh.
  QList<bool> nodeListRefreshes;
  void refreshNodeList(const ScreenContext&, bool clearIfMissing) override {
    nodeListRefreshes << clearIfMissing;
  }
};

class FakeAppHooks : public AppFrameHooks {
 public:
  int notificationSchedules = 0;
  bool headless = false;
  QSet<QString> openableLinks;
  // When set, the scheduling waits for it.
  std::optional<Completer<>> notificationsGate;

  QCoro::Task<void> scheduleConfiguredNotifications() override {
    ++notificationSchedules;
    if (notificationsGate) co_await notificationsGate->future();
  }
  bool isHeadlessRun() const override { return headless; }
  QCoro::Task<bool> canOpenLink(QString link) override { co_return openableLinks.contains(link); }
  // The permission state the notification client reports; none: no answer.
  std::optional<bool> notificationsEnabled = true;
  bool failPermissionQuery = false;
  int permissionQueries = 0;
  QCoro::Task<std::optional<bool>> notificationPermissionGranted() override {
    ++permissionQueries;
    if (failPermissionQuery) throw std::runtime_error("no permission state");
    co_return std::optional<bool>(notificationsEnabled);
  }
};

class FakeHomeServices : public HomeServices {
 public:
  int menuRebuilds = 0;
  QStringList adsRefreshes;
  bool adsRefreshed = true;
  // The dialogs it builds; none by default.
  std::shared_ptr<PopupDialog> repairNetworkDialog, contactNoticeDialog, backupDomainDialog;
  QStringList noticeTexts;
  // normalizeMenuItem: route -> the remote link it becomes.
  QHash<QString, QString> contactLinks;
  QHash<QString, int> routeIcons;
  QStringList overlayRegions;
  int menuIconForRoute(const QString& route) override { return routeIcons.value(route); }
  void showOverlayAd(QString region) override { overlayRegions << region; }
  void applyMenuConfig() override { ++menuRebuilds; }
  std::shared_ptr<PopupDialog> buildRepairNetworkDialog() override { return repairNetworkDialog; }
  std::shared_ptr<PopupDialog> buildContactNoticeDialog(QString home, QString shop) override {
    noticeTexts = {home, shop};
    return contactNoticeDialog;
  }
  std::shared_ptr<PopupDialog> buildBackupDomainDialog() override { return backupDomainDialog; }
  QVariantMap normalizeMenuItem(QVariantMap item) override {
    const QString route = item.value("route").toString();
    if (contactLinks.contains(route)) item.insert("route", contactLinks.value(route));
    return item;
  }
  QCoro::Task<bool> refreshAdsFeed(std::optional<QString> language) override {
    adsRefreshes << language.value_or(QString());
    co_return adsRefreshed;
  }

  // What the account service calls.
  int warmUps = 0;
  int guestStatusDialogs = 0;
  std::shared_ptr<PopupDialog> guestTrialSheet;
  QList<std::pair<QVariant, bool>> guestChoices;  // result, fromConnectButton
  void warmUpContentRotation() override { ++warmUps; }
  QCoro::Task<void> showGuestStatusDialog() override {
    ++guestStatusDialogs;
    co_return;
  }
  // The home's own sheet unless a test gives one.
  std::shared_ptr<PopupDialog> buildGuestTrialSheet() override {
    return guestTrialSheet ? guestTrialSheet : HomeServices::buildGuestTrialSheet();
  }
  void onGuestStatusChoice(QPointer<QObject>, QVariant choice, bool fromConnectButton) override {
    guestChoices.append({choice, fromConnectButton});
  }
};

class FakeUserService : public UserService {
 public:
  bool user = false;
  std::optional<double> allowance;
  QString userType = QStringLiteral("anonymous");
  bool signedIn = false;
  bool admin = false;

  bool hasUser() const override { return user; }
  std::optional<double> dataAllowance() const override { return allowance; }
  bool isSignedIn() const override { return signedIn; }
  bool isAdmin() const override { return admin; }
  QStringList roles;  // the remembered roles
  QStringList rememberedRoles() const override { return roles; }
  QString userTypeOf() const override { return userType; }
  qint64 remainingMs = 0;
  bool newUser = false;
  bool isNewUser() const override { return newUser; }
  qint64 remainingPlanTimeMs() const override { return remainingMs; }
  bool selectionChecked = true;
  QList<bool> selectionChecks;  // every setSelectionCheckedForPlan
  bool selectionCheckedForPlan() const override { return selectionChecked; }
  void setSelectionCheckedForPlan(bool checked) override {
    selectionChecked = checked;
    selectionChecks << checked;
  }
  // When set, the first load waits for it.
  std::optional<Completer<>> firstLoadGate;
  int firstLoads = 0;
  QCoro::Task<void> firstLoad() override {
    ++firstLoads;
    if (firstLoadGate) co_await firstLoadGate->future();
  }
  QList<RefreshStatusOptions> refreshes;
  // When set, a status refresh waits for it.
  std::optional<Completer<>> refreshGate;
  // When set, a status refresh fails with this message.
  std::optional<QString> refreshFailure;
  // When set, every status refresh hands it to the error handler.
  std::exception_ptr statusError;
  QCoro::Task<void> refreshUserStatus(RefreshStatusOptions options) override {
    refreshes << options;
    if (refreshGate) co_await refreshGate->future();
    if (refreshFailure) throw std::runtime_error(refreshFailure->toStdString());
    if (statusError && options.onError) options.onError(statusError);
  }
  QList<bool> guestOffers;  // fromConnectButton of each offer
  QCoro::Task<void> offerGuestMode(QPointer<QObject>, bool fromConnectButton) override {
    guestOffers << fromConnectButton;
    co_return;
  }
  int logouts = 0;
  QList<LogoutOptions> logoutOptions;
  QCoro::Task<void> logout(LogoutOptions options) override {
    ++logouts;
    logoutOptions << options;
    co_return;
  }

  // Record and flags.
  std::optional<User> record;
  bool neverPurchased = false;
  QList<bool> newUserSets, neverPurchasedSets;
  std::optional<User> currentUser() const override { return record; }
  quint64 generation = 0;  // moved by a test to sign another account in
  quint64 accountGeneration() const override { return generation; }
  bool userNeverPurchased() const override { return neverPurchased; }
  void setIsNewUser(bool flag) override {
    newUserSets << flag;
    newUser = flag;
  }

  // The guest login and the check-in: counted, and answered as scripted:
  // success, an error, or neither callback (a refused token) when `silent`.
  struct ScriptedCall {
    int calls = 0;
    std::exception_ptr error;
    bool silent = false;
    // When set, the call waits for it before it answers.
    std::optional<Completer<>> gate;
    // Runs before the success callback (the service stores the guest user first).
    std::function<void()> beforeDone;
  };
  ScriptedCall guest, checkIn;
  static QCoro::Task<void> answer(ScriptedCall& call, std::function<void()> onDone, ErrorCallback onError) {
    ++call.calls;
    if (call.gate) co_await call.gate->future();
    if (call.silent) co_return;
    if (call.error) {
      if (onError) onError(call.error);
      co_return;
    }
    if (call.beforeDone) call.beforeDone();
    if (onDone) onDone();
  }
  QCoro::Task<void> guestLogin(std::function<void()> onDone, ErrorCallback onError) override {
    return answer(guest, std::move(onDone), std::move(onError));
  }
  QCoro::Task<void> checkInToday(ReplyCallback onDone, ErrorCallback onError) override {
    return answer(
        checkIn, [onDone] { if (onDone) onDone(ordered_json::object()); }, std::move(onError));
  }
  void setUserNeverPurchased(bool flag) override {
    neverPurchasedSets << flag;
    neverPurchased = flag;
  }
};

class FakeOrderService : public OrderService {
 public:
  // The token of every orders request.
  QList<std::optional<QString>> fetches;
  // When set, the request fails with this message (a broken service).
  std::optional<QString> failure;
  // When set, the request waits for it.
  std::optional<Completer<>> gate;
  QCoro::Task<void> fetchOrders(std::optional<QString> token) override {
    fetches << token;
    if (gate) co_await gate->future();
    if (failure) throw std::runtime_error(failure->toStdString());
  }
  int clears = 0;
  void clearOrders() override { ++clears; }
  QList<Access> orders;
  QList<Access> allOrders() const override { return orders; }
  void setOrders(QList<Access> list) {
    orders = std::move(list);
    emit changed();
  }
};

// Records the tests asked for. A region test ends at once unless `regionGate`
// is set (then when it completes); a node test waits until the test calls
// its handlers (`answer`, `fail`) and gives `nodeResult`.
class FakeRegionTests : public RegionTests {
 public:
  struct RegionRun {
    QString type;
    QString region;
    QList<Node> nodes;
    bool silent = false;
  };
  struct NodeRun {
    Node node;
    NodeTestResultHandler onResult;
    NodeTestFailureHandler onFailed;
    bool allowRetry = true;
  };
  QList<RegionRun> regionRuns;
  QList<NodeRun> nodeRuns;
  std::optional<Completer<>> regionGate;
  bool nodeResult = false;

  QCoro::Task<void> testRegion(NodeService&, QString type, QString region, QList<Node> nodes, ScreenContext*,
                               bool silent) override {
    regionRuns.append({type, region, nodes, silent});
    if (regionGate) co_await regionGate->future();
  }
  QCoro::Task<bool> testNode(NodeService&, Node node, NodeTestResultHandler onResult, bool allowRetry,
                             NodeTestFailureHandler onFailed) override {
    nodeRuns.append({node, std::move(onResult), std::move(onFailed), allowRetry});
    co_return nodeResult;
  }
  // The last node test's node answered with `delayMs` (and its IPv6 flag as given).
  void answer(qint64 delayMs, std::optional<bool> ipv6 = std::nullopt) {
    NodeRun run = nodeRuns.last();
    if (ipv6) run.node.ipv6_enable = *ipv6;
    run.onResult(run.node, delayMs);
  }
  void fail() {
    const NodeRun run = nodeRuns.last();
    if (run.onFailed) run.onFailed(std::make_exception_ptr(std::runtime_error("server down")));
  }
};

struct InstalledHooks {
  std::shared_ptr<FakeServerHooks> server = std::make_shared<FakeServerHooks>();
  std::shared_ptr<FakeTunnelHooks> tunnel = std::make_shared<FakeTunnelHooks>();
  std::shared_ptr<FakeAppHooks> app = std::make_shared<FakeAppHooks>();
  std::shared_ptr<FakeHomeServices> home = std::make_shared<FakeHomeServices>();

  InstalledHooks() {
    setServerHooks(server);
    setTunnelHooks(tunnel);
    setAppHooks(app);
    setHomeServices(home);
  }
  ~InstalledHooks() {
    installAppHooks();
    setTunnelHooks(nullptr);
    setHomeServices(nullptr);
  }
};

}  // namespace morvaleq::testing
