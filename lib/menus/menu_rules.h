// The rules that decide whether a menu item, notice or notification applies:
// audience tags and app-version ranges.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace morvaleq {

class UserService;

// A version text as the integers "major", "minor" and "revision"; a missing
// or malformed piece gives 0 and pieces after the third are ignored.
QVariantMap parseVersion(const QString& version);

// Whether version `a` is newer than `b`, by major, minor and revision; a
// missing or malformed part counts as 0 and further parts are ignored.
bool isVersionNewer(const QString& a, const QString& b);

// Whether the app's version lies below `minVersion` or above `maxVersion`.
bool isOutsideVersionRange(const std::optional<QString>& maxVersion,
                           const std::optional<QString>& minVersion);
bool isOutsideVersionRange(const std::optional<QString>& maxVersion, const std::optional<QString>& minVersion,
                           const QString& appVersion);

// True when any tag of the list matches the audience (see matchesAudience).
bool menuRuleListMatches(const QStringList& tags, UserService* userService = nullptr);

}  // namespace morvaleq
