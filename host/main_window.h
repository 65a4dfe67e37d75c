// The main window: embeds the UI engine that runs the app code and registers
// the platform plug-ins.
#pragma once

#include <QQuickWindow>

#include <memory>

namespace morvaleq::engine {
class Engine;
}

namespace morvaleq::host {

class MainWindow : public QQuickWindow {
  Q_OBJECT
 public:
  MainWindow();
  ~MainWindow() override;

  // Sets the window up once, after it was created.
  void awakeFromNib();

  engine::Engine& engine() { return *engine_; }

 private:
  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace morvaleq::host
