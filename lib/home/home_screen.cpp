/*
 * Holds the home page's state: it turns tunnel, user and node changes into a status key, from
 * which the page's colours, ring and button follow. A tap on the connect button goes through
 * toggleConnection to runConnection, which checks plan and location before it touches the tunnel.
 * The busy flag admits one run at a time, and a shared cancel flag lets a second tap stop it
 * between steps. Tunnel signals are compared with the last seen values, so only real changes
 * redraw the page. Coroutines guard the page with a QPointer, since it may be destroyed while they
 * wait.
 */
#include "lib/home/home_screen.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <algorithm>
#include <exception>

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/formatters.h"
#include "lib/core/hook_slot.h"
#include "lib/core/localizer.h"
#include "lib/core/preferences.h"
#include "lib/core/server_hooks.h"
#include "lib/core/service_if_ready.h"
#include "lib/home/home_dialogs.h"
#include "lib/home/home_screen_hooks.h"
#include "lib/home/home_services.h"
#include "lib/menus/menu_registry.h"
#include "lib/store/app_store_listener.h"
#include "lib/tunnel/node_service.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/tunnel/tunnel_hooks.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

constexpr qint64 kOneSecondMs = 1000;
constexpr qint64 kDayMs = 86'400'000;
constexpr QRgb kErrorRed = 0xFFF44336;
constexpr QRgb kExpiryRed = 0xFFEF5350;
constexpr int kMenuIconLoggedOut = 0xE496;
constexpr int kMenuIconGuest = 0xE491;
constexpr const char* kFooterRegion = "home_footer";
// hasPlanLeft compares this with the display text from remainingDataText, so a change in how that
// function writes an exhausted allowance has to be followed here.
const QString kUsedUp = QStringLiteral("0 B");

void logEvent(const char* name, QVariantMap parameters = {}) {
  logEventIfRegistered(QString::fromLatin1(name), parameters);
}

QVariantMap typeParameter(const char* type) { return {{QStringLiteral("type"), QString::fromLatin1(type)}}; }

// Time and traffic are left (the plan check of a connect).
bool hasPlanLeft(const UserService* users) {
  // A missing service means no plan. Time and data must both be left: two hours with "0 B" fails,
  // and so does plenty of data with 999 ms.
  return users && users->remainingPlanTimeMs() >= kOneSecondMs &&
         remainingDataText(users->hasUser(), users->dataAllowance()) != kUsedUp;
}

// "name|type" of the selected node; none when both are missing.
std::optional<QString> nodeText(const std::optional<NodeSelection>& selection) {
  if (!selection || !selection->selected) return std::nullopt;
  const Node& node = *selection->selected;
  if (!node.name && !node.type) return std::nullopt;
  // A missing half becomes empty but the separator stays, so a node named "A" without a type gives
  // "A|".
  return node.name.value_or(QString()) + QLatin1Char('|') + node.type.value_or(QString());
}

// The type is checked first because QVariant also converts numbers and strings to bool; a result
// of 1 or "true" must not pass for the main button.
bool isTrue(const QVariant& result) { return result.typeId() == QMetaType::Bool && result.toBool(); }

// Shows the dialog and runs `onTrue` when its main button closed it.
QCoro::Task<void> showDialogThen(std::shared_ptr<PopupDialog> dialog, ScreenContext* context,
                                 std::function<void()> onTrue) {
  // The arguments are taken by value because callers spawn this and return at once. A dialog
  // closed without a bool result runs nothing, and `onTrue` may be empty for dialogs that have no
  // follow-up.
  const QVariant result = co_await showDialog(std::move(dialog), {}, context);
  if (isTrue(result) && onTrue) onTrue();
}

// Accepts a list or a text separated by "|", and compares whole trimmed words: "top | anchor"
// holds "anchor", while "anchored" does not.
bool holdsWord(const QVariant& value, const QString& word) {
  QStringList words;
  if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
    words = value.toStringList();
  else
    words = value.toString().split(QLatin1Char('|'));
  return std::any_of(words.cbegin(), words.cend(),
                     [&](const QString& each) { return each.trimmed() == word; });
}

bool searchTopSites(const QVariant& value, int depth) {
  // Configuration from the server: a cycle cannot occur in JSON, but the depth stays bounded anyway.
  if (depth > 32) return false;
  // Only lists are descended into, one depth step for each level; a map is judged by its own
  // route.
  if (value.typeId() == QMetaType::QVariantList) {
    const QVariantList list = value.toList();
    return std::any_of(list.cbegin(), list.cend(),
                       [depth](const QVariant& each) { return searchTopSites(each, depth + 1); });
  }
  if (value.typeId() != QMetaType::QVariantMap) return false;
  static const QRegularExpression notLetters(QStringLiteral("[^a-z]"));
  // Case, digits and punctuation are dropped before comparing, so "/Top-Sites" and "top_sites"
  // both become "topsites".
  const QString route = value.toMap().value(QStringLiteral("route")).toString().toLower().remove(notLetters);
  return route == QLatin1String("topsites");
}

