/*
 * Picks from the remotely configured "notification_list" the notifications meant for this user and
 * schedules them with the system's notification plugin. initNotifications has to succeed first,
 * since scheduling stops without the ready flag it sets. scheduleConfiguredNotifications then lets
 * updateStoredNotifications filter the list and record the choice, cancels the delayed ones on
 * record and arms the selection anew. The record maps a notification's number to true when it is
 * delayed and false when it is immediate, and an immediate one on record is not chosen again.
 * Taps, at run time or at launch, meet in onNotificationTap.
 */
#include "lib/app/local_notifications.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "lib/account/user_service.h"
#include "lib/core/analytics_service.h"
#include "lib/core/app_config.h"
#include "lib/core/app_hooks.h"
#include "lib/core/app_launch_time.h"
#include "lib/core/app_values.h"
#include "lib/core/log.h"
#include "lib/core/preferences.h"
#include "lib/core/server_time.h"
#include "lib/menus/menu_rules.h"
#include "lib/ui/navigation.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"
#include "platform/engine/engine.h"

namespace morvaleq {

namespace {

constexpr qint64 kMicrosPerSecond = 1'000'000;
// Immediate notifications start this long after the launch and follow one another this far apart.
constexpr qint64 kFirstImmediateDelaySeconds = 30;
// The spacing is added before the first one too, so right after a launch the first is due after 30
// + 5 = 35 seconds and the next after 40.
constexpr qint64 kImmediateSpacingSeconds = 5;
constexpr qint64 kDefaultDelayTime = 7;

bool& readyFlag() {
  static bool ready = false;
  return ready;
}

std::shared_ptr<plugins::LocalNotificationsPlugin> notificationClient() {
  auto* engine = engine::Engine::instance();
  if (!engine) throw std::runtime_error("the UI engine is not initialised");
  return engine->plugins().get<plugins::LocalNotificationsPlugin>();
}

// A list that breaks the item format is refused whole.
class NotificationListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::optional<QString> optionalText(const ordered_json& item, const char* key) {
  const ordered_json& value = jsonAt(item, key);
  // Null means no text, while a number or a list throws; updateStoredNotifications also calls this
  // just to check the format.
  if (value.is_null()) return std::nullopt;
  if (!value.is_string())
    throw NotificationListError(std::string("\"") + key + "\" of a notification is not a text");
  return fromStd(value.get<std::string>());
}

// The tags of an "include" or "exclude" entry; a single tag counts as a list of one.
QStringList audienceTags(const ordered_json& value) {
  if (value.is_array()) return jsonTextList(value);
  return {jsonText(value)};
}

bool anyTagMatches(const QStringList& tags, const std::optional<QString>& userType) {
  AudienceTest test(userType);
  for (const QString& tag : tags)
    if (test.matches(tag)) return true;
  return false;
}

// A bound of the item's time window; none when the value is neither form.
// Milliseconds beyond what a time holds stand for the farthest time.
std::optional<qint64> windowBoundMicros(const ordered_json& value) {
  // Dividing first keeps the multiplication by 1000 within 64 bits.
  constexpr qint64 kMaxMs = INT64_MAX / 1000;
  // Unsigned goes first: is_number_integer is true for unsigned values too, and a value above
  // INT64_MAX would turn negative when read as qint64.
  if (value.is_number_unsigned()) return qint64(std::min<quint64>(value.get<quint64>(), kMaxMs)) * 1000;
  if (value.is_number_integer()) return std::clamp<qint64>(value.get<qint64>(), -kMaxMs, kMaxMs) * 1000;
  if (value.is_string()) return parseStoredTime(fromStd(value.get<std::string>()));
  return std::nullopt;
}

// Whether the item is inside its "start_time" / "end_time" window at `nowMicros`.
bool insideTimeWindow(const ordered_json& item, qint64 nowMicros) {
  for (const char* key : {"start_time", "end_time"}) {
    const ordered_json& value = jsonAt(item, key);
    // A missing bound leaves that side open, but an unreadable one hides the item.
    if (value.is_null()) continue;
    const std::optional<qint64> bound = windowBoundMicros(value);
    if (!bound) return false;
    const bool isStart = key[0] == 's';
    if (isStart ? nowMicros < *bound : nowMicros > *bound) return false;
  }
  return true;
}

// Seconds per unit of "delay_unit"; days for anything unknown.
qint64 delayUnitSeconds(const QString& unit) {
  const QString lower = unit.toLower();
  if (lower == u"h" || lower == u"hour" || lower == u"hours") return 3600;
  if (lower == u"m" || lower == u"min" || lower == u"minute" || lower == u"minutes") return 60;
  if (lower == u"s" || lower == u"sec" || lower == u"second" || lower == u"seconds") return 1;
  return 86400;
}

std::optional<qint64> wholeNumberOf(const QString& text) {
  return jsonWholeNumber(ordered_json(toStd(text)));
}

QDateTime localTimeOf(qint64 micros) { return QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::LocalTime); }

QCoro::Task<void> cancelQuietly(std::shared_ptr<plugins::LocalNotificationsPlugin> client, qint64 id) {
  try {
    co_await client->cancel(id);
  } catch (...) {
    writeLog(std::current_exception());
  }
}

// Takes the response by value, since the coroutine may outlive the reference that
// onNotificationTap was given.
QCoro::Task<void> openTappedLink(plugins::NotificationResponse response) {
  co_await openLink(response.payload);
  logEventIfRegistered(QStringLiteral("notification_click"),
                       {{QStringLiteral("id"), response.id}, {QStringLiteral("title"), response.id}});
}

}  // namespace

