/*
 * Shows a picture as a silhouette in one colour, using only its transparency. The item's setters
 * and size changes merely ask for a new frame; updatePaintNode then fetches the tinted image for
 * the current size and hands it to pictureNode. tintedPicture keeps recent results in a cache
 * shared by all items, so an unchanged look is not read and scaled again while it stays there.
 */
#include "lib/ui/tinted_picture.h"

#include <QCache>
#include <QPainter>
#include <QQuickWindow>

#include "lib/ui/picture_node.h"

namespace morvaleq {

namespace {

// Pictures are a few per look (the error mark, the price strip), in a colour
// or two and a size or two each.
constexpr int kKeptPictures = 32;

}  // namespace

QImage tintedPicture(const QUrl& source, const QColor& tint, const QSize& size) {
  // Every entry has the default cost of 1, so the limit counts pictures, and the least recently
  // used go first.
  static QCache<QString, QImage> kept(kKeptPictures);
  const QString path = picturePath(source);
  if (path.isEmpty() || size.isEmpty()) return QImage();
  // The path is filled in last, because a "%1" inside it would otherwise be taken for a
  // placeholder by a later arg.
  const QString key = QStringLiteral("%1 %2x%3 %4")
                          .arg(QString::number(tint.rgba(), 16))
                          .arg(size.width())
                          .arg(size.height())
                          .arg(path);
  if (const QImage* found = kept.object(key)) return *found;
  QImage picture(path);
  // A failed read is not cached, so the next call tries the file again.
  if (picture.isNull()) return picture;
  picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QPainter painter(&picture);
  // SourceIn keeps the picture's alpha and replaces its colour: a half-transparent black pixel
  // under an opaque red tint becomes half-transparent red.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(picture.rect(), tint);
  // The painter must let go of the image before it is copied into the cache and returned.
  painter.end();
  kept.insert(key, new QImage(picture));
  return picture;
}

TintedPictureItem::TintedPictureItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void TintedPictureItem::setSource(const QUrl& source) {
  if (source == source_) return;
  source_ = source;
  update();
  emit sourceChanged();
}

void TintedPictureItem::setTint(const QColor& tint) {
  if (tint == tint_) return;
  tint_ = tint;
  update();
  emit tintChanged();
}

void TintedPictureItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) update();
}

QSGNode* TintedPictureItem::updatePaintNode(QSGNode* node, UpdatePaintNodeData*) {
  const qreal ratio = window()->effectiveDevicePixelRatio();
  // In device pixels, so that the picture is drawn without scaling.
  const QImage picture =
      tintedPicture(source_, tint_, QSize(qRound(width() * ratio), qRound(height() * ratio)));
  return pictureNode(window(), node, picture, shownPicture_, boundingRect());
}

}  // namespace morvaleq