// The home notice's closing: the text is remembered whatever closed the
// dialog, and the main button opens an openable link outside the app.
QCoro::Task<void> onHomeNoticeClosed(QPointer<HomeScreen> screen, QString text, std::optional<QString> link,
                                     bool linkOpenable, QVariant result);

}  // namespace

// The order of the tests matters: a cancelled run shows as disconnecting whatever the tunnel says,
// and a count is looked at only while tunneled. When idle and tunneled, a count of 2 gives
// connected, -1 gives reconnecting and 0 gives connecting. A busy run without a tunnel gives
// disconnecting, which is why beginConnectBusy sets its key itself.
QString homeStatusKey(bool busy, bool cancelRequested, bool tunneled, int connectedCount) {
  using namespace homeStatus;
  const char* key;
  if (busy && cancelRequested)
    key = kDisconnecting;
  else if (!tunneled)
    key = busy ? kDisconnecting : kDisconnected;
  else if (!busy && connectedCount > 0)
    key = kConnected;
  else if (!busy && connectedCount < 0)
    key = kReconnecting;
  else
    key = kConnecting;
  return QString::fromLatin1(key);
}

bool menuHasTopSites(const QVariant& sideMenu) { return searchTopSites(sideMenu, 0); }

double anchorBannerMaxHeight(std::optional<double> screenHeight) {
  constexpr double kCap = 90;
  if (!screenHeight) return kCap;
  // Takes 15 percent of the height up to the cap: 400 gives 60, while 800 would give 120 and is
  // held at 90. The cap takes over from a height of 600.
  return std::min(*screenHeight * 0.15, kCap);
}

// ------------------------------------------------------------------ dialogs

std::shared_ptr<PopupDialog> buildPlanExpiredDialog(const Localizer& localizer, bool guestKeys) {
  // For a guest both keys are passed, the guest wording first and the general one as the second
  // choice; otherwise only the general key is looked up.
  const auto text = [&](const char* guestKey, const char* key) {
    if (!guestKeys) return localizer.translate(QString::fromLatin1(key));
    return localizer.translateFirst({QString::fromLatin1(guestKey), QString::fromLatin1(key)});
  };
  return buildNoticeDialog(text("guest_plan_expired_title", "plan_expired_title"),
                      text("guest_plan_expired_msg", "plan_expired_msg"),
                      text("guest_plan_expired_button", "plan_expired_button"));
}

std::shared_ptr<PopupDialog> buildNoLocationDialog(const Localizer& localizer) {
  return buildNoticeDialog(localizer.translate(QStringLiteral("no_location_title")),
                      localizer.translate(QStringLiteral("no_location_msg")),
                      localizer.translate(QStringLiteral("no_location_msg_button")));
}

std::shared_ptr<PopupDialog> buildConnectionFailedDialog(const Localizer& localizer) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->title = localizer.translate(QStringLiteral("connection_failed_title"));
  dialog->message = localizer.translate(QStringLiteral("connection_failed_msg"));
  // The error picture is drawn in the error red already.
  dialog->content = DialogView::image(QStringLiteral("qrc:/assets/images/icons/error.png"), 60, 60);
  dialog->titleColor = QColor::fromRgba(kErrorRed);
  return dialog;
}

std::shared_ptr<PopupDialog> buildRepairNetworkDialog(const Localizer& localizer) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->title =
      localizer.translateFirst({QStringLiteral("repair_network_title"), QStringLiteral("repair_network")});
  Localizer::Options empty;
  // The description is looked up with an empty text as its fallback, unlike the title and the
  // button.
  empty.fallback = QString();
  dialog->message = localizer.translate(QStringLiteral("repair_network_desc"), empty);
  dialog->buttonLabel = localizer.translate(QStringLiteral("repair_network"));
  dialog->closeIcon = true;
  return dialog;
}

// ------------------------------------------------------------------ the hooks

HomeScreenHooks& homeScreenHooks() { return HookSlot<HomeScreenHooks>::get(); }
void setHomeScreenHooks(std::shared_ptr<HomeScreenHooks> hooks) {
  HookSlot<HomeScreenHooks>::set(std::move(hooks));
}

// ------------------------------------------------------------------ state

