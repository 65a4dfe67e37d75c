// Draws the app's pictures: backgrounds, the product mark and its logos, the
// tray icons, badges, dialog and tile icons, plan-card backgrounds. Glyphs come
// from the Debian packages that the app bundles as well (URW Gothic, Material
// Icons); everything else is drawn here. Output: asset_generator <images folder>.
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// These colours are opaque. Drawing code that needs a translucent one builds a new colour from its
// red, green and blue with an alpha of its own.
const QColor kPrimary(0x00, 0xA5, 0x5C);
const QColor kPrimaryLight(0x19, 0xAE, 0x6C);  // shade 400
const QColor kPrimaryDark(0x00, 0x84, 0x4A);   // shade 700
const QColor kAccent(0xF7, 0x65, 0x25);
const QColor kNight(0x0B, 0x16, 0x22);
const QColor kNavy(0x1F, 0x30, 0x44);
const QColor kRed(0xF4, 0x43, 0x36);
const QColor kGold(0xFF, 0xC1, 0x07);
const QColor kGoldDark(0xFF, 0x8F, 0x00);
const QColor kSlate(0x78, 0x90, 0x9C);
const QColor kSlateDark(0x54, 0x6E, 0x7A);

// Code points of the Debian Material Icons font.
constexpr char32_t kGlyphError = 0xE000;
constexpr char32_t kGlyphPower = 0xE8AC;
constexpr char32_t kGlyphPublic = 0xE80B;
constexpr char32_t kGlyphQrCode = 0xEF6B;
constexpr char32_t kGlyphShare = 0xE80D;
constexpr char32_t kGlyphDownload = 0xF090;
constexpr char32_t kGlyphLink = 0xE157;
constexpr char32_t kGlyphCopy = 0xE14D;
constexpr char32_t kGlyphTag = 0xE9EF;
constexpr char32_t kGlyphShield = 0xE9E0;
constexpr char32_t kGlyphStar = 0xE838;
constexpr char32_t kGlyphDiamond = 0xEAD5;

// main fills the three family names before it draws the first picture; glyphPath, wordPath and
// alipayIcon read them without checking.
QString gIconFamily;
QString gWordFamily;
QString gHanFamily;
// Root of the output. save() resolves the relative path of each picture against it.
QDir gOut;

// A new QImage holds uninitialised pixels, so the fill is needed for the undrawn parts to come out
// transparent.
QImage canvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// Makes missing subfolders, writes one picture and prints its relative path. A failed write ends
// the whole program with status 1, and the pictures saved before it stay on disk.
void save(const QImage& image, const QString& path) {
  const QString file = gOut.filePath(path);
  QDir().mkpath(QFileInfo(file).path());
  // JPEG has no alpha channel, so those pictures are converted to an opaque format first and must
  // cover their whole canvas. They are written at quality 88; -1 leaves the other formats at Qt's
  // default.
  const bool jpeg = path.endsWith(QLatin1String(".jpg"));
  const QImage out = jpeg ? image.convertToFormat(QImage::Format_RGB32) : image;
  if (!out.save(file, nullptr, jpeg ? 88 : -1)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    std::exit(1);
  }
  std::printf("%s\n", qPrintable(path));
}

// A transparent picture with an antialiasing painter on it.
struct Picture {
  // The image must stay declared before the painter: members are built in this order and destroyed
  // in reverse, and the painter points at the image for its whole life. QPainter cannot be copied,
  // so neither can a Picture, which keeps that pointer valid.
  QImage image;
  QPainter painter;

  Picture(int width, int height) : image(canvas(width, height)), painter(&image) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
  }
  // Ends the painter before the image is handed out, so no active painter is left on the pixels
  // that the caller receives. Call it last, as nothing can be drawn on this Picture afterwards.
  QImage finish() {
    painter.end();
    return image;
  }
};

