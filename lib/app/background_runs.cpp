/*
 * Runs a configuration refresh without a screen, from a background fetch, a foreground-service
 * period or a push message. The first two meet in runHeadlessRefresh, which sets up the services,
 * messages the UI's port and waits until handleUiPortReply or a deadline decides who refreshes. If
 * the UI takes it on, the run just records itself; otherwise it goes through the hosts until one
 * gives no error, provided a refresh is due. The flag, the handler and the current handshake are
 * process-wide statics, and the reply handler finds its run through that handshake. A push message
 * skips all this and starts a refresh directly.
 */
#include "lib/app/background_runs.h"

#include <QDateTime>
#include <QPointer>

#include "lib/account/user_service.h"
#include "lib/app/app_router.h"
#include "lib/app/local_notifications.h"
#include "lib/app/startup.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/formatters.h"
#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/core/preferences.h"
#include "lib/core/server_hooks.h"
#include "lib/core/server_time.h"
#include "lib/server/host_discovery.h"
#include "lib/server/server_config.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/message_ports.h"

namespace morvaleq {

namespace {

constexpr qint64 kMinuteMicros = 60'000'000;

bool& headlessFlag() {
  static bool headless = false;
  return headless;
}

std::shared_ptr<ForegroundTaskHandler>& foregroundHandler() {
  static std::shared_ptr<ForegroundTaskHandler> handler;
  return handler;
}

// The wait of one run for the UI's answer: the reply and the deadline race
// for it, the first one answers.
struct UiHandshake {
  Completer<bool> answer;
  // Keeps this value when no UI replies, so the run is still logged with a word and sends "h" as
  // the second letter of its state.
  QString word = QStringLiteral("headless");
  Timer deadline;
  std::unique_ptr<engine::ReceivePort> replyPort;
};

// The port's listener receives nothing but the reply, so the waiting run is published here for it.
// Null means that no run is waiting.
std::shared_ptr<UiHandshake>& currentHandshake() {
  static std::shared_ptr<UiHandshake> handshake;
  return handshake;
}

// The lifecycle state without the name of its type ("AppLifecycleState.resumed").
QString lifecycleStateName(const QVariant& value) {
  const QString text = value.toString();
  const qsizetype dot = text.indexOf(QLatin1Char('.'));
  return dot < 0 ? text : text.mid(dot + 1);
}

// Accepts integer types alone: a double, a bool, a numeric string or a missing map value gives
// nothing, so the caller keeps what it had. An unsigned value above INT64_MAX is refused because
// it would turn negative in the conversion.
std::optional<qint64> wholeNumberOf(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return value.toLongLong();
    case QMetaType::ULongLong:
      if (value.toULongLong() > quint64(INT64_MAX)) return std::nullopt;
      return value.toLongLong();
    default:
      return std::nullopt;
  }
}

// The first message of a run to the UI, with the port that takes its answer.
QVariantMap loadConfigMessage(const engine::SendPort& replyTo) {
  return {{QStringLiteral("sendPort"), QVariant::fromValue(replyTo)},
          {QStringLiteral("loadConfig"), true},
          {QStringLiteral("forceConfig"), false},
          {QStringLiteral("reloadSharedPref"), false}};
}

// Asks a UI registered under its port name whether it refreshes the
// configuration itself; false without one or without an answer in time.
QCoro::Task<bool> askLiveUi(std::shared_ptr<UiHandshake> handshake) {
  const std::optional<engine::SendPort> ui = engine::lookupPortByName(uiPortName());
  if (!ui) co_return false;
  handshake->replyPort = std::make_unique<engine::ReceivePort>();
  // The callback captures the completer and not the handshake; otherwise the timer, which the
  // handshake owns, would keep its own owner alive.
  handshake->deadline = Timer::oneShot(kUiReplyDeadlineMs, nullptr, [answer = handshake->answer]() mutable {
    answer.complete(false);
  });
  // Listening starts before the message goes out, so that a quick answer finds its listener.
  handshake->replyPort->listen(&handleUiPortReply);
  // A message that could not be sent gets no answer, so the wait ends now instead of after the
  // full deadline.
  if (!ui->send(loadConfigMessage(handshake->replyPort->sendPort()))) handshake->answer.complete(false);
  const bool answer = co_await handshake->answer.future();
  handshake->deadline.cancel();
  handshake->replyPort->close();
  co_return answer;
}

// The hosts a run tries, each once: the current one, the saved one for an
// administrator, then the host list.
QStringList hostsToTry(const UserServiceImpl& users) {
  HostDiscovery& discovery = HostDiscovery::instance();
  QStringList hosts;
  // Order matters, since the run stops at the first host that works. With current host A, saved
  // host B and the list A, C, an administrator's run tries A, B, C.
  const auto add = [&hosts](const QString& host) {
    if (!host.isEmpty() && !hosts.contains(host)) hosts << host;
  };
  add(discovery.currentHost());
  // The remembered roles count as well, so the saved host is also tried when isAdmin() says no but
  // "admin" was remembered.
  if (users.isAdmin() || users.rememberedRoles().contains(QStringLiteral("admin"))) {
    if (const std::optional<QString> saved = savedHost()) add(*saved);
  }
  for (const QString& host : discovery.currentHostList()) add(host);
  return hosts;
}

// When no date can be read from "nextConfig", the refresh counts as due, so a first run or a
// damaged value does not block it. A date equal to now is due too.
bool configurationDue() {
  const std::optional<LocalDateTime> next = parseLocalDate(preferences().getString(QStringLiteral("nextConfig")));
  return !next || next->epochMicros <= clockService().nowMicros();
}

// Turns a failure into a log entry, so that a task awaited together with others does not end the
// whole run.
QCoro::Task<void> quietly(QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    writeLog(std::current_exception());
  }
}

