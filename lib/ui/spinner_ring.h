// The ring of short arcs that turns around a child view (the connect
// button), and the circular progress indicator of dialogs and images.
#pragma once

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <utility>

#include "lib/ui/animation_controller.h"

namespace morvaleq {

// The arcs of a ring of `arcCount` arcs turned by `angle` radians: start and
// sweep of each, in radians. A negative sweep runs the other way round.
QList<std::pair<double, double>> spinnerArcs(int arcCount, double angle);

// Paints the arcs and turns them: one run of its controller (3 seconds) is one
// turn, clockwise, or counter-clockwise when `reversed`.
class SpinnerRingItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY appearanceChanged)
  Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY appearanceChanged)
  Q_PROPERTY(int arcCount READ arcCount WRITE setArcCount NOTIFY appearanceChanged)
  Q_PROPERTY(bool spinning READ spinning WRITE setSpinning NOTIFY spinningChanged)
  Q_PROPERTY(bool reversed READ reversed WRITE setReversed NOTIFY reversedChanged)
  Q_PROPERTY(double angle READ angle NOTIFY angleChanged)
  Q_PROPERTY(AnimationController* controller READ controller CONSTANT)

 public:
  static constexpr int kTurnMs = 3000;

  explicit SpinnerRingItem(QQuickItem* parent = nullptr);

  QColor color() const { return color_; }
  void setColor(const QColor& color);
  double strokeWidth() const { return strokeWidth_; }
  void setStrokeWidth(double width);
  int arcCount() const { return arcCount_; }
  void setArcCount(int count);
  bool spinning() const { return spinning_; }
  void setSpinning(bool spinning);
  bool reversed() const { return reversed_; }
  void setReversed(bool reversed);
  // The current rotation: from -pi*d to +pi*d over one run, d = 1 or -1 when reversed.
  double angle() const;
  AnimationController* controller() { return &controller_; }

  void paint(QPainter* painter) override;

 signals:
  void appearanceChanged();
  void spinningChanged();
  void reversedChanged();
  void angleChanged();

 protected:
  void componentComplete() override;

 private:
  void optionsChanged();
  QColor color_ = Qt::white;
  double strokeWidth_ = 2;
  int arcCount_ = 12;
  bool spinning_ = false;
  bool reversed_ = false;
  // The direction that the current rotation was built with.
  double direction_ = 1;
  bool shown_ = false;
  AnimationController controller_;
};

// A circular progress indicator: a turning three-quarter arc, or the share
// `value` of a full circle when `determinate`.
class ProgressArcItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(double strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY changed)
  Q_PROPERTY(bool determinate READ determinate WRITE setDeterminate NOTIFY changed)
  Q_PROPERTY(double value READ value WRITE setValue NOTIFY changed)

 public:
  explicit ProgressArcItem(QQuickItem* parent = nullptr);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  double strokeWidth() const { return strokeWidth_; }
  void setStrokeWidth(double width);
  bool determinate() const { return determinate_; }
  void setDeterminate(bool determinate);
  double value() const { return value_; }
  void setValue(double value);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QColor color_ = QColor(0xFF00A55C);
  double strokeWidth_ = 4;
  bool determinate_ = false;
  double value_ = 0;
};

}  // namespace morvaleq