// The outline of a glyph, scaled to fit `box` and centred in it.
QPainterPath glyphPath(char32_t codePoint, const QRectF& box) {
  QFont font(gIconFamily);
  // A large size to measure from; it does not set the final size, because the scale below is
  // worked out from the outline's own bounds.
  font.setPixelSize(240);
  QPainterPath path;
  path.addText(0, 0, font, QString::fromUcs4(&codePoint, 1));
  const QRectF bounds = path.boundingRect();
  // The smaller ratio keeps the proportions and lets the outline fit both ways. Bounds of 200 by
  // 160 in a box of 48 by 48 give min(0.24, 0.3) = 0.24, so the glyph becomes 48 by 38.4. The
  // outline needs a width and a height, since both are divisors.
  const double scale = std::min(box.width() / bounds.width(), box.height() / bounds.height());
  QTransform t;
  // QTransform applies the call made last to a point first: the outline's centre goes to the
  // origin, is scaled there and then moves to the box's centre. In another order the scale would
  // shift the glyph as well.
  t.translate(box.center().x(), box.center().y());
  t.scale(scale, scale);
  t.translate(-bounds.center().x(), -bounds.center().y());
  return t.map(path);
}

// Fills an outline instead of drawing text, so the painter's current pen, brush and font have no
// effect here and stay as they were.
void drawGlyph(QPainter& p, char32_t codePoint, const QRectF& box, const QBrush& brush) {
  p.fillPath(glyphPath(codePoint, box), brush);
}

// The word starts at x 0 with its baseline at y 0, so its letters lie at negative y. Callers
// measure the bounding rectangle and translate the path to its place. A fraction in the pixel size
// is cut off.
QPainterPath wordPath(const QString& text, double pixelSize) {
  QFont font(gWordFamily);
  font.setPixelSize(static_cast<int>(pixelSize));
  font.setWeight(QFont::DemiBold);
  QPainterPath path;
  path.addText(0, 0, font, text);
  return path;
}

// The product mark's shield, in a unit square.
QPainterPath shieldPath(const QRectF& r) {
  // Turns fractions of the rectangle into points. For the tray icon's rectangle (4, 2, 56, 60) the
  // tip at (0.5, 0.06) lands on (32, 5.6).
  auto at = [&r](double x, double y) { return QPointF(r.left() + x * r.width(), r.top() + y * r.height()); };
  QPainterPath path(at(0.5, 0.06));
  // The outline runs clockwise from the top tip. Each x on the right has its mirror on the left,
  // such as 0.62 and 0.38 or 0.88 and 0.12, so a change on one side needs the same on the other to
  // keep the shield symmetrical.
  path.cubicTo(at(0.62, 0.15), at(0.76, 0.19), at(0.88, 0.19));
  path.lineTo(at(0.88, 0.48));
  path.cubicTo(at(0.88, 0.72), at(0.70, 0.86), at(0.5, 0.95));
  path.cubicTo(at(0.30, 0.86), at(0.12, 0.72), at(0.12, 0.48));
  path.lineTo(at(0.12, 0.19));
  path.cubicTo(at(0.24, 0.19), at(0.38, 0.15), at(0.5, 0.06));
  path.closeSubpath();
  return path;
}

