/*
 * Draws two kinds of ring with QPainter: a circle of separate arcs that an animation controller
 * turns, and a single progress arc. For the turning ring, each new controller value asks for a
 * repaint, and paint derives the angle from that value and has spinnerArcs lay out the arcs.
 * Angles stay in clockwise radians until sixteenths converts them for drawArc. Spinning starts
 * only once the component is complete; until then the setters just record what was asked.
 */
#include "lib/ui/spinner_ring.h"

#include <QPainter>
#include <QtMath>

namespace morvaleq {

namespace {

// QPainter counts angles in sixteenths of a degree, counter-clockwise; the
// ring's angles run clockwise on the screen like the canvas it was drawn on.
int sixteenths(double radians) { return int(std::lround(-qRadiansToDegrees(radians) * 16)); }

// The largest centred square in the item, so the ring stays a circle in an oblong one: 100 by 60
// gives radius 30 and the square at (20, 0) with side 60.
QRectF ringBounds(const QQuickPaintedItem& item) {
  const double radius = std::min(item.width(), item.height()) / 2;
  const QPointF centre(item.width() / 2, item.height() / 2);
  return QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
}

QPen ringPen(const QColor& color, double width) {
  QPen pen(color, width);
  pen.setCapStyle(Qt::RoundCap);
  return pen;
}

}  // namespace

QList<std::pair<double, double>> spinnerArcs(int arcCount, double angle) {
  QList<std::pair<double, double>> arcs;
  if (arcCount <= 0) return arcs;
  // Each arc has a slot of 2*pi/arcCount and fills a little less than half of it. With 12 arcs the
  // slot is 30 degrees and the sweep 0.262 - 0.12 = 0.142 radians, about 8 degrees. From 18 arcs
  // on the subtraction wins and the sweep turns negative.
  const double sweep = M_PI / arcCount - arcCount / 100.0;
  for (int i = 0; i < arcCount; ++i) arcs.append({2 * M_PI * i / arcCount + angle, sweep});
  return arcs;
}

SpinnerRingItem::SpinnerRingItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  controller_.setDuration(kTurnMs);
  connect(&controller_, &AnimationController::valueChanged, this, [this] {
    emit angleChanged();
    update();
  });
}

void SpinnerRingItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit appearanceChanged();
  update();
}

void SpinnerRingItem::setStrokeWidth(double width) {
  if (width == strokeWidth_) return;
  strokeWidth_ = width;
  emit appearanceChanged();
  update();
}

void SpinnerRingItem::setArcCount(int count) {
  if (count == arcCount_) return;
  arcCount_ = count;
  emit appearanceChanged();
  update();
}

void SpinnerRingItem::setSpinning(bool spinning) {
  if (spinning == spinning_) return;
  spinning_ = spinning;
  emit spinningChanged();
  optionsChanged();
}

void SpinnerRingItem::setReversed(bool reversed) {
  if (reversed == reversed_) return;
  reversed_ = reversed;
  emit reversedChanged();
  optionsChanged();
}

// QML has assigned the initial properties by now, so the direction is taken once from their final
// values instead of restarting the run for each setter.
void SpinnerRingItem::componentComplete() {
  QQuickPaintedItem::componentComplete();
  shown_ = true;
  direction_ = reversed_ ? -1 : 1;
  if (spinning_) controller_.repeat();
  emit angleChanged();
}

void SpinnerRingItem::optionsChanged() {
  if (!shown_) return;
  // Stopping leaves direction_ alone, so a change of `reversed` while the ring stands still does
  // not make it jump; the new direction is taken up when it spins again.
  if (!spinning_) {
    controller_.stop();
    return;
  }
  direction_ = reversed_ ? -1 : 1;
  controller_.repeat();
  emit angleChanged();
  update();
}

double SpinnerRingItem::angle() const {
  // A run ends a full turn from where it began, so repeating shows no seam. At value 0.25 the
  // angle is -pi/2, or +pi/2 when reversed.
  return -M_PI * direction_ + 2 * M_PI * direction_ * controller_.value();
}

void SpinnerRingItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(ringPen(color_, strokeWidth_));
  painter->setBrush(Qt::NoBrush);
  const QRectF bounds = ringBounds(*this);
  for (const auto& [start, sweep] : spinnerArcs(arcCount_, angle()))
    painter->drawArc(bounds, sixteenths(start), sixteenths(sweep));
}

ProgressArcItem::ProgressArcItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void ProgressArcItem::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit changed();
  update();
}

void ProgressArcItem::setStrokeWidth(double width) {
  if (width == strokeWidth_) return;
  strokeWidth_ = width;
  emit changed();
  update();
}

void ProgressArcItem::setDeterminate(bool determinate) {
  if (determinate == determinate_) return;
  determinate_ = determinate;
  emit changed();
  update();
}

void ProgressArcItem::setValue(double value) {
  if (value == value_) return;
  value_ = value;
  emit changed();
  update();
}

void ProgressArcItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(ringPen(color_, strokeWidth_));
  // A stroke lies half on each side of its path, so the path moves in by half the width to keep
  // the stroke inside the item: 40 by 40 with a stroke of 4 gives a square of side 36 at (2, 2).
  const double inset = strokeWidth_ / 2;
  const QRectF bounds = QRectF(0, 0, width(), height()).adjusted(inset, inset, -inset, -inset);
  // From the top, clockwise.
  const double sweep = determinate_ ? 2 * M_PI * std::clamp(value_, 0.0, 1.0) : 1.5 * M_PI;
  // -pi/2 becomes 1440 sixteenths, which is 90 degrees and the top for QPainter; a positive sweep
  // becomes negative there and so runs clockwise. A value of 0.25 sweeps -1440, a quarter circle,
  // and values outside 0 to 1 are drawn as empty or full.
  painter->drawArc(bounds, sixteenths(-M_PI / 2), sixteenths(sweep));
}

}  // namespace morvaleq