HomeScreen::HomeScreen(ScreenContext* context, QObject* parent)
    : QObject(parent),
      context_(context),
      tunnel_(serviceIfReady<TunnelController>()),
      preferences_(serviceIfReady<Preferences>()) {
  // Filled only when the context brings no localizer. localizer() dereferences it without a test,
  // so it has to be set before anything asks for a text.
  if (!context_ || !context_->localizer) fallbackLocalizer_ = localizerOf(context_);
  nodeCard_ = std::make_unique<SelectedNodeCard>(context_);
  initHomeState();
}

QObject* HomeScreen::nodeCard() const { return nodeCard_.get(); }

HomeScreen::~HomeScreen() { disposeHome(); }

void HomeScreen::initHomeState() {
  // The store's purchases while a user is signed in (a store-channel build
  // only), and the selection that the user's plan must include.
  storeWatch_ = std::make_unique<HomeStoreWatch>(this, context_);
  if (tunnel_) {
    connections_ << connect(tunnel_.get(), &TunnelController::changed, this,
                            &HomeScreen::onTunnelStateChanged);
    // These copies are what onTunnelStateChanged compares against, and updateHomeStatus below
    // reads them, so they are taken before it runs.
    lastTunneled_ = tunnel_->tunneled();
    lastConnectedCount_ = tunnel_->connectedCount();
    lastGlobalMode_ = tunnel_->globalMode();
  }
  updateHomeStatus();
  // The page rebuilds when the user, the language or the selection changes.
  if (auto users = this->users())
    connections_ << connect(users.get(), &UserService::changed, this, &HomeScreen::requestRebuild);
  if (context_ && context_->localizer)
    connections_ << connect(context_->localizer.get(), &Localizer::changed, this,
                            &HomeScreen::requestRebuild);
  if (auto nodes = this->nodes())
    connections_ << connect(nodes.get(), &NodeService::changed, this, &HomeScreen::requestRebuild);
  // A rebuilt app-bar menu shows at once.
  connections_ << connect(&MenuRegistry::instance(), &MenuRegistry::changed, this,
                          &HomeScreen::requestRebuild);
  // Without a GUI application object no state changes are followed, and the resume work is then
  // not started from here.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    appState_ = app->applicationState();
    seenActive_ = appState_ == Qt::ApplicationActive;
    connections_ << connect(app, &QGuiApplication::applicationStateChanged, this,
                            &HomeScreen::onAppStateChanged);
  }
  checkIn_ = std::make_unique<CheckInButton>(context_);
  // A page created while the tunnel is already up gets no change signal for it, so the timer has
  // to be started here.
  if (tunnel_ && tunnel_->isConnected()) startConnectedRefreshTimer();
  startHostRetryTimer();
  chooseFooterItem();
}

void HomeScreen::disposeHome() {
  // Makes a second call harmless, as the destructor calls this too. The flag is set before the
  // teardown, so isMounted() already answers false for whatever runs during it.
  if (disposed_) return;
  disposed_ = true;
  storeWatch_.reset();
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  connectedRefreshTimer_.cancel();
  hostRetryTimer_.cancel();
  footerRetryTimer_.cancel();
  expiryNoticeTimer_.cancel();
  checkIn_.reset();
}

// Coroutines and dialogs ask this before they use the context: the page must not be disposed, and
// the context must exist and still be mounted itself.
bool HomeScreen::isMounted() const { return !disposed_ && context_ && context_->mounted; }

const Localizer& HomeScreen::localizer() const {
  if (context_ && context_->localizer) return *context_->localizer;
  return *fallbackLocalizer_;
}

std::shared_ptr<UserService> HomeScreen::users() const { return context_ ? context_->userService : nullptr; }

std::shared_ptr<NodeService> HomeScreen::nodes() const {
  return context_ ? nodeServiceOf(*context_) : nullptr;
}

// The footer is chosen before the signal, so the page reads the new item when it redraws. The
// footer retry timer comes back through here as well.
void HomeScreen::requestRebuild() {
  chooseFooterItem();
  emit changed();
}

void HomeScreen::chooseFooterItem() {
  // Three outcomes besides a fresh item: a region that is not showing clears the old item, an item
  // already held is kept while the region shows, and with none held a single retry is scheduled.
  // The isActive() test stops repeated rebuilds from pushing that retry back.
  HomeScreenHooks& hooks = homeScreenHooks();
  const QString region = QString::fromLatin1(kFooterRegion);
  if (std::optional<QVariantMap> item = hooks.pickContentItem(region)) {
    // The page measures the anchored banner once it has laid it out.
    footerItem_ = std::move(item);
  } else if (!hooks.isContentShowing(region)) {
    footerItem_.reset();
  } else if (!footerItem_ && !footerRetryTimer_.isActive()) {
    // Another page shows the region now; try again shortly.
    footerRetryTimer_ = Timer::oneShot(kFooterRetryMs, this, [this] { requestRebuild(); });
  }
}

