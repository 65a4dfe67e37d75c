/*
 * Carries out the window calls directly on the engine's QWindow, which is looked up afresh for
 * each call. The work is done before each coroutine returns, with nothing awaited. Without a
 * window the coroutines fail with the exception from window(), which reaches the caller when the
 * task is awaited; devicePixelRatio() falls back to other values instead.
 */
#include "platform/plugins/window_manager.h"

#include <QGuiApplication>
#include <QScreen>

#include <stdexcept>

#include "platform/engine/engine.h"

namespace morvaleq::plugins {

QWindow* QuickWindowManager::window() const {
  auto* engine = engine::Engine::instance();
  QWindow* window = engine ? engine->window() : nullptr;
  if (!window) throw std::runtime_error("there is no main window");
  return window;
}

QCoro::Task<void> QuickWindowManager::ensureInitialized() {
  window();
  co_return;
}

// QWindow also counts in device-independent pixels, so the ratio is not needed, and the animation
// flag has no effect. toSize() rounds: 800.6 x 600.4 becomes 801 x 600.
QCoro::Task<void> QuickWindowManager::setSize(QSizeF size, bool, double) {
  // Resizing keeps the window where it is.
  window()->resize(size.toSize());
  co_return;
}

QCoro::Task<void> QuickWindowManager::setMinimumSize(QSizeF size, double) {
  window()->setMinimumSize(size.toSize());
  co_return;
}

QCoro::Task<void> QuickWindowManager::setMaximumSize(QSizeF size, double) {
  window()->setMaximumSize(size.toSize());
  co_return;
}

QCoro::Task<void> QuickWindowManager::show() {
  QWindow* w = window();
  // A minimised window comes back as it was.
  if (w->windowStates() & Qt::WindowMinimized) w->showNormal();
  w->show();
  co_return;
}

QCoro::Task<void> QuickWindowManager::hide() {
  window()->hide();
  co_return;
}

QCoro::Task<void> QuickWindowManager::focus() {
  auto* w = window();
  // A hidden window cannot take the focus, so it is shown first. Activation is only a request,
  // which the window system may decline.
  w->show();
  w->raise();
  w->requestActivate();
  co_return;
}

QCoro::Task<bool> QuickWindowManager::isVisible() { co_return window()->isVisible(); }

QCoro::Task<void> QuickWindowManager::setTitle(QString title) {
  window()->setTitle(title);
  co_return;
}

// Works before the window exists: it then takes the primary screen's ratio, or 1.0 when there is
// no screen.
double QuickWindowManager::devicePixelRatio() const {
  auto* engine = engine::Engine::instance();
  if (engine && engine->window()) return engine->window()->devicePixelRatio();
  auto* screen = QGuiApplication::primaryScreen();
  return screen ? screen->devicePixelRatio() : 1.0;
}

}  // namespace morvaleq::plugins