// The geometric "M" inside the shield.
void drawMonogram(QPainter& p, const QRectF& r, const QColor& color, double weight = 0.085) {
  // The fractions fit the shield when the caller passes the same rectangle to shieldPath and to
  // this function, as the callers here do.
  auto at = [&r](double x, double y) { return QPointF(r.left() + x * r.width(), r.top() + y * r.height()); };
  QPainterPath m(at(0.31, 0.67));
  m.lineTo(at(0.31, 0.35));
  m.lineTo(at(0.5, 0.56));
  m.lineTo(at(0.69, 0.35));
  m.lineTo(at(0.69, 0.67));
  // The stroke width is a fraction of the rectangle's width, so the letter scales with the mark:
  // 0.1 of 56 pixels gives 5.6. The stroke reaches half of that beyond the points on either side.
  QPen pen(color, weight * r.width(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.strokePath(m, pen);
}

// The product mark: a rounded square in the product colour holding the shield and monogram.
void drawMark(QPainter& p, const QRectF& r) {
  QLinearGradient fill(r.topLeft(), r.bottomRight());
  fill.setColorAt(0, kPrimaryLight);
  fill.setColorAt(1, kPrimaryDark);
  QPainterPath tile;
  tile.addRoundedRect(r, r.width() * 0.22, r.height() * 0.22);
  p.fillPath(tile, fill);
  // Leaves 72% of the tile both ways. The margins of 12% above and 16% below put the shield's
  // rectangle 2% higher than the tile's centre.
  const QRectF inner = r.adjusted(r.width() * 0.14, r.height() * 0.12, -r.width() * 0.14, -r.height() * 0.16);
  p.fillPath(shieldPath(inner), Qt::white);
  drawMonogram(p, inner, kPrimaryDark);
  // The accent spark marks the product's second colour.
  const double dot = r.width() * 0.055;
  // The dot reaches left to 80.5% of the tile's width, while the shield ends at about 77.4%, so
  // the two do not touch. The accent brush and the missing pen stay set on the painter; the
  // callers go on with fillPath, which uses neither.
  p.setBrush(kAccent);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(r.left() + r.width() * 0.86, r.top() + r.height() * 0.14), dot, dot);
}

// A deterministic scatter for the network pattern.
struct Scatter {
  std::uint32_t state;
  // Gives a value from 0 up to but not including 1. The unsigned product wraps at 32 bits by
  // definition, which serves as the generator's modulus. The low eight bits, the least random ones
  // in such a generator, are dropped, and the other 24 are divided by 2^24. From the seed 0x5eed
  // the first state is 2808820584 and the first value about 0.654.
  double next() {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / double(1u << 24);
  }
};

// Both variants share the base gradient and the first glow. The plain one has that glow weaker and
// ends there, without the second glow and the mesh.
QImage background(bool plain) {
  const int w = 840, h = 1440;
  Picture picture(w, h);
  QPainter& p = picture.painter;
  QLinearGradient base(0, 0, 0, h);
  base.setColorAt(0, QColor(0x0E, 0x1E, 0x2E));
  base.setColorAt(0.55, kNight);
  base.setColorAt(1, QColor(0x07, 0x0F, 0x18));
  p.fillRect(picture.image.rect(), base);

  // The colour is taken by value, so changing its alpha leaves the shared constants alone. It
  // fades to the same colour at alpha 0, which hides the edge of the filled square: its corners
  // lie outside the radius and receive nothing visible.
  auto glow = [&p](QPointF centre, double radius, QColor color, int alpha) {
    QRadialGradient g(centre, radius);
    color.setAlpha(alpha);
    g.setColorAt(0, color);
    color.setAlpha(0);
    g.setColorAt(1, color);
    p.fillRect(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), g);
  };
  glow(QPointF(w * 0.85, h * 0.08), w * 0.9, kPrimary, plain ? 60 : 80);
  if (plain) return picture.finish();
  glow(QPointF(w * 0.05, h * 0.92), w * 0.8, kAccent, 34);

  // A faint mesh of nodes in the lower half, like a map of connected servers.
  Scatter scatter{0x5eed};
  std::vector<QPointF> nodes;
  // The heights run from 0.42 to 1.02 of the picture, about 605 to 1469 pixels, so some nodes may
  // fall below the bottom edge at 1440 and the mesh can run out of the picture.
  for (int i = 0; i < 46; ++i) nodes.emplace_back(scatter.next() * w, h * 0.42 + scatter.next() * h * 0.6);
  QPen line(QColor(255, 255, 255, 22), 1.6);
  p.setPen(line);
  // Starting j after i visits each pair once, 1035 pairs for 46 nodes, and skips a node paired
  // with itself. A pair closer than 190 pixels gets a line; a pair drawn twice would show
  // brighter, as the lines are translucent.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    for (std::size_t j = i + 1; j < nodes.size(); ++j)
      if (QLineF(nodes[i], nodes[j]).length() < 190) p.drawLine(nodes[i], nodes[j]);
  p.setPen(Qt::NoPen);
  // The dots come after the lines so that they lie on top of them. Every seventh is larger and in
  // the product colour: indexes 0, 7 and so on to 42, seven in all.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const bool lit = i % 7 == 0;
    p.setBrush(lit ? QColor(kPrimary.red(), kPrimary.green(), kPrimary.blue(), 150)
                   : QColor(255, 255, 255, 50));
    p.drawEllipse(nodes[i], lit ? 5.0 : 3.0, lit ? 5.0 : 3.0);
  }
  return picture.finish();
}

