/*
 * Mirrors the account service into the page's properties and runs the account's deletion. Each
 * change of the service leads to update(), which copies the user's data and, when nobody is signed
 * in, queues the account-required dialog. Deletion goes from confirmation through the service call
 * to a success or an error dialog. Three flags, for a dialog already asked for, a running deletion
 * and a finished one, keep these two paths from showing dialogs over each other. The coroutines
 * hold a guarded pointer, as the page may be destroyed while they wait.
 */
#include "lib/account/account_screen.h"

#include <QUrl>

#include "lib/account/my_plans_slot.h"
#include "lib/account/page_support.h"
#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/home/home_screen_hooks.h"
#include "lib/server/account_fields.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

using namespace accountPages;

namespace {

constexpr int kDeletedIcon = 0xE159;

QVariantMap deletionBodyStyle() {
  return {{QStringLiteral("body"), QStringLiteral("font-size: 16px; line-height: 1.38; text-align: center; "
                                                  "font-weight: bold; color: #000000")}};
}

// What the account's deletion ended with; neither when the service signed out instead.
struct DeletionOutcome {
  // Filled by the service's callbacks and read after the call has ended. It is held by a shared
  // pointer, so that a callback can still write to it if the coroutine is gone.
  bool done = false;
  bool failed = false;
};

}  // namespace

// users_ is declared before statusPanel_ and so is already resolved when the panel is built from
// it; the moved-from parameter must not be used there.
AccountScreen::AccountScreen(std::shared_ptr<UserServiceImpl> users, QObject* parent)
    : QObject(parent),
      users_(users ? std::move(users) : userServiceOf()),
      statusPanel_(users_),
      deletionEnabled_(isFeatureEnabled(QStringLiteral("acc_deletion_status"))) {
  const MyPlansSectionSlot& plans = myPlansSection();
  // The plans section needs both its page source and its state; with only one of them both
  // properties stay empty.
  if (plans.source.isValid() && plans.makeState) {
    myPlansSource_ = plans.source;
    myPlansState_ = plans.makeState();
  }
  // Connected before the first update(), which fills the properties and may already queue the
  // account-required dialog.
  if (users_) watch_ = connect(users_.get(), &UserService::changed, this, &AccountScreen::update);
  update();
}

// Disconnected by hand because QObject's own clean-up runs only after this class's members are
// destroyed; a change arriving in between would call update() on them.
AccountScreen::~AccountScreen() { QObject::disconnect(watch_); }

// Any type other than "vip" and "regular", the empty one included, gets the free badge.
QString AccountScreen::badgeFor(const QString& userType) {
  if (userType == QLatin1String("vip")) return QStringLiteral("qrc:/assets/images/icons/vip_badge.png");
  if (userType == QLatin1String("regular")) return QStringLiteral("qrc:/assets/images/icons/regular_badge.png");
  return QStringLiteral("qrc:/assets/images/icons/free_badge.png");
}

QString AccountScreen::badgeSource() const { return badgeFor(userType_); }

void AccountScreen::update() {
  const std::optional<User> user = users_ ? users_->currentUser() : std::nullopt;
  // Without a user, or with a user whose type is empty, the page shows the "free" plan.
  userType_ = user && !user->type.isEmpty() ? user->type : QStringLiteral("free");
  const QString name = user ? user->name.value_or(QString()) : QString();
  displayName_ = isPhoneNumber(name) ? normalisePhoneNumber(name) : name;
  signedIn_ = users_ && users_->isSignedIn();
  emit changed();
  // A deletion may end the session itself, so being signed out raises no dialog while one runs or
  // after it succeeded. The asking flag is set before the call is queued, so several changes in a
  // row lead to one dialog.
  if (!signedIn_ && !askingForAccount_ && !busy_ && !deleted_) {
    askingForAccount_ = true;
    // After the current frame, so that the page is up under the dialog.
    QMetaObject::invokeMethod(this, [this] { spawn(askForAccount()); }, Qt::QueuedConnection);
  }
}

QCoro::Task<void> AccountScreen::askForAccount() {
  QPointer<AccountScreen> self(this);
  // The page may have been left or covered since the call was queued. The flag is then cleared, so
  // that a later change can ask again.
  if (!isShown(self)) {
    if (self) askingForAccount_ = false;
    co_return;
  }
  AppDialogOptions options;
  options.barrierColor = QColor::fromRgba(0xDD000000);
  options.replaceCurrent = true;
  co_await showAppDialog(rootContext(), options);
  // Cleared only once the dialog has closed; until then further signed-out changes are ignored.
  if (self) self->askingForAccount_ = false;
}

// ------------------------------------------------------------------ deletion

void AccountScreen::confirmDeletion() { spawn(runConfirmDeletion()); }

