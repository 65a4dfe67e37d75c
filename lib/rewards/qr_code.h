// QR codes of texts, encoded by libqrencode byte for byte (UTF-8, error
// correction M), drawn black on white with whole pixels per module.
#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <optional>
#include <vector>

namespace morvaleq {

// The modules, row by row, true for dark; none for an empty text or one too
// long for any QR code.
std::optional<std::vector<std::vector<bool>>> qrModules(const QString& text);

// "QrCode" of the QML module Morvaleq.Rewards: the code of `text`, centred,
// with a quiet zone of two modules. `valid` is false when no code could be made.
class QrCodeItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(bool valid READ valid NOTIFY textChanged)

 public:
  static constexpr int kQuietModules = 2;

  explicit QrCodeItem(QQuickItem* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& text);
  bool valid() const { return modules_.has_value(); }
  void paint(QPainter* painter) override;

 signals:
  void textChanged();

 private:
  QString text_;
  std::optional<std::vector<std::vector<bool>>> modules_;
};

// Registers the module Morvaleq.Rewards.
void registerRewardsQmlTypes();

}  // namespace morvaleq
