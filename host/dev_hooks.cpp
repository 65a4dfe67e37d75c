#include "host/dev_hooks.h"

#include <QCoreApplication>
#include <QDir>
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

// Presses the button through its own signal, so that a button scrolled out of view counts too.
void pressItemOnce(MainWindow& window, const QString& name, int notBeforeMs) {
  QTimer::singleShot(notBeforeMs, &window, [&window, name] {
    auto connection = std::make_shared<QMetaObject::Connection>();
    const auto tryPress = [&window, name, connection] {
      QQuickItem* item = visibleItem(window.engine().rootItem(), name);
      if (!item) return;
      QObject::disconnect(*connection);
      hostLog(QStringLiteral("pressed: ") + name);
      QMetaObject::invokeMethod(item, "clicked");
    };
    *connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, tryPress, Qt::QueuedConnection);
    window.update();
  });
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

  const QStringList press = qEnvironmentVariable("MORVALEQ_PRESS_ITEM").split(u'@');
  if (!press.value(0).isEmpty()) {
    const QString name = press.value(0);
    const int notBeforeMs = std::max(0, press.value(1).toInt());
    QObject::connect(engine, &engine::Engine::rootViewAttached, &window,
                     [&window, name, notBeforeMs] { pressItemOnce(window, name, notBeforeMs); });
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
