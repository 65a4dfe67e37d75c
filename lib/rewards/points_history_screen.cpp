/*
 * Shows the points history held by the user service and keeps it in step with the sign-in state.
 * The constructor and each change of the user service run initPointsHistory, which starts a load
 * after a sign-in or, while nobody is signed in, opens the account dialog. Rows are built from the
 * service's data at each read, so the page keeps no copy that could go stale.
 */
#include "lib/rewards/points_history_screen.h"

#include <QDateTime>
#include <QPointer>

#include "lib/account/user_service.h"
#include "lib/core/localizer.h"
#include "lib/ui/dialogs.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

constexpr QRgb kHistoryBarrier = 0xDD000000;

// `asking` points into the screen, so it may be written only while the QPointer is still set. The
// page can be destroyed during either wait, hence a test after each.
QCoro::Task<void> askForAccount(QPointer<PointsHistoryScreen> screen, ScreenContext* context, bool* asking) {
  // After the current frame: the page is on screen before the dialog covers it.
  co_await clockService().delay(0);
  if (!screen) co_return;
  AppDialogOptions options;
  options.barrierColor = QColor::fromRgba(kHistoryBarrier);
  // Dismissed without a choice, the history page closes; a choice takes its place.
  options.replaceCurrent = true;
  co_await showAppDialog(context, options);
  if (screen) *asking = false;
}

}  // namespace

// Zero points are shown as "0"; only a null or missing value becomes the "not_applicable" text.
// The activity is itself a translation key, with the item passed as an argument.
QVariantMap buildPointsHistoryRow(const QVariantMap& entry, const Localizer& localizer) {
  const QString none = localizer.translate(QStringLiteral("not_applicable"));
  const QVariant date = entry.value(QStringLiteral("date"));
  const QDateTime time = date.toDateTime();
  const QVariant activity = entry.value(QStringLiteral("activity"));
  const QString activityKey = activity.isNull() || activity.toString().isEmpty() ? QStringLiteral("not_applicable")
                                                                                  : activity.toString();
  Localizer::Options options;
  // A missing item leaves no placeholder text behind.
  options.args.insert(QStringLiteral("item"), entry.value(QStringLiteral("activityItem")).toString());
  const QVariant points = entry.value(QStringLiteral("points"));
  return {{QStringLiteral("date"), time.isValid() ? time.toString(QStringLiteral("yyyy/MM/dd")) : none},
          {QStringLiteral("activity"), localizer.translate(activityKey, options)},
          {QStringLiteral("points"), points.isNull() || !points.isValid() ? none : points.toString()}};
}

PointsHistoryScreen::PointsHistoryScreen(ScreenContext* context, QObject* parent)
    : QObject(parent), context_(context) {
  // localizer() hands out a reference, so the fallback must be owned here for as long as the
  // screen lives.
  if (!context_ || !context_->localizer) fallbackLocalizer_ = localizerOf(context_);
  if (context_ && context_->userService)
    connections_ << connect(context_->userService.get(), &UserService::changed, this, [this] {
      initPointsHistory();
      emit changed();
    });
  if (context_ && context_->localizer)
    connections_ << connect(context_->localizer.get(), &Localizer::changed, this, &PointsHistoryScreen::changed);
  // signedIn_ starts false, so a user who is already signed in counts as a fresh sign-in here and
  // gets the first load.
  initPointsHistory();
}

PointsHistoryScreen::~PointsHistoryScreen() {
  // QObject would drop these connections only in its own destructor, after this class's members
  // are gone; until then a signal could still run the lambda on them.
  for (const auto& connection : connections_) disconnect(connection);
}

const Localizer& PointsHistoryScreen::localizer() const {
  if (context_ && context_->localizer) return *context_->localizer;
  return *fallbackLocalizer_;
}

QVariantList PointsHistoryScreen::rows() const {
  QVariantList list;
  const std::shared_ptr<UserServiceImpl> users = userServiceOf(context_);
  if (!users) return list;
  for (const QVariant& entry : users->pointsHistory()) list << buildPointsHistoryRow(entry.toMap(), localizer());
  return list;
}

bool PointsHistoryScreen::loading() const {
  const std::shared_ptr<UserServiceImpl> users = userServiceOf(context_);
  return users && users->historyBusy();
}

void PointsHistoryScreen::initPointsHistory() {
  const std::shared_ptr<UserService> service = context_ ? context_->userService : nullptr;
  const bool signedIn = service && service->isSignedIn();
  // Set by the step from signed out to signed in and kept until a load starts. If the history is
  // busy at that moment, the flag stays true and the next change of the user service tries again;
  // later changes in the same session don't reload.
  needsLoading_ = needsLoading_ || (!signedIn_ && signedIn);
  signedIn_ = signedIn;
  if (signedIn) {
    const std::shared_ptr<UserServiceImpl> users = userServiceOf(context_);
    if (needsLoading_ && users && !users->historyBusy()) {
      spawn(users->loadPointsHistory());
      needsLoading_ = false;
    }
    return;
  }
  // The service may report several changes while the user is signed out; this keeps them from
  // stacking dialogs.
  if (askingForAccount_) return;
  askingForAccount_ = true;
  spawn(askForAccount(QPointer<PointsHistoryScreen>(this), context_, &askingForAccount_));
}

}  // namespace morvaleq
