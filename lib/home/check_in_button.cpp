/*
 * Runs the daily check-in: it asks the server, shows the outcome and keeps the button locked for a
 * day after the last known check-in. A tap starts a coroutine that refreshes the configuration,
 * tests the remote switch and sends the request, whose callbacks lead to the success or failure
 * handler. Changes in the user or order service recompute the lock on their own path. Both paths
 * share the last check-in time and the unlock timer, and report through the same signal.
 */
#include "lib/home/check_in_button.h"

#include <QPointer>
#include <algorithm>

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/localizer.h"
#include "lib/core/server_hooks.h"
#include "lib/home/home_dialogs.h"
#include "lib/home/home_services.h"
#include "lib/server/auth_errors.h"
#include "lib/store/order_service.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/error_dialog.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

constexpr int kUnlockedIcon = 0xE158;
constexpr int kLockedIcon = 0xEF46;

// The value is 1 for a success and 0 for a failure; the type is added only for a refusal the code
// recognises.
void logCheckIn(int value, std::optional<QString> type = std::nullopt) {
  QVariantMap parameters{{QStringLiteral("value"), value}};
  if (type) parameters.insert(QStringLiteral("type"), *type);
  logEventIfRegistered(QStringLiteral("check_in"), parameters);
}

}  // namespace

std::optional<qint64> lastCheckInOf(const QList<Access>& orders) {
  QList<Access> checkIns;
  for (const Access& order : orders)
    if (order.type == QStringLiteral("free")) checkIns << order;
  if (checkIns.isEmpty()) return std::nullopt;
  // The first element is taken after the sort, so the result is the newest check-in only while
  // compareByPayTime puts newer orders first.
  std::stable_sort(checkIns.begin(), checkIns.end(), compareByPayTime);
  return checkIns.first().payTime;
}

std::shared_ptr<PopupDialog> buildCheckInSuccessDialog(const Localizer& localizer) {
  return buildSuccessDialog(localizer.translate(QStringLiteral("checkin_success_title")),
                            remoteTextOrTranslation(localizer, QStringLiteral("checkin_success_msg")));
}

std::shared_ptr<PopupDialog> buildCheckInOffDialog(const Localizer& localizer) {
  return buildErrorDialog(remoteTextOrTranslation(localizer, QStringLiteral("checkin_off_msg")),
                          localizer.translate(QStringLiteral("checkin_off_title")));
}

std::shared_ptr<PopupDialog> buildCheckInResultDialog(const Localizer& localizer, bool warning,
                                                      const QString& titleKey, const QString& message) {
  const QString title = localizer.translate(titleKey);
  // Mind the argument order: buildNoticeDialog takes the title first, buildErrorDialog the
  // message.
  std::shared_ptr<PopupDialog> dialog =
      warning ? buildNoticeDialog(title, message) : buildErrorDialog(message, title);
  dialog->buttonLabel = localizer.translate(QStringLiteral("menu_plan"));
  dialog->closeIcon = true;
  return dialog;
}

CheckInButton::CheckInButton(ScreenContext* context, QObject* parent) : QObject(parent), context_(context) {
  // localizer() dereferences the fallback whenever the context has none, so it must be set up
  // here.
  if (!context_ || !context_->localizer) fallbackLocalizer_ = localizerOf(context_);
  if (context_ && context_->userService)
    connections_ << connect(context_->userService.get(), &UserService::changed, this,
                            &CheckInButton::onCheckInDependenciesChanged);
  if (context_ && context_->orderService)
    connections_ << connect(context_->orderService.get(), &OrderService::changed, this,
                            &CheckInButton::onCheckInDependenciesChanged);
  // Sets the first state from orders already loaded, without waiting for a signal.
  onCheckInDependenciesChanged();
}

CheckInButton::~CheckInButton() {
  // QObject would cut these connections only after this class's members are destroyed, so they are
  // cut here first.
  for (const auto& connection : connections_) disconnect(connection);
  unlockTimer_.cancel();
}

int CheckInButton::icon() const { return checkInLocked_ ? kLockedIcon : kUnlockedIcon; }

bool CheckInButton::isMounted() const { return context_ && context_->mounted; }

const Localizer& CheckInButton::localizer() const {
  if (context_ && context_->localizer) return *context_->localizer;
  return *fallbackLocalizer_;
}

std::shared_ptr<UserService> CheckInButton::users() const {
  return context_ ? context_->userService : nullptr;
}

void CheckInButton::onCheckInTap() {
  homeServices().showOverlayAd(QStringLiteral("checkin"));
  spawn(performCheckIn());
}

void CheckInButton::onCheckInDependenciesChanged() {
  const std::shared_ptr<UserService> users = this->users();
  if (users && users->isSignedIn()) {
    const std::optional<qint64> latest =
        lastCheckInOf(context_->orderService ? context_->orderService->allOrders() : QList<Access>());
    // The time only moves forward while the user is signed in. An order list that does not yet
    // hold the newest check-in thus cannot undo the time set by onCheckInSucceeded.
    if (!lastCheckIn_ || (latest && *latest > *lastCheckIn_)) lastCheckIn_ = latest;
    // The test matters: without a known check-in, lockCheckInUntilNextDay counts from now and
    // would lock the button for a user who never checked in.
    if (lastCheckIn_) lockCheckInUntilNextDay();
  } else {
    checkInLocked_ = false;
    // Forgotten at sign-out, so the next user does not inherit the lock.
    lastCheckIn_.reset();
    unlockTimer_.cancel();
  }
  emit changed();
}

