#include "host/dev_hooks.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "host/host_log.h"
#include "host/main_window.h"
#include "platform/engine/engine.h"

namespace morvaleq::host {

namespace {
constexpr int kAfterLastStepMs = 3000;
constexpr int kStepDeadlineMs = 20000;

bool enabled(const char* name) { return qEnvironmentVariableIntValue(name) == 1; }

// A trailing "*" in `name` matches any object name that starts with the rest.
QQuickItem* visibleItem(QQuickItem* item, const QString& name) {
  if (!item || !item->isVisible()) return nullptr;
  const bool matches =
      name.endsWith(u'*') ? item->objectName().startsWith(name.chopped(1)) : item->objectName() == name;
  if (matches) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = visibleItem(child, name)) return found;
  return nullptr;
}

bool showsVisibleItem(QQuickItem* item, const QString& name) { return visibleItem(item, name) != nullptr; }

// One step of MORVALEQ_PRESS_ITEM: press the item, or type `text` into it.
struct PressStep {
  QString name;  // a trailing "*" matches any name that starts with the rest
  std::optional<QString> text;
  int notBeforeMs = 0;
};

QList<PressStep> pressSteps(const QString& spec) {
  QList<PressStep> steps;
  for (QString part : spec.split(u',', Qt::SkipEmptyParts)) {
    PressStep step;
    // Only a number after the last "@" is a time: an e-mail address may be typed.
    const qsizetype at = part.lastIndexOf(u'@');
    bool timed = false;
    const int ms = at >= 0 ? part.mid(at + 1).toInt(&timed) : 0;
    if (timed) {
      step.notBeforeMs = std::max(0, ms);
      part.truncate(at);
    }
    const qsizetype equals = part.indexOf(u'=');
    if (equals >= 0) {
      step.text = part.mid(equals + 1);
      part.truncate(equals);
    }
    step.name = part;
    if (!step.name.isEmpty()) steps << step;
  }
  return steps;
}

void clickAtCentre(QQuickWindow& window, QQuickItem& item) {
  const QPointF at = item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
  const QPointF global = window.mapToGlobal(at);
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, global, Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
  }
}

void typeInto(QQuickWindow& window, QQuickItem& item, const QString& text) {
  item.forceActiveFocus();
  for (const QChar character : text) {
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, 0, Qt::NoModifier, QString(character));
      QCoreApplication::sendEvent(&window, &event);
    }
  }
}

// The steps one after another, each once its item shows and not before its
// time after the previous one. A button is pressed through its own signal,
// so that one scrolled out of view counts too; an item without that signal
// is clicked at its centre; one that does not show within 20 seconds is
// passed over. With `shots` set, the window is saved just
// before each step. `done` runs after the last step.
void runPressSteps(MainWindow& window, QList<PressStep> steps, QString shots, int number,
                   std::function<void()> done) {
  if (steps.isEmpty()) return done();
  const PressStep step = steps.takeFirst();
  QTimer::singleShot(step.notBeforeMs, &window, [&window, step, steps, shots, number, done] {
    auto connection = std::make_shared<QMetaObject::Connection>();
    const auto tryStep = [&window, step, steps, shots, number, done, connection] {
      QQuickItem* item = visibleItem(window.engine().rootItem(), step.name);
      if (!item) return;
      QObject::disconnect(*connection);
      if (!shots.isEmpty()) {
        const QString path = QDir(shots).filePath(
            QStringLiteral("step-%1-%2.png").arg(number, 2, 10, QLatin1Char('0')).arg(item->objectName()));
        if (window.grabWindow().save(path)) hostLog(QStringLiteral("screenshot: ") + path);
      }
      if (step.text) {
        // What is typed is not logged: it may be a password.
        hostLog(QStringLiteral("typed into: ") + item->objectName());
        typeInto(window, *item, *step.text);
      } else {
        hostLog(QStringLiteral("pressed: ") + item->objectName());
        if (item->metaObject()->indexOfSignal("clicked()") >= 0)
          QMetaObject::invokeMethod(item, "clicked");
        else if (item->metaObject()->indexOfSignal("tap()") >= 0)
          QMetaObject::invokeMethod(item, "tap");
        else
          clickAtCentre(window, *item);
      }
      runPressSteps(window, steps, shots, number + 1, done);
    };
    *connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, tryStep, Qt::QueuedConnection);
    window.update();
    // An item that never shows (a dialog of a first start only) is passed over.
    QTimer::singleShot(kStepDeadlineMs, &window, [&window, step, steps, shots, number, done, connection] {
      if (!QObject::disconnect(*connection)) return;
      hostLog(QStringLiteral("not shown: ") + step.name);
      runPressSteps(window, steps, shots, number + 1, done);
    });
  });
}

