// The five ways to pass the referral on: share the QR picture, save it, share
// the link, copy the link, copy the code. Each is reported to analytics. The
// dialog closes itself after each action but the save, whose closing is the
// saving's own once the file is written. ShareActionsView.qml draws it.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <optional>

namespace morvaleq {

class CaptureKey;
class OpenDialog;
struct ScreenContext;

inline constexpr const char* kReferralQrFileName = "morvaleq_qr_code.png";

class ShareActionsDialog : public QObject {
  Q_OBJECT
  // Each shown tile: "action", "image", "label".
  Q_PROPERTY(QVariantList tiles READ tiles CONSTANT)

 public:
  ShareActionsDialog(std::optional<QString> code, QString link, QString qrText, QPointer<CaptureKey> captureKey,
                     ScreenContext* context, QObject* parent = nullptr);

  // Shows the dialog and completes when it has closed.
  static QCoro::Task<void> show(std::optional<QString> code, QString link, QString qrText, QPointer<CaptureKey> captureKey,
                                ScreenContext* context);

  QVariantList tiles() const;
  bool isShown() const;
  void attach(OpenDialog* dialog) { dialog_ = dialog; }

  // The tile's action by its name ("shareQrCode", "saveQrCode", "shareLink", "copyLink", "copyCode").
  Q_INVOKABLE void runAction(const QString& action);
  Q_INVOKABLE void close();

  QCoro::Task<void> copyReferralCode();
  QCoro::Task<void> copyReferralLink();
  QCoro::Task<void> shareReferralLink();
  void saveReferralQrCode();
  QCoro::Task<void> shareReferralQrCode();

 private:
  QCoro::Task<void> copyText(QString text, const char* method, const char* wordKey);

  std::optional<QString> code_;
  QString link_;
  QString qrText_;
  QPointer<CaptureKey> captureKey_;
  ScreenContext* context_;
  QPointer<OpenDialog> dialog_;
};

}  // namespace morvaleq
