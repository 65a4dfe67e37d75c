#include "host/main_window.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>

#include "host/host_log.h"
#include "host/register_platform_plugins.h"
#include "host/vpn_plugin.h"
#include "platform/bundle/bundle.h"
#include "platform/engine/engine.h"

namespace morvaleq::host {

MainWindow::MainWindow() : MainWindow(nullptr) {}

MainWindow::MainWindow(std::unique_ptr<engine::Engine> engine) : engine_(std::move(engine)) {
  setTitle(QStringLiteral("Morvaleq"));
  // The app code fixes the size after start; this is only the first frame's.
  resize(420, 720);
  setColor(QColor(0x12, 0x12, 0x12));
  connect(this, &MainWindow::quitRequested, QCoreApplication::instance(), &QCoreApplication::quit,
          Qt::QueuedConnection);
}

bool MainWindow::event(QEvent* event) {
  // Taken before the items see the key, so that no page can swallow it. Ctrl+Q
  // also where the platform theme binds no Quit key (offscreen, Windows style).
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Quit) || key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Q)) {
      emit quitRequested();
      return true;
    }
  }
  return QQuickWindow::event(event);
}

MainWindow::~MainWindow() = default;

void MainWindow::awakeFromNib() {
  // The engine starts the app code on the next turn of the event loop, so the
  // plug-ins below are in place before the app's first call.
  if (!engine_) engine_ = std::make_unique<engine::Engine>();
  const QRect frame = geometry();
  engine_->setWindow(this);
  setGeometry(frame);
  const QString appPath = !appLibraryPath_.isEmpty()
                              ? appLibraryPath_
                              : bundle::Bundle::main().privateFrameworksPath() + QStringLiteral("/libApp.so");
  if (!engine_->loadApp(appPath) || !engine_->runApp())
    hostLog(QStringLiteral("cannot start the app code: ") + engine_->loadError());
  registerPlatformPlugins(*engine_);
  VPNPlugin::registerPlugin(engine_->registrarForPlugin(QLatin1String(VPNPlugin::kChannelName)));
}

}  // namespace morvaleq::host
