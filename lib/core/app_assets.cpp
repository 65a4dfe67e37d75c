/*
 * Reads assets from Qt's resource system, where they lie under ":/" and their source path, and
 * keeps their bytes by path until clearAssetCache().
 */
#include "lib/core/app_assets.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace morvaleq {

namespace {

QString resourcePath(const QString& path) { return QStringLiteral(":/") + path; }

QHash<QString, QByteArray>& loadedTexts() {
  static QHash<QString, QByteArray> texts;
  return texts;
}

std::function<bool(const QString&)>& probe() {
  static std::function<bool(const QString&)> replaced;
  return replaced;
}

}  // namespace

std::optional<QByteArray> loadAssetText(const QString& path) {
  auto& texts = loadedTexts();
  if (auto it = texts.constFind(path); it != texts.constEnd()) return *it;
  QFile file(resourcePath(path));
  // A failed open is not remembered, so the next call tries again.
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  texts.insert(path, bytes);
  return bytes;
}

bool assetExists(const QString& path) {
  // A replaced test decides alone, even for an empty path; loadAssetText() does not consult it.
  if (probe()) return probe()(path);
  return !path.isEmpty() && QFileInfo(resourcePath(path)).isFile();
}

void setAssetProbe(std::function<bool(const QString&)> replacement) { probe() = std::move(replacement); }

void clearAssetCache() { loadedTexts().clear(); }

}  // namespace morvaleq
