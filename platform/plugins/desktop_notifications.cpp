/*
 * Schedules notifications, shows them over D-Bus and routes taps back to the app. An entry sits in
 * pending_ and the schedule file until its timer or initialize() finds it due; showDue() then
 * takes it out and show() sends it. The server id in the reply links shown_ and serverIds_, which
 * turn the service's signals back into the app's ids. initialize() must run for taps to arrive and
 * for entries left from an earlier run to be armed. Coroutines that touch members after a bus call
 * check a QPointer first, as the object may be gone.
 */
#include "platform/plugins/desktop_notifications.h"

#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QStandardPaths>
#include <algorithm>

#include "platform/core/async.h"
#include "platform/core/platform_log.h"

namespace morvaleq::plugins {

namespace {

QDBusMessage notificationCall(const char* method) {
  return QDBusMessage::createMethodCall(QLatin1String(kNotificationService), QLatin1String(kNotificationPath),
                                        QLatin1String(kNotificationService), QLatin1String(method));
}

}  // namespace

DesktopNotifications::DesktopNotifications(QString scheduleFile, QDBusConnection bus)
    : schedule_(std::move(scheduleFile)), bus_(std::move(bus)) {}

DesktopNotifications::~DesktopNotifications() = default;

QString DesktopNotifications::defaultScheduleFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Morvaleq/notifications.json");
}

// Must come before the first change to pending_: save() writes from pending_, so entries not yet
// read would be missing from it.
void DesktopNotifications::ensureLoaded() {
  if (loaded_) return;
  loaded_ = true;
  pending_ = schedule_.load();
}

void DesktopNotifications::save() { schedule_.save(pending_); }

QCoro::Task<std::optional<bool>> DesktopNotifications::initialize(NotificationSettings, TapHandler onTap) {
  QPointer<DesktopNotifications> self(this);
  onTap_ = std::move(onTap);
  ensureLoaded();
  // A repeated call only swaps the tap handler; the signals are not connected twice and the timers
  // are left alone.
  if (initialized_) co_return true;
  initialized_ = true;

  if (bus_.isConnected()) {
    // Named by the service, so that only its owner's signals count.
    bus_.connect(QLatin1String(kNotificationService), QLatin1String(kNotificationPath),
                 QLatin1String(kNotificationService), QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(QLatin1String(kNotificationService), QLatin1String(kNotificationPath),
                 QLatin1String(kNotificationService), QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
  }
  // Asked before the overdue entries are shown, since the answer decides whether show() escapes
  // the body.
  const std::optional<QDBusMessage> capabilities = co_await call(notificationCall("GetCapabilities"));
  if (!self) co_return false;
  if (!capabilities)
    reportUnavailable(QStringLiteral("no answer in time"));
  else if (capabilities->type() == QDBusMessage::ErrorMessage)
    reportUnavailable(capabilities->errorMessage());
  else
    bodyMarkup_ = capabilities->arguments().value(0).toStringList().contains(QStringLiteral("body-markup"));

  // What fell due while the app was closed is shown now, in the order it fell due.
  const qint64 nowMs = Clock::instance().nowMs();
  // Collected first because showDue() removes from pending_, which the loop is still walking.
  QList<PendingNotification> due;
  for (const PendingNotification& notification : std::as_const(pending_)) {
    if (notification.dueMs <= nowMs)
      due << notification;
    else
      arm(notification.id);
  }
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.dueMs < b.dueMs; });
  for (const PendingNotification& notification : due) showDue(notification.id);
  co_return true;
}

QCoro::Task<std::optional<bool>> DesktopNotifications::permissionsEnabled() { co_return true; }

QCoro::Task<void> DesktopNotifications::zonedSchedule(qint64 id, std::optional<QString> title,
                                                      std::optional<QString> body, QDateTime when,
                                                      QString payload) {
  checkSchedulable(id, when, Clock::instance().nowMs());
  ensureLoaded();
  // Scheduling an id again replaces its entry, and arm() then replaces its timer.
  pending_.insert(id, PendingNotification{id, std::move(title), std::move(body), std::move(payload),
                                          when.toMSecsSinceEpoch()});
  save();
  arm(id);
  co_return;
}

QCoro::Task<void> DesktopNotifications::cancel(qint64 id) {
  ensureLoaded();
  disarm(id);
  if (pending_.remove(id) > 0) save();
  if (const auto shown = serverIds_.constFind(id); shown != serverIds_.constEnd()) {
    close(*shown);
    // Both maps forget the notification here, so a NotificationClosed that follows finds nothing
    // left to do.
    shown_.remove(*shown);
    serverIds_.erase(shown);
  } else if (showing_.contains(id)) {
    // Its Notify is on the way: it is taken off as soon as the service names it.
    closeOnArrival_.insert(id);
  }
  co_return;
}

QCoro::Task<NotificationLaunchDetails> DesktopNotifications::launchDetails() {
  co_return NotificationLaunchDetails();
}

void DesktopNotifications::arm(qint64 id) {
  const auto it = pending_.constFind(id);
  if (it == pending_.constEnd()) return;
  // A due time already past gives 0. One 150 minutes away waits 60, then 60, then 30, as onTimer()
  // arms again until it is due.
  const qint64 waitMs = std::clamp<qint64>(it->dueMs - Clock::instance().nowMs(), 0, kLongestWaitMs);
  timers_[id] = Timer::oneShot(waitMs, this, [this, id] { onTimer(id); });
}

