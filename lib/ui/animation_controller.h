// An animation's running value from 0 to 1 that a screen drives (forward
// when its work starts, reverse when it ends), and the views driven by one:
// ShrinkingHeader's width follows it.
#pragma once

#include <QObject>
#include <QVariantAnimation>
#include <functional>

namespace morvaleq {

class AnimationController : public QObject {
  Q_OBJECT
  Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
  Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)

 public:
  explicit AnimationController(QObject* parent = nullptr);

  double value() const { return value_; }
  // Stops the animation and jumps to the value.
  void setValue(double value);
  int duration() const { return duration_; }
  void setDuration(int ms);
  bool running() const;

  // To 1 from where it is.
  Q_INVOKABLE void forward();
  // To 0 from where it is.
  Q_INVOKABLE void reverse();
  // To 0, then `done` (at once when nothing runs); not when the controller goes first.
  void reverseThen(std::function<void()> done);
  // To 1 from where it is, then from 0 to 1 again and again.
  Q_INVOKABLE void repeat();
  // Stays where it is.
  Q_INVOKABLE void stop();

 signals:
  void valueChanged();
  void durationChanged();
  void runningChanged();

 private:
  void runTo(double target, bool repeating);
  void startLoop();
  void setCurrent(double value);
  QVariantAnimation animation_;
  double value_ = 0;
  int duration_ = 3000;
  bool repeating_ = false;
};

// ShrinkingHeader's width at a controller value: 400 down to 50 over the
// first 15 % of the run, 50 from there on.
double shrinkingHeaderWidth(double value);

// QML's door to the formula above.
class ShrinkingHeaderMetrics : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE double widthAt(double value) const { return shrinkingHeaderWidth(value); }
};

}  // namespace morvaleq
