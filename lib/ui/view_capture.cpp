/*
 * Renders a live Quick item to PNG bytes and stores them on disk. saveCapturedImage drives the
 * whole path: it captures the item, picks a folder, writes the file and only then touches the
 * dialog and the notice. The steps are coroutines that give up the thread while they wait, so the
 * item, its key or the screen may be gone when they resume. A missing picture ends the work
 * quietly, while folder and write failures are thrown.
 */
#include "lib/ui/view_capture.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "lib/core/app_values.h"
#include "lib/ui/dialog_service.h"
#include "lib/ui/page_notice.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/core/whole_file.h"
#include "platform/engine/engine.h"
#include "platform/plugins/path_provider.h"

namespace morvaleq {

// target_ turns null by itself when the item is destroyed, and targetChanged is not emitted for
// that.
void CaptureKey::setTarget(QQuickItem* target) {
  if (target == target_) return;
  target_ = target;
  emit targetChanged();
}

namespace {

// A frame that never comes (a window the system stopped drawing) gives no picture.
constexpr qint64 kCaptureDeadlineMs = 5000;

// Takes the shared pointer by value, so that the coroutine keeps the grab result alive until
// `ready` comes, even after captureViewPng has stopped waiting.
QCoro::Task<void> untilGrabbed(QSharedPointer<QQuickItemGrabResult> grab) {
  co_await qCoro(grab.data(), &QQuickItemGrabResult::ready);
}

}  // namespace

QCoro::Task<std::optional<QByteArray>> captureViewPng(QPointer<CaptureKey> key) {
  QQuickItem* item = key ? key->target() : nullptr;
  QQuickWindow* window = item ? item->window() : nullptr;
  // An item is rendered by its window's scene graph, so without a visible window or an area there
  // is nothing to grab.
  if (!window || !window->isVisible() || !item->isVisible() || item->width() <= 0 || item->height() <= 0)
    co_return std::nullopt;
  // The item's own rendering: a dialog or barrier over it on screen is not part of the picture.
  const QSharedPointer<QQuickItemGrabResult> grab = item->grabToImage();
  if (!grab) co_return std::nullopt;
  // The task starts running at once, so it is already listening for `ready` before control returns
  // to the event loop.
  QCoro::Task<void> grabbed = untilGrabbed(grab);
  // False means that the 5000 ms ran out. The item may have been destroyed during the wait, so
  // from here on only `grab` is used.
  if (!co_await withTimeout(std::move(grabbed), kCaptureDeadlineMs)) co_return std::nullopt;
  const QImage image = grab->image();
  if (image.isNull()) co_return std::nullopt;
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty()) co_return std::nullopt;
  co_return png;
}

namespace {

[[noreturn]] void fail(const QString& what, int error) {
  throw std::runtime_error((what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error))).toStdString());
}

// Null when no engine exists; appTemporaryFolder then throws, while savedImageFolder goes on to
// its fallback.
std::shared_ptr<plugins::PathProviderPlugin> paths() {
  engine::Engine* engine = engine::Engine::instance();
  return engine ? engine->plugins().tryGet<plugins::PathProviderPlugin>() : nullptr;
}

// The name becomes a folder name inside the temporary folder. "com.example.app" passes; "../x" and
// ".x" fail on their first character, and "a..b" on the second test.
bool isPlainName(const QString& name) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
  return plain.match(name).hasMatch() && !name.contains(QStringLiteral(".."));
}

}  // namespace

void writeFileWithoutFollowingLinks(const QString& path, const QByteArray& bytes) {
  // Written only into the user's own folders (downloads, the app's private
  // temporary folder), where nobody else can plant a link after this one went.
  const auto failure = writeWholeFile(path, bytes,
                                      {.permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ReadGroup | QFileDevice::ReadOther,
                                       .replaceLink = true});
  if (failure)
    throw std::runtime_error(
        (QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + failure->reason).toStdString());
}

QCoro::Task<QString> appTemporaryFolder() {
  const std::shared_ptr<plugins::PathProviderPlugin> provider = paths();
  std::optional<QString> temporary;
  if (provider) temporary = co_await provider->temporaryDirectory();
  if (!temporary || temporary->isEmpty()) throw std::runtime_error("The platform names no temporary folder");
  const QString name = appBundleId();
  if (!isPlainName(name)) throw std::runtime_error("The app's bundle id is not a plain name");
  const QString folder = QDir(*temporary).filePath(name);
  const QByteArray native = QFile::encodeName(folder);
  // An existing entry is accepted here, since an earlier run normally left the folder behind. The
  // mode 0700 applies only to a folder made by this call, which is why the checks below look at
  // the owner and the write bits too.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) fail(QStringLiteral("Cannot create ") + folder, errno);
  struct stat status {};
  // lstat describes a link itself rather than its destination, so a link to a folder fails the
  // S_ISDIR test.
  if (::lstat(native.constData(), &status) != 0) fail(QStringLiteral("Cannot read ") + folder, errno);
  // In a shared folder another user may have made the name first.
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw std::runtime_error((QStringLiteral("Not the app's own folder: ") + folder).toStdString());
  co_return folder;
}

QCoro::Task<QString> savedImageFolder() {
  const std::shared_ptr<plugins::PathProviderPlugin> provider = paths();
  std::optional<QString> downloads;
  if (provider) {
    try {
      downloads = co_await provider->downloadsDirectory();
    } catch (...) {
      // A failed lookup counts as having no downloads folder. The fallback waits below because
      // co_await is not allowed inside a catch block; what it throws reaches the caller.
      downloads.reset();
    }
  }
  if (downloads && !downloads->isEmpty()) co_return *downloads;
  co_return co_await appTemporaryFolder();
}

QCoro::Task<void> saveCapturedImage(ScreenContext* context, QPointer<CaptureKey> key, QString fileName,
                                    QString noticeText) {
  // Kept alive across the waits; a context other than the root view's is
  // never touched after them.
  std::shared_ptr<ScreenContext> kept = rootNavigatorKey().sharedContext();
  // The pointers are only compared, so `context` is not dereferenced. For another context `kept`
  // becomes null: the file is still written, but the function returns before the dialog and the
  // notice.
  if (kept.get() != context) kept.reset();
  const std::optional<QByteArray> png = co_await captureViewPng(key);
  if (!png) co_return;
  const QString folder = co_await savedImageFolder();
  QDir().mkpath(folder);
  writeFileWithoutFollowingLinks(folder + QLatin1Char('/') + fileName, *png);
  // Checked after the last wait, because the screen may have been left meanwhile; the file stays
  // written in that case.
  if (!kept || !kept->mounted) co_return;
  if (DialogService* dialogs = dialogServiceOf(kept.get()); dialogs && dialogs->topDialog())
    dialogs->topDialog()->close();
  if (!noticeText.isEmpty()) showPageNotice(noticeText);
}

}  // namespace morvaleq
