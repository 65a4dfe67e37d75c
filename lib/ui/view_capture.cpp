#include "lib/ui/view_capture.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QSaveFile>
#include <stdexcept>

#include "lib/ui/dialog_service.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/root_navigator.h"
#include "platform/engine/engine.h"
#include "platform/plugins/path_provider.h"

namespace morvaleq {

void CaptureKey::setTarget(QQuickItem* target) {
  if (target == target_) return;
  target_ = target;
  emit targetChanged();
}

QCoro::Task<std::optional<QByteArray>> captureViewPng(QPointer<CaptureKey> key) {
  QQuickItem* item = key ? key->target() : nullptr;
  QQuickWindow* window = item ? item->window() : nullptr;
  if (!window || !window->isVisible() || !item->isVisible() || item->width() <= 0 || item->height() <= 0)
    co_return std::nullopt;
  const QImage frame = window->grabWindow();
  if (frame.isNull()) co_return std::nullopt;
  const qreal ratio = frame.devicePixelRatio();
  const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  const QRect area = QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect() & frame.rect();
  if (area.isEmpty()) co_return std::nullopt;
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !frame.copy(area).save(&buffer, "PNG") || png.isEmpty())
    co_return std::nullopt;
  co_return png;
}

namespace {

QCoro::Task<QString> saveFolder() {
  auto* engine = engine::Engine::instance();
  const auto paths = engine ? engine->plugins().tryGet<plugins::PathProviderPlugin>() : nullptr;
  std::optional<QString> folder;
  if (paths) {
    try {
      folder = co_await paths->downloadsDirectory();
    } catch (...) {
      folder.reset();
    }
    if (!folder || folder->isEmpty()) folder = co_await paths->temporaryDirectory();
  }
  co_return folder && !folder->isEmpty() ? *folder : QDir::tempPath();
}

}  // namespace

QCoro::Task<void> saveCapturedImage(ScreenContext* context, QPointer<CaptureKey> key, QString fileName,
                                    QString noticeText) {
  // Kept alive across the waits; a context other than the root view's is
  // never touched after them.
  std::shared_ptr<ScreenContext> kept = rootNavigatorKey().sharedContext();
  if (kept.get() != context) kept.reset();
  const std::optional<QByteArray> png = co_await captureViewPng(key);
  if (!png) co_return;
  const QString folder = co_await saveFolder();
  QDir().mkpath(folder);
  // Written beside and renamed into place: a link planted under the name in a
  // shared folder is replaced, never followed.
  QSaveFile file(folder + QLatin1Char('/') + fileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(*png) != png->size() || !file.commit())
    throw std::runtime_error("the image could not be written: " + file.errorString().toStdString());
  if (!kept || !kept->mounted) co_return;
  if (DialogService* dialogs = dialogServiceOf(kept.get()); dialogs && dialogs->topDialog())
    dialogs->topDialog()->close();
  if (!noticeText.isEmpty()) showPageNotice(noticeText);
}

}  // namespace morvaleq
