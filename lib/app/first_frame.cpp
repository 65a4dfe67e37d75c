#include "lib/app/first_frame.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "lib/ui/app_look.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"
#include "platform/engine/engine.h"

namespace morvaleq {

namespace {

const QUrl kRootView(QStringLiteral("qrc:/lib/app/RootApp.qml"));
const QUrl kInitScreen(QStringLiteral("qrc:/lib/app/InitScreen.qml"));
const QUrl kPicture(QStringLiteral("qrc:/lib/app/FirstFramePicture.qml"));

class FirstFramePreload : public QObject {
 public:
  FirstFramePreload(engine::Engine& engine, QQuickWindow& window) : QObject(&engine), window_(&window) {
    // The QML below imports the look's modules: a load that found them missing
    // would stay in the engine's cache as an error.
    registerLookModules();
    QQmlEngine& qml = engine.qmlEngine();
    // The picture first: its decode is the longest of them.
    for (const QUrl& url : {kPicture, kRootView, kInitScreen}) {
      auto* component = new QQmlComponent(&qml, this);
      connect(component, &QQmlComponent::statusChanged, this, [this, component] { settled(component); });
      component->loadUrl(url, QQmlComponent::Asynchronous);
      settled(component);
    }
    // The fonts while the loader thread reads the QML. Their arrival makes the
    // window lay every text out again at its next frame, which costs nothing
    // while it holds none.
    installFirstFrameLook();
    window.update();
  }

  // The components go with this object, their parent.
  ~FirstFramePreload() override { delete picture_.data(); }

 private:
  void settled(QQmlComponent* component) {
    if (component->isError()) {
      // Not kept in the engine's cache: the root view's own load reports its error.
      // A load that ends at once reports twice (its signal, then the call after
      // it), and the component goes only once.
      QMetaObject::invokeMethod(
          this,
          [this, component = QPointer<QQmlComponent>(component)] {
            if (!component) return;
            delete component.data();
            if (QQmlEngine* qml = qmlEngine()) qml->trimComponentCache();
          },
          Qt::QueuedConnection);
      return;
    }
    if (component->isReady() && component->url() == kPicture && !picture_) askForPicture(*component);
  }

  QQmlEngine* qmlEngine() const {
    auto* engine = qobject_cast<engine::Engine*>(parent());
    return engine ? &engine->qmlEngine() : nullptr;
  }

  // An image of the window's size, hidden, in the window, so that its request
  // matches the page frame's to the device pixel.
  void askForPicture(QQmlComponent& component) {
    if (!window_) return;
    QObject* object = component.beginCreate(qmlEngine()->rootContext());
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
      if (object) {
        component.completeCreate();
        delete object;
      }
      return;
    }
    item->setParentItem(window_->contentItem());
    item->setProperty("sourceSize", window_->size());
    item->setProperty("source", initScreenBackground());
    component.completeCreate();
    picture_ = item;
  }

  QPointer<QQuickWindow> window_;
  QPointer<QQuickItem> picture_;
};

// One wait for a frame; it goes once the frame or its deadline came.
struct FrameWait : QObject {
  Completer<> drawn;
  Timer deadline;
  void finish() {
    deadline.cancel();
    deleteLater();
    drawn.complete();  // last: the waiting start-up goes on from here
  }
};

QPointer<FirstFramePreload>& held() {
  static QPointer<FirstFramePreload> preload;
  return preload;
}

}  // namespace

QUrl initScreenBackground() { return QUrl(QStringLiteral("qrc:/assets/images/background_plain.jpg")); }

void preloadFirstFrame() {
  auto* engine = engine::Engine::instance();
  if (held() || !engine || !engine->window()) return;
  held() = new FirstFramePreload(*engine, *engine->window());
}

void releaseFirstFramePreload() { delete held().data(); }

QCoro::Task<void> nextFrameDrawn() {
  auto* engine = engine::Engine::instance();
  QQuickWindow* window = engine ? engine->window() : nullptr;
  if (!window || !window->isExposed()) co_return;
  // A window hidden before it draws never swaps: the deadline ends the wait.
  auto* wait = new FrameWait;
  const Completer<> drawn = wait->drawn;
  wait->deadline = Timer::oneShot(kFirstFrameWaitMs, wait, [wait] { wait->finish(); });
  // frameSwapped may come from the render thread; the wait ends on this one.
  QObject::connect(
      window, &QQuickWindow::frameSwapped, wait, [wait] { wait->finish(); },
      Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
  window->update();
  co_await drawn.future();
}

}  // namespace morvaleq
