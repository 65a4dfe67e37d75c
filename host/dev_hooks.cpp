#include "host/dev_hooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <optional>

#include "host/host_log.h"
#include "host/main_window.h"
#include "platform/engine/engine.h"

namespace morvaleq::host {

namespace {
bool enabled(const char* name) { return qEnvironmentVariableIntValue(name) == 1; }

QQuickItem* visibleItem(QQuickItem* item, const QString& name) {
  if (!item || !item->isVisible()) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = visibleItem(child, name)) return found;
  return nullptr;
}

bool showsVisibleItem(QQuickItem* item, const QString& name) { return visibleItem(item, name) != nullptr; }

// Presses each named item in turn through its own signal ("clicked", or
// "tapped" for the app's own entries), so that an item scrolled out of view
// counts too: each once it shows, not before its time and not before the
// previous one was pressed.
struct Press {
  QString name;
  int notBeforeMs = 0;
};

void pressItemsInTurn(MainWindow& window, QList<Press> presses) {
  if (presses.isEmpty()) return;
  auto pending = std::make_shared<QList<Press>>(std::move(presses));
  auto since = std::make_shared<QElapsedTimer>();
  since->start();
  auto connection = std::make_shared<QMetaObject::Connection>();
  const auto tryPress = [&window, pending, since, connection] {
    if (pending->isEmpty()) return;
    const Press next = pending->first();
    if (since->elapsed() < next.notBeforeMs) return;
    QQuickItem* item = visibleItem(window.engine().rootItem(), next.name);
    if (!item) return;
    pending->removeFirst();
    if (pending->isEmpty()) QObject::disconnect(*connection);
    hostLog(QStringLiteral("pressed: ") + next.name);
    if (!QMetaObject::invokeMethod(item, "clicked")) QMetaObject::invokeMethod(item, "tapped");
  };
  *connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, tryPress, Qt::QueuedConnection);
  // Frames come only when something changes: ask for one at each press's time.
  for (const Press& press : std::as_const(*pending))
    QTimer::singleShot(press.notBeforeMs, &window, [&window] { window.update(); });
  window.update();
}

// The first frame, then every frame until one shows the home page; then the
// app quits or, with `hideAfterMs` set, hides its window that much later.
void reportHomeRoute(MainWindow& window, std::optional<int> hideAfterMs) {
  auto firstFrame = std::make_shared<bool>(true);
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(
      &window, &QQuickWindow::frameSwapped, &window,
      [&window, firstFrame, connection, hideAfterMs] {
        if (*firstFrame) {
          *firstFrame = false;
          hostLog(QStringLiteral("first frame"));
        }
        if (!showsVisibleItem(window.engine().rootItem(), QStringLiteral("homeScreen"))) return;
        QObject::disconnect(*connection);
        hostLog(QStringLiteral("home route"));
        if (!hideAfterMs) {
          QCoreApplication::exit(0);
          return;
        }
        // As the window's close button leaves it.
        QTimer::singleShot(*hideAfterMs, &window, [&window] { window.hide(); });
      },
      Qt::QueuedConnection);
}
}  // namespace

void installDevHooks(MainWindow& window) {
  auto* engine = &window.engine();
  if (enabled("MORVALEQ_EXIT_AFTER_FIRST_FRAME")) {
    QObject::connect(engine, &engine::Engine::rootViewAttached, &window, [&window] {
      // Told at the swap itself, not after the work queued behind it.
      QObject::connect(
          &window, &QQuickWindow::frameSwapped, &window,
          [told = std::make_shared<std::atomic<bool>>(false)] {
            if (told->exchange(true)) return;
            hostLog(QStringLiteral("first frame"));
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                                      Qt::QueuedConnection);
          },
          Qt::DirectConnection);
    });
  }

  bool hideOk = false;
  const int hideAfterMs = qEnvironmentVariableIntValue("MORVALEQ_HIDE_AFTER_MS", &hideOk);
  if (enabled("MORVALEQ_EXIT_AFTER_HOME_ROUTE") || hideOk) {
    const std::optional<int> hide = hideOk ? std::optional<int>(hideAfterMs) : std::nullopt;
    QObject::connect(engine, &engine::Engine::rootViewAttached, &window,
                     [&window, hide] { reportHomeRoute(window, hide); });
  }

  QList<Press> presses;
  for (const QString& step : qEnvironmentVariable("MORVALEQ_PRESS_ITEM").split(u',', Qt::SkipEmptyParts)) {
    const QStringList parts = step.split(u'@');
    if (!parts.value(0).isEmpty()) presses.append({parts.value(0), std::max(0, parts.value(1).toInt())});
  }
  if (!presses.isEmpty()) {
    QObject::connect(engine, &engine::Engine::rootViewAttached, &window,
                     [&window, presses] { pressItemsInTurn(window, presses); });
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
