/*
 * Answers audience and version questions for menu entries. Version texts become arrays of three
 * integers, and the newer test and the range test both compare those arrays, so they rank two
 * versions the same way.
 */
#include "lib/menus/menu_rules.h"

#include <array>

#include "lib/account/user_service.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/formatters.h"

namespace morvaleq {

namespace {
// Comparing numbers instead of text puts "1.10" above "1.9.5": {1, 10, 0} against {1, 9, 5} is
// settled by the second element.
std::array<qint64, 3> versionParts(const QString& version) {
  std::array<qint64, 3> parts{0, 0, 0};
  const QStringList pieces = version.trimmed().split(QLatin1Char('.'));
  for (int i = 0; i < 3 && i < pieces.size(); ++i) parts[i] = parseWholeNumber(pieces[i]).value_or(0);
  return parts;
}
}  // namespace

QVariantMap parseVersion(const QString& version) {
  const std::array<qint64, 3> parts = versionParts(version);
  return {{QStringLiteral("major"), parts[0]},
          {QStringLiteral("minor"), parts[1]},
          {QStringLiteral("revision"), parts[2]}};
}

bool isVersionNewer(const QString& a, const QString& b) { return versionParts(a) > versionParts(b); }

bool isOutsideVersionRange(const std::optional<QString>& maxVersion, const std::optional<QString>& minVersion,
                           const QString& appVersion) {
  // Both bounds are inclusive, and an absent one sets no limit.
  if (minVersion && isVersionNewer(*minVersion, appVersion)) return true;
  return maxVersion && isVersionNewer(appVersion, *maxVersion);
}

bool isOutsideVersionRange(const std::optional<QString>& maxVersion,
                           const std::optional<QString>& minVersion) {
  return isOutsideVersionRange(maxVersion, minVersion, appVersion());
}

// One AudienceTest serves the whole list. An empty list matches nobody.
bool menuRuleListMatches(const QStringList& tags, UserService* userService) {
  AudienceTest test(userService ? std::optional<QString>(userService->userTypeOf()) : std::nullopt);
  for (const QString& tag : tags)
    if (test.matches(tag)) return true;
  return false;
}

}  // namespace morvaleq