QImage mark(int size) {
  Picture picture(size, size);
  QPainter& p = picture.painter;
  // A margin of 4% on each side stays transparent, about 20 pixels at size 512.
  drawMark(p, QRectF(size * 0.04, size * 0.04, size * 0.92, size * 0.92));
  return picture.finish();
}

void fillWhite(QPainter& p, const QPainterPath& path) { p.fillPath(path, Qt::white); }

// Mark above the word, for the init, sign-in and about pages.
QImage logo() {
  const int w = 640, h = 440;
  Picture picture(w, h);
  QPainter& p = picture.painter;
  drawMark(p, QRectF((w - 260) / 2.0, 10, 260, 260));
  QPainterPath word = wordPath(QStringLiteral("Morvaleq"), 120);
  const QRectF b = word.boundingRect();
  // Centres the word and puts its top edge at y 300, 30 pixels below the mark, which ends at 270.
  // Placing by measured bounds keeps this true for whatever metrics the font has.
  word.translate(w / 2.0 - b.center().x(), 300 - b.top());
  fillWhite(p, word);
  return picture.finish();
}

// Mark beside the word, for title bars 40 pixels high.
QImage brand() {
  const int h = 120;
  // The word is laid out before the canvas exists, because its width decides the canvas's width.
  QPainterPath word = wordPath(QStringLiteral("Morvaleq"), 96);
  const QRectF b = word.boundingRect();
  word.translate(140 - b.left(), h / 2.0 - b.center().y());
  // The mark ends at x 116, the word starts at 140 and 8 pixels stay free after it. Rounding up
  // keeps the last fraction of a pixel: a word 400.3 wide gives a canvas of 549.
  Picture picture(static_cast<int>(std::ceil(140 + b.width() + 8)), h);
  QPainter& p = picture.painter;
  drawMark(p, QRectF(4, 4, 112, 112));
  fillWhite(p, word);
  return picture.finish();
}

// Stands in for a region whose own flag is missing: the product colour with the shield.
QImage fallbackFlag() {
  const int w = 48, h = 33;
  Picture picture(w, h);
  QPainter& p = picture.painter;
  p.fillRect(picture.image.rect(), kPrimary);
  const QRectF shield(w / 2.0 - 11, 4, 22, 25);
  p.fillPath(shieldPath(shield), Qt::white);
  // The heavier weight makes the stroke 2.2 pixels wide on this 22 pixel shield; the default would
  // give about 1.9.
  drawMonogram(p, shield, kPrimaryDark, 0.1);
  return picture.finish();
}