bool notificationsReady() { return readyFlag(); }

void resetNotificationState() { readyFlag() = false; }

// Joins the decimal codes of the UTF-16 units and adds them up in chunks of at least 12 digits:
// "ab" gives "9798" and so 9798 % modulus, while "abcde" fills one chunk, 979899100101. The masks
// keep the sum between 0 and 2^51 - 1, so the result is not negative for a positive modulus. The
// stored keys come from this number, so a changed calculation would no longer find earlier
// records.
qint64 notificationNumber(const QString& text, qint64 modulus) {
  constexpr qint64 kChunkMask = (qint64(1) << 43) - 1;
  constexpr qint64 kSumMask = (qint64(1) << 51) - 1;
  QString digits;
  qint64 sum = 0;
  for (const QChar unit : text) {
    digits += QString::number(unit.unicode());
    if (digits.size() >= 12) {
      // At most 16 digits here, well inside 64 bits.
      sum = (sum + (digits.toLongLong() & kChunkMask)) & kSumMask;
      digits.clear();
    }
  }
  if (!digits.isEmpty()) sum = (sum + digits.toLongLong()) & kSumMask;
  return sum % modulus;
}

qint64 notificationNumberOfId(const QString& idText) {
  // An id that is a whole number stands for itself, "42" as 42; other text goes through the
  // calculation above.
  if (const std::optional<qint64> whole = wholeNumberOf(idText)) return *whole;
  return notificationNumber(idText);
}

ordered_json readStoredNotifications(const Preferences& preferences) {
  const std::optional<QString> text = preferences.getString(QString::fromLatin1(kStoredNotificationsKey));
  if (text) {
    if (std::optional<ordered_json> parsed = parseJson(*text); parsed && parsed->is_object())
      return std::move(*parsed);
  }
  return ordered_json::object();
}

QCoro::Task<void> initNotifications(bool force) {
  if (readyFlag()) co_return;
  try {
    // force skips the consent check for a caller that has just received consent and may not have
    // stored it yet.
    if (!force && preferences().getBool(QStringLiteral("privacyPolicyAgreed")) != true) co_return;
    // The defaults ask for alert, sound and badge, nothing provisional or
    // critical, and present everything while the app is in front. Times are
    // local through the system's own zone data, which needs no loading here.
    const std::optional<bool> result =
        co_await notificationClient()->initialize(plugins::NotificationSettings(), &onNotificationTap);
    // Set only on a definite true, so after a refusal or an error a later call tries again.
    if (result == true) readyFlag() = true;
  } catch (...) {
    writeLog(std::current_exception());
  }
}

