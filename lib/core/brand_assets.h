// Brand images by attribution source and language, with their fallbacks
// over the app's assets.
//
// Templates hold "{{source}}" (a source word) and "{{lang}}" (filled with
// "_" and the language code), as in
// "assets/images/alias/{{source}}/logo{{lang}}.png".
#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <optional>

namespace morvaleq {

// The final fallback image.
inline const QString kFallbackBrandImage = QStringLiteral("assets/images/icon.png");

// The resolved path of the template for the clipboard source and the current
// language when a search has found it; otherwise starts that search and gives
// the fallback image for now.
QString brandedAssetPath(const QString& pathTemplate);

// The first existing path for the template: the filled template, then the
// source's other forms, the alias words (the parts of the source, then
// "morvaleq"), the generic images, and at last the fallback image (which is
// never cached, so that the next call searches again).
QCoro::Task<QString> resolveBrandAsset(QString pathTemplate, std::optional<QString> source = std::nullopt,
                                       std::optional<QString> language = std::nullopt);

// A region's flag image; the brand's flag for regions whose own flag failed to load.
QString flagAssetPath(const QSet<QString>& failedFlagCodes, const QString& regionCode);

}  // namespace morvaleq
