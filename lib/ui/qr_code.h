// QR codes drawn from a text (libqrencode): the modules of a code and the
// item that paints them (`QrCode` in QML, black modules on white with a
// quiet zone of two modules).
#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QVector>
#include <optional>

namespace morvaleq {

struct QrMatrix {
  int width = 0;
  QVector<bool> dark;  // row by row, width * width modules
  bool isDark(int x, int y) const { return dark[y * width + x]; }
};

// The code of the text's UTF-8 bytes; none for an empty text or one the
// encoder refuses (too long).
std::optional<QrMatrix> encodeQrCode(const QString& text);

class QrCodeItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  // False while the text gives no code; the page then shows the text instead.
  Q_PROPERTY(bool valid READ valid NOTIFY changed)

 public:
  static constexpr int kQuietModules = 2;

  explicit QrCodeItem(QQuickItem* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  bool valid() const { return matrix_.has_value(); }
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QString text_;
  std::optional<QrMatrix> matrix_;
};

}  // namespace morvaleq
