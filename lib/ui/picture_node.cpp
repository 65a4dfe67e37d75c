/*
 * Turns picture addresses into paths that Qt can open, and rebuilds a picture's node only when its
 * cache key changes.
 */
#include "lib/ui/picture_node.h"

#include <QQuickWindow>
#include <QSGImageNode>

namespace morvaleq {

QString picturePath(const QUrl& source) {
  // "qrc:/a/b.png" has the path "/a/b.png" and becomes ":/a/b.png", the form in which Qt opens
  // resources.
  if (source.scheme() == QLatin1String("qrc")) return QLatin1Char(':') + source.path();
  if (source.isLocalFile()) return source.toLocalFile();
  return QString();
}

QSGNode* pictureNode(QQuickWindow* window, QSGNode* node, const QImage& picture, qint64& shown,
                     const QRectF& rect) {
  if (picture.isNull() || picture.cacheKey() != shown) {
    delete node;
    node = nullptr;
  }
  if (picture.isNull()) return nullptr;
  // No node means a new one, even if `shown` still holds this picture's key.
  auto* image = static_cast<QSGImageNode*>(node);
  if (!image) {
    image = window->createImageNode();
    image->setTexture(window->createTextureFromImage(picture));
    // The node deletes its texture with itself; otherwise each rebuild would leave one behind.
    image->setOwnsTexture(true);
    image->setFiltering(QSGTexture::Linear);
    shown = picture.cacheKey();
  }
  image->setRect(rect);
  return image;
}

}  // namespace morvaleq
