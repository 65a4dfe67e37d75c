#include "host/dev_hooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QTimer>

#include "host/host_log.h"
#include "host/main_window.h"
#include "platform/engine/engine.h"

namespace morvaleq::host {

namespace {
bool enabled(const char* name) { return qEnvironmentVariableIntValue(name) == 1; }

bool showsVisibleItem(const QQuickItem* item, const QString& name) {
  if (!item || !item->isVisible()) return false;
  if (item->objectName() == name) return true;
  for (const QQuickItem* child : item->childItems())
    if (showsVisibleItem(child, name)) return true;
  return false;
}

// The first frame, then every frame until one shows the home page.
void reportHomeRoute(MainWindow& window) {
  auto firstFrame = std::make_shared<bool>(true);
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(
      &window, &QQuickWindow::frameSwapped, &window,
      [&window, firstFrame, connection] {
        if (*firstFrame) {
          *firstFrame = false;
          hostLog(QStringLiteral("first frame"));
        }
        if (!showsVisibleItem(window.engine().rootItem(), QStringLiteral("homeScreen"))) return;
        QObject::disconnect(*connection);
        hostLog(QStringLiteral("home route"));
        QCoreApplication::exit(0);
      },
      Qt::QueuedConnection);
}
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

  if (enabled("MORVALEQ_EXIT_AFTER_HOME_ROUTE"))
    QObject::connect(engine, &engine::Engine::rootViewAttached, &window, [&window] { reportHomeRoute(window); });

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
