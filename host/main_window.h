// The main window: embeds the UI engine that runs the app code and registers
// the platform plug-ins. It offers Quit (the platform's key, Ctrl+Q), as the
// desktop may have no tray to quit from.
#pragma once

#include <QQuickWindow>
#include <QString>

#include <memory>

namespace morvaleq::engine {
class Engine;
}

namespace morvaleq::host {

class MainWindow : public QQuickWindow {
  Q_OBJECT
 public:
  MainWindow();
  // With the engine that awakeFromNib attaches, made ahead; one of its own when null.
  explicit MainWindow(std::unique_ptr<engine::Engine> engine);
  ~MainWindow() override;

  // Sets the window up once, after it was created.
  void awakeFromNib();

  // The app library that awakeFromNib loads: the bundle's unless set before.
  // A program that links the app code itself names that library, so that one
  // copy of the app runs in it.
  void setAppLibraryPath(QString path) { appLibraryPath_ = std::move(path); }

  engine::Engine& engine() { return *engine_; }

 signals:
  // Quit was asked for from the window; the application ends.
  void quitRequested();

 protected:
  bool event(QEvent* event) override;

 private:
  std::unique_ptr<engine::Engine> engine_;
  QString appLibraryPath_;
};

}  // namespace morvaleq::host