void HomeScreen::onAppStateChanged(Qt::ApplicationState state) {
  const Qt::ApplicationState previous = appState_;
  appState_ = state;
  if (state != Qt::ApplicationActive) return;
  // The first activation after start is not a resume. An app that starts inactive and becomes
  // active only sets `seenActive_`; the next change from inactive to active starts the resume
  // work.
  const bool resumed = seenActive_ && previous != Qt::ApplicationActive;
  seenActive_ = true;
  if (resumed) spawn(onAppResumed(QPointer<HomeScreen>(this)));
}

// ------------------------------------------------------------------ connect flow

void HomeScreen::updateHomeStatus() {
  statusKey_ = homeStatusKey(busy_, *cancelRequested_, lastTunneled_, lastConnectedCount_);
}

void HomeScreen::beginConnectBusy() {
  // Each run gets its own flag, shared with runConnection. A later run can therefore not reset the
  // flag of an earlier one, and the flag stays valid if the page is destroyed during the run.
  cancelRequested_ = std::make_shared<bool>(false);
  busy_ = true;
  // Set directly rather than through homeStatusKey, which would answer disconnecting for a busy
  // run that has no tunnel yet.
  statusKey_ = QString::fromLatin1(lastTunneledNow() ? homeStatus::kDisconnecting : homeStatus::kConnecting);
  emit changed();
}

void HomeScreen::endConnectBusy() {
  busy_ = false;
  updateHomeStatus();
  emit changed();
}

// Only asks the run to stop. `busy_` stays set until runConnection reaches its next test of the
// flag and returns, so the status reads disconnecting in the meantime and no new run can start.
void HomeScreen::cancelConnect() {
  *cancelRequested_ = true;
  updateHomeStatus();
  emit changed();
  if (tunnel_) spawn(tunnel_->disconnect());
}

bool HomeScreen::lastTunneledNow() const { return tunnel_ && tunnel_->tunneled(); }

void HomeScreen::onConnectButtonTap() {
  const std::shared_ptr<UserService> users = this->users();
  if (!users) return;
  // A signed-in user may always go on, because runConnection checks the plan after refreshing it.
  // A guest needs time and data now. Without a user or without time the guest offer follows, which
  // leaves the last branch to a guest who has time but has used up the data.
  const bool mayConnect = users->isSignedIn() || (users->hasUser() && hasPlanLeft(users.get()));
  if (mayConnect) {
    spawn(toggleConnection(users));
  } else if (!users->hasUser() || users->remainingPlanTimeMs() < kOneSecondMs) {
    spawn(users->offerGuestMode(QPointer<QObject>(this), true));
  } else {
    spawn(showAppDialog(context_));
  }
}

QCoro::Task<void> HomeScreen::toggleConnection(std::shared_ptr<UserService> userService) {
  // The busy flag is tested and set without a wait in between, so two quick taps cannot start two
  // runs.
  if (busy_) {
    // A tap during a run can only cancel a connect that has not counted yet.
    if (tunnel_ && !tunnel_->isConnected() && !*cancelRequested_) {
      logEvent("connection_click", typeParameter("cancel"));
      cancelConnect();
      logEvent("connection_cancel", typeParameter("user action"));
    }
    co_return;
  }
  if (!tunnel_) co_return;
  beginConnectBusy();
  // Taken before the wait because `this` may be gone after it. The run receives its own copies of
  // the services and the cancel flag for the same reason.
  QPointer<HomeScreen> self(this);
  if (!userService) userService = users();
  std::exception_ptr error;
  try {
    co_await runConnection(self, tunnel_, std::move(userService), nodes(), cancelRequested_);
  } catch (...) {
    // The exception is kept rather than passed on at once, so that the button leaves its busy
    // state first; otherwise `busy_` would stay set and block every later connect.
    error = std::current_exception();
  }
  if (self) endConnectBusy();
  if (error) std::rethrow_exception(error);
}