void DesktopNotifications::disarm(qint64 id) { timers_.erase(id); }

void DesktopNotifications::onTimer(qint64 id) {
  const auto it = pending_.constFind(id);
  if (it == pending_.constEnd()) return;
  if (it->dueMs > Clock::instance().nowMs()) {
    arm(id);
    return;
  }
  showDue(id);
}

void DesktopNotifications::showDue(qint64 id) {
  disarm(id);
  const PendingNotification notification = pending_.take(id);
  // Saved before the send: if the app ends in between, the notification is lost rather than shown
  // twice.
  save();
  spawn(show(notification));
}

QCoro::Task<void> DesktopNotifications::show(PendingNotification notification) {
  QPointer<DesktopNotifications> self(this);
  const QString title = notification.title.value_or(QString());
  // With markup on, the body would otherwise be read as markup rather than shown as written.
  const QString body = bodyMarkup_ ? notification.body.value_or(QString()).toHtmlEscaped()
                                   : notification.body.value_or(QString());
  QDBusMessage message = notificationCall("Notify");
  // The server id of an earlier showing asks the service to replace that notification, and 0 asks
  // for a new one. The final -1 leaves the expiry to the service.
  message << QStringLiteral("Morvaleq") << serverIds_.value(notification.id, 0u) << QString() << title << body
          << QStringList{QLatin1String(kDefaultNotificationAction), title}
          << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("morvaleq")}} << qint32(-1);
  showing_.insert(notification.id);
  const std::optional<QDBusMessage> reply = co_await call(message);
  if (!self) co_return;
  showing_.remove(notification.id);
  // Set when cancel() ran while Notify was in flight. The mark is cleared before the reply is
  // checked, so a failed call cannot leave it to close a later showing.
  const bool cancelled = closeOnArrival_.remove(notification.id);
  if (!reply) {
    reportUnavailable(QStringLiteral("no answer in time"));
    co_return;
  }
  if (reply->type() == QDBusMessage::ErrorMessage) {
    reportUnavailable(reply->errorMessage());
    co_return;
  }
  const uint serverId = reply->arguments().value(0).toUInt();
  if (cancelled) {
    close(serverId);
    co_return;
  }
  // If the service gave a new id, the old one must no longer lead to this notification; if it
  // reused the old one, the insert below puts it back.
  if (const auto previous = serverIds_.constFind(notification.id); previous != serverIds_.constEnd())
    shown_.remove(*previous);
  shown_.insert(serverId, Shown{notification.id, notification.payload});
  serverIds_.insert(notification.id, serverId);
}

QCoro::Task<std::optional<QDBusMessage>> DesktopNotifications::call(QDBusMessage message) {
  if (!bus_.isConnected()) {
    // A missing connection becomes an error reply, so callers handle it like any other failure and
    // can report its text.
    co_return message.createErrorReply(
        QDBusError::Disconnected,
        QStringLiteral("not connected to a session bus: ") + bus_.lastError().message());
  }
  Completer<QDBusMessage> answered;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
  if (watcher->isFinished()) {
    answered.complete(watcher->reply());
    watcher->deleteLater();
  } else {
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [answered, watcher]() mutable {
      answered.complete(watcher->reply());
      watcher->deleteLater();
    });
    // A client that goes with a call in flight deletes the watcher: the call
    // ends unanswered then, rather than wait for good behind its deadline.
    connect(watcher, &QObject::destroyed, [answered]() mutable {
      answered.complete(
          QDBusMessage::createError(QDBusError::NoReply, QStringLiteral("the client went away")));
    });
  }
  // An empty result means that the deadline of 5 seconds passed; a bus error comes back as an
  // error message instead.
  co_return co_await withTimeout(answered.future(), kBusCallDeadlineMs);
}

void DesktopNotifications::close(uint serverId) {
  QDBusMessage message = notificationCall("CloseNotification");
  message << serverId;
  // Nothing waits for the answer: the notification goes or the service has gone.
  bus_.send(message);
}

void DesktopNotifications::reportUnavailable(const QString& reason) {
  if (unavailableReported_) return;
  unavailableReported_ = true;
  platformLog(QStringLiteral("No desktop notification service answers on the session bus (") + reason +
              QStringLiteral("); notifications are not shown"));
}

void DesktopNotifications::onActionInvoked(uint serverId, const QString& actionKey) {
  if (actionKey != QLatin1String(kDefaultNotificationAction)) return;
  const auto it = shown_.constFind(serverId);
  // The service may also signal actions on other applications' notifications, so an id not in
  // shown_ is ignored. The entry stays until NotificationClosed.
  if (it == shown_.constEnd() || !onTap_) return;
  onTap_(NotificationResponse{it->id, it->payload, actionKey});
}

void DesktopNotifications::onNotificationClosed(uint serverId, uint) {
  const auto it = shown_.constFind(serverId);
  if (it == shown_.constEnd()) return;
  // The link is dropped only while it still points at this server id, so that a newer showing
  // keeps its own.
  if (serverIds_.value(it->id) == serverId) serverIds_.remove(it->id);
  shown_.erase(it);
}

}  // namespace morvaleq::plugins