// Tray icons: a grey shield while disconnected, the product shield with a check while connected.
QImage trayIcon(bool connected) {
  const int size = 64;
  Picture picture(size, size);
  QPainter& p = picture.painter;
  const QRectF r(4, 2, 56, 60);
  p.fillPath(shieldPath(r), connected ? kPrimary : QColor(0x9E, 0x9E, 0x9E));
  drawMonogram(p, r, Qt::white, 0.1);
  // The white disc covers the shield's lower right part, from 36 to 62 both ways, so the dark
  // check stands on white and not on the green. It must be drawn after the shield and monogram.
  if (connected) {
    const QPointF c(49, 49);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(c, 13, 13);
    QPainterPath check(QPointF(c.x() - 6.5, c.y() + 0.5));
    check.lineTo(QPointF(c.x() - 1.5, c.y() + 5.5));
    check.lineTo(QPointF(c.x() + 7, c.y() - 4.5));
    p.strokePath(check, QPen(kPrimaryDark, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  }
  return picture.finish();
}

// A globe with linked nodes, shown below the progress bar while the app starts.
QImage loading() {
  const int w = 720, h = 400;
  Picture picture(w, h);
  QPainter& p = picture.painter;
  const QPointF c(w / 2.0, h / 2.0);
  const double r = 170;
  QRadialGradient halo(c, r * 1.25);
  halo.setColorAt(0, QColor(kPrimary.red(), kPrimary.green(), kPrimary.blue(), 70));
  halo.setColorAt(1, QColor(kPrimary.red(), kPrimary.green(), kPrimary.blue(), 0));
  p.setPen(Qt::NoPen);
  p.setBrush(halo);
  p.drawEllipse(c, r * 1.25, r * 1.25);

  QPen grid(QColor(kPrimary.red(), kPrimary.green(), kPrimary.blue(), 170), 3);
  p.setPen(grid);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r, r);
  // Ellipses of full height but 0.35 and 0.7 of the width, 59.5 and 119 pixels to each side, look
  // like meridians on a sphere.
  for (double k : {0.35, 0.7}) p.drawEllipse(c, r * k, r);
  p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
  for (double y : {-0.5, 0.0, 0.5}) {
    // Half the chord of the circle at that height, so each parallel ends on the globe's outline:
    // at y 0.5 it is 170 * 0.866, about 147 pixels.
    const double half = r * std::sqrt(1 - y * y);
    p.drawLine(QPointF(c.x() - half, c.y() + y * r), QPointF(c.x() + half, c.y() + y * r));
  }

  const QPointF nodes[] = {{c.x() - 120, c.y() - 70},
                           {c.x() + 40, c.y() - 120},
                           {c.x() + 135, c.y() + 20},
                           {c.x() - 30, c.y() + 110},
                           {c.x() - 150, c.y() + 60}};
  QPen link(kAccent, 4, Qt::SolidLine, Qt::RoundCap);
  p.setPen(link);
  for (int i = 0; i < 5; ++i) {
    // The remainder closes the ring, linking the last node back to the first.
    const QPointF a = nodes[i], b = nodes[(i + 1) % 5];
    QPainterPath arc(a);
    const QPointF mid = (a + b) / 2;
    // The control point is the middle of the two nodes pushed 35% further from the globe's centre,
    // which bends the link outwards. Between the first two nodes the middle lies at (-40, -95)
    // from the centre and the control point at (-54, -128.25).
    arc.quadTo(mid + (mid - c) * 0.35, b);
    // This relies on the empty brush set for the grid above; with a brush, drawPath would fill the
    // area under each arc.
    p.drawPath(arc);
  }
  p.setPen(Qt::NoPen);
  // Drawn last to cover the ends of the links. The accent disc of radius 6 on a white one of 11
  // leaves a white ring of 5 pixels.
  for (const QPointF& n : nodes) {
    p.setBrush(Qt::white);
    p.drawEllipse(n, 11, 11);
    p.setBrush(kAccent);
    p.drawEllipse(n, 6, 6);
  }
  return picture.finish();
}

QImage errorIcon() {
  Picture picture(128, 128);
  QPainter& p = picture.painter;
  drawGlyph(p, kGlyphError, QRectF(4, 4, 120, 120), kRed);
  return picture.finish();
}

// A round medal in the user type's colours with a white emblem.
QImage badge(const QColor& light, const QColor& dark, char32_t emblem) {
  Picture picture(96, 96);
  QPainter& p = picture.painter;
  QLinearGradient fill(0, 0, 96, 96);
  fill.setColorAt(0, light);
  fill.setColorAt(1, dark);
  // The pen straddles the circle, so the rim covers radii 41.5 to 46.5 and stays within the 48
  // pixels to the edge. The emblem's box reaches at most about 34 from the centre, clear of the
  // rim.
  p.setPen(QPen(QColor(255, 255, 255, 200), 5));
  p.setBrush(fill);
  p.drawEllipse(QPointF(48, 48), 44, 44);
  drawGlyph(p, emblem, QRectF(24, 24, 48, 48), Qt::white);
  return picture.finish();
}

QImage connectionPicture(char32_t glyph) {
  Picture picture(192, 192);
  QPainter& p = picture.painter;
  drawGlyph(p, glyph, QRectF(36, 36, 120, 120), Qt::white);
  return picture.finish();
}

QImage usdtIcon() {
  Picture picture(128, 128);
  QPainter& p = picture.painter;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x26, 0xA1, 0x7B));
  p.drawEllipse(QPointF(64, 64), 60, 60);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(34, 32, 60, 12));
  p.drawRect(QRectF(57, 32, 14, 66));
  // From here the painter outlines instead of filling; with the white brush still set, the ellipse
  // would hide the space between the bars.
  p.setPen(QPen(Qt::white, 6));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(64, 60), 34, 10);
  return picture.finish();
}