// One tap's work, in either direction: a tunnel that is up is taken down, else the connect steps
// follow. It uses only its arguments, so it can finish after the page is gone, and `self` is
// tested wherever the page is needed. The cancel flag is read again after the longer waits.
QCoro::Task<void> HomeScreen::runConnection(QPointer<HomeScreen> self,
                                            std::shared_ptr<TunnelController> tunnel,
                                            std::shared_ptr<UserService> users,
                                            std::shared_ptr<NodeService> nodes,
                                            std::shared_ptr<bool> cancelled) {
  if (tunnel->tunneled()) {
    logEvent("connection_click", typeParameter("off"));
    co_await tunnel->disconnect();
    logEvent("connection_off");
    co_return;
  }

  homeServices().showOverlayAd(QStringLiteral("connect"));
  logEvent("connection_click", typeParameter("on"));

  // What the checks below test is the selection before the status refresh.
  const std::optional<NodeSelection> selection = nodes ? nodes->selection() : std::nullopt;
  if (users && users->isSignedIn()) {
    UserService::RefreshStatusOptions options;
    options.used = true;
    options.node = nodeText(selection);
    co_await users->refreshUserStatus(std::move(options));
  }
  // Nothing has been started on the tunnel by this run yet, so returning is enough to honour a
  // cancel here.
  if (*cancelled) co_return;

  // While no host works the cached plan is trusted, so that a user can still connect.
  if (!hasPlanLeft(users.get()) && serverHooks().hostsReady()) {
    if (self && self->isMounted()) self->showPlanExpiredDialog(users && users->isSignedIn());
    // Frees the button at once. toggleConnection calls this again after the return, which only
    // recomputes the same status and signals once more.
    if (self) self->endConnectBusy();
    logEvent("connection_cancel", typeParameter("plan expired"));
    co_return;
  }

  // A missing node service ends here too, since it leaves the selection empty.
  if (!selection) {
    if (self && self->isMounted()) self->showNoLocationDialog(users);
    if (self) self->endConnectBusy();
    logEvent("connection_cancel", typeParameter("invalid node"));
    co_return;
  }
  if (*cancelled) co_return;

  // Started together, each in a local: no temporary with a destructor inside the co_await.
  QCoro::Task<void> token = tunnel->applyToken();
  QCoro::Task<void> node = tunnel->applyNode();
  QCoro::Task<void> routing = tunnel->applyRoutingMode();
  // All three settings must have been applied before connect() is called. The wait also gives a
  // cancel time to arrive, hence the test after it.
  co_await whenAll(std::move(token), std::move(node), std::move(routing));
  if (*cancelled) co_return;

  co_await tunnel->connect();
  logEvent("connection_on");
  // The disconnect sent by cancelConnect may have run before connect() finished, so the tunnel is
  // taken down once more here.
  if (*cancelled) {
    co_await tunnel->disconnect();
    logEvent("connection_off", typeParameter("cancel"));
    co_return;
  }
  // A finished connect() alone does not mean success; the tunnel's own state decides whether the
  // failure dialog is shown.
  if (!tunnel->isConnected()) {
    if (self) self->showConnectionFailedDialog();
    co_return;
  }

  // With the connection up the hosts are tried right away instead of at the next tick of the retry
  // timer.
  if (!serverHooks().hostsReady()) spawn(serverHooks().recheckHostsSilently());
  if (self && self->isMounted() && menuHasTopSites(homeScreenHooks().sideMenu())) {
    const std::optional<bool> showSites =
        self->preferences_ ? self->preferences_->getBool(QString::fromLatin1(kShowSitesOnConnectKey))
                           : std::nullopt;
    // A preference that was never stored counts as yes, so the sites open until the user turns
    // them off.
    if (showSites.value_or(true)) homeScreenHooks().openTopSitesOnConnect(self->context_);
  }
}

void HomeScreen::showPlanExpiredDialog(bool wasSignedIn) {
  // The callback holds the context and not `this`, because it runs when the dialog closes and the
  // page may be gone by then.
  ScreenContext* context = context_;
  spawn(showDialogThen(buildPlanExpiredDialog(localizer(), !wasSignedIn), context,
                       [context] { openRoute(QStringLiteral("store"), context); }));
}

void HomeScreen::showNoLocationDialog(std::shared_ptr<UserService> users) {
  ScreenContext* context = context_;
  spawn(showDialogThen(buildNoLocationDialog(localizer()), context,
                       [context, users] { openNodesAfterNoLocation(context, users); }));
}

void HomeScreen::openNodesAfterNoLocation(ScreenContext* context, const std::shared_ptr<UserService>& users) {
  QVariantMap parameters;
  const std::optional<User> user = users ? users->currentUser() : std::nullopt;
  // The type is passed only when there is a current user; otherwise the nodes page opens with
  // empty parameters.
  if (user) parameters.insert(QStringLiteral("type"), user->type);
  OpenRouteOptions options;
  options.params = parameters;
  openRoute(QStringLiteral("nodes"), context, options);
}

void HomeScreen::showConnectionFailedDialog() {
  if (!isMounted()) return;
  // The empty function means that the main button just closes the dialog.
  spawn(showDialogThen(buildConnectionFailedDialog(localizer()), context_, {}));
}