// Cuts microseconds down to milliseconds: 1,500,999 becomes 1500, shown as ".500". recordLastRun
// relies on the dot before the fraction when it shortens this text.
QString localTimeText(qint64 micros) {
  return QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::LocalTime)
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

}  // namespace

bool isHeadlessRun() { return headlessFlag(); }

void resetBackgroundRunState() {
  headlessFlag() = false;
  foregroundHandler().reset();
  currentHandshake().reset();
}

// The end is reported on both paths, and after a refresh only once that has finished.
// runHeadlessRefresh catches its own exceptions, so a failed refresh still gets here.
QCoro::Task<void> backgroundFetchHeadlessTask(BackgroundFetchTask task) {
  if (task.timeout) {
    writeLog(QStringLiteral("Background fetch task timed out: ") + task.taskId);
  } else {
    writeLog(QStringLiteral("Background fetch event: ") + task.taskId);
    co_await runHeadlessRefresh(QStringLiteral("background"));
  }
  finishBackgroundTask(task.taskId);
}

// Returns at once while the refresh goes on by itself, so the service's period is not held up by
// the network.
void ForegroundTaskHandler::onRepeatEvent() { spawn(runForegroundRefresh()); }

void foregroundTaskCallback() { foregroundHandler() = std::make_shared<ForegroundTaskHandler>(); }

std::shared_ptr<ForegroundTaskHandler> installedForegroundTaskHandler() { return foregroundHandler(); }

// Passing false leaves the configured interval as it is; the background run fills in a default.
QCoro::Task<void> runForegroundRefresh() { co_await runHeadlessRefresh(QStringLiteral("foreground"), false); }

QCoro::Task<void> runHeadlessRefresh(QString kind, bool setInterval) {
  try {
    // Set before the services are set up, so that code asking isHeadlessRun() during the set-up
    // already gets true.
    headlessFlag() = true;
    AppConfig& config = appConfig();
    // Values below 1 count as unknown: 0 becomes 30, while 15 stays.
    if (setInterval && config.configIntervalMinutes < 1) config.configIntervalMinutes = kHeadlessIntervalMinutes;

    // Thrown inside the try, so the run ends with a log entry and without a "LastRun" record.
    if (!engine::Engine::instance()) throw std::runtime_error("the UI engine is not initialised");
    co_await setUpServices();
    co_await buildAppContext();

    const auto users = std::make_shared<UserServiceImpl>();
    // QCoro tasks start when they are called, so the host lists and the notifications load while
    // the run waits for the UI.
    QCoro::Task<void> hostLists = quietly(HostDiscovery::instance().loadSavedHostLists());
    QCoro::Task<void> notifications = initNotifications();
    // Picks the language and loads the translations for what the run shows.
    const auto localizer = std::make_shared<Localizer>();

    auto handshake = std::make_shared<UiHandshake>();
    // Must be in place before the message is sent, because handleUiPortReply drops a reply when it
    // finds no handshake.
    currentHandshake() = handshake;
    const bool uiRefreshes = co_await askLiveUi(handshake);
    // Another run may have put its own handshake here during the wait; clearing that one would
    // make its reply go unheard.
    if (currentHandshake() == handshake) currentHandshake().reset();

    // hostsToTry reads the user's roles and the host lists, so both loads must end before it is
    // called.
    co_await whenAll(std::move(hostLists), std::move(notifications), users->firstLoad());
    // Comes before the early returns, so runs that leave the refresh to the UI or find nothing due
    // are recorded too.
    spawn(recordLastRun(kind, handshake->word));
    if (uiRefreshes) co_return;
    if (!configurationDue()) co_return;

    // Two letters for kind and UI state: "background" with "headless" gives "bh", "foreground"
    // with "paused" gives "fp", and a reply without a state ("N/A") gives "n" as the second.
    const QString state = kind.left(1).toLower() + handshake->word.left(1).toLower();
    bool refreshed = false;
    for (const QString& host : hostsToTry(*users)) {
      RefreshConfigOptions options;
      options.waitForNotifications = true;
      options.useStoredOnError = false;
      options.explicitHost = host;
      options.state = state;
      const ConfigRefreshResult result = co_await refreshServerConfig(options);
      if (!result.error) {
        refreshed = true;
        break;
      }
      writeLog(result.error);
    }
    // Also reached when the host list was empty, as the loop then never ran.
    if (!refreshed) {
      spawn(serverHooks().recheckHostsSilently());
      co_return;
    }
    // The port is looked up again because the UI may have come or gone during the refresh. A UI
    // that answered "paused" is told here to reload the stored preferences.
    if (const std::optional<engine::SendPort> ui = engine::lookupPortByName(uiPortName()))
      ui->send(QVariantMap{{QStringLiteral("reloadSharedPref"), true}});
  } catch (...) {
    writeLog(std::current_exception());
  }
}

