// The home screen's return to the foreground and the host retry while no
// working host is known.
#include <QPointer>

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_launch_time.h"
#include "lib/core/formatters.h"
#include "lib/core/preferences.h"
#include "lib/core/server_hooks.h"
#include "lib/home/home_screen.h"
#include "lib/tunnel/tunnel_controller.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/root_navigator.h"
#include "lib/ui/screens.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"

namespace morvaleq {

namespace {

// Less than a full second of plan time counts as none: 999 ms is expired, 1000 ms is not.
constexpr qint64 kOneSecondMs = 1000;
constexpr qint64 kExpiredStatusMaxAgeMs = 15'000;
constexpr qint64 kResumeConfigMaxAgeMs = 60'000;
constexpr qint64 kNoticeDelayMs = 300;

}  // namespace

// Works through a guarded pointer because the page can be destroyed during each wait, so `self` is
// tested again after every co_await. Services needed across a wait are held in local shared
// pointers.
QCoro::Task<void> HomeScreen::onAppResumed(QPointer<HomeScreen> self) {
  if (!self) co_return;
  if (const std::shared_ptr<Preferences> preferences = self->preferences_)
    co_await preferences->setString(QString::fromLatin1(kAppLaunchTimeKey),
                                    utcDateTimeText(clockService().nowMicros(), QLatin1Char(' ')));
  if (!self) co_return;
  ServerHooks& server = serverHooks();
  // Both values are taken before the host recheck. Hosts that only become ready during it do not
  // open the plan and configuration block below, and a notice closed meanwhile is still known to
  // have been open.
  const bool hostsWereReady = server.hostsReady();
  const bool noticeWasOpen = self->noticeDialogOpen_;
  if (!hostsWereReady) co_await server.recheckHostsSilently();
  if (!self) co_return;
  const std::shared_ptr<TunnelController> tunnel = self->tunnel_;
  if (tunnel) {
    TunnelStatusOptions status;
    status.notify = true;
    status.confirm = true;
    spawn(tunnel->refreshStatus(status));
  }
  logEventIfRegistered(QStringLiteral("app_open"), {});
  if (!self->isMounted()) co_return;

  if (hostsWereReady) {
    const std::shared_ptr<UserService> users = self->users();
    const bool planLeft = users && users->remainingPlanTimeMs() >= kOneSecondMs;
    // Reached only if hosts were ready on return, so a tunnel is not dropped for a lapsed plan
    // while no host was known. Without a user service `planLeft` is false as well.
    if (tunnel && tunnel->tunneled() && !planLeft) spawn(tunnel->disconnect());
    if (users && users->isSignedIn()) {
      UserService::RefreshStatusOptions refresh;
      refresh.maxAgeMs = planLeft ? kStatusMaxAgeMs : kExpiredStatusMaxAgeMs;
      co_await users->refreshUserStatus(std::move(refresh));
      if (!self) co_return;
    }
    co_await server.refreshServerConfig(kResumeConfigMaxAgeMs);
    if (!self) co_return;
  }
  if (!self->isMounted()) co_return;
  if (self->isHomeOnTop()) {
    co_await clockService().delay(kNoticeDelayMs);
    if (!self || !self->isMounted()) co_return;
    // Not waited for: the notice stays open until the user closes it, and the
    // host checks below must not wait for that.
    spawn(self->showHomeNotice(noticeWasOpen ? std::optional<bool>(true) : std::nullopt));
  }
  spawn(server.startPeriodicHostCheck());
  self->startHostRetryTimer();
}

// Dialogs and sheets stand over the pages: while one is open, the notice
// among them, the home page is not the top-most.
bool HomeScreen::isHomeOnTop() const {
  // Without a navigator the answer is no, but a missing dialog service counts as having no dialog
  // open.
  const Navigator* router = context_ ? context_->router.data() : nullptr;
  if (!router || router->depth() != 1 || router->currentPath() != QLatin1String("/")) return false;
  const DialogService* dialogs = dialogServiceOf(context_);
  return !dialogs || dialogs->dialogs().isEmpty();
}

void HomeScreen::startHostRetryTimer() {
  // Cancelling first keeps a single timer however often this is called, and leaves none running
  // once hosts are ready.
  hostRetryTimer_.cancel();
  if (serverHooks().hostsReady()) return;
  hostRetryTimer_ = Timer::periodic(kHostRetryPeriodMs, this, [this] { onHostRetryTick(); });
}

void HomeScreen::onHostRetryTick() {
  ServerHooks& server = serverHooks();
  // The timer ends itself here, so whoever finds a working host need not know about it.
  if (server.hostsReady()) {
    hostRetryTimer_.cancel();
    return;
  }
  spawn(server.recheckHostsSilently());
}

}  // namespace morvaleq