QImage cardIcon() {
  Picture picture(128, 128);
  QPainter& p = picture.painter;
  const QRectF card(8, 26, 112, 76);
  QLinearGradient fill(card.topLeft(), card.bottomRight());
  fill.setColorAt(0, QColor(0x1E, 0x88, 0xE5));
  fill.setColorAt(1, QColor(0x15, 0x65, 0xC0));
  QPainterPath body;
  body.addRoundedRect(card, 10, 10);
  p.fillPath(body, fill);
  // The stripe has square ends, which is possible because it starts 16 pixels below the card's
  // top, past the corner radius of 10.
  p.fillRect(QRectF(8, 42, 112, 14), QColor(0x0D, 0x22, 0x3A));
  QPainterPath chip;
  chip.addRoundedRect(QRectF(20, 66, 22, 16), 3, 3);
  p.fillPath(chip, kGold);
  p.fillRect(QRectF(56, 72, 48, 6), QColor(255, 255, 255, 170));
  return picture.finish();
}

// A payment method's tile: a rounded square in the method's colour.
QPainterPath methodTile() {
  QPainterPath tile;
  tile.addRoundedRect(QRectF(8, 8, 112, 112), 26, 26);
  return tile;
}

// Alipay: its character in white on its blue.
QImage alipayIcon() {
  Picture picture(128, 128);
  QPainter& p = picture.painter;
  p.fillPath(methodTile(), QColor(0x16, 0x77, 0xFF));
  QFont font(gHanFamily);
  font.setPixelSize(240);
  QPainterPath glyph;
  glyph.addText(0, 0, font, QString::fromUtf8("支"));
  const QRectF bounds = glyph.boundingRect();
  // The longer side becomes 68 pixels and the other follows. glyphPath is no help here, as it is
  // tied to the icon font.
  const double scale = 68 / std::max(bounds.width(), bounds.height());
  QTransform t;
  t.translate(64, 64);
  t.scale(scale, scale);
  t.translate(-bounds.center().x(), -bounds.center().y());
  p.fillPath(t.map(glyph), Qt::white);
  return picture.finish();
}

// WeChat Pay: two speech bubbles, each with two eyes, on its green.
QImage wechatIcon() {
  Picture picture(128, 128);
  QPainter& p = picture.painter;
  const QColor green(0x07, 0xC1, 0x60);
  p.fillPath(methodTile(), green);
  // Draws one bubble: an ellipse with a triangular tail whose base sits at the ellipse's lower
  // left, wherever the tip points. The eyes are placed and sized in proportion to the body.
  const auto bubble = [&p](const QRectF& body, const QPointF& tail, const QColor& fill, const QColor& eyes) {
    QPainterPath path;
    path.addEllipse(body);
    QPainterPath point;
    point.moveTo(tail);
    point.lineTo(body.left() + body.width() * 0.22, body.bottom() - body.height() * 0.22);
    point.lineTo(body.left() + body.width() * 0.40, body.bottom() - body.height() * 0.08);
    point.closeSubpath();
    // The two shapes are united into one outline. Put together in a single path, their overlap
    // would stay unfilled under the path's default odd-even rule.
    p.fillPath(path.united(point), fill);
    p.setPen(Qt::NoPen);
    p.setBrush(eyes);
    const double r = body.height() * 0.085;
    p.drawEllipse(QPointF(body.left() + body.width() * 0.33, body.top() + body.height() * 0.40), r, r);
    p.drawEllipse(QPointF(body.left() + body.width() * 0.67, body.top() + body.height() * 0.40), r, r);
  };
  bubble(QRectF(20, 28, 62, 50), QPointF(24, 86), Qt::white, green);
  // The second bubble, drawn over the first with a rim in the tile's colour.
  QPainterPath rim;
  // The ellipse of the second bubble grown by 5 pixels on each side, filled between the two calls
  // so that it cuts a gap into the first bubble. Keep its rectangle the same as in the call below.
  rim.addEllipse(QRectF(48, 50, 62, 50).adjusted(-5, -5, 5, 5));
  p.fillPath(rim, green);
  bubble(QRectF(48, 50, 62, 50), QPointF(104, 108), Qt::white, green);
  return picture.finish();
}

