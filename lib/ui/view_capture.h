// Parts of a page captured as PNG pictures. A view marks itself with a
// capture key (CaptureBoundary in QML); captureViewPng draws what it shows
// now, and saveCapturedImage writes the picture to the user's downloads
// folder and confirms it with a notice at the foot of the page.
//
// Files go only where the user or the app alone can write: the downloads
// folder, else the app's own folder inside the temporary folder, which is
// created private to the user and refused when someone else's. A link planted
// at a file's path is replaced, never followed.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

class QQuickItem;

namespace morvaleq {

struct ScreenContext;

// A key that no other view holds.
QString newCaptureKey();

// "ViewCapture" of the QML module Morvaleq.Ui.
class ViewCapture : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE void mark(const QString& key, QQuickItem* item);
  // Only while the key still marks that item.
  Q_INVOKABLE void unmark(const QString& key, QQuickItem* item);
};

// The view that the key marks; null without one.
QQuickItem* capturedView(const QString& key);

// The PNG bytes of what the key's view shows at its current size; none when
// the key has no view on screen or nothing could be drawn.
QCoro::Task<std::optional<QByteArray>> captureViewPng(QString key);

// Writes the whole file anew (mode 0644), replacing a link at the path rather
// than following it. Throws std::runtime_error on failure.
void writeFileWithoutFollowingLinks(const QString& path, const QByteArray& bytes);

// "<temporary folder>/<app bundle id>", created with mode 0700. Throws when
// the platform names no temporary folder, when the bundle id is not a plain
// name, or when the path is a link or a folder that another user owns or may
// write to.
QCoro::Task<QString> appTemporaryFolder();

// The user's downloads folder, else the app's temporary folder.
QCoro::Task<QString> savedImageFolder();

// Captures the key's view and writes it to `fileName` in savedImageFolder;
// without a picture nothing happens. Then, while the context is in use,
// closes the topmost dialog and shows `notice` (when not empty) at the foot
// of the page. Failures to write reach the caller.
QCoro::Task<void> saveCapturedImage(ScreenContext* context, QString key, QString fileName, QString notice);

}  // namespace morvaleq
