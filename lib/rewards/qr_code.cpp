/*
 * Turns text into a grid of QR modules and paints it as black squares on white. The grid is
 * computed when the text changes and kept, so repainting or resizing doesn't encode again.
 */
#include "lib/rewards/qr_code.h"

#include <qrencode.h>

#include <QPainter>
#include <QQmlEngine>
#include <algorithm>
#include <memory>

namespace morvaleq {

std::optional<std::vector<std::vector<bool>>> qrModules(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QByteArray bytes = text.toUtf8();
  // Version 0 lets the library pick the smallest symbol that fits. The deleter frees the result on
  // each return path; text too long for a symbol gives null.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || code->width <= 0) return std::nullopt;
  const int width = code->width;
  std::vector<std::vector<bool>> modules(size_t(width), std::vector<bool>(size_t(width), false));
  // The library stores one byte per module, row by row; the lowest bit marks a dark one.
  for (int y = 0; y < width; ++y)
    for (int x = 0; x < width; ++x) modules[size_t(y)][size_t(x)] = (code->data[y * width + x] & 1) != 0;
  return modules;
}

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(false); }

void QrCodeItem::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  modules_ = qrModules(text_);
  emit textChanged();
  update();
}

void QrCodeItem::paint(QPainter* painter) {
  const int side = int(std::min(width(), height()));
  painter->fillRect(QRectF(0, 0, width(), height()), Qt::white);
  if (!modules_ || side <= 0) return;
  const int count = int(modules_->size());
  // Whole pixels keep modules equally wide. With 25 modules, a side of 200 and a quiet zone of 4,
  // 200 / 33 gives 6, so 150 pixels are drawn and centred.
  const int module = std::max(1, side / (count + 2 * kQuietModules));
  const int drawn = module * count;
  const int left = (int(width()) - drawn) / 2;
  const int top = (int(height()) - drawn) / 2;
  for (int y = 0; y < count; ++y)
    for (int x = 0; x < count; ++x)
      if ((*modules_)[size_t(y)][size_t(x)])
        painter->fillRect(QRect(left + x * module, top + y * module, module, module), Qt::black);
}

void registerRewardsQmlTypes() { qmlRegisterType<QrCodeItem>("Morvaleq.Rewards", 1, 0, "QrCode"); }

}  // namespace morvaleq