// A share-sheet tile: the main glyph with a small action badge in the accent colour.
QImage actionTile(char32_t mainGlyph, char32_t actionGlyph) {
  const int size = 160;
  Picture picture(size, size);
  QPainter& p = picture.painter;
  QLinearGradient fill(0, 0, size, size);
  fill.setColorAt(0, kPrimaryLight);
  fill.setColorAt(1, kPrimaryDark);
  QPainterPath tile;
  tile.addRoundedRect(QRectF(4, 4, size - 8, size - 8), 34, 34);
  p.fillPath(tile, fill);
  drawGlyph(p, mainGlyph, QRectF(30, 30, 84, 84), Qt::white);
  // The action badge reaches from 88 to 148, and its pen 2.5 further, so it stays inside the tile
  // that ends at 156. It overlaps the main glyph's box, which ends at 114, and therefore has to be
  // drawn after it.
  const QPointF c(118, 118);
  p.setPen(QPen(Qt::white, 5));
  p.setBrush(kAccent);
  p.drawEllipse(c, 30, 30);
  drawGlyph(p, actionGlyph, QRectF(c.x() - 17, c.y() - 17, 34, 34), Qt::white);
  return picture.finish();
}

// The plan card's background: night blue with light bands in the kind's colour.
QImage planBackground(const QColor& glowColor) {
  const int w = 720, h = 400;
  Picture picture(w, h);
  QPainter& p = picture.painter;
  QLinearGradient base(0, 0, w, h);
  base.setColorAt(0, kNavy);
  base.setColorAt(1, QColor(0x12, 0x20, 0x30));
  p.fillRect(picture.image.rect(), base);
  QRadialGradient glow(QPointF(w * 0.9, 0), w * 0.7);
  glow.setColorAt(0, QColor(glowColor.red(), glowColor.green(), glowColor.blue(), 90));
  glow.setColorAt(1, QColor(glowColor.red(), glowColor.green(), glowColor.blue(), 0));
  p.fillRect(picture.image.rect(), glow);
  p.setPen(Qt::NoPen);
  // Each band is 46 wide, starts 90 pixels right of the one before and leans left by 240 pixels on
  // its way down: the first runs from x 324 at the top to 84 at the bottom. The alpha rises from
  // 10 through 14 to 18.
  for (int i = 0; i < 3; ++i) {
    QPainterPath band;
    const double x = w * 0.45 + i * 90;
    band.moveTo(x, 0);
    band.lineTo(x + 46, 0);
    band.lineTo(x + 46 - h * 0.6, h);
    band.lineTo(x - h * 0.6, h);
    band.closeSubpath();
    p.fillPath(band, QColor(255, 255, 255, 10 + 4 * i));
  }
  return picture.finish();
}

// The price strip, white so that the card can tint it in the kind's colour.
QImage planPriceBackground() {
  const int w = 720, h = 130;
  Picture picture(w, h);
  QPainter& p = picture.painter;
  QPainterPath strip(QPointF(0, 26));
  // The control points at y -6 and 40 only pull at the curve; the edge itself stays between its
  // ends at 26 and 10, so it is not cut off at the top. What lies above it stays transparent.
  strip.cubicTo(QPointF(w * 0.3, -6), QPointF(w * 0.6, 40), QPointF(w, 10));
  strip.lineTo(w, h);
  strip.lineTo(0, h);
  strip.closeSubpath();
  p.fillPath(strip, Qt::white);
  return picture.finish();
}

