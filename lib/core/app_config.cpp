/*
 * Applies the server's configuration reply to the one AppConfig and answers questions from it:
 * remote values, feature switches, audience tags, the HTML test and the app's name.
 * applyServerConfig() replaces the values first and then starts the work that depends on them,
 * such as translations, ads, the session time-out and the refresh schedule. A timer that ticks
 * each minute asks the server hooks for a refresh with the configured interval.
 */
#include "lib/core/app_config.h"

#include <QPointer>
#include <QRegularExpression>

#include "lib/core/analytics_service.h"
#include "lib/core/app_hooks.h"
#include "lib/core/app_values.h"
#include "lib/core/formatters.h"
#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/core/preferences.h"
#include "lib/core/server_hooks.h"
#include "lib/core/service_if_ready.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

constexpr qint64 kDefaultIntervalMinutes = 15;
// Far beyond any sensible interval; keeps the arithmetic on times in range.
constexpr qint64 kLongestIntervalMinutes = 1'000'000'000;
// The background refresh runs this long before the interval ends.
constexpr qint64 kNextConfigLeadMinutes = 3;
constexpr qint64 kConfigTimerPeriodMs = 60 * 1000;
constexpr qint64 kMicrosPerMinute = 60LL * 1000 * 1000;

// The pattern looks for a closing tag: "<b>x</b>" matches, "a<br>b" does not.
const char* const kDefaultHtmlPattern = R"(</("[^"]*"|'[^']*'|[^'">])*>)";

// Null passes, because a loop over a null JSON value visits nothing.
void requireObject(const ordered_json& value, const char* what) {
  if (!value.is_null() && !value.is_object())
    throw ConfigFormatError(std::string("the configuration reply's \"") + what + "\" is not an object");
}

// A "kv" value as text, with "\n" made a line break and "&nbsp;" a blank.
// Objects and lists are no readable texts and keep no value.
std::optional<QString> normaliseConfigValue(const ordered_json& value) {
  if (!value.is_string() && !value.is_number() && !value.is_boolean()) return std::nullopt;
  QString text = jsonText(value);
  text.replace(QLatin1String("\\n"), QLatin1String("\n"));
  text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
  return text;
}

