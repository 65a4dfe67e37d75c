// A part of a view saved as a PNG image: a capture key marks the item, the
// capture renders what it shows at its current size, and the saving writes
// it to the downloads folder (the temporary folder without one).
//
//   // state:  CaptureKey captureKey_;    Q_PROPERTY(QObject* captureKey ...)
//   // QML:    Component.onCompleted: screenState.captureKey.target = captureArea
//   spawn(saveCapturedImage(context, &captureKey_, "code.png", notice));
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

// Captures the key's item and writes it under the file name into the
// downloads folder (else the temporary folder), replacing an earlier file;
// then closes the topmost dialog and shows the notice, when the context is
// still mounted. Without an image nothing is written and nothing closes. A
// failure to write reaches the caller.
QCoro::Task<void> saveCapturedImage(ScreenContext* context, QPointer<CaptureKey> key, QString fileName,
                                    QString noticeText);

}  // namespace morvaleq