// Needs the QGuiApplication to exist. A file that cannot be loaded ends the program with status 1;
// from a file with several families the first is taken.
QString loadFamily(const QString& file) {
  const int id = QFontDatabase::addApplicationFont(file);
  if (id < 0) {
    std::fprintf(stderr, "cannot load %s (scripts/setup installs it)\n", qPrintable(file));
    std::exit(1);
  }
  return QFontDatabase::applicationFontFamilies(id).value(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the application object, which picks its platform when it is constructed. A
  // value set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Checked after the application object is made, since that removes the options it understands
  // from argc: "-platform offscreen images" still counts as one argument. Wrong usage returns 2,
  // unlike the 1 of a failed font or write.
  if (argc != 2) {
    std::fprintf(stderr, "usage: asset_generator <assets/images folder>\n");
    return 2;
  }
  gOut = QDir(QString::fromLocal8Bit(argv[1]));
  // The fonts are loaded before the first save, so a missing one stops the program before it has
  // written anything.
  gIconFamily = loadFamily(
      QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
  gWordFamily = loadFamily(QStringLiteral("/usr/share/fonts/opentype/urw-base35/URWGothic-Demi.otf"));
  gHanFamily = loadFamily(QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"));

  save(background(false), QStringLiteral("background.jpg"));
  save(background(true), QStringLiteral("background_plain.jpg"));
  save(mark(512), QStringLiteral("icon.png"));
  save(loading(), QStringLiteral("loading.png"));
  save(planBackground(kPrimary), QStringLiteral("plan_bg.png"));
  save(planBackground(kGold), QStringLiteral("plan_bg_vip.png"));
  save(planPriceBackground(), QStringLiteral("plan_price_bg.png"));

  save(errorIcon(), QStringLiteral("icons/error.png"));
  save(badge(kSlate, kSlateDark, kGlyphShield), QStringLiteral("icons/free_badge.png"));
  save(badge(kPrimaryLight, kPrimaryDark, kGlyphStar), QStringLiteral("icons/regular_badge.png"));
  save(badge(kGold, kGoldDark, kGlyphDiamond), QStringLiteral("icons/vip_badge.png"));
  save(connectionPicture(kGlyphPower), QStringLiteral("icons/connection.png"));
  save(connectionPicture(kGlyphPublic), QStringLiteral("icons/connection_global.png"));
  save(usdtIcon(), QStringLiteral("icons/usdt.png"));
  save(cardIcon(), QStringLiteral("icons/card.png"));
  save(alipayIcon(), QStringLiteral("icons/alipay.png"));
  save(wechatIcon(), QStringLiteral("icons/wechat.png"));
  save(actionTile(kGlyphQrCode, kGlyphShare), QStringLiteral("icons/qr_code_share.png"));
  save(actionTile(kGlyphQrCode, kGlyphDownload), QStringLiteral("icons/qr_code_save.png"));
  save(actionTile(kGlyphLink, kGlyphShare), QStringLiteral("icons/referral_link_share.png"));
  save(actionTile(kGlyphLink, kGlyphCopy), QStringLiteral("icons/referral_link_copy.png"));
  save(actionTile(kGlyphTag, kGlyphCopy), QStringLiteral("icons/referral_code_copy.png"));

  // The brand set of the alias "morvaleq". The wordmark is Latin in every
  // language, so the language variants share one picture.
  const QString alias = QStringLiteral("alias/morvaleq/");
  // The empty suffix gives the plain names, so each round writes one logo and one brand: logo.png,
  // logo_en.png and logo_zh_hans.png, for example.
  for (const QString& suffix : {QString(), QStringLiteral("_en"), QStringLiteral("_zh_hans")}) {
    save(logo(), alias + QStringLiteral("logo") + suffix + QStringLiteral(".png"));
    save(brand(), alias + QStringLiteral("brand") + suffix + QStringLiteral(".png"));
  }
  save(mark(256), alias + QStringLiteral("icon.png"));
  save(fallbackFlag(), alias + QStringLiteral("flag.png"));
  // tests/support/tray_app.cpp names this picture by its path under assets/images, so a new name
  // has to be changed there too.
  save(trayIcon(false), alias + QStringLiteral("app_icon.png"));
  save(trayIcon(true), alias + QStringLiteral("app_icon_check.png"));
  return 0;
}
