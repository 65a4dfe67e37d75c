// The app-wide configuration that the server's configuration reply sets: the
// remote-configuration map, the update block, review mode, the official web
// domain and the refresh schedule; and the readers that every part uses on
// remote values. The build facts, language, alias and attribution values of
// the configuration are the start-up values (app_values.h).
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

#include "lib/core/json_values.h"
#include "platform/core/clock.h"

namespace morvaleq {

class AnalyticsService;
class Localizer;

// The server's key-value configuration; a key may hold no value.
using RemoteConfig = QHash<QString, std::optional<QString>>;

struct AppConfig {
  RemoteConfig remoteConfig;
  // The server's update block, plus "isUpdating".
  ordered_json updateInfo = ordered_json::object();
  bool reviewMode = false;
  QString officialWebDomain;
  // Set by scheduleConfigRefresh; 0 before.
  qint64 configIntervalMinutes = 0;
  Timer configRefreshTimer;
  // Filled asset-path template -> an asset path that exists.
  QHash<QString, QString> brandAssetCache;

  // The value under `key`; none when absent or without a value.
  std::optional<QString> remoteValue(const QString& key) const;
};

AppConfig& appConfig();
// Back to the state of a fresh process, timer stopped (tests).
void resetAppConfig();

// A configuration reply that cannot be applied; nothing was changed.
class ConfigFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Applies a configuration reply and starts what depends on it (menus,
// translations, advertisements, region names, hub lists, the analytics
// session time-out, the refresh schedule and the configured notifications).
// The reply is checked first: a malformed one raises ConfigFormatError and
// leaves the configuration as it was. With `waitForNotifications` the
// notification scheduling is returned for the caller to await.
std::optional<QCoro::Task<void>> applyServerConfig(const ordered_json& reply,
                                                   bool waitForNotifications = false,
                                                   std::optional<QString> language = std::nullopt);

// "true", "1" or "on" in any letter case; nothing else, no trimming.
bool isTruthy(const std::optional<QString>& value);
bool isTruthy(const ordered_json& value);

// Whether a feature switch's entry for the target is "all" or lists the app's version.
bool isEnabledForAppVersion(const QString& target, const ordered_json& featureSwitch);
bool isEnabledForAppVersion(const QString& target, const ordered_json& featureSwitch,
                            const QString& appVersion);

// The feature switch under a remote key: its "status" is truthy and one of
// the targets "morvaleq", "macos" and the bundle identifier enables this
// version. Anything unusable is off.
bool isFeatureEnabled(const QString& key);

// Lower case with every character outside a to z removed.
QString lettersOnly(const QString& text);

// One run over a list of audience tags, for a user of `userType` (a user
// service's userTypeOf). Without one, the provided user service's type is
// looked up once and kept for the rest of the list.
class AudienceTest {
 public:
  explicit AudienceTest(std::optional<QString> userType = std::nullopt) : userType_(std::move(userType)) {}
  bool matches(const QString& tag);

 private:
  std::optional<QString> userType_;
  bool lookedUp_ = false;
};

// A single tag, outside any list.
bool matchesAudience(const QString& tag, std::optional<QString> userType = std::nullopt);

// Whether the text holds HTML, by "html_check_regex" or the closing-tag pattern.
bool looksLikeHtml(const QString& text);

QCoro::Task<void> scheduleConfigRefresh();
void restartConfigTimer();
void refreshConfigAfterInterval();

// Sets the analytics session time-out from "session_timeout_duration"; never fails.
QCoro::Task<void> applySessionTimeout(std::shared_ptr<AnalyticsService> analytics);

// The app's name for the attribution source, from the translations.
QString appDisplayName(const Localizer& localizer);

}  // namespace morvaleq
