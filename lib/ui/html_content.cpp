/*
 * Renders HTML into a QTextDocument with web-like styles and network pictures. HtmlContent passes
 * its settings to renderHtmlContent, which translates the style rules for Qt, parses the HTML and
 * lets finishDocument remove hidden texts and give web pictures a ring as placeholder. A
 * loadPicture per distinct picture then fetches it through the image cache and redraws its places
 * in the document as bytes arrive. The image provider serves the same picture names to whoever
 * asks the QML engine for them. Each new rendering first cuts off the loads of the one before.
 */
#include "lib/ui/html_content.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include "lib/ui/app_theme.h"
#include "lib/ui/navigation.h"
#include "platform/core/async.h"
#include "platform/engine/engine.h"
#include "platform/plugins/image_cache.h"

namespace morvaleq {

namespace {

const QString kProviderId = QStringLiteral("cached");
constexpr int kRingStroke = 4;
// The ring's box for a picture whose size the HTML does not give, or gives
// too large to draw the ring in.
constexpr int kRingSquare = 36;
// A box of 1200 by 800 (960,000 pixels) still gets a ring of its own size; 1200 by 900 (1,080,000)
// falls back to the small square.
constexpr qint64 kMaxRingPixels = 1024 * 1024;
// The arc moves in steps of 2%, so that a picture is laid out again at most
// this many times however its bytes trickle in.
constexpr int kRingSteps = 50;
// Lies outside the real steps 0 to kRingSteps, so it can share one variable with them in
// loadPicture.
constexpr int kSpinning = -1;
// The share of the circle the ring shows while it has no value.
constexpr double kSpinningArc = 0.25;
// Bumped on every change of a picture: the view lays out again only what a
// format change touches.
constexpr int kPictureVersion = QTextFormat::UserProperty + 1;
// The object name by which renderHtmlContent finds the loads of the previous rendering among the
// document's children.
const QString kLoadsName = QStringLiteral("htmlPictureLoads");
// Qt's rich text has no "display: none"; hidden elements get this colour and
// their text is removed from the parsed document.
const QColor kHiddenMarker = QColor::fromRgba(0x01020304);

QString hex(QRgb rgba) { return QColor::fromRgba(rgba).name(QColor::HexRgb); }

QString declaration(const QString& name, const QString& value) { return name + QStringLiteral(": ") + value; }

// "name: value; ..." -> pairs, in order.
QList<std::pair<QString, QString>> declarationsOf(const QString& text) {
  QList<std::pair<QString, QString>> list;
  for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    // The first colon separates, so a value may contain further ones. A part without a colon or
    // without a name is dropped.
    const qsizetype colon = part.indexOf(QLatin1Char(':'));
    if (colon <= 0) continue;
    list.append({part.left(colon).trimmed().toLower(), part.mid(colon + 1).trimmed()});
  }
  return list;
}

// Takes plain pixel lengths: "18px" gives 18 and ".5px" gives 0.5, while "1.2em" or a bare "18"
// gives none.
std::optional<double> pixelsOf(const QString& value) {
  static const QRegularExpression px(QStringLiteral("^([0-9]*\\.?[0-9]+)px$"));
  const auto match = px.match(value.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toDouble();
}

// One declaration in the form Qt reads; empty when Qt has no such property.
QString qtDeclaration(const QString& name, const QString& value, double basePixels, bool hasBackground) {
  static const QRegularExpression plainNumber(QStringLiteral("^[0-9]*\\.?[0-9]+$"));
  static const QRegularExpression em(QStringLiteral("^([0-9]*\\.?[0-9]+)em$"));
  // A bare factor becomes a percentage: "1.38" turns into "138%".
  if (name == QLatin1String("line-height") && plainNumber.match(value).hasMatch())
    return declaration(name, QString::number(value.toDouble() * 100) + QLatin1Char('%'));
  // An em size is resolved here against the body's size: "1.375em" at 16 pixels becomes "22px".
  // Other units pass unchanged.
  if (name == QLatin1String("font-size")) {
    const auto match = em.match(value);
    if (match.hasMatch())
      return declaration(name, QString::number(match.captured(1).toDouble() * basePixels) + "px");
  }
  // Must come before the general padding case, which would otherwise match this name too and
  // produce "margin-inline-start".
  if (name == QLatin1String("padding-inline-start")) return declaration(QStringLiteral("margin-left"), value);
  // Qt pads only table cells; outside a coloured box the space is the same as a margin.
  if (name.startsWith(QLatin1String("padding")) && !hasBackground) {
    QString margin = name;
    margin.replace(QLatin1String("padding"), QLatin1String("margin"));
    return declaration(margin, value);
  }
  // The marker is written with its alpha, because finishDocument compares the whole colour to
  // recognise hidden text.
  if (name == QLatin1String("display") && value == QLatin1String("none"))
    return declaration(QStringLiteral("color"), kHiddenMarker.name(QColor::HexArgb));
  return declaration(name, value);
}

struct WebPicture {
  QString name;  // the picture's resource in the document
  QUrl url;
  QSize box;  // of the ring
  // The limit that decode scales down to; 0 or less means no limit.
  int maxWidth;
};

// The ring's box: the picture's sides where the HTML gives them, the small
// square's where it does not.
QSize ringBox(const QTextImageFormat& image) {
  const int width = image.hasProperty(QTextFormat::ImageWidth) ? qRound(image.width()) : 0;
  const int height = image.hasProperty(QTextFormat::ImageHeight) ? qRound(image.height()) : 0;
  const QSize box(width > 0 ? width : kRingSquare, height > 0 ? height : kRingSquare);
  // Multiplied in 64 bits, since sides taken from the HTML can be large enough to overflow an int.
  return qint64(box.width()) * box.height() > kMaxRingPixels ? QSize(kRingSquare, kRingSquare) : box;
}

// The texts that carry the hidden marker, and the web pictures, which show
// the ring without a value until their loads report.
QList<WebPicture> finishDocument(QTextDocument& document, int maxImageWidth) {
  struct Edit {
    int start;
    int length;
    bool remove;
    QTextImageFormat image;
  };
  // Edits are collected first and applied after the walk, because changing the document during it
  // would disturb the block and fragment iterators.
  QList<Edit> edits;
  QList<WebPicture> pictures;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block.charFormat().foreground().color() == kHiddenMarker &&
        block.charFormat().hasProperty(QTextFormat::ForegroundBrush)) {
      // A marked block can still hold text with a colour of its own. Then the block stays and the
      // loop below removes just its marked fragments.
      bool allHidden = true;
      for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().foreground().color() != kHiddenMarker) allHidden = false;
      if (allHidden) {
        // The block's length includes its separator, so the paragraph goes as a whole and leaves
        // no blank line.
        edits.append({block.position(), block.length(), true, {}});
        continue;
      }
    }
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().color() == kHiddenMarker) {
        edits.append({fragment.position(), fragment.length(), true, {}});
        continue;
      }
      if (!format.isImageFormat()) continue;
      QTextImageFormat image = format.toImageFormat();
      const QString source = image.name().trimmed();
      if (source.isEmpty()) {
        edits.append({fragment.position(), fragment.length(), true, {}});
        continue;
      }
      // Other sources, such as resource paths, keep their name and format and are not loaded by
      // this code.
      const QString scheme = QUrl(source).scheme().toLower();
      if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) continue;
      image.setName(cachedImageSource(source, maxImageWidth));
      image.setVerticalAlignment(QTextCharFormat::AlignBottom);
      // Height is scaled before width, as the ratio needs the old width: 800 by 600 with a limit
      // of 400 becomes 400 by 300. A height the HTML does not give stays unset.
      if (maxImageWidth > 0 && image.width() > maxImageWidth) {
        if (image.height() > 0) image.setHeight(image.height() * maxImageWidth / image.width());
        image.setWidth(maxImageWidth);
      }
      edits.append({fragment.position(), fragment.length(), false, image});
      // A picture used twice has one name and so needs one load; showPicture later updates all its
      // places. The ring's box comes from the first place, after the scaling above.
      const bool known = std::any_of(pictures.cbegin(), pictures.cend(),
                                     [&](const WebPicture& picture) { return picture.name == image.name(); });
      if (!known) pictures.append({image.name(), QUrl(source), ringBox(image), maxImageWidth});
    }
  }
  // In place before the names are, so that the view never asks the image provider for them.
  for (const WebPicture& picture : pictures)
    document.addResource(QTextDocument::ImageResource, QUrl(picture.name),
                         htmlImageRing(picture.box, std::nullopt));
  // From the end, so that earlier positions stay valid.
  for (auto edit = edits.crbegin(); edit != edits.crend(); ++edit) {
    QTextCursor cursor(&document);
    // The last block's length counts the document's final separator, which a cursor cannot pass.
    // For the single text "abc", characterCount() is 4 and the end is held at 3.
    cursor.setPosition(edit->start);
    cursor.setPosition(std::min(edit->start + edit->length, document.characterCount() - 1),
                       QTextCursor::KeepAnchor);
    if (edit->remove)
      cursor.removeSelectedText();
    else
      cursor.setCharFormat(edit->image);
  }
  return pictures;
}

