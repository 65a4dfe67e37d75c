// HTML texts from the server and from translations, shown with Qt's rich
// text and the app's stylesheet. What Qt's rich text cannot style itself is
// done on the parsed document: ".d-none" elements are removed, and pictures
// from the web come through the image cache, scaled to the view's width, with
// a progress ring in their place while they load.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <utility>

class QQmlEngine;
class QQuickTextDocument;
class QTextDocument;

namespace morvaleq {

// The largest picture body fetched and the most pixels decoded for one picture.
inline constexpr qint64 kMaxHtmlImageBytes = 5LL * 1024 * 1024;
inline constexpr qint64 kMaxHtmlImagePixels = 4096LL * 4096;

// CSS rules: selector text -> declarations, in order.
using StyleRules = QList<std::pair<QString, QString>>;

// The app's stylesheet for HTML texts, in CSS terms.
StyleRules defaultHtmlStyles();
// The default rules with `styles` (selector -> declarations text) applied: a
// selector of the defaults is replaced whole, any other is added.
StyleRules mergeHtmlStyles(const QVariantMap& styles);
// The rules in the CSS that Qt's rich text reads; `basePixelSize` turns em
// sizes into pixels when the rules name no body size.
QString qtStyleSheet(const StyleRules& rules, double basePixelSize);

// Fills the document with `html` styled by the rules: ".d-none" removed, web
// pictures loaded through the image cache (at most `maxImageWidth` wide when
// above 0), pictures without a source dropped. A web picture shows its
// progress ring until it arrives, and an empty box when it cannot be loaded.
// A new rendering of the document drops the loads of the one before.
void renderHtmlContent(QTextDocument& document, const QString& html, const QVariantMap& styles,
                       double basePixelSize, int maxImageWidth);

// The share of a picture's bytes that arrived, for its progress ring: none
// while the total is unknown or smaller than what arrived.
std::optional<double> htmlImageProgress(qint64 received, qint64 total);

// What a loading web picture shows in a box of `size`: a ring of stroke 4 in
// the theme's primary colour from twelve o'clock clockwise, over the share
// `value` of the circle, or over a fixed part of it without a value.
QImage htmlImageRing(QSize size, std::optional<double> value);

// The source under which the cached image provider serves a web picture.
QString cachedImageSource(const QString& url, int maxImageWidth);

// Serves "image://cached/..." from the image cache plug-in; installed once per engine.
void installCachedImageProvider(QQmlEngine& engine);

// The state of one HtmlContentView.
class HtmlContent : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY sourceChanged)
  Q_PROPERTY(QVariantMap styles READ styles WRITE setStyles NOTIFY sourceChanged)
  Q_PROPERTY(double basePixelSize READ basePixelSize WRITE setBasePixelSize NOTIFY sourceChanged)
  Q_PROPERTY(int maxImageWidth READ maxImageWidth WRITE setMaxImageWidth NOTIFY sourceChanged)
  // The document of the view's text item, which the content is written into.
  Q_PROPERTY(QQuickTextDocument* target READ target WRITE setTarget NOTIFY sourceChanged)

 public:
  explicit HtmlContent(QObject* parent = nullptr);

  QString html() const { return html_; }
  void setHtml(const QString& html);
  QVariantMap styles() const { return styles_; }
  void setStyles(const QVariantMap& styles);
  double basePixelSize() const { return basePixelSize_; }
  void setBasePixelSize(double size);
  int maxImageWidth() const { return maxImageWidth_; }
  void setMaxImageWidth(int width);
  QQuickTextDocument* target() const { return target_; }
  void setTarget(QQuickTextDocument* target);

  // A tapped link is opened outside the app, never as a route.
  Q_INVOKABLE void openLink(const QString& link);

 signals:
  void sourceChanged();

 private:
  void render();
  QString html_;
  QVariantMap styles_;
  double basePixelSize_ = 16;
  int maxImageWidth_ = 0;
  QPointer<QQuickTextDocument> target_;
};

}  // namespace morvaleq
