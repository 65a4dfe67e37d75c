#include "host/dev_hooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTimer>

#include "host/host_log.h"
#include "host/main_window.h"
#include "platform/engine/engine.h"

namespace morvaleq::host {

namespace {
bool enabled(const char* name) { return qEnvironmentVariableIntValue(name) == 1; }
}  // namespace

void installDevHooks(MainWindow& window) {
  auto* engine = &window.engine();
  if (enabled("MORVALEQ_EXIT_AFTER_FIRST_FRAME")) {
    QObject::connect(engine, &engine::Engine::rootViewAttached, &window, [&window] {
      QObject::connect(
          &window, &QQuickWindow::frameSwapped, &window,
          [] {
            hostLog(QStringLiteral("first frame"));
            QCoreApplication::exit(0);
          },
          Qt::QueuedConnection);
    });
  }

  const QString dir = qEnvironmentVariable("MORVALEQ_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QList<int> times;
  for (const QString& part : qEnvironmentVariable("MORVALEQ_SCREENSHOT_TIMES", QStringLiteral("2000")).split(u','))
    if (bool ok = false; part.toInt(&ok) >= 0 && ok) times << part.toInt();
  if (times.isEmpty()) times << 2000;
  const bool quitAfter = enabled("MORVALEQ_QUIT_AFTER_SCREENSHOTS");
  QObject::connect(engine, &engine::Engine::rootViewAttached, &window, [&window, dir, times, quitAfter] {
    QDir().mkpath(dir);
    for (int i = 0; i < times.size(); ++i) {
      const bool last = i == times.size() - 1;
      QTimer::singleShot(times[i], &window, [&window, dir, at = times[i], last, quitAfter] {
        const QString path = QDir(dir).filePath(QStringLiteral("morvaleq-%1ms.png").arg(at));
        if (window.grabWindow().save(path)) hostLog(QStringLiteral("screenshot: ") + path);
        else hostLog(QStringLiteral("screenshot failed: ") + path);
        if (last && quitAfter) QCoreApplication::exit(0);
      });
    }
  });
}

}  // namespace morvaleq::host
