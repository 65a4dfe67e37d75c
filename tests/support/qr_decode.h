// Reads QR codes back from an image (zbar), so that a test sees what a
// scanner would; the test links PkgConfig::ZBAR.
#pragma once

#include <zbar.h>

#include <QByteArray>
#include <QImage>
#include <QStringList>
#include <cstring>

namespace morvaleq::testing {

inline QStringList decodeQrCodes(const QImage& image) {
  using namespace ::zbar;  // the C interface, which C++ sees in this namespace
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  const int width = gray.width();
  const int height = gray.height();
  QByteArray pixels(qsizetype(width) * height, '\0');
  for (int y = 0; y < height; ++y) memcpy(pixels.data() + qsizetype(y) * width, gray.constScanLine(y), width);

  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* frame = zbar_image_create();
  zbar_image_set_format(frame, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(frame, unsigned(width), unsigned(height));
  zbar_image_set_data(frame, pixels.constData(), unsigned(pixels.size()), nullptr);
  QStringList texts;
  if (zbar_scan_image(scanner, frame) > 0)
    for (const zbar_symbol_t* symbol = zbar_image_first_symbol(frame); symbol;
         symbol = zbar_symbol_next(symbol))
      texts << QString::fromUtf8(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol)));
  zbar_image_destroy(frame);
  zbar_image_scanner_destroy(scanner);
  return texts;
}

}  // namespace morvaleq::testing
