/*
 * Keeps the share page's state in step with the account and the store, and runs the exchange of
 * points for a plan. onDependenciesChanged() runs at construction and at each account change: it
 * copies the user's fields, then loads the point plans when the referral code has changed. A tap
 * on redeem leads through a confirmation to runPointsExchange(), whose callbacks end the busy
 * state and show the outcome. Coroutines and callbacks hold a QPointer, since the page can go away
 * while they wait. The last part registers the rewards routes, each building its state object when
 * opened.
 */
#include "lib/rewards/share_screen.h"

#include <QPointer>
#include <QUrl>

#include "lib/account/user_service.h"
#include "lib/core/app_config.h"
#include "lib/core/json_values.h"
#include "lib/core/localizer.h"
#include "lib/core/service_if_ready.h"
#include "lib/home/home_dialogs.h"
#include "lib/home/home_services.h"
#include "lib/rewards/points_history_screen.h"
#include "lib/rewards/refer_screen.h"
#include "lib/rewards/share_actions.h"
#include "lib/server/api_client.h"
#include "lib/server/auth_errors.h"
#include "lib/store/store_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "lib/ui/view_capture.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

constexpr const char* kPointPlansMark = "planspoint";
const QString kPointKind = QStringLiteral("point");

}  // namespace

QString referralLinkFor(const std::optional<QString>& referralLink, const std::optional<QString>& code) {
  if (!referralLink || !code) return {};
  return *referralLink + ApiClient::querySeparator(*referralLink) + QStringLiteral("u=") + *code;
}

QVariantMap buildRedeemPlanOption(const Plan& plan, const Localizer& localizer) {
  QString pointsText;
  if (plan.price) {
    // Integer division drops the remainder: 1255 shows as 125.
    if (const std::optional<qint64> points = jsonWholeNumber(jsonAt(*plan.price, "points")))
      pointsText = QString::number(*points / 10) + QLatin1Char(' ') +
                   localizer.translate(QStringLiteral("history_balance"));
  }
  return {{QStringLiteral("pid"), plan.pid.value_or(QString())},
          {QStringLiteral("name"), planLocalizedName(plan)},
          {QStringLiteral("pointsText"), pointsText}};
}

// The explanatory text is for "vip" and "regular" users; another type, such as "free", gets a
// dialog without it.
ConfirmDialog buildRedeemConfirmationDialog(const Localizer& localizer, const QString& userType) {
  ConfirmDialog dialog;
  dialog.title = localizer.translate(QStringLiteral("redeem_confirmation_title"));
  if (userType == QLatin1String("vip") || userType == QLatin1String("regular"))
    dialog.body << DialogView::text(localizer.translate(QStringLiteral("redeem_confirmation_msg")));
  dialog.showCancel = true;
  return dialog;
}

std::shared_ptr<PopupDialog> buildRedeemSuccessDialog(const Localizer& localizer) {
  return buildSuccessDialog(localizer.translate(QStringLiteral("redeem_success")));
}

std::shared_ptr<PopupDialog> buildPointsExchangeResultDialog(const Localizer& localizer, bool warning,
                                                             const QString& titleKey, const QString& message) {
  const QString title = localizer.translate(titleKey);
  // The two builders take title and message in opposite order.
  return warning ? buildNoticeDialog(title, message) : buildErrorDialog(message, title);
}

// ------------------------------------------------------------------ state

ShareScreen::ShareScreen(ScreenContext* context, QObject* parent)
    : QObject(parent), context_(context) {
  // localizer() dereferences this without a check whenever the context brings none.
  if (!context_ || !context_->localizer) fallbackLocalizer_ = localizerOf(context_);
  if (context_ && context_->userService)
    connections_ << connect(context_->userService.get(), &UserService::changed, this,
                            &ShareScreen::onDependenciesChanged);
  if (context_ && context_->storeService)
    connections_ << connect(context_->storeService.get(), &StoreService::changed, this, &ShareScreen::onPlansChanged);
  if (context_ && context_->localizer)
    connections_ << connect(context_->localizer.get(), &Localizer::changed, this, &ShareScreen::changed);
  onDependenciesChanged();
}