QCoro::Task<void> AccountScreen::runConfirmDeletion() {
  QPointer<AccountScreen> self(this);
  ConfirmDialog dialog;
  dialog.title = translated(QStringLiteral("acc_deletion_title"));
  dialog.confirmLabel = translated(QStringLiteral("delete"));
  dialog.confirmColor = QColor::fromRgba(kErrorRed);
  // A way back that is not a tap beside the dialog, before something that cannot be undone.
  dialog.showCancel = true;
  const QString message = translated(QStringLiteral("acc_deletion_msg"), QString());
  if (!message.isEmpty())
    dialog.body << (looksLikeHtml(message) ? DialogView::html(message, deletionBodyStyle())
                                           : DialogView::text(message, 16, QColor(0xFF000000), true));
  const QVariant result = co_await showDialog(std::move(dialog), {}, rootContext());
  // Only a boolean true confirms. A dialog closed without a choice gives some other value, such as
  // an invalid one, and counts as a refusal.
  const bool confirmed = result.typeId() == QMetaType::Bool && result.toBool();
  // Both answers are logged, even if the page went away meanwhile; the deletion itself needs the
  // page.
  logEventIfRegistered(QStringLiteral("delete_acc"), {{QStringLiteral("value"), confirmed}});
  if (confirmed && self) co_await self->deleteAccount();
}

QCoro::Task<void> AccountScreen::deleteAccount() {
  // The flag is set before the first suspension, so a second call made while the service works
  // returns here.
  if (busy_) co_return;
  QPointer<AccountScreen> self(this);
  busy_ = true;
  emit changed();
  auto progress = std::make_shared<ProgressDialog>(rootContext());
  auto outcome = std::make_shared<DeletionOutcome>();
  if (users_) {
    // The local copy keeps the service alive through the await, even if the page and its own
    // reference are destroyed.
    const std::shared_ptr<UserServiceImpl> users = users_;
    // Named outside the co_await: GCC 12 destroys a capturing lambda written inside one twice.
    std::function<void(bool)> onDone = [outcome](bool) { outcome->done = true; };
    UserServiceImpl::ErrorCallback onError = [outcome](std::exception_ptr) { outcome->failed = true; };
    co_await users->deleteUserAccount(std::move(onDone), std::move(onError));
  }
  // Closed before the page is checked: the progress dialog belongs to the root view and would
  // otherwise stay up if the page had been destroyed.
  progress->close();
  if (!self) co_return;
  self->busy_ = false;
  emit self->changed();
  if (outcome->done) {
    // Set before the success dialog opens, since a signed-out change arriving while it is up would
    // otherwise queue the account-required dialog.
    self->deleted_ = true;
    co_await finishDeletion(self);
    co_return;
  }
  // A failure, or no service at all; a refused token was answered by the service itself.
  if (outcome->failed || !self->users_)
    spawn(showDialog(buildErrorDialog(translated(QStringLiteral("acc_deletion_error_msg")),
                                      translated(QStringLiteral("acc_deletion_error_title"))),
                     {}, rootContext()));
}

// Static, so that it touches no member: the page may be destroyed while the success dialog is
// open, and the way home must still be taken.
QCoro::Task<void> AccountScreen::finishDeletion(QPointer<AccountScreen> screen) {
  auto dialog = std::make_shared<PopupDialog>();
  dialog->content = DialogView::icon(kDeletedIcon, 60, QColor::fromRgba(kProductColor));
  dialog->title = translated(QStringLiteral("acc_deletion_success_title"));
  ScreenContext* context = rootContext();
  co_await showDialog(dialog, {}, context);
  // The root view may have closed or been replaced while the dialog was open; the remembered
  // context is then no longer used.
  if (!context || context != rootContext()) co_return;
  // The home route replaces the page stack.
  openRoute(QStringLiteral("home"), context);
  ordered_json& update = appConfig().updateInfo;
  // The update data need not be an object, so the key is looked up only in one. The flag must be a
  // boolean true and is cleared before the check starts.
  const auto updating = update.is_object() ? update.find("isUpdating") : update.end();
  if (updating != update.end() && updating->is_boolean() && updating->get<bool>()) {
    *updating = false;
    spawn(homeScreenHooks().checkForUpdate(false, false, true));
  }
}

// ------------------------------------------------------------------ the route

void registerAccountScreen() {
  registerScreen(QString::fromLatin1(accountRoutes::kAccount), [](const RouteArguments&) {
    auto state = std::make_unique<AccountScreen>();
    ScreenPage page;
    page.source = QUrl(QStringLiteral("qrc:/lib/account/AccountScreen.qml"));
    // The property takes the raw pointer before the next line moves the state into the page, which
    // then owns it. In the reverse order the page would get a null state.
    page.properties.insert(QStringLiteral("screenState"), QVariant::fromValue<QObject*>(state.get()));
    page.state = std::move(state);
    return page;
  });
}

}  // namespace morvaleq