void HomeScreen::onTunnelStateChanged() {
  if (!tunnel_) return;
  // The tunnel's signal also comes for changes that this page does not show. Comparing with the
  // last values keeps those from redrawing the page and refreshing the tray.
  if (tunnel_->tunneled() != lastTunneled_ || tunnel_->connectedCount() != lastConnectedCount_) {
    applyTunnelStateChange();
    emit changed();
    tunnelHooks().refreshTray();
  }
  // Kept apart from the test above because the global mode changes the button's colour and picture
  // but not the status.
  if (tunnel_->globalMode() != lastGlobalMode_) {
    lastGlobalMode_ = tunnel_->globalMode();
    emit changed();
  }
}

void HomeScreen::applyTunnelStateChange() {
  // Has to be read before updateHomeStatus overwrites the key, as it is the only trace of the
  // state just left.
  const bool wasReconnecting = statusKey_ == QLatin1String(homeStatus::kReconnecting);
  lastTunneled_ = tunnel_->tunneled();
  lastConnectedCount_ = tunnel_->connectedCount();
  updateHomeStatus();
  // Each change that leaves the tunnel connected restarts the timer, so a count going from 1 to 2
  // begins a new period.
  if (lastTunneled_ && lastConnectedCount_ >= 1) {
    startConnectedRefreshTimer();
    return;
  }
  connectedRefreshTimer_.cancel();
  // A tunnel that was reconnecting and is now down has failed. One that came back returned above,
  // and one that still reconnects is still tunneled, so neither shows the dialog.
  if (wasReconnecting && !lastTunneled_) showConnectionFailedDialog();
}

void HomeScreen::startConnectedRefreshTimer() {
  connectedRefreshTimer_.cancel();
  connectedRefreshTimer_ = Timer::periodic(kConnectedRefreshMs, this, [this] { onConnectedRefreshTick(); });
}

void HomeScreen::onConnectedRefreshTick() {
  // Only a signed-in user's status is refreshed, while the tunnel's own status below is asked for
  // guests too.
  if (const auto users = this->users(); users && users->isSignedIn()) {
    UserService::RefreshStatusOptions options;
    options.maxAgeMs = kStatusMaxAgeMs;
    spawn(users->refreshUserStatus(std::move(options)));
  }
  if (!tunnel_) return;
  TunnelStatusOptions status;
  status.notify = true;
  status.confirm = true;
  spawn(tunnel_->refreshStatus(status));
}

// ------------------------------------------------------------------ the look

bool HomeScreen::fullStrength() const {
  return isHomeStatusIn(
             {QString::fromLatin1(homeStatus::kConnected), QString::fromLatin1(homeStatus::kReconnecting)}) ||
         (lastTunneled_ && statusKey_ == QLatin1String(homeStatus::kConnecting));
}

QColor HomeScreen::buttonColor() const {
  return QColor::fromRgba(lastGlobalMode_ ? kAccentColor : kProductColor);
}

QString HomeScreen::connectionImage() const {
  // Gives "connection_global.png" in global mode and "connection.png" otherwise.
  return QStringLiteral("assets/images/icons/connection%1.png")
      .arg(lastGlobalMode_ ? QStringLiteral("_global") : QString());
}

bool HomeScreen::ringSpinning() const {
  return isHomeStatusIn({QString::fromLatin1(homeStatus::kConnecting),
                         QString::fromLatin1(homeStatus::kDisconnecting),
                         QString::fromLatin1(homeStatus::kReconnecting)});
}

bool HomeScreen::ringReversed() const { return statusKey_ == QLatin1String(homeStatus::kDisconnecting); }

int HomeScreen::ringArcCount() const { return glowing() ? 30 : 12; }

bool HomeScreen::glowing() const { return statusKey_ == QLatin1String(homeStatus::kConnected); }

int HomeScreen::menuIcon() const { return homeServices().menuIconForRoute(QStringLiteral("menu")); }

int HomeScreen::shareIcon() const { return homeServices().menuIconForRoute(QStringLiteral("share")); }

bool HomeScreen::showLoginButton() const {
  const auto users = this->users();
  // Without a user service the visitor is treated as signed out, and the button shows.
  return !users || !users->isSignedIn();
}

int HomeScreen::loginIcon() const {
  const auto users = this->users();
  return users && users->hasUser() ? kMenuIconGuest : kMenuIconLoggedOut;
}

QVariantList HomeScreen::appBarActions() const { return homeScreenHooks().appBarActions(); }

QString HomeScreen::noticeBarText() const {
  return appConfig().remoteValue(QStringLiteral("home_notice_bar")).value_or(QString());
}