// The bundle identifier, or nothing before the package facts are loaded.
std::optional<QString> bundleIdIfKnown() {
  try {
    return appBundleId();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The localizer may be gone when the ads arrive; the QPointer is null by then.
QCoro::Task<void> refreshAdsThenNotify(QString language, QPointer<Localizer> localizer) {
  const bool refreshed = co_await appHooks().refreshAdsFeed(language);
  if (refreshed && localizer) localizer->notifyListeners();
}

}  // namespace

// Gives nothing both for an unknown key and for a known one whose value was an object, a list or
// null.
std::optional<QString> AppConfig::remoteValue(const QString& key) const {
  auto it = remoteConfig.constFind(key);
  return it == remoteConfig.constEnd() ? std::nullopt : *it;
}

AppConfig& appConfig() {
  // Never destroyed: its timer must not outlive the clock at process exit.
  static AppConfig* config = new AppConfig;
  return *config;
}

void resetAppConfig() {
  appConfig().configRefreshTimer.cancel();
  appConfig() = AppConfig();
}

std::optional<QCoro::Task<void>> applyServerConfig(const ordered_json& reply, bool waitForNotifications,
                                                   std::optional<QString> language) {
  // Everything is read and checked before anything is replaced.
  if (!reply.is_object()) throw ConfigFormatError("the configuration reply is not an object");
  const ordered_json& constants = jsonAt(reply, "const");
  requireObject(constants, "const");
  const ordered_json& kv = jsonAt(constants, "kv");
  requireObject(kv, "kv");
  const ordered_json& update = jsonAt(constants, "update");
  requireObject(update, "update");

  RemoteConfig remote;
  remote.reserve(qsizetype(kv.size()) + 1);
  for (auto it = kv.begin(); it != kv.end(); ++it)
    remote.insert(fromStd(it.key()), normaliseConfigValue(it.value()));
  const QString appliedLanguage = language.value_or(appValues().currentLanguage);
  // Inserted after the loop, so that it replaces a "currentLang" sent by the server.
  remote.insert(QStringLiteral("currentLang"), appliedLanguage);

  AppConfig& config = appConfig();
  ordered_json updateInfo = ordered_json::object();
  // The present "isUpdating" is carried over, so a reply that does not mention it leaves it as it
  // was; one that does wins, as its entries are copied afterwards. The reference points into
  // config.updateInfo, so it must be read before that is replaced.
  const ordered_json& wasUpdating = jsonAt(config.updateInfo, "isUpdating");
  updateInfo["isUpdating"] = wasUpdating.is_null() ? ordered_json(false) : wasUpdating;
  for (auto it = update.begin(); it != update.end(); ++it) updateInfo[it.key()] = it.value();

  config.remoteConfig = std::move(remote);
  config.updateInfo = std::move(updateInfo);
  // This and the next line read from remoteConfig, so they must come after its replacement.
  config.reviewMode = isFeatureEnabled(QStringLiteral("app_review_switch"));
  config.officialWebDomain = config.remoteValue(QStringLiteral("official_web_domain")).value_or(QString());

  appHooks().applyMenuConfig();
  serverHooks().recordLastModified(jsonAt(reply, "last_modified"), true);

  if (const std::shared_ptr<Localizer> localizer = providedLocalizer();
      localizer && serverHooks().hostsReady()) {
    spawn(localizer->refreshRemoteTranslations(appliedLanguage));
    spawn(refreshAdsThenNotify(appliedLanguage, QPointer<Localizer>(localizer.get())));
    spawn(appHooks().loadRegionNames(appliedLanguage));
    // Listeners are told without waiting for the jobs above, and hear again once the ads have been
    // refreshed.
    localizer->notifyListeners();
  }

  spawn(serverHooks().loadHubLists());
  spawn(applySessionTimeout(serviceIfReady<AnalyticsService>()));
  spawn(scheduleConfigRefresh());
  // Only this task can be handed to the caller to wait for; the other jobs run on their own either
  // way.
  QCoro::Task<void> notifications = appHooks().scheduleConfiguredNotifications();
  if (waitForNotifications) return notifications;
  spawn(std::move(notifications));
  return std::nullopt;
}

// Case does not matter, but the whole text must agree: "ON" counts, while " on" and "yes" do not.
bool isTruthy(const std::optional<QString>& value) {
  if (!value) return false;
  const QString lower = value->toLower();
  return lower == QLatin1String("true") || lower == QLatin1String("1") || lower == QLatin1String("on");
}

bool isTruthy(const ordered_json& value) {
  if (value.is_null()) return false;
  return isTruthy(std::optional<QString>(jsonText(value)));
}

bool isEnabledForAppVersion(const QString& target, const ordered_json& featureSwitch,
                            const QString& version) {
  const ordered_json& entry = jsonAt(featureSwitch, toStd(target).c_str());
  if (entry.is_null()) return false;
  const QString text = jsonText(entry);
  if (text.toLower() == QLatin1String("all")) return true;
  // Whole parts are compared, so "1.2|1.3" admits 1.2 and 1.3 but not 1.2.1.
  return text.split(QLatin1Char('|')).contains(version);
}

bool isEnabledForAppVersion(const QString& target, const ordered_json& featureSwitch) {
  return isEnabledForAppVersion(target, featureSwitch, appVersion());
}

// The remote value is itself JSON text. With {"status":"on","macos":"1.4|1.5"} the feature is on
// for version 1.4 and off for 1.6; without a truthy status the targets are not looked at. A
// missing key reads as an empty object and so as off, like anything that throws.
bool isFeatureEnabled(const QString& key) {
  try {
    const std::optional<ordered_json> featureSwitch =
        parseJson(appConfig().remoteValue(key).value_or(QStringLiteral("{}")));
    if (!featureSwitch || !featureSwitch->is_object()) return false;
    if (!isTruthy(jsonAt(*featureSwitch, "status"))) return false;
    const QString version = appVersion();
    if (isEnabledForAppVersion(appChannel, *featureSwitch, version)) return true;
    if (isEnabledForAppVersion(QStringLiteral("macos"), *featureSwitch, version)) return true;
    return isEnabledForAppVersion(appBundleId(), *featureSwitch, version);
  } catch (...) {
    return false;
  }
}

// Makes spellings comparable: "App-Review 2" becomes "appreview". Letters outside a to z are
// dropped.
QString lettersOnly(const QString& text) {
  QString letters;
  for (const QChar c : text.toLower())
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) letters += c;
  return letters;
}

bool AudienceTest::matches(const QString& tag) {
  // These tags are compared exactly as written, before the reduction to letters, so case counts
  // here.
  if (tag == QLatin1String("macos") || tag == appChannel || tag == bundleIdIfKnown()) return true;
  const QString reduced = lettersOnly(tag);
  if (appConfig().reviewMode && reduced == QLatin1String("appreview")) return true;

  // The hook is asked at most once per object, even when it has no answer. An object kept for many
  // tags therefore does not notice a later change of user.
  if (!userType_ && !lookedUp_) {
    userType_ = appHooks().providedUserType();
    lookedUp_ = true;
  }
  if (!userType_) return false;

  const QString userWord = lettersOnly(*userType_);
  if (reduced == userWord) return true;
  // For the type "Guest" the tag "logged-out" matches; for "premium" both "Premium" and "Logged
  // In" do, as other types count as logged in.
  if (userWord == QLatin1String("guest") || userWord == QLatin1String("anonymous"))
    return reduced == QLatin1String("loggedout");
  return reduced == QLatin1String("loggedin");
}

