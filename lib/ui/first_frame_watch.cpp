/*
 * Starts as drawn and waits for the root view only when `qml` is the running engine's and its
 * visible window has not drawn yet.
 */
#include "lib/ui/first_frame_watch.h"

#include <QQuickWindow>

#include "platform/engine/engine.h"

namespace morvaleq {

FirstFrameWatch::FirstFrameWatch(QQmlEngine* qml, QObject* parent) : QObject(parent) {
  auto* engine = engine::Engine::instance();
  if (!engine || &engine->qmlEngine() != qml || engine->rootViewDrawn()) return;
  const QQuickWindow* window = engine->window();
  if (!window || !window->isVisible()) return;
  drawn_ = false;
  // The connection ends with its first signal, so drawn_ does not change again.
  connect(
      engine, &engine::Engine::rootViewDrawnChanged, this,
      [this] {
        drawn_ = true;
        emit drawnChanged();
      },
      Qt::SingleShotConnection);
}

}  // namespace morvaleq
