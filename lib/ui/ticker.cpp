/*
 * Scrolls a text by drawing its repetitions into one texture and moving the part of it that is
 * shown. Changes of text, font, colour or gap go through appearanceChanged, which measures the
 * cycle again and marks the texture stale; updatePaintNode then rebuilds it at the next frame. A
 * timer step only raises the offset, so the texture is kept. Whatever may affect whether the text
 * should move ends in syncMotion, which starts or cancels the timer. Throughout, the offset stays
 * below the cycle, or is 0 when there is no cycle.
 */
#include "lib/ui/ticker.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <algorithm>
#include <cmath>

namespace morvaleq {

TickerItem::TickerItem(QQuickItem* parent) : QQuickItem(parent) {
  // Without this flag the scene graph does not call updatePaintNode.
  setFlag(ItemHasContents);
  // A parent given here joins its scene before this class can hear of it.
  follow(window());
}

void TickerItem::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  emit textChanged();
  appearanceChanged();
}

void TickerItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit colorChanged();
  appearanceChanged();
}

void TickerItem::setFont(const QFont& font) {
  if (font == font_) return;
  font_ = font;
  emit fontChanged();
  appearanceChanged();
}

void TickerItem::setGap(int gap) {
  if (gap == gap_) return;
  gap_ = std::max(0, gap);
  emit gapChanged();
  appearanceChanged();
}

void TickerItem::setSpeed(double speed) {
  if (speed == speed_) return;
  speed_ = speed;
  emit speedChanged();
  // The new pace starts with the next step.
  step_.cancel();
  syncMotion();
}

qint64 TickerItem::stepMs() const {
  // Timer steps are whole milliseconds and at least one: 50 pixels a second gives 20, while 3000
  // would round to 0 and is held at 1.
  return speed_ > 0 ? std::max<qint64>(1, std::llround(1000 / speed_)) : 0;
}

void TickerItem::appearanceChanged() {
  // Rounded up so that every repetition starts on a whole pixel: a text 240.3 wide with a gap of
  // 100 gives 241 + 100 = 341.
  const int cycle =
      text_.isEmpty() ? 0 : int(std::ceil(QFontMetricsF(font_).horizontalAdvance(text_))) + gap_;
  if (cycle != cycle_) {
    cycle_ = cycle;
    emit cycleChanged();
    // Brings the offset back into a shorter cycle: 250 in a cycle of 200 becomes 50.
    const int offset = cycle_ > 0 ? offset_ % cycle_ : 0;
    if (offset != offset_) {
      offset_ = offset;
      emit offsetChanged();
    }
  }
  stripChanged_ = true;
  update();
  syncMotion();
}

QImage TickerItem::strip(const QSize& size, qreal ratio) const {
  if (cycle_ <= 0 || size.isEmpty()) return {};
  // From the offset cycle - 1 the strip shows up to width + cycle - 1 pixels.
  const int repetitions = (size.width() + cycle_ - 1) / cycle_ + 1;
  QImage image(QSize(repetitions * cycle_, size.height()) * ratio, QImage::Format_ARGB32_Premultiplied);
  // Lets the painter below work in the item's pixels while the image holds device pixels.
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setFont(font_);
  painter.setPen(color_);
  const QFontMetricsF metrics(font_);
  // The line centred in the strip's height, its baseline on a whole pixel.
  const qreal baseline = std::round((size.height() - metrics.height()) / 2 + metrics.ascent());
  for (int i = 0; i < repetitions; ++i) painter.drawText(QPointF(i * cycle_, baseline), text_);
  return image;
}

QSGNode* TickerItem::updatePaintNode(QSGNode* node, UpdatePaintNodeData*) {
  const qreal ratio = window()->effectiveDevicePixelRatio();
  const QSize size(qRound(width()), qRound(height()));
  if (stripChanged_) {
    stripChanged_ = false;
    // The node is not reused for a new strip; deleting it also frees the texture it owns.
    // Returning null afterwards tells the scene graph that nothing is left to draw.
    delete node;
    node = nullptr;
    const QImage picture = strip(size, ratio);
    if (picture.isNull()) return nullptr;
    auto* image = window()->createImageNode();
    image->setTexture(window()->createTextureFromImage(picture));
    image->setOwnsTexture(true);
    image->setFiltering(QSGTexture::Nearest);
    node = image;
  }
  auto* image = static_cast<QSGImageNode*>(node);
  if (!image) return nullptr;
  // One device pixel of the picture to each of the window's.
  image->setRect(QRectF(QPointF(0, 0), size));
  // The source rectangle counts texture pixels: at ratio 2, offset 30 and width 300 start it at 60
  // and make it 600 wide.
  image->setSourceRect(QRectF(offset_ * ratio, 0, size.width() * ratio, size.height() * ratio));
  return image;
}

void TickerItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() == oldGeometry.size()) return;
  stripChanged_ = true;
  update();
}

void TickerItem::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  // The new window, null when the item leaves its scene, must be followed before syncMotion below
  // asks whether it can be seen.
  if (change == ItemSceneChange) follow(data.window);
  if (change == ItemDevicePixelRatioHasChanged) {
    stripChanged_ = true;
    update();
  }
  if (change == ItemSceneChange || change == ItemVisibleHasChanged) syncMotion();
}

bool TickerItem::eventFilter(QObject* watched, QEvent* event) {
  // The platform has set the window's exposure by the time its event comes.
  if (watched == window_ && event->type() == QEvent::Expose) syncMotion();
  return QQuickItem::eventFilter(watched, event);
}

void TickerItem::follow(QQuickWindow* window) {
  if (window_ == window) return;
  // Detaches from the old window first, so that its events no longer start or stop this item's
  // timer.
  if (window_) window_->removeEventFilter(this);
  disconnect(visibility_);
  window_ = window;
  if (!window) return;
  window->installEventFilter(this);
  visibility_ = connect(window, &QWindow::visibilityChanged, this, &TickerItem::syncMotion);
}

bool TickerItem::seen() const {
  if (!window_ || !isVisible() || !window_->isExposed()) return false;
  const QWindow::Visibility visibility = window_->visibility();
  return visibility != QWindow::Hidden && visibility != QWindow::Minimized;
}

void TickerItem::syncMotion() {
  const bool wasMoving = moving();
  if (cycle_ > 0 && stepMs() > 0 && seen()) {
    // Started only when none is running, so repeated calls do not keep putting off the next step.
    // The offset is untouched, and the text goes on from where it stood.
    if (!wasMoving) step_ = Timer::periodic(stepMs(), this, [this] { advance(); });
  } else {
    step_.cancel();
  }
  if (moving() != wasMoving) emit movingChanged();
}

void TickerItem::advance() {
  if (cycle_ <= 0) return;
  // Wraps unseen, because the strip repeats every cycle: after 340 in a cycle of 341 comes 0,
  // which shows the same picture as 341 would.
  offset_ = (offset_ + 1) % cycle_;
  emit offsetChanged();
  update();
}

}  // namespace morvaleq
