/*
 * Turns a brand image template into the path of an asset that exists, trying ever more general
 * candidates and remembering the first hit. The synchronous reader answers from the cache in the
 * app configuration or starts the search and hands out the fallback image; the search fills that
 * same cache, so a later read finds the result. Both build the cache key in the same way, which
 * must stay so.
 */
#include "lib/core/brand_assets.h"

#include <QStringList>

#include "lib/core/app_assets.h"
#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/localizer.h"
#include "platform/core/async.h"

namespace morvaleq {

namespace {

const QString kSource = QStringLiteral("{{source}}");
const QString kLang = QStringLiteral("{{lang}}");
const QString kAliasFolder = QStringLiteral("assets/images/alias/");
const QString kImagesFolder = QStringLiteral("assets/images/");

// The language part brings its own underscore, so an empty one removes the marker cleanly:
// "logo{{lang}}.png" becomes "logo_en.png" or "logo.png".
QString fill(QString pathTemplate, const QString& word, const QString& languagePart) {
  return pathTemplate.replace(kSource, word).replace(kLang, languagePart);
}

// Every path the search tries after the filled template itself, in order.
QStringList fallbackPaths(const QString& pathTemplate, const QString& source, const QString& language) {
  const QString withLanguage = QStringLiteral("_") + language;
  const bool hasLang = pathTemplate.contains(kLang);
  QStringList paths;
  // The image without a language comes before any other name, so a brand's own picture wins over a
  // generic one in the right language.
  if (hasLang) paths << fill(pathTemplate, source, QString());
  if (pathTemplate.contains(kSource)) {
    paths << kAliasFolder + source + QStringLiteral("/icon.png")
          << kAliasFolder + source + QStringLiteral(".png");
    // For the source "a|b" the words are a, b and "morvaleq", tried in that order after the whole
    // source. A source without "|" is its own only word and is skipped below, as its paths are
    // already listed; repeated words are tried once.
    QStringList words = source.split(QLatin1Char('|'));
    words << appChannel;
    QStringList aliases;
    for (const QString& word : words)
      if (word != source && !aliases.contains(word)) aliases << word;
    for (const QString& alias : aliases) {
      paths << fill(pathTemplate, alias, withLanguage);
      if (hasLang) paths << fill(pathTemplate, alias, QString());
      paths << kAliasFolder + alias + QStringLiteral("/icon.png")
            << kAliasFolder + alias + QStringLiteral(".png");
    }
  }
  // Last resort by file name alone: "assets/images/alias/{{source}}/logo{{lang}}.png" in "en"
  // gives "assets/images/logo_en.png", then "assets/images/logo.png".
  const QString fileName = pathTemplate.section(QLatin1Char('/'), -1);
  paths << kImagesFolder + QString(fileName).replace(kLang, withLanguage);
  if (hasLang) paths << kImagesFolder + QString(fileName).remove(kLang);
  return paths;
}

}  // namespace

QString brandedAssetPath(const QString& pathTemplate) {
  const QString source = appValues().clipboardSource;
  const QString language = appValues().currentLanguage;
  const QString key = fill(pathTemplate, source, QStringLiteral("_") + language);
  const auto& cache = appConfig().brandAssetCache;
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  // Source and language are passed on, so that the search stores its result under the very key
  // that was just missed.
  spawn(resolveBrandAsset(pathTemplate, source, language));
  return kFallbackBrandImage;
}

QCoro::Task<QString> resolveBrandAsset(QString pathTemplate, std::optional<QString> requestedSource,
                                       std::optional<QString> requestedLanguage) {
  const QString source = requestedSource.value_or(appValues().clipboardSource);
  const QString language = requestedLanguage.value_or(appValues().currentLanguage);
  const QString key = fill(pathTemplate, source, QStringLiteral("_") + language);
  auto& cache = appConfig().brandAssetCache;
  if (auto it = cache.constFind(key); it != cache.constEnd()) co_return *it;
  if (assetExists(key)) {
    cache.insert(key, key);
    co_return key;
  }
  for (const QString& path : fallbackPaths(pathTemplate, source, language)) {
    if (assetExists(path)) {
      // The key stays the filled template, not the path found, since the next lookup knows only
      // the template, source and language.
      cache.insert(key, path);
      co_return path;
    }
  }
  co_return kFallbackBrandImage;
}

QString flagAssetPath(const QSet<QString>& failedFlagCodes, const QString& regionCode) {
  // The set is searched for this derived code, not for regionCode as given, so its entries must
  // have the same form.
  const QString code = languagePart(regionCode, true);
  if (failedFlagCodes.contains(code))
    return brandedAssetPath(QStringLiteral("assets/images/alias/{{source}}/flag.png"));
  return QStringLiteral("assets/images/flag/") + code + QStringLiteral(".png");
}

}  // namespace morvaleq
