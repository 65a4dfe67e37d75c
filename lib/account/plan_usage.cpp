/*
 * Works out the remaining time and data of the user's plan for two views, a card with a countdown
 * and a status panel. Each change of the user service or the translations runs update(), which
 * reads the figures, lets the view's own updateTime() set its time state, settles which side shows
 * and emits changed(). Between those changes a timer in each view lowers remainingMs_ itself. When
 * time or data runs out, the card also disconnects the tunnel, and for ended time it may show a
 * notice, remembered by the user's oid in the secure store.
 */
#include "lib/account/plan_usage.h"

#include <QQmlEngine>

#include "lib/account/page_support.h"
#include "lib/account/user_service.h"
#include "lib/core/encrypted_storage.h"
#include "lib/core/formatters.h"
#include "lib/core/localizer.h"
#include "lib/core/server_hooks.h"
#include "lib/core/service_if_ready.h"
#include "lib/home/home_screen.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/navigation.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"

namespace morvaleq {

using namespace accountPages;

namespace {

constexpr qint64 kSecondMs = 1000;
constexpr qint64 kHourMs = 3600 * kSecondMs;
constexpr qint64 kDayMs = 24 * kHourMs;

}  // namespace

// ------------------------------------------------------------------ shared figures

namespace {

std::shared_ptr<UserService> rootUserService() {
  const ScreenContext* context = rootContext();
  return context ? context->userService : nullptr;
}

}  // namespace

// Views created from QML pass no service and take the root view's; with no root view users_ stays
// null and the figures count as empty.
PlanFigures::PlanFigures(std::shared_ptr<UserService> users, QObject* parent)
    : QObject(parent), users_(users ? std::move(users) : rootUserService()) {}

PlanFigures::~PlanFigures() {
  QObject::disconnect(watch_);
  QObject::disconnect(languageWatch_);
}

// Called by the derived constructors rather than this class's own, because update() needs their
// updateTime(), which a base constructor cannot reach.
void PlanFigures::start() {
  if (users_) watch_ = connect(users_.get(), &UserService::changed, this, &PlanFigures::update);
  // The days text is the language's: it follows the translations as they arrive or change.
  if (const std::shared_ptr<Localizer> localizer = localizerOf())
    languageWatch_ = connect(localizer.get(), &Localizer::changed, this, &PlanFigures::update);
  update();
}

void PlanFigures::update() {
  remainingMs_ = users_ ? users_->remainingPlanTimeMs() : 0;
  dataText_ = users_ ? remainingDataText(users_->hasUser(), users_->dataAllowance())
                     : remainingDataText(false, std::nullopt);
  // Relies on the exact text of remainingDataText(), so a change of that format must be made here
  // too. It is set before updateTime(), which reads it in the card.
  noData_ = dataText_ == QLatin1String("0 B");
  updateTime();
  settleView();
  emit changed();
}

// Turns to the side that ran out when only one did; with both or neither gone, the side chosen by
// flipView() stays.
void PlanFigures::settleView() {
  if (!timeUp_ && noData_) dataView_ = true;
  if (timeUp_ && !noData_) dataView_ = false;
}

void PlanFigures::flipView() {
  dataView_ = !dataView_;
  emit changed();
}

// ------------------------------------------------------------------ the card

PlanUsageCard::PlanUsageCard(std::shared_ptr<UserService> users, QObject* parent)
    : PlanFigures(std::move(users), parent) {
  start();
}

// Hours are not padded: 3,725,000 ms is 3725 s and gives "1:02:05". Negative times count as zero.
QString PlanUsageCard::clockText(qint64 ms) {
  const qint64 seconds = qMax<qint64>(0, ms / kSecondMs);
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600)
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void PlanUsageCard::stopTunnel() {
  if (!serverHooks().hostsReady()) return;
  if (const auto tunnel = serviceIfReady<TunnelController>()) spawn(tunnel->disconnect());
}

void PlanUsageCard::updateTime() {
  if (noData_) stopTunnel();
  if (remainingMs_ >= kDayMs) {
    // 216,000,000 ms is two and a half days, so days is "2" and day_plus is "+"; exactly two days
    // leave day_plus empty.
    const TemplateArgs args{{QStringLiteral("days"), QString::number(remainingMs_ / kDayMs)},
                            {QStringLiteral("day_unit"), translated(QStringLiteral("day_unit"))},
                            {QStringLiteral("day_plus"), remainingMs_ % kDayMs ? QStringLiteral("+") : QString()}};
    timeText_ = translatedFirst({QStringLiteral("days_display_plus"), QStringLiteral("days_display")},
                                std::nullopt, args);
    timeUp_ = false;
    timer_.cancel();
  } else if (remainingMs_ >= kSecondMs) {
    // update() has already stored the fresh remainingMs_, so the running timer picks it up at its
    // next tick.
    if (timer_.isActive()) return;
    timeText_ = clockText(remainingMs_);
    timeUp_ = false;
    timer_ = Timer::periodic(kSecondMs, this, [this] { tick(); });
  } else {
    timeText_ = QStringLiteral("0:00:00");
    checkExpired();
    timer_.cancel();
    stopTunnel();
  }
}

void PlanUsageCard::tick() {
  const qint64 seconds = remainingMs_ / kSecondMs;
  if (seconds < 1) {
    timer_.cancel();
    timeText_ = QStringLiteral("0:00:00");
    checkExpired();
    dataView_ = false;
    emit changed();
    stopTunnel();
    return;
  }
  // Rounds down to whole seconds before counting: 5,400 ms becomes 4,000 ms. From 1,000 ms the
  // clock first shows zero, and the next tick handles the expiry.
  remainingMs_ = (seconds - 1) * kSecondMs;
  timeText_ = clockText(remainingMs_);
  emit changed();
}

// Sets timeUp_ in any case, but the notice needs a user with an oid. An oid also proves that
// users_ is not null below.
void PlanUsageCard::checkExpired() {
  timeUp_ = true;
  const std::optional<User> user = users_ ? users_->currentUser() : std::nullopt;
  const std::optional<QString> oid = user ? user->oid : std::nullopt;
  if (noticeShowing_ || !oid || oid->isEmpty()) return;
  spawn(showExpiredNotice(QPointer<PlanUsageCard>(this), *oid, users_->isSignedIn()));
}

QCoro::Task<void> PlanUsageCard::showExpiredNotice(QPointer<PlanUsageCard> card, QString oid, bool signedIn) {
  const std::optional<QString> last = co_await readSecure(QString::fromLatin1(kLastOidKey));
  // Several calls can be waiting for this read at once, so noticeShowing_ is tested again after
  // it; an oid already stored has had its notice.
  if (!card || last == oid || card->noticeShowing_) co_return;
  card->noticeShowing_ = true;
  co_await clockService().delay(kNoticeDelayMs);
  ScreenContext* context = rootContext();
  const std::shared_ptr<Localizer> localizer = localizerOf(context);
  if (!card || !context || !localizer) {
    if (card) card->noticeShowing_ = false;
    co_return;
  }
  const QVariant result = co_await showDialog(buildPlanExpiredDialog(*localizer, !signedIn), {}, context);
  // Stored only once the dialog has closed, so a notice cut off by the end of the app comes again.
  spawn(writeSecure(QString::fromLatin1(kLastOidKey), oid));
  if (card) card->noticeShowing_ = false;
  // The root view may have changed while the dialog was open, and the old context must not be used
  // then.
  if (result.typeId() == QMetaType::Bool && result.toBool() && context == rootContext())
    openRoute(QStringLiteral("store"), context);
}

// ------------------------------------------------------------------ the status panel

UserStatusPanel::UserStatusPanel(std::shared_ptr<UserService> users, QObject* parent)
    : PlanFigures(std::move(users), parent) {
  start();
}

QDateTime UserStatusPanel::endTime() const {
  const std::optional<User> user = users_ ? users_->currentUser() : std::nullopt;
  if (!user || !user->endTime) return {};
  return LocalDateTime{*user->endTime}.toLocal();
}

void UserStatusPanel::updateTime() {
  const std::optional<User> user = users_ ? users_->currentUser() : std::nullopt;
  points_ = user ? user->point : 0;
  // A timer already running is left alone and counts on from the fresh remainingMs_.
  if (remainingMs_ >= kSecondMs && remainingMs_ < kHourMs && !timer_.isActive()) {
    timeUp_ = false;
    timer_ = Timer::periodic(kCheckPeriodMs, this, [this] { tick(); });
  } else if (remainingMs_ < kSecondMs) {
    timeUp_ = true;
    timer_.cancel();
  }
}

void UserStatusPanel::tick() {
  const qint64 seconds = remainingMs_ / kSecondMs;
  // Time counts as up from 60 whole seconds down: 60,900 ms ends here, 61,000 ms goes on.
  if (seconds <= 60) {
    timer_.cancel();
    timeUp_ = true;
    emit changed();
    return;
  }
  // The panel shows the end time, not a countdown: nothing to redraw.
  remainingMs_ -= kCheckPeriodMs;
}

void UserStatusPanel::openPoints() {
  ScreenContext* context = rootContext();
  // Closes the top page first, unless it is the last, so that "share" opens in its place.
  if (context && context->router && context->router->canPop()) context->router->pop();
  openRoute(QStringLiteral("share"), rootContext());
}

void registerPlanUsageViews() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  constexpr const char* kUri = "Morvaleq.Account";
  qmlRegisterType<PlanUsageCard>(kUri, 1, 0, "PlanUsageCardState");
  qmlRegisterType<UserStatusPanel>(kUri, 1, 0, "UserStatusPanelState");
}

}  // namespace morvaleq