// Lines on standard input act on the window: "hide", "minimize", "show".
void takeWindowCommands(MainWindow& window) {
  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
  auto pending = std::make_shared<QByteArray>();
  QObject::connect(input, &QSocketNotifier::activated, &window, [&window, input, pending] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input->setEnabled(false);  // the other end went away
      return;
    }
    pending->append(buffer, n);
    for (qsizetype end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
      const QByteArray command = pending->left(end).trimmed();
      pending->remove(0, end + 1);
      if (command == "hide")
        window.hide();
      else if (command == "minimize")
        window.showMinimized();
      else if (command == "show")
        window.showNormal();
      else
        continue;
      hostLog(QStringLiteral("window: ") + QString::fromLatin1(command));
    }
  });
}

// The first frame, then every frame until one shows the home page; then the
// app quits or, when it takes window commands, stays.
void reportHomeRoute(MainWindow& window, bool stay) {
  auto firstFrame = std::make_shared<bool>(true);
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(
      &window, &QQuickWindow::frameSwapped, &window,
      [&window, firstFrame, connection, stay] {
        if (*firstFrame) {
          *firstFrame = false;
          hostLog(QStringLiteral("first frame"));
        }
        if (!showsVisibleItem(window.engine().rootItem(), QStringLiteral("homeScreen"))) return;
        QObject::disconnect(*connection);
        hostLog(QStringLiteral("home route"));
        if (!stay) QCoreApplication::exit(0);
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
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
          },
          Qt::DirectConnection);
    });
  }

  const bool commands = enabled("MORVALEQ_WINDOW_COMMANDS");
  if (commands) takeWindowCommands(window);
  if (enabled("MORVALEQ_EXIT_AFTER_HOME_ROUTE") || commands)
    QObject::connect(engine, &engine::Engine::rootViewAttached, &window,
                     [&window, commands] { reportHomeRoute(window, commands); });

  const QString dir = qEnvironmentVariable("MORVALEQ_SCREENSHOT_DIR");
  const bool quitAfter = enabled("MORVALEQ_QUIT_AFTER_SCREENSHOTS");
  // Quitting waits for the steps and the timed screenshots alike.
  auto pending = std::make_shared<int>(0);
  const auto oneDone = [pending, quitAfter] {
    if (--*pending == 0 && quitAfter) QCoreApplication::exit(0);
  };

  const QList<PressStep> steps = pressSteps(qEnvironmentVariable("MORVALEQ_PRESS_ITEM"));
  if (!steps.isEmpty()) {
    ++*pending;
    QObject::connect(engine, &engine::Engine::rootViewAttached, &window, [&window, steps, dir, oneDone] {
      if (!dir.isEmpty()) QDir().mkpath(dir);
      runPressSteps(window, steps, dir, 1, [&window, dir, oneDone] {
        // What the last step led to.
        QTimer::singleShot(kAfterLastStepMs, &window, [&window, dir, oneDone] {
          if (!dir.isEmpty()) {
            const QString path = QDir(dir).filePath(QStringLiteral("steps-done.png"));
            if (window.grabWindow().save(path)) hostLog(QStringLiteral("screenshot: ") + path);
          }
          hostLog(QStringLiteral("steps done"));
          oneDone();
        });
      });
    });
  }

  if (dir.isEmpty()) return;
  QList<int> times;
  for (const QString& part :
       qEnvironmentVariable("MORVALEQ_SCREENSHOT_TIMES", QStringLiteral("2000")).split(u','))
    if (bool ok = false; part.toInt(&ok) >= 0 && ok) times << part.toInt();
  if (times.isEmpty()) times << 2000;
  ++*pending;
  QObject::connect(engine, &engine::Engine::rootViewAttached, &window, [&window, dir, times, oneDone] {
    QDir().mkpath(dir);
    for (int i = 0; i < times.size(); ++i) {
      const bool last = i == times.size() - 1;
      QTimer::singleShot(times[i], &window, [&window, dir, at = times[i], last, oneDone] {
        const QString path = QDir(dir).filePath(QStringLiteral("morvaleq-%1ms.png").arg(at));
        if (window.grabWindow().save(path))
          hostLog(QStringLiteral("screenshot: ") + path);
        else
          hostLog(QStringLiteral("screenshot failed: ") + path);
        if (last) oneDone();
      });
    }
  });
}

}  // namespace morvaleq::host
