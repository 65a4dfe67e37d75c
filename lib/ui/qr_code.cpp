/*
 * Encodes a text with libqrencode into a square of dark and light modules and paints it centred in
 * the item. setText encodes once and keeps the result, which paint reads at each repaint.
 */
#include "lib/ui/qr_code.h"

#include <qrencode.h>

#include <QPainter>
#include <cmath>
#include <memory>

namespace morvaleq {

std::optional<QrMatrix> encodeQrCode(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QByteArray bytes = text.toUtf8();
  // Version 0 lets the library pick the smallest code that holds the bytes. The pointer frees the
  // code on both returns below.
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || code->width <= 0) return std::nullopt;
  QrMatrix matrix;
  matrix.width = code->width;
  matrix.dark.resize(code->width * code->width);
  // Only the lowest bit of each byte tells dark from light; the others describe the module's role.
  for (int i = 0; i < matrix.dark.size(); ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
  return matrix;
}

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(false); }

void QrCodeItem::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  matrix_ = encodeQrCode(text_);
  emit changed();
  update();
}

void QrCodeItem::paint(QPainter* painter) {
  const double side = std::min(width(), height());
  // White goes first over the whole item, since only dark modules are drawn afterwards; without a
  // code the item stays white.
  painter->fillRect(QRectF(0, 0, width(), height()), Qt::white);
  if (!matrix_ || side <= 0) return;
  const int modules = matrix_->width + 2 * kQuietModules;
  // Whole pixels per module where they fit, so that every module is sharp.
  const double unit = side / modules >= 1 ? std::floor(side / modules) : side / modules;
  // Half of what the rounding left over. For a code 21 wide and a side of 110, modules is 25, unit
  // is 4 instead of 4.4 and origin is 5, so the first module starts 13 from the square's edge.
  const double origin = (side - unit * modules) / 2;
  const QPointF offset((width() - side) / 2 + origin, (height() - side) / 2 + origin);
  for (int y = 0; y < matrix_->width; ++y)
    for (int x = 0; x < matrix_->width; ++x)
      if (matrix_->isDark(x, y))
        painter->fillRect(QRectF(offset.x() + (x + kQuietModules) * unit,
                                 offset.y() + (y + kQuietModules) * unit, unit, unit),
                          Qt::black);
}

}  // namespace morvaleq