// ------------------------------------------------------------ the provider

class CachedImageResponse : public QQuickImageResponse {
 public:
  QQuickTextureFactory* textureFactory() const override {
    return QQuickTextureFactory::textureFactoryForImage(image_);
  }
  // The image must be in place before the signal, as finished() is what makes Qt Quick ask for the
  // texture.
  void finish(QImage image) {
    image_ = std::move(image);
    emit finished();
  }

 private:
  QImage image_;
};

// What a picture that cannot be loaded leaves; the layout stretches it to the picture's box.
QImage emptyBox() {
  QImage image(1, 1, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

// Returns a null image for bytes that cannot be read, which both callers replace with emptyBox().
QImage decode(const QByteArray& bytes, int maxWidth) {
  QBuffer buffer;
  buffer.setData(bytes);
  QImageReader reader(&buffer);
  // The size comes from the header, so a picture with too many pixels is refused before memory for
  // them is taken. A format that does not tell its size is refused as well.
  const QSize size = reader.size();
  if (!size.isValid() || qint64(size.width()) * size.height() > kMaxHtmlImagePixels) return {};
  // Scales during reading and keeps the proportions: 1600 by 900 with a limit of 400 is read as
  // 400 by 225. A very flat picture, say 2000 by 3, would round down to height 0 and therefore
  // gets at least 1.
  if (maxWidth > 0 && size.width() > maxWidth)
    reader.setScaledSize(QSize(maxWidth, std::max(1, size.height() * maxWidth / size.width())));
  return reader.read();
}

QCoro::Task<void> loadImage(QPointer<CachedImageResponse> response, QUrl url, int maxWidth) {
  QImage image;
  try {
    auto* engine = engine::Engine::instance();
    auto cache = engine ? engine->plugins().tryGet<plugins::ImageCachePlugin>() : nullptr;
    if (cache) image = decode(co_await cache->fetch(url, kMaxHtmlImageBytes), maxWidth);
  } catch (...) {
    // A picture that cannot be loaded leaves an empty box.
  }
  // Reached after failures too, since a response that never finishes would leave its picture
  // loading for good. The pointer is null if the response was destroyed during the fetch.
  if (response) response->finish(image.isNull() ? emptyBox() : std::move(image));
}

class CachedImageProvider : public QQuickAsyncImageProvider {
 public:
  QQuickImageResponse* requestImageResponse(const QString& id, const QSize&) override {
    auto* response = new CachedImageResponse;
    // The reverse of cachedImageSource: the digits before the first slash are the width limit, the
    // rest is the encoded URL. The URL-safe alphabet has no slash, so the first one is the
    // separator.
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    const int maxWidth = id.left(slash).toInt();
    const QUrl url(QString::fromUtf8(QByteArray::fromBase64(
        id.mid(slash + 1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    // The response can be destroyed before the queued call runs or while the fetch is under way;
    // the guard then turns null and loadImage drops the result.
    QPointer<CachedImageResponse> guard(response);
    // The image cache lives on the main thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [guard, url, maxWidth] { spawn(loadImage(guard, url, maxWidth)); },
        Qt::QueuedConnection);
    // Returned at once and still empty; finish() fills it later.
    return response;
  }
};

// ------------------------------------------------------------ pictures in a document

void showPicture(QTextDocument& document, const QString& name, const QImage& image) {
  // Replacing the resource alone does not lay anything out again; the format changes below do
  // that.
  document.addResource(QTextDocument::ImageResource, QUrl(name), image);
  // Positions are gathered before any format changes, as a change can split or join the fragments
  // being walked. Setting a format moves no text, so the positions hold.
  QList<std::pair<int, int>> places;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat() &&
          it.fragment().charFormat().toImageFormat().name() == name)
        places.append({it.fragment().position(), it.fragment().length()});
  for (const auto& [position, length] : places) {
    QTextCursor cursor(&document);
    cursor.setPosition(position);
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    // charFormat() reads the character before the cursor, so it is taken with the cursor at the
    // end of the picture; at its start it could return the preceding text's format.
    QTextImageFormat format = cursor.charFormat().toImageFormat();
    format.setProperty(kPictureVersion, format.intProperty(kPictureVersion) + 1);
    cursor.setCharFormat(format);
  }
}

// `loads` belongs to the document and goes with the next rendering of it, so
// that a late picture never lands in newer content.
QCoro::Task<void> loadPicture(QPointer<QObject> loads, QTextDocument* document, WebPicture picture) {
  QImage image;
  try {
    auto* engine = engine::Engine::instance();
    auto cache = engine ? engine->plugins().tryGet<plugins::ImageCachePlugin>() : nullptr;
    if (cache) {
      // Matches the ring without a value that finishDocument has already placed, so reports
      // without a usable total redraw nothing.
      int shownStep = kSpinning;
      const auto onProgress = [&](qint64 received, qint64 total) {
        // Counted in whole steps, so that equal steps draw equal rings.
        const int step = htmlImageProgress(received, total) ? int(received * kRingSteps / total) : kSpinning;
        // `loads` is null once the document has been rendered anew or destroyed. The fetch may go
        // on, but its reports no longer touch the document.
        if (step == shownStep || !loads) return;
        shownStep = step;
        // With 300 of 1000 bytes the step is 300 * 50 / 1000 = 15, drawn as 15 / 50 = 0.3 of the
        // circle.
        const auto drawn = step == kSpinning ? std::nullopt : std::optional(double(step) / kRingSteps);
        showPicture(*document, picture.name, htmlImageRing(picture.box, drawn));
      };
      image = decode(co_await cache->fetch(picture.url, kMaxHtmlImageBytes, onProgress), picture.maxWidth);
    }
  } catch (...) {
    // A picture that cannot be loaded leaves an empty box.
  }
  // `loads` is a child of the document, so while it lives the raw document pointer is valid too.
  // Without this test a load that ends late would write to a destroyed document.
  if (loads) showPicture(*document, picture.name, image.isNull() ? emptyBox() : image);
}

}  // namespace

// 300 of 1000 gives 0.3. An unknown total (0 or less) or more bytes than announced gives none,
// which the ring shows as its fixed arc.
std::optional<double> htmlImageProgress(qint64 received, qint64 total) {
  if (total <= 0 || total < received || received < 0) return std::nullopt;
  return double(received) / double(total);
}

// Draws a still image; movement comes from loadPicture replacing it. No value gives the fixed
// quarter arc, and values outside 0 to 1 are clamped.
QImage htmlImageRing(QSize size, std::optional<double> value) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Leaves room for half the stroke on either side of the circle. A box of 400 by 300 gets a
  // circle 296 wide at (52, 2); a box with a side of 4 or less stays transparent.
  const double side = std::min(size.width(), size.height()) - kRingStroke;
  if (side <= 0) return image;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(AppTheme().primary(), kRingStroke, Qt::SolidLine, Qt::FlatCap));
  const QRectF circle((size.width() - side) / 2, (size.height() - side) / 2, side, side);
  const double share = value ? std::clamp(*value, 0.0, 1.0) : kSpinningArc;
  // From twelve o'clock clockwise; Qt counts sixteenths of a degree anticlockwise from three.
  painter.drawArc(circle, 90 * 16, -qRound(share * 360 * 16));
  return image;
}

// Written as CSS for the web, with em sizes, padding and "display: none"; qtStyleSheet puts it
// into Qt's terms. Order matters: the ".alert-..." variants follow ".alert" so that their colours
// win over its own.
StyleRules defaultHtmlStyles() {
  const AppTheme theme;
  const QString primary = theme.primary().name();
  return {
      {"body", "line-height: 1.38; color: #000000; margin: 0px"},
      {"a", "color: " + primary},
      {"ul, ol", "padding-inline-start: 15px"},
      {"li", "margin-bottom: 5px; margin-top: 0px; margin-left: 0px; margin-right: 0px"},
      {".d-none", "display: none"},
      {".row>*", "padding-bottom: 30px"},
      {".h1, h1", "font-size: 1.375em"},
      {".h2, h2", "font-size: 1.325em"},
      {".h3, h3", "font-size: 1.3em"},
      {".h4, h4", "font-size: 1.275em"},
      {".h5, h5", "font-size: 1.25em"},
      {".h6, h6", "font-size: 1em"},
      {".text-align-center", "text-align: center"},
      {".text-align-right", "text-align: right"},
      {".text-align-left", "text-align: left"},
      {".alert",
       "padding: 16px; margin-bottom: 16px; margin-top: 0px; margin-left: 0px; margin-right: 0px; color: " +
           theme.primaryDark().name() + "; background-color: " + theme.primaryLight().name() +
           "; border: 1px solid " + primary},
      {".alert-success", "border: 1px solid " + hex(0xFFB3DCB3) + "; background-color: " + hex(0xFFCCE8CC) +
                             "; color: " + hex(0xFF005300)},
      {".alert-info", "border: 1px solid " + hex(0xFFB6EFFB) + "; background-color: " + hex(0xFFCFF4FC) +
                          "; color: " + hex(0xFF055160)},
      {".alert-warning", "border: 1px solid " + hex(0xFFFFECB5) + "; background-color: " + hex(0xFFFFF3CD) +
                             "; color: " + hex(0xFF664D03)},
      {".alert-danger", "border: 1px solid " + hex(0xFFF5C2C7) + "; background-color: " + hex(0xFFF8D7DA) +
                            "; color: " + hex(0xFF842029)},
      {".text-primary", "color: " + primary},
      {".text-success", "color: " + hex(0xFF198754)},
      {".text-info", "color: " + hex(0xFF0DCAF0)},
      {".text-warning", "color: " + hex(0xFFFFC107)},
      {".text-danger", "color: " + hex(0xFFDC3545)},
  };
}

// An entry replaces the whole default rule with exactly the same selector text, not single
// declarations: a new "body" also loses the default line height. "h1" does not equal ".h1, h1", so
// it is appended and takes effect after it.
StyleRules mergeHtmlStyles(const QVariantMap& styles) {
  StyleRules rules = defaultHtmlStyles();
  for (auto it = styles.cbegin(); it != styles.cend(); ++it) {
    const QString declarations = it.value().toString();
    auto existing =
        std::find_if(rules.begin(), rules.end(), [&](const auto& rule) { return rule.first == it.key(); });
    if (existing != rules.end())
      existing->second = declarations;
    else
      rules.append({it.key(), declarations});
  }
  return rules;
}

QString qtStyleSheet(const StyleRules& rules, double basePixelSize) {
  double basePixels = basePixelSize;
  // A pass of its own, so that the base is known before any em size is converted, wherever the
  // "body" rule stands. With "font-size: 18px" there, "1.375em" becomes 24.75px. A body size in
  // another unit leaves basePixelSize in force.
  for (const auto& [selector, declarations] : rules) {
    if (selector != QLatin1String("body")) continue;
    for (const auto& [name, value] : declarationsOf(declarations))
      if (name == QLatin1String("font-size"))
        if (const auto pixels = pixelsOf(value)) basePixels = *pixels;
  }
  QString sheet;
  for (const auto& [selector, declarations] : rules) {
    const auto list = declarationsOf(declarations);
    // Decided per rule: ".alert" has a background and keeps its padding, while the bottom padding
    // of ".row>*" becomes a margin.
    const bool hasBackground = std::any_of(list.begin(), list.end(), [](const auto& entry) {
      return entry.first == QLatin1String("background-color") || entry.first == QLatin1String("background");
    });
    QStringList mapped;
    for (const auto& [name, value] : list) mapped << qtDeclaration(name, value, basePixels, hasBackground);
    sheet += selector + QStringLiteral(" { ") + mapped.join(QStringLiteral("; ")) + QStringLiteral(" }\n");
  }
  return sheet;
}

// The limit is part of the name, so the same URL at two widths counts as two pictures. Negative
// limits are written as 0, which decode takes as none.
QString cachedImageSource(const QString& url, int maxImageWidth) {
  return QStringLiteral("image://") + kProviderId + QLatin1Char('/') +
         QString::number(std::max(0, maxImageWidth)) + QLatin1Char('/') +
         QString::fromLatin1(
             url.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void renderHtmlContent(QTextDocument& document, const QString& html, const QVariantMap& styles,
                       double basePixelSize, int maxImageWidth) {
  // Comes first: it nulls the pointer that running loads check, so none of them draws into the
  // content set below. On a first rendering there is nothing to find, and deleting null does
  // nothing.
  delete document.findChild<QObject*>(kLoadsName, Qt::FindDirectChildrenOnly);
  // Drops the pictures of the previous content with it.
  document.clear();
  // Has to precede setHtml, because Qt applies the default style sheet while parsing and not to
  // content already there.
  document.setDefaultStyleSheet(qtStyleSheet(mergeHtmlStyles(styles), basePixelSize));
  // The "body" rule applies only to a body element.
  static const QRegularExpression bodyTag(QStringLiteral("<body[\\s>]"),
                                          QRegularExpression::CaseInsensitiveOption);
  document.setHtml(bodyTag.match(html).hasMatch()
                       ? html
                       : QStringLiteral("<html><body>") + html + QStringLiteral("</body></html>"));
  const QList<WebPicture> pictures = finishDocument(document, maxImageWidth);
  if (pictures.isEmpty()) return;
  auto* loads = new QObject(&document);
  loads->setObjectName(kLoadsName);
  // Each load takes its own copy of the picture, as this list is gone when the coroutine resumes.
  for (const WebPicture& picture : pictures) spawn(loadPicture(loads, &document, picture));
}

// The engine takes ownership of the provider. Calling this again for the same engine changes
// nothing.
void installCachedImageProvider(QQmlEngine& engine) {
  if (!engine.imageProvider(kProviderId)) engine.addImageProvider(kProviderId, new CachedImageProvider);
}

HtmlContent::HtmlContent(QObject* parent) : QObject(parent) {}

// As in the other setters, an unchanged value returns early, because a rendering rebuilds the
// document and starts its picture loads again.
void HtmlContent::setHtml(const QString& html) {
  if (html == html_) return;
  html_ = html;
  render();
}

void HtmlContent::setStyles(const QVariantMap& styles) {
  if (styles == styles_) return;
  styles_ = styles;
  render();
}

void HtmlContent::setBasePixelSize(double size) {
  // A size of 0 or less is ignored and the previous one stays, since em sizes are multiplied by
  // it.
  if (size == basePixelSize_ || size <= 0) return;
  basePixelSize_ = size;
  render();
}

void HtmlContent::setMaxImageWidth(int width) {
  if (width == maxImageWidth_) return;
  maxImageWidth_ = width;
  render();
}

// Properties may be set in any order: those that come before the target are stored, and setting
// the target renders with them.
void HtmlContent::setTarget(QQuickTextDocument* target) {
  if (target == target_) return;
  target_ = target;
  render();
}

// The signal goes out even without a target, so listeners learn of changes made before there is a
// document.
void HtmlContent::render() {
  emit sourceChanged();
  if (target_ && target_->textDocument())
    renderHtmlContent(*target_->textDocument(), html_, styles_, basePixelSize_, maxImageWidth_);
}

void HtmlContent::openLink(const QString& link) {
  if (link.isEmpty()) return;
  // Started without waiting; the caller gets no result.
  spawn(openExternalUrl(link));
}

}  // namespace morvaleq
