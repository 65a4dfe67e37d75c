#include "lib/app/first_frame.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickWindow>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "lib/ui/app_look.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"
#include "platform/engine/engine.h"

namespace morvaleq {

namespace {

const QUrl kRootView(QStringLiteral("qrc:/lib/app/RootApp.qml"));
const QUrl kInitScreen(QStringLiteral("qrc:/lib/app/InitScreen.qml"));
const QString kPicturesId = QStringLiteral("firstframe");
const QString kBackground = QStringLiteral("assets/images/background_plain.jpg");
// A decode that started ahead and is not done by then is left to finish on its own.
constexpr std::chrono::seconds kAheadWait{5};

// The picture scaled so that it covers `asked`, as a cropping fill asks the
// image reader for it; its own size when nothing is asked.
QSize coverSize(const QSize& picture, const QSize& asked) {
  if (picture.isEmpty() || (asked.width() <= 0 && asked.height() <= 0)) return picture;
  double ratio = 0;
  if (asked.width() > 0) ratio = double(asked.width()) / picture.width();
  if (asked.height() > 0) ratio = std::max(ratio, double(asked.height()) / picture.height());
  return QSize(qRound(picture.width() * ratio), qRound(picture.height() * ratio));
}

QImage readPicture(const QString& path, const QSize& asked) {
  QImageReader reader(QStringLiteral(":/") + path);
  const QSize size = coverSize(reader.size(), asked);
  if (size.isValid() && size != reader.size()) reader.setScaledSize(size);
  return reader.read();
}

// The first frame's pictures, from the app's resources by their path there.
// One of them can be decoded ahead on a thread of its own, at the size that
// its page will ask for; the page's request then waits for that decode
// instead of making it on the main thread, and still draws the picture in
// the frame that shows the page.
class FirstFramePictures : public QQuickImageProvider {
 public:
  FirstFramePictures() : QQuickImageProvider(QQmlImageProviderBase::Image) {}

  void decodeAhead(const QString& path, const QSize& asked) {
    const std::lock_guard lock(mutex_);
    if (ahead_.valid()) return;
    aheadPath_ = path;
    aheadSize_ = asked;
    ahead_ = std::async(std::launch::async, [path, asked] { return readPicture(path, asked); });
  }

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
    std::future<QImage> ahead;
    {
      const std::lock_guard lock(mutex_);
      if (ahead_.valid() && id == aheadPath_ && requestedSize == aheadSize_) ahead = std::move(ahead_);
    }
    QImage image;
    if (ahead.valid() && ahead.wait_for(kAheadWait) == std::future_status::ready) {
      image = ahead.get();
    } else {
      if (ahead.valid()) {
        const std::lock_guard lock(mutex_);
        late_.push_back(std::move(ahead));  // its end is waited for with the provider's
      }
      image = readPicture(id, requestedSize);
    }
    if (size) *size = image.size();
    return image;
  }

 private:
  std::mutex mutex_;
  QString aheadPath_;
  QSize aheadSize_;
  std::future<QImage> ahead_;
  std::vector<std::future<QImage>> late_;
};

FirstFramePictures& picturesOf(QQmlEngine& qml) {
  auto* pictures = static_cast<FirstFramePictures*>(qml.imageProvider(kPicturesId));
  if (!pictures) {
    pictures = new FirstFramePictures;
    qml.addImageProvider(kPicturesId, pictures);  // the engine owns it
  }
  return *pictures;
}

class FirstFramePreload : public QObject {
 public:
  FirstFramePreload(engine::Engine& engine, QQuickWindow& window) : QObject(&engine) {
    // The background first: its decode is the longest of them. The page
    // frame asks for it at the window's size in device pixels.
    picturesOf(engine.qmlEngine())
        .decodeAhead(kBackground, window.size() * window.effectiveDevicePixelRatio());
    // The fonts and then the look's modules, which the QML below imports (a
    // load that found them missing would stay in the engine's cache as an
    // error). The fonts come first: a registration waits for the engine's
    // loader thread to register QtQuick's types, which it began as the engine
    // was made. Their arrival makes the window lay every text out again at its
    // next frame, which costs nothing while it holds none.
    installFirstFrameLook();
    QQmlEngine& qml = engine.qmlEngine();
    for (const QUrl& url : {kRootView, kInitScreen}) {
      auto* component = new QQmlComponent(&qml, this);
      connect(component, &QQmlComponent::statusChanged, this, [this, component] { settled(component); });
      component->loadUrl(url, QQmlComponent::Asynchronous);
      settled(component);
    }
    window.update();
  }

 private:
  void settled(QQmlComponent* component) {
    if (!component->isError()) return;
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
  }

  QQmlEngine* qmlEngine() const {
    auto* engine = qobject_cast<engine::Engine*>(parent());
    return engine ? &engine->qmlEngine() : nullptr;
  }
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

QUrl initScreenBackground() { return QUrl(QStringLiteral("image://%1/%2").arg(kPicturesId, kBackground)); }

void installFirstFramePictures(QQmlEngine& qml) { picturesOf(qml); }

void preloadFirstFrame() {
  auto* engine = engine::Engine::instance();
  if (held() || !engine || !engine->window()) return;
  held() = new FirstFramePreload(*engine, *engine->window());
}

void releaseFirstFramePreload() { delete held().data(); }

QCoro::Task<void> nextEventLoopTurn() {
  Completer<> turn;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [turn]() mutable { turn.complete(); }, Qt::QueuedConnection);
  co_await turn.future();
}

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