// Cutting the connections here, before the members are destroyed, keeps a late signal from
// reaching a half-destroyed page; QObject's own clean-up comes only after them.
ShareScreen::~ShareScreen() {
  for (const auto& connection : connections_) disconnect(connection);
}

const Localizer& ShareScreen::localizer() const {
  if (context_ && context_->localizer) return *context_->localizer;
  return *fallbackLocalizer_;
}

std::shared_ptr<UserServiceImpl> ShareScreen::users() const { return context_ ? userServiceOf(context_) : nullptr; }

QList<Plan> ShareScreen::pointPlans() const {
  return context_ && context_->storeService ? context_->storeService->pointPlans() : QList<Plan>();
}

QString ShareScreen::referralLink() const {
  return referralLinkFor(appConfig().remoteValue(QStringLiteral("referral_link")), referralCode_);
}

QVariantList ShareScreen::planOptions() const {
  QVariantList options;
  for (const Plan& plan : pointPlans()) options << buildRedeemPlanOption(plan, localizer());
  return options;
}

// An existing choice is kept even if its plan has left the list. A first plan without a pid is
// stored as an empty string, which still counts as selected.
void ShareScreen::selectFirstPlan() {
  const QList<Plan> plans = pointPlans();
  if (!selectedPlan_ && !plans.isEmpty()) selectedPlan_ = plans.first().pid.value_or(QString());
}

void ShareScreen::onPlansChanged() {
  selectFirstPlan();
  emit changed();
}

// The user's fields are taken and announced first, then the plans are reloaded if needed.
// referralCode_ starts as "0", so a first run that finds another code, or none when signed out,
// already asks for a load.
void ShareScreen::onDependenciesChanged() {
  const std::shared_ptr<UserService> service = context_ ? context_->userService : nullptr;
  const std::optional<User> user = service ? service->currentUser() : std::nullopt;
  signedIn_ = service && service->isSignedIn();
  const std::optional<QString> previous = referralCode_;
  referralCode_ = *signedIn_ && user ? user->uid : std::nullopt;
  userType_ = user ? user->type : QStringLiteral("free");
  points_ = user ? user->point : 0;
  if (!reloadNeeded_) reloadNeeded_ = previous != referralCode_;
  // A change to another real code sets the age limit to 0 for the next load. Signing in after a
  // signed-out start goes from none to, say, "A1" and does so; the first run, coming from "0",
  // keeps the 60'000 ms limit, and so does signing out.
  if (previous != QStringLiteral("0") && previous != referralCode_ && referralCode_) planListMaxAgeMs_ = 0;
  selectFirstPlan();
  emit changed();

  if (!reloadNeeded_) return;
  const auto api = serviceIfReady<ApiClient>();
  // The early returns from here on leave reloadNeeded_ set, so the next account change tries
  // again.
  if (api && api->fetchInProgress.value(QLatin1String(kPointPlansMark))) return;
  if (!context_ || !context_->storeService) return;
  spawn(context_->storeService->loadPlans(kPointKind, user ? user->token : QString(), false, {},
                                         planListMaxAgeMs_));
  reloadNeeded_ = false;
  planListMaxAgeMs_ = kPlanListMaxAgeMs;
}

// The same link goes in as the text to share and as the QR content, so an empty link leaves the
// copy-code tile alone.
void ShareScreen::onShareButtonTap() {
  if (!signedIn()) {
    spawn(showAppDialog(context_));
    return;
  }
  const QString link = referralLink();
  spawn(ShareActionsDialog::show(referralCode_, link, link, &captureKey_, context_));
}

void ShareScreen::selectPlan(const QString& pid) {
  selectedPlan_ = pid;
  emit changed();
}

void ShareScreen::onHistoryButtonTap() {
  openRoute(QStringLiteral("shareHistory"), rootNavigatorKey().currentContext());
}

void ShareScreen::onRedeemPointsTap() {
  homeServices().showOverlayAd(QStringLiteral("redeem_point"));
  if (points_ <= 0) return;
  if (!signedIn()) {
    spawn(showAppDialog(context_));
    return;
  }
  spawn(confirmThenExchange());
}