QString HomeScreen::selectedNodeName() const {
  const auto nodes = this->nodes();
  // Every link of the chain may be missing: the service, the selection, the selected node and its
  // name. Each case gives an empty name.
  if (!nodes || !nodes->selection() || !nodes->selection()->selected) return {};
  return nodes->selection()->selected->name.value_or(QString());
}

QString HomeScreen::selectedNodeType() const {
  const auto nodes = this->nodes();
  return nodes ? nodes->selectedType() : QString();
}

bool HomeScreen::footerAnchored() const {
  return footerItem_ &&
         holdsWord(footerItem_->value(QStringLiteral("field_behavior")), QStringLiteral("anchor"));
}

// ------------------------------------------------------------------ page events

void HomeScreen::onHomeFirstFrame() {
  // The page may report its first frame again, but the notices and the update check run once for
  // each HomeScreen.
  if (firstFrameDone_) return;
  firstFrameDone_ = true;
  showExpiryNotice();
  spawn(showHomeNotice());
  spawn(homeScreenHooks().checkForUpdate(false, false, false));
}

void HomeScreen::onHomeMenuTap() { openRoute(QStringLiteral("menu"), context_); }

void HomeScreen::onLoginButtonTap() {
  const auto users = this->users();
  if (!users) return;
  // Unlike the connect button, this looks at the time alone: a guest whose data is used up but who
  // has time left sees the guest status.
  if (!users->hasUser() || users->remainingPlanTimeMs() < kOneSecondMs)
    spawn(users->offerGuestMode(QPointer<QObject>(this), false));
  else
    spawn(homeServices().showGuestStatusDialog());
}

void HomeScreen::onAppBarActionTap(const QString& route) { openRoute(route, context_); }

void HomeScreen::onHomeShareTap() { openRoute(QStringLiteral("share"), context_); }

void HomeScreen::onNoticeBarTap() {
  LinkOptions options;
  options.type = QStringLiteral("launch_url_home_notice_bar");
  options.context = context_;
  spawn(openLink(appConfig().remoteValue(QStringLiteral("home_notice_bar_link")), options));
}

void HomeScreen::onSelectedNodeTap() {
  OpenRouteOptions options;
  const QString type = selectedNodeType();
  // Without a type the parameters stay unset instead of carrying an empty one.
  if (!type.isEmpty()) options.params = QVariantMap{{QStringLiteral("type"), type}};
  openRoute(QStringLiteral("nodes"), context_, options);
}

void HomeScreen::measureFooterBanner(double height) {
  const double measured = height < 0 ? 0.0 : height;
  // An unchanged height is not signalled, so a layout that reacts to the signal and measures again
  // comes to rest.
  if (measured == anchorHeight_) return;
  anchorHeight_ = measured;
  emit anchorHeightChanged();
}

double HomeScreen::anchorBannerMaxHeight(double screenHeight) const {
  // The namespace is needed because the member of the same name hides the free function. Without a
  // context no height is passed, and the cap applies.
  return morvaleq::anchorBannerMaxHeight(context_ ? std::optional<double>(screenHeight) : std::nullopt);
}

// ------------------------------------------------------------------ notices

bool HomeScreen::hideHomeNotice() const {
  // The preference is read once and then answered from memory, so a tick the user has just set
  // counts before it has been saved.
  if (!hideHomeNotice_) {
    hideHomeNotice_ =
        preferences_ ? preferences_->getBool(QString::fromLatin1(kHideHomeNoticeKey)).value_or(false) : false;
  }
  return *hideHomeNotice_;
}

void HomeScreen::saveHideHomeNotice(bool value) {
  if (preferences_) spawn(preferences_->setBool(QString::fromLatin1(kHideHomeNoticeKey), value));
}

void HomeScreen::onHomeNoticeHideToggled(std::optional<bool> value) {
  if (!value) return;
  hideHomeNotice_ = *value;
  emit changed();
  saveHideHomeNotice(*value);
}