void CheckInButton::lockCheckInUntilNextDay() {
  unlockTimer_.cancel();
  const qint64 now = clockService().nowMicros();
  // Microseconds, hence the factor on the millisecond constant. A check-in 23 hours ago leaves one
  // hour, a timer of 3,600,000 ms.
  const qint64 unlockAt = lastCheckIn_.value_or(now) + kLockMs * 1000;
  if (now >= unlockAt) return;
  checkInLocked_ = true;
  // Rounded up so the timer is not set short of the unlock time: 1,500 microseconds left give 2
  // ms.
  const qint64 leftMs = (unlockAt - now + 999) / 1000;
  unlockTimer_ = Timer::oneShot(leftMs, this, [this] {
    checkInLocked_ = false;
    emit changed();
  });
}

QCoro::Task<void> CheckInButton::performCheckIn() {
  const std::shared_ptr<UserService> users = this->users();
  if (!users || !users->isSignedIn()) {
    co_await showAppDialog(context_);
    co_return;
  }
  // One run at a time: a second tap during a run ends here, before it can replace the progress
  // dialog.
  if (checkInRunning_) co_return;
  // The button may be deleted while the coroutine is suspended, so this pointer is tested after
  // each wait that members are used after.
  QPointer<CheckInButton> self(this);
  checkInRunning_ = true;
  emit changed();
  progress_ = std::make_unique<ProgressDialog>(context_);

  // Awaited before the switch is read below, so that the decision follows the refresh.
  co_await serverHooks().refreshServerConfig(std::nullopt);
  if (!self) co_return;
  if (!isMounted()) {
    endRun();
    co_return;
  }
  if (appConfig().remoteValue(QStringLiteral("checkin_status")) != QStringLiteral("on")) {
    endRun();
    spawn(showDialog(buildCheckInOffDialog(localizer()), {}, context_));
    co_return;
  }
  // Shared by the coroutine and both callbacks, so it stays valid whichever of them is released
  // last.
  auto answered = std::make_shared<bool>(false);
  // Callbacks and the call in locals: no temporary with a destructor inside the co_await.
  UserService::ReplyCallback onDone = [self, answered](const ordered_json&) {
    *answered = true;
    if (self) self->onCheckInSucceeded();
  };
  UserService::ErrorCallback onError = [self, answered](std::exception_ptr error) {
    *answered = true;
    if (self) self->onCheckInFailed(error);
  };
  QCoro::Task<void> request = users->checkInToday(std::move(onDone), std::move(onError));
  co_await std::move(request);
  // A refused token signs the user out without either callback; the run ends all the same.
  if (self && !*answered) self->endRun();
}

void CheckInButton::endRun() {
  checkInRunning_ = false;
  progress_.reset();
  emit changed();
}

void CheckInButton::onCheckInSucceeded() {
  if (const auto users = this->users(); users && users->isNewUser()) users->setIsNewUser(false);
  // Not done through endRun, which would signal at once: here the lock is set first, so listeners
  // see the run ended and the button locked together.
  checkInRunning_ = false;
  lastCheckIn_ = clockService().nowMicros();
  lockCheckInUntilNextDay();
  emit changed();
  progress_.reset();
  spawn(showDialog(buildCheckInSuccessDialog(localizer()), {}, context_));
  logCheckIn(1);
}

void CheckInButton::onCheckInFailed(std::exception_ptr error) {
  // Closes the progress dialog before the result dialog is shown.
  endRun();
  // The exact text of the error selects the case. Two known refusals get the notice look and a
  // logged type; other texts are shown as they came, in the error look, and logged without a type.
  const QString reason = errorMessage(error).value_or(QString());
  bool warning = true;
  QString titleKey;
  QString message;
  std::optional<QString> type;
  if (reason == QLatin1String("not access")) {
    titleKey = QStringLiteral("checkin_not_needed_title");
    message = localizer().translate(QStringLiteral("checkin_not_needed_msg"));
    type = QStringLiteral("not needed");
  } else if (reason == QLatin1String("already checkin")) {
    titleKey = QStringLiteral("checked_in_title");
    message = localizer().translate(QStringLiteral("checked_in_msg"));
    type = QStringLiteral("checked in");
    lockCheckInUntilNextDay();
    // endRun signalled before the lock was set, so the new state needs a signal of its own.
    emit changed();
  } else {
    warning = false;
    titleKey = QStringLiteral("checkin_failed_title");
    message = reason;
  }
  ScreenContext* context = context_;
  // Dialog and context are passed as parameters because a coroutine copies those into its frame;
  // captures would die with the temporary lambda at the end of this statement.
  spawn([](std::shared_ptr<PopupDialog> dialog, ScreenContext* context) -> QCoro::Task<void> {
    QCoro::Task<QVariant> shown = showDialog(std::move(dialog), {}, context);
    const QVariant result = co_await std::move(shown);
    // The type is tested first because QVariant also turns other values, such as most non-empty
    // strings, into true.
    if (result.typeId() == QMetaType::Bool && result.toBool()) openRoute(QStringLiteral("store"), context);
  }(buildCheckInResultDialog(localizer(), warning, titleKey, message), context));
  logCheckIn(0, type);
}

}  // namespace morvaleq
