// A line of text that scrolls to the left without end, repeated with a gap.
// The repetitions are drawn once into one picture, of which each step shows
// the part one pixel further on: a step changes nothing but that part, so a
// window that draws only what changed draws the strip alone. It steps one
// whole pixel at a time at the rate its speed asks for (50 pixels a second: a
// step every 20 ms), not at the display's, so that the text always stands on
// the pixel grid and no frame is drawn that shows nothing new. It stands
// still while nobody can see it (the strip hidden, or its window hidden,
// minimised or not exposed) and goes on from where it stood the moment it
// can be seen again.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QQuickItem>

#include "platform/core/clock.h"

namespace morvaleq {

class TickerItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
  // Pixels between the end of one repetition and the start of the next.
  Q_PROPERTY(int gap READ gap WRITE setGap NOTIFY gapChanged)
  // Pixels a second; 0 stands still.
  Q_PROPERTY(double speed READ speed WRITE setSpeed NOTIFY speedChanged)
  // Whole pixels from one repetition to the next: the text's width and the
  // gap; 0 without a text.
  Q_PROPERTY(int cycle READ cycle NOTIFY cycleChanged)
  // Pixels scrolled since the last repetition started at the left edge: 0 to cycle - 1.
  Q_PROPERTY(int offset READ offset NOTIFY offsetChanged)
  Q_PROPERTY(bool moving READ moving NOTIFY movingChanged)

 public:
  explicit TickerItem(QQuickItem* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  QFont font() const { return font_; }
  void setFont(const QFont& font);
  int gap() const { return gap_; }
  void setGap(int gap);
  double speed() const { return speed_; }
  void setSpeed(double speed);
  int cycle() const { return cycle_; }
  int offset() const { return offset_; }
  bool moving() const { return step_.isActive(); }
  // The time between two steps of one pixel; 0 while the speed is 0.
  qint64 stepMs() const;

  // The repetitions as the strip draws them: enough of them, one cycle apart,
  // to fill `size` (in pixels at `ratio` device pixels each) from any offset.
  QImage strip(const QSize& size, qreal ratio) const;

 signals:
  void textChanged();
  void colorChanged();
  void fontChanged();
  void gapChanged();
  void speedChanged();
  void cycleChanged();
  void offsetChanged();
  void movingChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void appearanceChanged();
  bool seen() const;
  void follow(QQuickWindow* window);
  void syncMotion();
  void advance();

  QString text_;
  QColor color_ = Qt::white;
  QFont font_;
  int gap_ = 100;
  double speed_ = 50;
  int cycle_ = 0;
  int offset_ = 0;
  // The strip is drawn again at the next frame.
  bool stripChanged_ = true;
  Timer step_;
  QPointer<QQuickWindow> window_;
  QMetaObject::Connection visibility_;
};

}  // namespace morvaleq
