/*
 * Checks the app's look against the real bundled resources: colours, fonts, the icon table,
 * pictures, and QML items as drawn. Font checks compare the family a request really resolves to,
 * and icon checks compare glyph indexes taken from the font file itself. The drawing tests build
 * QML, put it into a window through its content item, grab the window and read single pixels. The
 * application font, the font substitutions, the loaded families and the graphics API belong to the
 * whole process, so a test that depends on them sets them up itself before it builds any QML or
 * window.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>
#include <memory>

#include "lib/ui/app_look.h"
#include "lib/ui/app_theme.h"
#include "lib/ui/icon_glyphs.h"
#include "lib/ui/tinted_picture.h"
#include "tests/support/printers.h"

using namespace morvaleq;

namespace {

// The family that a font resolves to; Qt adds " [foundry]" when the system
// holds a second copy of a bundled family, which does not matter here.
QString resolvedFamily(const QFont& font) {
  // QFontInfo reports the font that was matched, while QFont::family() would only repeat the
  // request and so hide a fallback.
  const QString family = QFontInfo(font).family();
  // For "URW Gothic [XYZ]" the bracket is found at 10, and the first 10 characters, "URW Gothic",
  // remain. A name without a bracket gives -1 and is returned whole.
  const qsizetype bracket = family.indexOf(QLatin1String(" ["));
  return bracket < 0 ? family : family.left(bracket);
}

// HexArgb writes the alpha first, so an opaque colour starts with FF and a lost alpha fails the
// comparison too. QColor writes lower-case digits, hence toUpper().
QString hex(const QColor& color) { return color.name(QColor::HexArgb).toUpper(); }

// Reads the file straight from the resources, so the icon checks do not depend on installAppLook()
// or the font database. If the file does not open, the result is a default QRawFont, whose
// isValid() is false; callers must check that first.
QRawFont bundledIconFont() {
  QFile file(QStringLiteral(":/assets/fonts/MorvaleqIcons-Regular.ttf"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QRawFont(file.readAll(), 24);
}

// The glyph indexes that shaping `text` in `font` produces (ligatures applied).
QList<quint32> shapedGlyphs(const QRawFont& font, const QString& text) {
  QTextLayout layout(text);
  QFont requested(font.familyName());
  requested.setPixelSize(24);
  layout.setFont(requested);
  // The raw font makes the layout shape with the very face that was loaded, not with whatever the
  // database matches for the family name.
  layout.setRawFont(font);
  // Glyph runs exist only once a line has been laid out, and createLine() is valid only between
  // beginLayout() and endLayout().
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QList<quint32> indexes;
  // One text can come back as several runs, so their indexes are joined. A name whose ligature
  // applies ends up as a single index.
  for (const QGlyphRun& run : layout.glyphRuns()) indexes += run.glyphIndexes();
  return indexes;
}

}  // namespace

TEST(ColorSwatch, ShadesOfTheProductColour) {
  // Shades 400, 600 and 800 sit on products a hair off .5, where a rounding
  // of the exact decimal would give another value.
  const std::map<int, QString> expected{
      {50, "#FF73CEA5"},  {100, "#FF66C99D"}, {200, "#FF4DC08D"}, {300, "#FF33B77D"}, {400, "#FF19AE6C"},
      {500, "#FF00A55C"}, {600, "#FF009553"}, {700, "#FF00844A"}, {800, "#FF007340"}, {900, "#FF006337"},
  };
  // The expected table follows a simple mix. Shade 300 is a fifth of the way from the primary
  // colour to white: red 0 + 255 * 0.2 = 51, which is 0x33. Shade 700 is four fifths of the
  // primary colour: green 165 * 0.8 = 132, which is 0x84.
  const ColorSwatch swatch = buildColorSwatch();
  EXPECT_EQ(hex(swatch.primary), "#FF00A55C");
  // The loop below visits only the expected keys, so a surplus shade would go unnoticed without
  // this comparison of sizes.
  ASSERT_EQ(swatch.shades.size(), expected.size());
  for (const auto& [key, color] : expected) EXPECT_EQ(hex(swatch.shade(key)), color) << "shade " << key;
  // 250 lies between two keys. The lookup neither interpolates nor takes the nearest shade; it
  // returns an invalid colour.
  EXPECT_FALSE(swatch.shade(250).isValid());
}

// The colours are read without installing the look first. The primary, light and dark ones equal
// shades 500, 100 and 700 in the swatch test above, so a change of the product colour has to be
// made in both tests.
TEST(AppTheme, ColoursAndFont) {
  AppTheme theme;
  EXPECT_EQ(hex(theme.primary()), "#FF00A55C");
  EXPECT_EQ(hex(theme.primaryLight()), "#FF66C99D");
  EXPECT_EQ(hex(theme.primaryDark()), "#FF00844A");
  EXPECT_EQ(hex(theme.accent()), "#FFF76525");
  EXPECT_EQ(hex(theme.text()), "#FFFFFFFF");
}

// Texts ask for a family that is installed: the app font, or the bundled face
// that stands in for it, and resolve to it without a detour.
TEST(AppTheme, TextsAskForAnInstalledFamily) {
  installAppLook();
  const QString family = AppTheme().fontFamily();
  EXPECT_TRUE(QFontDatabase::hasFamily(family)) << family.toStdString();
  if (!QFontDatabase::hasFamily("Century Gothic")) {
    EXPECT_EQ(family, "URW Gothic");
  }
  // The whole list is compared, so a second family in the application font's list fails here even
  // when the first one is right.
  EXPECT_EQ(QGuiApplication::font().families(), QStringList{family});
  EXPECT_EQ(resolvedFamily(QFont(family)), family);
}

// The look of the first frame has the families that it draws, the text face
// and the icons; the rest of the look adds only faces of those families.
TEST(AppFonts, TheFirstFrameLookHasTheFamiliesItDraws) {
  installFirstFrameLook();
  const QStringList families = loadedFontFamilies();
  EXPECT_TRUE(families.contains("URW Gothic")) << families.join(", ").toStdString();
  EXPECT_TRUE(families.contains("Morvaleq Icons")) << families.join(", ").toStdString();
  EXPECT_EQ(resolvedFamily(QGuiApplication::font()), "URW Gothic");

  // The list above was taken before this call, so a family that only the full look brings in would
  // make the two lists differ.
  installAppLook();
  EXPECT_EQ(loadedFontFamilies(), families);
}

TEST(AppFonts, BundledFilesLoadAndStandInForTheAppFont) {
  installAppLook();
  for (const QString& file : appFontFiles()) EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
  const QStringList families = loadedFontFamilies();
  EXPECT_TRUE(families.contains("URW Gothic")) << families.join(", ").toStdString();
  EXPECT_TRUE(families.contains("Morvaleq Icons")) << families.join(", ").toStdString();

  // Compared without regard to case, so the check does not depend on the spelling that the
  // substitution table keeps.
  EXPECT_TRUE(QFont::substitutes("Century Gothic").contains("URW Gothic", Qt::CaseInsensitive));
  // With the real face installed, a request for it is met directly and the substitution does not
  // come into play, so the checks below would not apply. The skip leaves the test here, but
  // failures recorded above still count.
  if (QFontDatabase::families().contains("Century Gothic")) GTEST_SKIP() << "the face itself is installed";
  EXPECT_EQ(resolvedFamily(QFont("Century Gothic")), "URW Gothic");
  QFont bold("Century Gothic");
  bold.setBold(true);
  // The style name belongs to the matched face, so this tells whether a bold request reaches the
  // bundled Demi face rather than the regular one.
  EXPECT_EQ(QFontInfo(bold).styleName(), "Demi");
  EXPECT_EQ(resolvedFamily(QGuiApplication::font()), "URW Gothic");
}

TEST(IconGlyphs, EveryIconIsTheNamedGlyphOfTheBundledFont) {
  const QRawFont font = bundledIconFont();
  ASSERT_TRUE(font.isValid());
  EXPECT_EQ(font.familyName(), "Morvaleq Icons");
  for (const IconGlyph& icon : iconGlyphs()) {
    // Adds the code point in hexadecimal and the icon's name to each failure in this round of the
    // loop, which otherwise would not tell which icon is wrong.
    SCOPED_TRACE(QString::number(icon.codePoint, 16).toStdString() + " " + icon.name);
    const QString text = iconText(icon.codePoint);
    // fromUcs4 turns a code point above 0xFFFF into two UTF-16 units, so the comparison holds for
    // either range. A mismatch ends the test, as the glyph checks below build on this text.
    ASSERT_EQ(text, QString::fromUcs4(&icon.fontCodePoint, 1));
    EXPECT_TRUE(font.supportsCharacter(icon.fontCodePoint));
    // The font's ligature for the name must be the glyph the table points at.
    const QList<quint32> byCodePoint = font.glyphIndexesForString(text);
    ASSERT_EQ(byCodePoint.size(), 1);
    // Index 0 is a font's missing-glyph entry, so it would mean that the font cannot draw this
    // code point.
    EXPECT_NE(byCodePoint[0], 0u);
    EXPECT_EQ(shapedGlyphs(font, QString::fromLatin1(icon.name)), byCodePoint);
  }
}

TEST(IconGlyphs, LookUp) {
  EXPECT_EQ(iconFontCodePoint(0xE159), 0xE86Cu);   // check_circle
  EXPECT_EQ(iconFontCodePoint(0xF05BD), 0xEAAAu);  // arrow_circle_right
  // 58284 is 0xE3AC, so the decimal spelling meets the same table key as a hexadecimal one would.
  EXPECT_EQ(iconFontCodePoint(58284), 0xF1DBu);    // location_pin, as the menus write it
  // An unknown code point gives a result that tests false, and iconText() turns that case into an
  // empty string.
  EXPECT_FALSE(iconFontCodePoint(0xE000));
  EXPECT_TRUE(iconText(0x1234).isEmpty());
  AppIcons icons;
  EXPECT_TRUE(icons.has(0xE038));
  // AppIcons takes signed numbers, so a negative one has to count as unknown rather than wrap
  // round to some large code point.
  EXPECT_FALSE(icons.has(-1));
  EXPECT_TRUE(icons.glyph(-1).isEmpty());
  EXPECT_EQ(icons.glyph(0xE038), QString(QChar(0xE190)));
}

TEST(AppAssets, EveryNamedPathIsAPicture) {
  const char* const paths[] = {
      "assets/images/background.jpg",
      "assets/images/background_plain.jpg",
      "assets/images/icon.png",
      "assets/images/loading.png",
      "assets/images/plan_bg.png",
      "assets/images/plan_bg_vip.png",
      "assets/images/plan_price_bg.png",
      "assets/images/icons/error.png",
      "assets/images/icons/free_badge.png",
      "assets/images/icons/regular_badge.png",
      "assets/images/icons/vip_badge.png",
      "assets/images/icons/connection.png",
      "assets/images/icons/connection_global.png",
      "assets/images/icons/usdt.png",
      "assets/images/icons/card.png",
      "assets/images/icons/alipay.png",
      "assets/images/icons/wechat.png",
      "assets/images/icons/qr_code_share.png",
      "assets/images/icons/qr_code_save.png",
      "assets/images/icons/referral_link_share.png",
      "assets/images/icons/referral_link_copy.png",
      "assets/images/icons/referral_code_copy.png",
      "assets/images/alias/morvaleq/logo.png",
      "assets/images/alias/morvaleq/logo_en.png",
      "assets/images/alias/morvaleq/logo_zh_hans.png",
      "assets/images/alias/morvaleq/brand.png",
      "assets/images/alias/morvaleq/brand_en.png",
      "assets/images/alias/morvaleq/brand_zh_hans.png",
      "assets/images/alias/morvaleq/icon.png",
      "assets/images/alias/morvaleq/flag.png",
      "assets/images/alias/morvaleq/app_icon.png",
      "assets/images/alias/morvaleq/app_icon_check.png",
      "assets/images/flag/cn.png",
      "assets/images/flag/hk.png",
      "assets/images/flag/jp.png",
      "assets/images/flag/sg.png",
      "assets/images/flag/us.png",
      "assets/images/flag/gb.png",
  };
  for (const char* path : paths) {
    // The reader can tell the format and size from the start of the file, so these checks do not
    // decode whole pictures.
    QImageReader reader(QStringLiteral(":/") + QLatin1String(path));
    EXPECT_TRUE(reader.canRead()) << path;
    // A size that cannot be read comes back as an invalid QSize, which counts as empty and fails
    // here.
    EXPECT_FALSE(reader.size().isEmpty()) << path;
  }
  const QStringList flags = QDir(QStringLiteral(":/assets/images/flag")).entryList({"*.png"});
  EXPECT_GE(flags.size(), 240);
  EXPECT_FALSE(flags.contains("fam.png"));
  // Flags show up to 40 logical pixels high (the selected-node card) and stay
  // sharp on a screen of three pixels to one.
  QStringList blurred;
  // 40 logical pixels at three to one need 120 real ones, so a flag 119 high is reported. The
  // names are collected first so that a single failure lists them together.
  for (const QString& flag : flags)
    if (QImageReader(QStringLiteral(":/assets/images/flag/") + flag).size().height() < 120) blurred << flag;
  EXPECT_TRUE(blurred.isEmpty()) << blurred.join(' ').toStdString();
}

TEST(LookSample, RendersInTheAppLook) {
  // The look has to be installed before any QML is loaded, because Qt Quick Controls fixes its
  // style when it is first imported.
  installAppLook();
  // The offscreen platform has no GPU; the software renderer draws the same everywhere.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QQmlEngine engine;
  QQmlComponent component(&engine, QUrl::fromLocalFile(MORVALEQ_SOURCE_DIR "/tests/lib/ui/LookSample.qml"));
  // create() hands the object to the caller. It is declared after the engine and is therefore
  // destroyed before it.
  std::unique_ptr<QObject> object(component.create());
  ASSERT_TRUE(object) << component.errorString().toStdString();
  auto* sample = qobject_cast<QQuickItem*>(object.get());
  ASSERT_TRUE(sample);

  EXPECT_EQ(QQuickStyle::name(), "Material");
  EXPECT_TRUE(sample->property("darkTheme").toBool());

  auto* title = sample->findChild<QObject*>("title");
  auto* body = sample->findChild<QObject*>("body");
  ASSERT_TRUE(title && body);
  EXPECT_EQ(resolvedFamily(title->property("font").value<QFont>()), "URW Gothic");
  EXPECT_EQ(resolvedFamily(body->property("font").value<QFont>()), "URW Gothic");

  // Walks the item tree level by level: the list grows while the loop runs, and the loop ends when
  // no item adds children. It must go by index, since appending may move the storage and leave
  // iterators dangling.
  QList<QQuickItem*> items{sample};
  for (qsizetype i = 0; i < items.size(); ++i) items += items[i]->childItems();
  int icons = 0;
  for (auto* item : items) {
    // An item without a codePoint property returns an invalid QVariant, which is how icons are
    // told from other items here.
    if (!item->property("codePoint").isValid()) continue;
    ++icons;
    EXPECT_FALSE(item->property("text").toString().isEmpty());
    EXPECT_EQ(resolvedFamily(item->property("font").value<QFont>()), "Morvaleq Icons");
  }
  // Compared with the sample's own list, so an icon that was not created, or was missed by the
  // walk, shows up as a wrong count.
  EXPECT_EQ(icons, sample->property("iconCodePoints").toList().size());
  for (const char* name : {"brand", "error", "flag"}) {
    auto* image = sample->findChild<QObject*>(name);
    ASSERT_TRUE(image) << name;
    // Read straight after creation with no events processed in between, so the pictures must have
    // loaded synchronously.
    EXPECT_EQ(image->property("status").toInt(), 1) << name;  // Image.Ready
  }

  QQuickWindow window;
  window.resize(420, 720);
  // This sets only the visual parent; the unique_ptr still owns the sample. The window is declared
  // later, so it is destroyed first and does not delete the sample.
  sample->setParentItem(window.contentItem());
  window.show();
  const QImage shot = window.grabWindow();
  ASSERT_FALSE(shot.isNull());
  const QString path = QStringLiteral(MORVALEQ_BINARY_DIR "/look_sample.png");
  EXPECT_TRUE(shot.save(path)) << path.toStdString();

  // The highlighted button is filled with the accent.
  auto* button = sample->findChild<QQuickItem*>("button");
  ASSERT_TRUE(button);
  // Takes a point 4 pixels in from the left at half the height, to meet the fill and not the
  // label. The scene position serves directly as a pixel position, which holds at a device pixel
  // ratio of 1.
  const QPointF centre = button->mapToScene(QPointF(4, button->height() / 2));
  const QColor fill = shot.pixelColor(centre.toPoint());
  EXPECT_EQ(fill.name(), "#f76525");
}

// A tinted picture is in the first frame that shows it: the picture's opaque
// pixels in the tint, its transparent ones showing what lies below.
TEST(TintedImage, DrawsThePicturesShapeInTheTintInItsFirstFrame) {
  installAppLook();
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  const QString asset = QStringLiteral("assets/images/icons/error.png");
  const QImage source = QImage(QLatin1String(":/") + asset).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(source.isNull());
  // (-1, -1) stands for "none found". The scan keeps the first pixel of each kind, row by row, and
  // the two assertions after it stop the test if the picture lacks either.
  QPoint opaque(-1, -1);
  QPoint clear(-1, -1);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) {
      const int alpha = qAlpha(source.pixel(x, y));
      // Only alpha 255 and alpha 0 will do: a half-transparent edge pixel would be drawn as a
      // blend of red and blue and match neither expected colour.
      if (alpha == 255 && opaque.x() < 0) opaque = {x, y};
      if (alpha == 0 && clear.x() < 0) clear = {x, y};
    }
  ASSERT_GE(opaque.x(), 0);
  ASSERT_GE(clear.x(), 0);

  QQmlEngine engine;
  QQmlComponent component(&engine);
  // The component has no URL of its own to resolve a relative path against, so the source is
  // written out as a full qrc address.
  component.setData(QByteArrayLiteral("import QtQuick\nimport Morvaleq.Ui\n"
                                      "Rectangle { color: \"#0000ff\"; width: 128; height: 128\n"
                                      "  TintedImage { anchors.fill: parent; source: \"qrc:/") +
                        asset.toUtf8() + QByteArrayLiteral("\"; tint: \"#ff0000\" } }"),
                    QUrl());
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  QQuickWindow window;
  window.resize(128, 128);
  root->setParentItem(window.contentItem());
  window.show();
  // No events are processed between show() and the grab, so a picture that arrived only later
  // would be missing here.
  const QImage shot = window.grabWindow();
  // Equal sizes mean one source pixel to one drawn pixel, which lets the points found in the
  // source be used on the grab.
  ASSERT_EQ(shot.size(), source.size());
  EXPECT_EQ(shot.pixelColor(opaque).name(), "#ff0000");
  EXPECT_EQ(shot.pixelColor(clear).name(), "#0000ff");

  // Input that yields no picture, a missing resource or a web address, gives a null image even
  // though a size is requested.
  EXPECT_TRUE(
      tintedPicture(QUrl(QStringLiteral("qrc:/assets/no_such_picture.png")), Qt::red, {8, 8}).isNull());
  EXPECT_TRUE(tintedPicture(QUrl(QStringLiteral("https://example.com/a.png")), Qt::red, {8, 8}).isNull());
}

// An icon button's hint shows while the pointer rests on it, over the
// window's content and inside it: below a button at the window's top edge,
// where there is no room above.
TEST(IconButtonHint, ShowsWhileThePointerRestsOnTheButton) {
  installAppLook();
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport Morvaleq.Ui\n"
      "Rectangle { color: \"#202020\"; width: 240; height: 160\n"
      "  IconButton { objectName: \"top\"; x: 4; y: 4; codePoint: 0xE496; toolTip: \"Sign in\" }\n"
      "  IconButton { objectName: \"low\"; x: 96; y: 100; codePoint: 0xE496; toolTip: \"Sign in\" }\n"
      "  IconButton { objectName: \"plain\"; x: 180; y: 100; codePoint: 0xE496 } }",
      QUrl());
  std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  QQuickWindow window;
  window.resize(240, 160);
  root->setParentItem(window.contentItem());
  window.show();
  // Events are processed first so that the last pointer move can take effect. Only direct children
  // of the content item are searched, because a shown hint sits there, above the page, and not
  // inside its button.
  const auto hint = [&]() -> QQuickItem* {
    QCoreApplication::processEvents();
    for (QQuickItem* item : window.contentItem()->childItems())
      if (item->objectName() == "iconButtonToolTip") return item;
    return nullptr;
  };
  // Sends the window a move to the middle of the named button with no mouse button held, which is
  // what the scene sees as hovering.
  const auto hover = [&](const char* name) {
    auto* button = root->findChild<QQuickItem*>(name);
    EXPECT_TRUE(button) << name;
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QMouseEvent move(QEvent::MouseMove, centre, window.mapToGlobal(centre), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
    return button;
  };
  // (150, 10) is on none of the buttons: it lies far to the right of the one at x 4 and well above
  // the two at y 100.
  const auto away = [&] {
    QMouseEvent move(QEvent::MouseMove, QPointF(150, 10), window.mapToGlobal(QPointF(150, 10)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
  };
  // Where the pointer happens to be when the window shows is no matter here.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  away();
  EXPECT_EQ(hint(), nullptr);

  QQuickItem* top = hover("top");
  QQuickItem* shown = hint();
  ASSERT_NE(shown, nullptr);
  // Without a name findChild() returns the first item it meets inside the hint, so this relies on
  // the text being there.
  EXPECT_EQ(shown->findChild<QQuickItem*>()->property("text"), "Sign in");
  // The two positions can be compared because the root item sits at the origin of the content
  // item, so both use the same coordinates.
  EXPECT_GE(shown->y(), top->y() + top->height()) << "below the button";
  // A hint wider than its button and centred on it would start left of the window here, as the
  // button begins at x 4.
  EXPECT_GE(shown->x(), 0);
  window.grabWindow().save(QStringLiteral(MORVALEQ_BINARY_DIR "/icon_button_hint.png"));
  away();
  EXPECT_EQ(hint(), nullptr) << "gone with the pointer";

  QQuickItem* low = hover("low");
  shown = hint();
  ASSERT_NE(shown, nullptr);
  EXPECT_LE(shown->y() + shown->height(), low->y()) << "above the button";
  // The pointer leaves first, so that a hint left over from the lower button cannot be taken for
  // one of the plain button.
  away();
  hover("plain");
  EXPECT_EQ(hint(), nullptr) << "a button without a hint";
}
