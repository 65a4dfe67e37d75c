// A part of a view saved as a PNG image: a capture key marks the item, the
// capture renders what it shows at its current size, and the saving writes
// it to the downloads folder.
//
//   // state:  CaptureKey captureKey_;    Q_PROPERTY(QObject* captureKey ...)
//   // QML:    Component.onCompleted: screenState.captureKey.target = captureArea
//   spawn(saveCapturedImage(context, &captureKey_, "code.png", notice));
//
// Files go only where the user or the app alone can write: the downloads
// folder, else the app's own folder inside the temporary folder, which is
// created private to the user and refused when someone else's. A link planted
// at a file's path is replaced, never followed.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <optional>

namespace morvaleq {

struct ScreenContext;

class CaptureKey : public QObject {
  Q_OBJECT
  Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)

 public:
  using QObject::QObject;
  QQuickItem* target() const { return target_; }
  void setTarget(QQuickItem* target);

 signals:
  void targetChanged();

 private:
  QPointer<QQuickItem> target_;
};

// The PNG bytes of what the key's item shows; none when it has no item on
// screen or nothing could be rendered.
QCoro::Task<std::optional<QByteArray>> captureViewPng(QPointer<CaptureKey> key);

// Writes the whole file anew (mode 0644), replacing a link at the path rather
// than following it. Throws std::runtime_error on failure, the old file left as it was.
void writeFileWithoutFollowingLinks(const QString& path, const QByteArray& bytes);

// "<temporary folder>/<app bundle id>", created with mode 0700. Throws when
// the platform names no temporary folder, when the bundle id is not a plain
// name, or when the path is a link or a folder that another user owns or may
// write to.
QCoro::Task<QString> appTemporaryFolder();

// The user's downloads folder, else the app's temporary folder.
QCoro::Task<QString> savedImageFolder();

// Captures the key's item and writes it under the file name into
// savedImageFolder, replacing an earlier file; then closes the topmost dialog
// and shows the notice, when the context is still mounted. Without an image
// nothing is written and nothing closes. A failure to write reaches the caller.
QCoro::Task<void> saveCapturedImage(ScreenContext* context, QPointer<CaptureKey> key, QString fileName,
                                    QString noticeText);

}  // namespace morvaleq