QCoro::Task<bool> notificationsAllowed() {
  if (!readyFlag()) co_return false;
  try {
    const std::optional<bool> enabled = co_await notificationClient()->permissionsEnabled();
    // A system that gives no answer counts as allowed here, whereas notificationPermissionState
    // passes the missing answer on.
    co_return enabled.value_or(true);
  } catch (...) {
    writeLog(std::current_exception());
    co_return false;
  }
}

QCoro::Task<std::optional<bool>> notificationPermissionState() {
  if (!readyFlag()) co_return std::nullopt;
  co_return co_await notificationClient()->permissionsEnabled();
}

QCoro::Task<QList<SelectedNotification>> updateStoredNotifications(QString listText) {
  try {
    const std::optional<ordered_json> list = parseJson(listText);
    if (!list || !list->is_array()) throw NotificationListError("\"notification_list\" is not a JSON list");
    // The whole list is checked before anything is chosen, so one malformed entry leaves the
    // stored record untouched and the selection empty.
    for (const ordered_json& item : *list) {
      if (!item.is_object())
        throw NotificationListError("an entry of \"notification_list\" is not an object");
      for (const char* key : {"title", "payload", "url", "delay_time", "delay_unit"}) optionalText(item, key);
    }

    Preferences& store = preferences();
    ordered_json stored = readStoredNotifications(store);

    // A background run has no screens, so the audience rules see a user of their own.
    std::optional<QString> userType;
    std::shared_ptr<UserServiceImpl> ownUsers;
    if (appHooks().isHeadlessRun()) {
      ownUsers = std::make_shared<UserServiceImpl>();
      co_await ownUsers->firstLoad();
      userType = ownUsers->userTypeOf();
    }

    const qint64 nowMicros = clockService().nowMicros();
    QList<SelectedNotification> selection;
    for (const ordered_json& item : *list) {
      const QString idText = jsonTextForm(jsonAt(item, "id")).value_or(QStringLiteral("null"));
      const qint64 number = notificationNumberOfId(idText);
      const std::string key = QString::number(number).toStdString();
      const ordered_json& disabled = jsonAt(item, "disabled");
      // Tested before the plain disabled check: "remove" also forgets the record, so the same item
      // can be chosen again once it is enabled.
      if (jsonText(disabled).toLower() == u"remove") {
        stored.erase(key);
        continue;
      }
      if (isTruthy(disabled)) continue;
      if (isOutsideVersionRange(jsonTextForm(jsonAt(item, "max_version")),
                                jsonTextForm(jsonAt(item, "min_version"))))
        continue;
      const std::optional<QString> delayTime = optionalText(item, "delay_time");
      // An immediate item already on record is not chosen again. Delayed ones go on, because each
      // run arms them anew.
      if (!delayTime && stored.contains(key)) continue;
      if (const ordered_json& exclude = jsonAt(item, "exclude");
          !exclude.is_null() && anyTagMatches(audienceTags(exclude), userType))
        continue;
      if (const ordered_json& include = jsonAt(item, "include");
          !include.is_null() && !anyTagMatches(audienceTags(include), userType))
        continue;
      if (!insideTimeWindow(item, nowMicros)) continue;

      // True marks a delayed item, the kind that scheduleConfiguredNotifications cancels and
      // re-arms.
      stored[key] = delayTime.has_value();
      SelectedNotification selected;
      selected.title = optionalText(item, "title");
      selected.payload = optionalText(item, "payload");
      selected.notificationId = number;
      selected.url = optionalText(item, "url").value_or(QString());
      if (delayTime) {
        selected.delayed = true;
        // Text that is no whole number leaves this empty, and the scheduling falls back to 7 of
        // the given unit.
        selected.delayTime = wholeNumberOf(*delayTime);
        selected.delayUnit = optionalText(item, "delay_unit").value_or(QStringLiteral("days"));
      }
      selection << selected;
    }
    // Written before the selection is returned, because the caller reads the record again to find
    // what to cancel.
    co_await store.setString(QString::fromLatin1(kStoredNotificationsKey), dumpJson(stored));
    co_return selection;
  } catch (...) {
    writeLog(std::current_exception());
    co_return QList<SelectedNotification>();
  }
}

