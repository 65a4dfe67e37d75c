// A picture drawn in one colour: its opaque pixels take the tint, its
// transparent ones stay transparent (`TintedPicture` in QML, under
// TintedImage). It is drawn in the frame that shows it: the picture is read,
// tinted and scaled once per picture, colour and size and kept for every item
// that shows it, so that a list of such items draws each as a plain copy.
#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QUrl>

namespace morvaleq {

// The picture at `source` (a "qrc:" or local file address) with every pixel
// in `tint` at the pixel's own opacity times the tint's, stretched to `size`
// in pixels; a null image when the address names no picture that can be read
// or the size is empty.
QImage tintedPicture(const QUrl& source, const QColor& tint, const QSize& size);

class TintedPictureItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY tintChanged)

 public:
  explicit TintedPictureItem(QQuickItem* parent = nullptr);

  QUrl source() const { return source_; }
  void setSource(const QUrl& source);
  QColor tint() const { return tint_; }
  void setTint(const QColor& tint);

 protected:
  QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 signals:
  void sourceChanged();
  void tintChanged();

 private:
  QUrl source_;
  QColor tint_ = Qt::black;
  // The picture the node shows; a node is made again for another one.
  qint64 shownPicture_ = 0;
};

}  // namespace morvaleq