// `wasOpen` is true when the notice was on screen as the app came back. In that case, or with the
// tick set, it appears only if its text differs from the one stored when a notice last closed;
// otherwise it appears on every call. Without a text nothing is shown, and the stored one is
// overwritten with no value.
QCoro::Task<void> HomeScreen::showHomeNotice(std::optional<bool> wasOpen) {
  QPointer<HomeScreen> self(this);
  // A notice on screen is not shown a second time, and the tick given to it stays.
  if (noticeDialogOpen_) co_return;
  const QString key = QString::fromLatin1(kHomeNoticeKey);
  const QString text = appConfig().remoteValue(QStringLiteral("home_popup")).value_or(QString());
  if (text.isEmpty()) {
    spawn(writeSecure(key, std::nullopt));
    co_return;
  }
  if (wasOpen.value_or(false) || hideHomeNotice()) {
    const std::optional<QString> shown = co_await readSecure(key);
    if (!self) co_return;
    // When nothing is stored the comparison fails, so the notice counts as new and is shown.
    if (shown == text) co_return;
    // A new notice: the tick given to the old one does not carry over.
    hideHomeNotice_ = false;
    emit changed();
    saveHideHomeNotice(false);
  }
  const std::optional<QString> link = appConfig().remoteValue(QStringLiteral("home_popup_link"));
  bool linkOpenable = false;
  if (link) {
    const QString candidate = *link;
    linkOpenable = co_await canOpenLink(candidate);
  }
  // The flag is tested again because another call, such as the one on resume, may have opened the
  // notice during the waits above. From here to setting it there is no wait, so only one call gets
  // through.
  if (!self || !self->isMounted() || self->noticeDialogOpen_) co_return;

  auto dialog = std::make_shared<PopupDialog>();
  const Localizer& texts = localizer();
  dialog->title = texts.translate(QStringLiteral("notice_home_title"));
  dialog->message = text;
  // With a link that can be opened the main button follows it, so a close icon is added as the way
  // out without opening it. Otherwise the button only dismisses the notice.
  dialog->buttonLabel =
      texts.translate(linkOpenable ? QStringLiteral("popup_redirect") : QStringLiteral("popup_dismiss"));
  dialog->closeIcon = linkOpenable;
  dialog->checkboxValue = hideHomeNotice();
  dialog->checkboxLabel = texts.translate(QStringLiteral("not_show_again"));
  // The guarded pointer is needed because the dialog can outlive the page, and a tick made then is
  // ignored.
  dialog->onCheckboxChanged = [self](bool value) {
    if (self) self->onHomeNoticeHideToggled(value);
  };
  noticeDialogOpen_ = true;
  emit changed();
  // This wait lasts as long as the dialog is open, which is why callers spawn showHomeNotice
  // instead of waiting for it.
  const QVariant result = co_await showDialog(dialog, {}, context_);
  co_await onHomeNoticeClosed(self, text, link, linkOpenable, result);
}

namespace {

QCoro::Task<void> onHomeNoticeClosed(QPointer<HomeScreen> screen, QString text, std::optional<QString> link,
                                     bool linkOpenable, QVariant result) {
  // Stored before the result is looked at, so that closing by the icon also marks the text as
  // seen. This and the link below work without the page.
  spawn(writeSecure(QString::fromLatin1(kHomeNoticeKey), text));
  if (screen) screen->setNoticeDialogClosed();
  if (!linkOpenable || !link || !isTrue(result)) co_return;
  LinkOptions options;
  options.type = QStringLiteral("launch_url_home_notice");
  co_await openExternalUrl(*link, options);
}

}  // namespace

void HomeScreen::setNoticeDialogClosed() {
  noticeDialogOpen_ = false;
  emit changed();
}

void HomeScreen::showExpiryNotice() {
  const auto users = this->users();
  if (!users || !users->isSignedIn()) return;
  // Whole days, rounded down: two and a half days give 2, and anything under one day gives 0.
  const qint64 days = users->remainingPlanTimeMs() / kDayMs;
  const std::optional<User> user = users->currentUser();
  // A missing user record is taken as "free", which shows no notice.
  const QString type = user ? user->type : QStringLiteral("free");
  if (days > kExpiryNoticeDays || type == QLatin1String("free")) return;
  Localizer::Options options;
  options.args.insert(QStringLiteral("days"), QString::number(days));
  expiryNotice_ = localizer().translate(QStringLiteral("expiry_notice"), options);
  emit changed();
  // Clears the text again after kExpirySnackMs; disposeHome cancels the timer if the page goes
  // first.
  expiryNoticeTimer_ = Timer::oneShot(kExpirySnackMs, this, [this] {
    expiryNotice_.clear();
    emit changed();
  });
}

// ------------------------------------------------------------------ route

void registerHomeScreen() {
  registerScreen(QStringLiteral("home"), [](const RouteArguments&) {
    ScreenPage page;
    page.source = QUrl(QStringLiteral("qrc:/lib/home/HomeScreen.qml"));
    auto state = std::make_unique<HomeScreen>(rootNavigatorKey().currentContext());
    page.properties.insert(QStringLiteral("objectName"), QStringLiteral("homeScreen"));
    // The raw pointer is taken before the state moves into the page. Moving the unique_ptr leaves
    // the object where it is, so the pointer stays good for as long as the page keeps its state.
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(state.get()));
    page.state = std::move(state);
    return page;
  });
}

}  // namespace morvaleq