QCoro::Task<void> ShareScreen::confirmThenExchange() {
  QPointer<ShareScreen> self(this);
  // Each call in a local: no temporary with a destructor inside the co_await.
  QCoro::Task<QVariant> shown = showDialog(buildRedeemConfirmationDialog(localizer(), userType_), {}, context_);
  const QVariant result = co_await std::move(shown);
  // Anything but a true bool, such as an empty result, counts as a refusal. The page is tested
  // first because the selected plan is read from it only now, after the wait.
  if (!self || result.typeId() != QMetaType::Bool || !result.toBool()) co_return;
  QCoro::Task<void> exchange = runPointsExchange(selectedPlanText());
  co_await std::move(exchange);
}

void ShareScreen::setBusy(bool busy) {
  busy_ = busy;
  emit changed();
}

// busy_ is tested and set with no wait between, so a second call cannot start another exchange
// meanwhile. The local shared pointer keeps the user service alive during the request.
QCoro::Task<void> ShareScreen::runPointsExchange(QString pid) {
  if (busy_) co_return;
  const std::shared_ptr<UserServiceImpl> users = this->users();
  if (!users) co_return;
  QPointer<ShareScreen> self(this);
  setBusy(true);
  progress_ = std::make_unique<ProgressDialog>(context_);
  // On the heap because the callbacks hold it too: the frame learns whether either ran, and a late
  // callback still writes to live memory.
  auto answered = std::make_shared<bool>(false);
  // Callbacks and the call in locals: no temporary with a destructor inside the co_await.
  UserService::ReplyCallback onDone = [self, answered](const ordered_json&) {
    *answered = true;
    if (self) self->onPointsExchangeSucceeded();
  };
  UserService::ErrorCallback onError = [self, answered](std::exception_ptr error) {
    *answered = true;
    if (self) self->onPointsExchangeFailed(error);
  };
  QCoro::Task<void> request = users->exchangePointsForPlan(pid, std::move(onDone), std::move(onError));
  co_await std::move(request);
  // A refused token signs the user out without either callback: the page is not left blocked.
  if (self && !*answered) {
    self->setBusy(false);
    self->progress_.reset();
  }
}

void ShareScreen::onPointsExchangeSucceeded() {
  setBusy(false);
  progress_.reset();
  spawn(showDialog(buildRedeemSuccessDialog(localizer()), {}, context_));
}

void ShareScreen::onPointsExchangeFailed(std::exception_ptr error) {
  setBusy(false);
  progress_.reset();
  bool warning = false;
  QString titleKey = QStringLiteral("redeem_failed");
  QString message = errorMessage(error).value_or(QString());
  // Too few points are recognised by the exact message text; another wording takes the error look,
  // with the message shown as it came, or empty when there is none.
  if (message == QLatin1String("not enough score")) {
    warning = true;
    titleKey = QStringLiteral("point_insufficient_title");
    message = localizer().translate(QStringLiteral("point_insufficient_msg"));
  }
  spawn(showDialog(buildPointsExchangeResultDialog(localizer(), warning, titleKey, message), {}, context_));
}

// ------------------------------------------------------------------ routes

namespace {

// State must be a QObject that can be built from a ScreenContext pointer alone. The strings are
// made once at registration and copied into the factory, while the context is looked up at each
// opening.
template <typename State>
void registerRewardsScreen(const char* route, const char* qml, const char* objectName) {
  const QString source = QStringLiteral("qrc:/lib/rewards/%1.qml").arg(QLatin1String(qml));
  const QString name = QString::fromLatin1(objectName);
  registerScreen(QString::fromLatin1(route), [source, name](const RouteArguments&) {
    ScreenPage page;
    page.source = QUrl(source);
    auto state = std::make_unique<State>(rootNavigatorKey().currentContext());
    page.properties.insert(QStringLiteral("objectName"), name);
    // Taken before the move below; the object itself stays where it is, so the pointer stays good
    // while the page owns it.
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(state.get()));
    page.state = std::move(state);
    return page;
  });
}

}  // namespace

void registerRewardsScreens() {
  registerRewardsScreen<ShareScreen>("share", "ShareScreen", "shareScreen");
  registerRewardsScreen<ReferScreen>("refer", "ReferScreen", "referScreen");
  registerRewardsScreen<PointsHistoryScreen>("shareHistory", "PointsHistoryScreen", "pointsHistoryScreen");
}

}  // namespace morvaleq