QCoro::Task<void> scheduleConfiguredNotifications() {
  const std::optional<QString> listText = appConfig().remoteValue(QStringLiteral("notification_list"));
  if (!listText) co_return;
  // Asked before the selection: choosing an immediate item records it, and without permission it
  // would be used up unseen.
  if (!co_await notificationsAllowed()) co_return;
  const QList<SelectedNotification> selection = co_await updateStoredNotifications(*listText);

  std::shared_ptr<plugins::LocalNotificationsPlugin> client;
  try {
    client = notificationClient();
  } catch (...) {
    writeLog(std::current_exception());
    co_return;
  }
  Preferences& store = preferences();
  const qint64 nowMicros = clockService().nowMicros();
  const std::optional<LocalDateTime> launch = readAppLaunchTime(store);
  const qint64 baseMicros = launch ? launch->epochMicros : nowMicros;

  // Delayed ones are armed again below from the latest launch.
  const ordered_json stored = readStoredNotifications(store);
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (!jsonIsTrue(it.value())) continue;
    // Items that merely dropped out of the list are still on record and are cancelled too. The
    // cancellations start here, ahead of the scheduling below, which may use the same numbers
    // again.
    spawn(cancelQuietly(client, jsonWholeNumber(ordered_json(it.key())).value_or(0)));
  }

  // Seconds left until 30 after the launch, not below 0. A launch 10 seconds ago gives 20, so the
  // first item comes 25 seconds from now; one 100 seconds ago gives 0 and the first comes after 5.
  qint64 offsetSeconds = std::max<qint64>(
      0, (baseMicros + kFirstImmediateDelaySeconds * kMicrosPerSecond - nowMicros) / kMicrosPerSecond);
  for (const SelectedNotification& notification : selection) {
    try {
      if (!notification.delayed) {
        offsetSeconds += kImmediateSpacingSeconds;
        co_await client->zonedSchedule(notification.notificationId, notification.title, notification.payload,
                                       localTimeOf(nowMicros + offsetSeconds * kMicrosPerSecond),
                                       notification.url);
        logEventIfRegistered(
            QStringLiteral("notification_show"),
            {{QStringLiteral("id"), notification.notificationId},
             {QStringLiteral("title"), notification.title ? QVariant(*notification.title) : QVariant()}});
        continue;
      }
      qint64 delayMicros = 0;
      const qint64 amount = notification.delayTime.value_or(kDefaultDelayTime);
      // A delay past what a time can hold would never fall due.
      if (__builtin_mul_overflow(amount, delayUnitSeconds(notification.delayUnit) * kMicrosPerSecond,
                                 &delayMicros))
        continue;
      qint64 dueMicros = 0;
      // Counted from the launch, so "2" with "hours" falls due 7200 seconds after it. One that is
      // already due is left out: a 10-minute delay with a launch 15 minutes ago schedules nothing.
      if (__builtin_add_overflow(baseMicros, delayMicros, &dueMicros) || dueMicros <= nowMicros) continue;
      co_await client->zonedSchedule(notification.notificationId, notification.title, notification.payload,
                                     localTimeOf(dueMicros), notification.url);
    } catch (...) {
      writeLog(std::current_exception());
    }
  }
}

void onNotificationTap(const plugins::NotificationResponse& response) {
  // A tap without a link opens nothing and logs no event.
  if (!response.payload || response.payload->isEmpty()) return;
  spawn(openTappedLink(response));
}

QCoro::Task<void> handleLaunchNotification() {
  try {
    // The tap that started the app is asked for here and takes the same path as a tap in a running
    // one.
    const plugins::NotificationLaunchDetails details = co_await notificationClient()->launchDetails();
    if (details.didNotificationLaunchApp && details.response) onNotificationTap(*details.response);
  } catch (...) {
    writeLog(std::current_exception());
  }
}

}  // namespace morvaleq
