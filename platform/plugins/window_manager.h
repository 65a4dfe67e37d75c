// Control of the main window: size, visibility, focus.
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QSizeF>
#include <QWindow>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

// Calls that act on the window return tasks, so callers should await them to learn of a failure;
// the pixel ratio is a plain value that can be read at once.
class WindowManagerPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "window_manager";

  // Completes when there is a window to act on; QuickWindowManager fails the task otherwise and
  // creates nothing itself.
  virtual QCoro::Task<void> ensureInitialized() = 0;
  // Sizes are in logical pixels; each call passes the screen's device-pixel ratio.
  virtual QCoro::Task<void> setSize(QSizeF size, bool animate, double devicePixelRatio) = 0;
  virtual QCoro::Task<void> setMinimumSize(QSizeF size, double devicePixelRatio) = 0;
  virtual QCoro::Task<void> setMaximumSize(QSizeF size, double devicePixelRatio) = 0;
  virtual QCoro::Task<void> show() = 0;
  virtual QCoro::Task<void> hide() = 0;
  // Goes further than show(): the window is also raised and asks for activation.
  virtual QCoro::Task<void> focus() = 0;
  virtual QCoro::Task<bool> isVisible() = 0;
  virtual double devicePixelRatio() const = 0;
  // Has a body so that an implementation without a title need not override it.
  virtual QCoro::Task<void> setTitle(QString title) { co_return; }
};

// Acts on the engine's window.
class QuickWindowManager : public WindowManagerPlugin {
 public:
  QCoro::Task<void> ensureInitialized() override;
  QCoro::Task<void> setSize(QSizeF size, bool animate, double devicePixelRatio) override;
  QCoro::Task<void> setMinimumSize(QSizeF size, double devicePixelRatio) override;
  QCoro::Task<void> setMaximumSize(QSizeF size, double devicePixelRatio) override;
  QCoro::Task<void> show() override;
  QCoro::Task<void> hide() override;
  QCoro::Task<void> focus() override;
  QCoro::Task<bool> isVisible() override;
  // Unlike the other overrides, does not throw when there is no window.
  double devicePixelRatio() const override;
  QCoro::Task<void> setTitle(QString title) override;

 private:
  // Never returns null: throws std::runtime_error when the engine or its window is absent. Callers
  // need no check of their own, but should not keep the pointer beyond the call.
  QWindow* window() const;
};

}  // namespace morvaleq::plugins