void handleUiPortReply(const QVariant& reply) {
  // This copy keeps the handshake alive: completing the answer can resume the run, which clears
  // the shared pointer.
  const std::shared_ptr<UiHandshake> handshake = currentHandshake();
  if (!handshake) return;
  try {
    // Anything but a map is a reply without content.
    const QVariantMap map = reply.typeId() == QMetaType::QVariantMap ? reply.toMap() : QVariantMap();
    handshake->word = map.contains(QStringLiteral("state"))
                          ? lifecycleStateName(map.value(QStringLiteral("state")))
                          : QStringLiteral("N/A");
    if (const std::optional<qint64> minutes = wholeNumberOf(map.value(QStringLiteral("scheduleFrequency"))))
      appConfig().configIntervalMinutes = *minutes;
    // Only these two states leave the refresh to the UI; with "paused" or "N/A" the run does it
    // itself.
    handshake->answer.complete(handshake->word == u"resumed" || handshake->word == u"inactive");
  } catch (...) {
  }
  handshake->deadline.cancel();
  if (handshake->replyPort) handshake->replyPort->close();
}

QCoro::Task<void> recordLastRun(QString kind, QString word) {
  try {
    Preferences& store = preferences();
    const QString key = kind.toLower() + QStringLiteral("LastRun");
    // Read before the new time overwrites it, since the event reports the time since the previous
    // run.
    const QString previous = store.getString(key).value_or(QString());
    const qint64 nowMicros = clockService().nowMicros();
    co_await store.setString(key, localTimeText(nowMicros));

    qint64 minutes = 0;
    // Whole minutes, rounded down: 5,430,000,000 microseconds give 90. Without a readable previous
    // time the duration stays 0.
    if (const std::optional<qint64> then = parseStoredTime(previous)) minutes = (nowMicros - *then) / kMinuteMicros;
    if (!word.isEmpty()) word = QStringLiteral("- ") + word;
    const qsizetype dot = previous.indexOf(QLatin1Char('.'));
    // Drops the seconds with the fraction: with the dot at index 19 the first 16 characters stay,
    // which end with the minutes. Text without a dot is kept whole.
    const QString lastRun = dot >= 3 ? previous.left(dot - 3) : previous;
    // "value" is 1 when no earlier run of this kind was stored, else 0. A background run without a
    // UI gets the type "background - headless".
    const QVariantMap parameters{{QStringLiteral("value"), previous.isEmpty() ? 1 : 0},
                                 {QStringLiteral("type"), kind + QLatin1Char(' ') + word},
                                 {QStringLiteral("duration"), minutes},
                                 {QStringLiteral("last_run"), lastRun}};
    logEventIfRegistered(QStringLiteral("scheduled_process_run"), parameters);
    writeLog(QVariantMap{{QStringLiteral("scheduled_process_run"), parameters}});
  } catch (...) {
    writeLog(std::current_exception());
  }
}

QCoro::Task<void> pushBackgroundHandler(PushMessage message) {
  if (!message.notification) co_return;
  // Awaited first, so the notification is marked as handled before the refresh starts.
  co_await disableStoredNotification(message.data.value(QStringLiteral("id")));
  spawn(refreshServerConfig());
}

QCoro::Task<void> disableStoredNotification(QVariant id) {
  try {
    if (!id.isValid() || id.isNull()) co_return;
    const QString text = id.toString();
    if (text.isEmpty()) co_return;
    const qint64 number = notificationNumberOfId(text);
    Preferences& store = preferences();
    ordered_json stored = readStoredNotifications(store);
    // Other entries stay as they were, since the whole map is read, changed and written back. An
    // id not yet in it is added as false.
    stored[QString::number(number).toStdString()] = false;
    co_await store.setString(QString::fromLatin1(kStoredNotificationsKey), dumpJson(stored));
  } catch (...) {
    writeLog(std::current_exception());
  }
}

void finishBackgroundTask(const QString& taskId) {
  // No background-fetch service runs on this platform to be told; the log keeps the end of each task.
  writeLog(QStringLiteral("Background fetch task finished: ") + taskId);
}

}  // namespace morvaleq
