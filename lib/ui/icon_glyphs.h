// The icons that the app names by the UI engine's code points of the
// "MaterialIcons" font, mapped to the same icon of the bundled Material Icons
// font, whose numbering differs; `Icons` in QML. The bundled copy carries a
// family name of its own, so that a system-wide Material Icons (of another
// format and cost) never stands in for it.
#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <span>

namespace morvaleq {

inline constexpr const char* kIconFontFamily = "Morvaleq Icons";

struct IconGlyph {
  char32_t codePoint;      // as the app's tables and views name the icon
  char32_t fontCodePoint;  // of the same icon in the bundled font
  const char* name;        // the icon's name in the bundled font (its ligature)
};

std::span<const IconGlyph> iconGlyphs();

// The bundled font's code point of an icon; none for a code point outside the table.
std::optional<char32_t> iconFontCodePoint(char32_t codePoint);

// The text that draws the icon in the icon font; empty for an unknown code point.
QString iconText(char32_t codePoint);

class AppIcons : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

 public:
  using QObject::QObject;

  QString fontFamily() const { return QString::fromLatin1(kIconFontFamily); }

  Q_INVOKABLE QString glyph(int codePoint) const;
  Q_INVOKABLE bool has(int codePoint) const;
};

}  // namespace morvaleq
