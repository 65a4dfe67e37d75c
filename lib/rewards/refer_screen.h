// The refer page: the link that the server configures for handing the
// service from this computer to a mobile device ("computer_refer_mobile"), as
// a QR code and as text to copy. ReferScreen.qml draws it.
#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <memory>

#include "lib/ui/view_capture.h"

namespace morvaleq {

class Localizer;
struct ScreenContext;

class ReferScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString link READ link NOTIFY changed)
  Q_PROPERTY(QObject* captureKey READ captureKey CONSTANT)

 public:
  explicit ReferScreen(ScreenContext* context, QObject* parent = nullptr);
  ~ReferScreen() override;

  // The remote value; empty when missing.
  QString link() const;
  CaptureKey* captureKey() { return &captureKey_; }

  // Puts the field's text on the clipboard and confirms it.
  Q_INVOKABLE void copyReferLink(const QString& fieldText);
  QCoro::Task<void> copyText(QString text);

 signals:
  void changed();

 private:
  ScreenContext* context_;
  CaptureKey captureKey_;
  QMetaObject::Connection languageConnection_;
};

}  // namespace morvaleq