bool matchesAudience(const QString& tag, std::optional<QString> userType) {
  return AudienceTest(std::move(userType)).matches(tag);
}

bool looksLikeHtml(const QString& text) {
  static const QRegularExpression defaultPattern(QString::fromLatin1(kDefaultHtmlPattern));
  // The remote pattern is compiled once per distinct text.
  static QString remoteSource;
  static QRegularExpression remotePattern;

  const std::optional<QString> remote = appConfig().remoteValue(QStringLiteral("html_check_regex"));
  // An empty remote pattern switches the test off, and then no text counts as HTML.
  if (text.isEmpty() || (remote && remote->isEmpty())) return false;
  const QRegularExpression* pattern = &defaultPattern;
  if (remote) {
    if (*remote != remoteSource) {
      // Remembered even when the pattern turns out invalid, so the log gets one message per new
      // text and not one per call.
      remoteSource = *remote;
      remotePattern = QRegularExpression(remoteSource);
      if (!remotePattern.isValid())
        writeLog("The remote HTML pattern is not valid; the built-in one is used");
    }
    if (remotePattern.isValid()) pattern = &remotePattern;
  }
  return pattern->match(text).hasMatch();
}

QCoro::Task<void> scheduleConfigRefresh() {
  AppConfig& config = appConfig();
  qint64 interval =
      parseWholeNumber(config.remoteValue(QStringLiteral("config_update_interval")).value_or(QString()))
          .value_or(kDefaultIntervalMinutes);
  // Zero and negative intervals become 15 minutes, like a text that is no whole number.
  if (interval < 1) interval = kDefaultIntervalMinutes;
  interval = std::min(interval, kLongestIntervalMinutes);
  // The timer restarts only for a new interval; otherwise each reply would put off the next tick.
  if (interval != config.configIntervalMinutes) {
    config.configIntervalMinutes = interval;
    restartConfigTimer();
  }
  const qint64 fetchedAt = serverHooks()
                               .fetchedAtMicros(QStringLiteral("config"), appValues().currentLanguage)
                               .value_or(clockService().nowMicros());
  // A configuration fetched at 12:00 with an interval of 15 minutes gives 12:12. Without a
  // recorded fetch the count starts from now.
  const qint64 nextConfig = fetchedAt + (interval - kNextConfigLeadMinutes) * kMicrosPerMinute;
  if (auto store = serviceIfReady<Preferences>())
    co_await store->setString(QStringLiteral("nextConfig"), utcDateTimeText(nextConfig));
}

void restartConfigTimer() {
  if (appHooks().isHeadlessRun()) return;
  // Assigning cancels the timer that ran before.
  appConfig().configRefreshTimer =
      Timer::periodic(kConfigTimerPeriodMs, nullptr, &refreshConfigAfterInterval);
}

void refreshConfigAfterInterval() {
  // The interval is read at each tick and passed in milliseconds: 15 minutes are 900,000.
  spawn(serverHooks().refreshServerConfig(appConfig().configIntervalMinutes * 60 * 1000));
}

QCoro::Task<void> applySessionTimeout(std::shared_ptr<AnalyticsService> analytics) {
  try {
    if (!analytics) co_return;
    const std::optional<qint64> minutes = parseWholeNumber(
        appConfig().remoteValue(QStringLiteral("session_timeout_duration")).value_or(QString()));
    // A missing or unreadable number leaves the time-out alone.
    if (minutes) co_await analytics->setSessionTimeout(*minutes);
  } catch (...) {
    // The session time-out stays as it was.
  }
}

QString appDisplayName(const Localizer& localizer) {
  const QString prefix = QStringLiteral("app_name_");
  QStringList candidates;
  const auto add = [&candidates](const QString& key) {
    if (!candidates.contains(key)) candidates << key;
  };
  const QString& source = appValues().clipboardSource;
  // The whole source comes before its parts: "a|b" gives app_name_a|b, app_name_a and app_name_b,
  // followed by the channel's key. A source without a bar would come twice, which add() prevents.
  add(prefix + source);
  for (const QString& part : source.split(QLatin1Char('|'))) add(prefix + part);
  add(prefix + appChannel);
  Localizer::Options options;
  options.fallback = localizer.translate(QStringLiteral("app_name"));
  return localizer.translateFirst(candidates, options);
}

}  // namespace morvaleq
