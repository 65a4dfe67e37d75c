/*
 * Shows a picture file cut to the ellipse that fills the item, drawn at the window's pixel
 * density. setSource only checks that the file can be read and asks for a polish; updatePolish
 * decodes it once the window and a size are known, and updatePaintNode hands the result to the
 * scene graph. Changes of size, scene or pixel ratio ask for a polish again.
 */
#include "lib/ui/round_picture.h"

#include <QImageReader>
#include <QPainter>
#include <QQuickWindow>

#include "lib/ui/picture_node.h"

namespace morvaleq {

QImage roundPicture(const QString& path, const QSize& size) {
  if (path.isEmpty() || size.isEmpty()) return QImage();
  QImageReader reader(path);
  const QSize natural = reader.size();
  // Formats that can scale while decoding do so here. Expanding covers the target on both sides:
  // 400 x 200 for a target of 100 x 100 becomes 200 x 100, and the brush below shifts it by -50 to
  // show the middle.
  if (natural.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize))
    reader.setScaledSize(natural.scaled(size, Qt::KeepAspectRatioByExpanding));
  QImage picture = reader.read();
  if (picture.isNull()) return picture;
  if (picture.size() != picture.size().scaled(size, Qt::KeepAspectRatioByExpanding))
    picture = picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);

  QImage round(size, QImage::Format_ARGB32_Premultiplied);
  round.fill(Qt::transparent);
  QPainter painter(&round);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QBrush fill(picture);
  // Centred: the parts that overflow the circle fall evenly on both sides.
  fill.setTransform(QTransform::fromTranslate((size.width() - picture.width()) / 2.0,
                                              (size.height() - picture.height()) / 2.0));
  painter.setBrush(fill);
  painter.drawEllipse(QRectF(QPointF(0, 0), QSizeF(size)));
  // The painter has to let go of the image before it is returned.
  painter.end();
  return round;
}

// Without this flag the scene graph would not ask the item for a node.
RoundPictureItem::RoundPictureItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void RoundPictureItem::setSource(const QUrl& source) {
  if (source == source_) return;
  source_ = source;
  // The old picture has to go: updatePolish takes a picture of the right size as done and would
  // keep it for the new source.
  picture_ = QImage();
  if (source_.isEmpty())
    setStatus(Null);
  else
    setStatus(QImageReader(picturePath(source_)).canRead() ? Loading : Error);
  polish();
  update();
  emit sourceChanged();
}

void RoundPictureItem::setStatus(Status status) {
  if (status == status_) return;
  status_ = status;
  emit statusChanged();
}

void RoundPictureItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) polish();
}

void RoundPictureItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange) polish();
}

void RoundPictureItem::updatePolish() {
  // After an error nothing is tried again until the source changes, not even on a resize.
  if (status_ == Null || status_ == Error || !window()) return;
  const qreal ratio = window()->effectiveDevicePixelRatio();
  // Device pixels: an item of 40 x 40 at a ratio of 1.5 gets a picture of 60 x 60.
  const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
  if (pixels.isEmpty() || picture_.size() == pixels) return;
  picture_ = roundPicture(picturePath(source_), pixels);
  setStatus(picture_.isNull() ? Error : Ready);
  update();
}

QSGNode* RoundPictureItem::updatePaintNode(QSGNode* node, UpdatePaintNodeData*) {
  return pictureNode(window(), node, picture_, shownPicture_, boundingRect());
}

}  // namespace morvaleq
