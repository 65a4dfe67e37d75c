// The app's asset bundle: texts and images compiled into the library under
// their source paths ("lib/l10n/en.json", "assets/images/icon.png").
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace morvaleq {

// The asset's bytes, kept after the first load; nothing when it does not exist.
std::optional<QByteArray> loadAssetText(const QString& path);

// Whether the bundle can load the asset.
bool assetExists(const QString& path);

// Replaces the existence test (tests); an empty function restores the bundle's.
void setAssetProbe(std::function<bool(const QString&)> probe);

// Forgets the kept texts (tests).
void clearAssetCache();

}  // namespace morvaleq
