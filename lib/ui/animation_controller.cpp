/*
 * Drives a value between 0 and 1 with a single Qt animation and computes the header width that
 * follows from it. Every run goes through runTo, which first covers the remaining distance at the
 * speed set by the duration; a repeating run then passes to startLoop through the finished signal.
 * The animation's ticks and direct jumps both end in setCurrent, which announces changes.
 */
#include "lib/ui/animation_controller.h"

#include <algorithm>
#include <memory>

namespace morvaleq {

namespace {
constexpr double kWideWidth = 400;
constexpr double kNarrowWidth = 50;
constexpr double kShrinkEnd = 0.15;
}  // namespace

double shrinkingHeaderWidth(double value) {
  // With 0.075, t is 0.5 and the width is 400 - 350 * 0.5 = 225; from 0.15 on the clamp holds it
  // at 50.
  const double t = std::clamp(value / kShrinkEnd, 0.0, 1.0);
  return kWideWidth + (kNarrowWidth - kWideWidth) * t;
}

AnimationController::AnimationController(QObject* parent) : QObject(parent) {
  connect(&animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setCurrent(value.toDouble()); });
  connect(&animation_, &QAbstractAnimation::stateChanged, this, [this] { emit runningChanged(); });
  connect(&animation_, &QAbstractAnimation::finished, this, [this] {
    if (repeating_) startLoop();
  });
}

void AnimationController::startLoop() {
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  animation_.setDuration(duration_);
  animation_.setLoopCount(-1);
  animation_.start();
}

bool AnimationController::running() const { return animation_.state() == QAbstractAnimation::Running; }

void AnimationController::setValue(double value) {
  stop();
  setCurrent(std::clamp(value, 0.0, 1.0));
}

void AnimationController::setDuration(int ms) {
  // A running animation keeps its old length, since the duration is only read when a run or loop
  // starts.
  if (ms == duration_ || ms <= 0) return;
  duration_ = ms;
  emit durationChanged();
}

void AnimationController::setCurrent(double value) {
  if (value == value_) return;
  value_ = value;
  emit valueChanged();
}

void AnimationController::forward() { runTo(1, false); }

void AnimationController::reverse() { runTo(0, false); }

void AnimationController::reverseThen(std::function<void()> done) {
  reverse();
  // At 0 already, reverse() starts nothing and no runningChanged would come to call `done`.
  if (!running()) {
    done();
    return;
  }
  // The slot needs its own connection to disconnect itself, and that exists only after connect()
  // returns, hence the shared holder. Disconnecting before `done` lets `done` start a new run
  // without being called again. A reversal cut short by stop() also calls it.
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(this, &AnimationController::runningChanged, this, [this, connection, done] {
    if (running()) return;
    QObject::disconnect(*connection);
    done();
  });
}

void AnimationController::repeat() { runTo(1, true); }

void AnimationController::stop() {
  // Cleared first because Qt also emits finished when an endless loop is stopped, and the handler
  // would then start the loop again.
  repeating_ = false;
  animation_.stop();
}

void AnimationController::runTo(double target, bool repeating) {
  animation_.stop();
  repeating_ = repeating;
  animation_.setLoopCount(1);
  // The full duration belongs to the full distance: from 0.25 to 1 at 3000 ms takes 2250 ms. A
  // distance worth less than one millisecond truncates to 0 and is jumped.
  const int length = int(std::abs(target - value_) * duration_);
  if (length <= 0) {
    setCurrent(target);
    if (repeating) startLoop();
    return;
  }
  animation_.setStartValue(value_);
  animation_.setEndValue(target);
  animation_.setDuration(length);
  animation_.start();
}

}  // namespace morvaleq
