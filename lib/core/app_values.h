// The app-wide start-up values. Other parts read them and never compute them
// again; a lazy value is computed on its first read and kept.
#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "lib/core/ordered_map.h"

namespace morvaleq {

class Preferences;

struct AppValues {
  std::optional<QString> documentsPath;
  // "en" until a Localizer chooses the language; it sets it on every change.
  QString currentLanguage = QStringLiteral("en");
  QString clipboardSource = QStringLiteral("morvaleq");
  // In the order the attribution brought them.
  OrderedMap<QString> clipboardParams;

  // The device context, set by buildAppContext.
  QString deviceId;
  QString deviceName;
  QString deviceBrand;
  QString deviceModel;
  QString deviceModelName;
  QVariantMap deviceInfoData;

  // Lazy values; empty until first read.
  std::optional<QString> buildNumber, appVersion, appBundleId, osVersion, appAlias, executableDir;
  std::optional<bool> coreMissing, isStoreChannelBuild;
};

AppValues& appValues();
// Back to the state of a fresh process (tests).
void resetAppValues();

inline constexpr const char* kDefaultAlias = "morvaleq";
inline const QString appChannel = QStringLiteral("morvaleq");
inline constexpr bool isMobilePlatform = false;
inline constexpr bool isDesktopPlatform = true;

Preferences& preferences();

QString buildNumber();
QString appVersion();
QString appBundleId();
QString osVersion();

QString appAlias();
void setAppAlias(const QString& alias);

QString executableDir();
void setExecutableDir(const QString& dir);  // tests; a trailing "/" is added
bool coreMissing();
bool useTunnelChannel();
bool isStoreChannelBuild();

}  // namespace morvaleq
