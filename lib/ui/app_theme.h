// The application theme: the primary swatch derived from the product colour,
// the accent, the text colour and the font family; `Theme` in QML.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <map>

namespace morvaleq {

inline constexpr QRgb kProductColor = 0xFF00A55C;
inline constexpr QRgb kAccentColor = 0xFFF76525;
inline constexpr QRgb kTextColor = 0xFFFFFFFF;
// The app font; the bundled URW Gothic stands in where the face itself is not
// installed, and texts then ask for that (appFontFamily()).
inline constexpr const char* kAppFontFamily = "Century Gothic";

struct ColorSwatch {
  QColor primary;
  std::map<int, QColor> shades;  // keys 50, 100, 200, ..., 900

  QColor shade(int key) const;  // invalid colour for a key the swatch lacks
};

// The ten shades of `base`: lighter below 500, darker above, 500 being the base.
ColorSwatch buildColorSwatch(QRgb base = kProductColor);

class AppTheme : public QObject {
  Q_OBJECT
  Q_PROPERTY(QColor primary READ primary CONSTANT)
  Q_PROPERTY(QColor primaryLight READ primaryLight CONSTANT)
  Q_PROPERTY(QColor primaryDark READ primaryDark CONSTANT)
  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(QColor text READ text CONSTANT)
  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
  // The primaries of the standard palettes that dialogs and status views use.
  Q_PROPERTY(QColor red READ red CONSTANT)
  Q_PROPERTY(QColor green READ green CONSTANT)
  Q_PROPERTY(QColor amber READ amber CONSTANT)
  Q_PROPERTY(QColor yellow READ yellow CONSTANT)

 public:
  explicit AppTheme(QObject* parent = nullptr);

  QColor primary() const { return swatch_.primary; }
  QColor primaryLight() const { return swatch_.shade(100); }
  QColor primaryDark() const { return swatch_.shade(700); }
  QColor accent() const { return QColor::fromRgba(kAccentColor); }
  QColor text() const { return QColor::fromRgba(kTextColor); }
  QString fontFamily() const;  // appFontFamily()
  QColor red() const { return QColor::fromRgba(0xFFF44336); }
  QColor green() const { return QColor::fromRgba(0xFF4CAF50); }
  QColor amber() const { return QColor::fromRgba(0xFFFFC107); }
  QColor yellow() const { return QColor::fromRgba(0xFFFBC02D); }

  Q_INVOKABLE QColor shade(int key) const { return swatch_.shade(key); }

 private:
  ColorSwatch swatch_;
};

}  // namespace morvaleq
