/*
 * Derives a swatch of ten shades from one base colour and hands it, with the font family, to the
 * theme object, which builds it once at construction.
 */
#include "lib/ui/app_theme.h"

#include <cmath>

#include "lib/ui/app_look.h"

namespace morvaleq {

QColor ColorSwatch::shade(int key) const {
  const auto it = shades.find(key);
  return it == shades.end() ? QColor() : it->second;
}

ColorSwatch buildColorSwatch(QRgb base) {
  static constexpr double kStrengths[] = {0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
  ColorSwatch swatch;
  swatch.primary = QColor::fromRgba(base);
  for (const double strength : kStrengths) {
    // The shade values depend on this exact double arithmetic: several
    // products land a hair off .5 (25.4999..., -49.5000...1).
    const double delta = 0.5 - strength;
    // A positive delta moves a channel that fraction of its way to 255, a negative one towards 0.
    // Channel 165 becomes 165 + 90 * 0.4 = 201 in shade 100 and 165 - 33 = 132 in shade 700.
    const auto shift = [delta](int channel) {
      return channel + static_cast<int>(std::round((delta < 0 ? channel : 255 - channel) * delta));
    };
    swatch.shades[static_cast<int>(std::round(strength * 1000))] =
        QColor(shift(qRed(base)), shift(qGreen(base)), shift(qBlue(base)), 255);
  }
  return swatch;
}

AppTheme::AppTheme(QObject* parent) : QObject(parent), swatch_(buildColorSwatch()) {}

QString AppTheme::fontFamily() const { return appFontFamily(); }

}  // namespace morvaleq
