// A picture cut to a circle (`RoundPicture` in QML): it covers the circle
// inscribed in the item as Image.PreserveAspectCrop would, centred, and what
// lies outside the circle stays transparent, the edge smoothed. Drawn once
// per picture and size, on the main thread, in the device's pixels.
#pragma once

#include <QImage>
#include <QQuickItem>
#include <QUrl>

namespace morvaleq {

// The picture at `path` cut to the circle that fills `size` (in pixels); a null
// image when the path names no picture that can be read or the size is empty.
// A picture that can be read at any size (a vector one) is read at the size it
// is drawn at.
QImage roundPicture(const QString& path, const QSize& size);

class RoundPictureItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
  // As Image's: Null without a source, Ready, Loading until first drawn, Error.
  Q_PROPERTY(Status status READ status NOTIFY statusChanged)

 public:
  enum Status { Null, Ready, Loading, Error };
  Q_ENUM(Status)

  explicit RoundPictureItem(QQuickItem* parent = nullptr);

  QUrl source() const { return source_; }
  void setSource(const QUrl& source);
  Status status() const { return status_; }

 protected:
  void updatePolish() override;
  QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;

 signals:
  void sourceChanged();
  void statusChanged();

 private:
  void setStatus(Status status);

  QUrl source_;
  Status status_ = Null;
  QImage picture_;  // as drawn, for the size it was drawn at
  qint64 shownPicture_ = 0;
};

}  // namespace morvaleq
