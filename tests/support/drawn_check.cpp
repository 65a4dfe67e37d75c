#include "tests/support/drawn_check.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMutex>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace morvaleq::testing {

namespace {

// Layout lands on fractions of a pixel; less than this past an edge is none.
constexpr qreal kEdgeTolerance = 1.0;
// Summed over the three channels: what a painted glyph changes at least,
// anti-aliased fringe aside.
constexpr int kInkDifference = 40;
// Fewer pixels than these are a stray fringe, not a text or an overlap.
constexpr int kLeastInk = 3;
constexpr int kLeastSharedInk = 3;

// ------------------------------------------------------------------ warnings

QMutex warningsMutex;
QStringList* caughtWarnings = nullptr;
QtMessageHandler previousHandler = nullptr;

bool isQmlMessage(const QMessageLogContext& context, const QString& message) {
  const QLatin1String category(context.category ? context.category : "");
  const QLatin1String file(context.file ? context.file : "");
  return category == QLatin1String("qml") || category == QLatin1String("js") ||
         file.startsWith(QLatin1String("qrc:")) || file.startsWith(QLatin1String("file:")) ||
         message.startsWith(QLatin1String("qrc:")) || message.startsWith(QLatin1String("file:"));
}

void catchQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg && isQmlMessage(context, message)) {
    QMutexLocker lock(&warningsMutex);
    if (caughtWarnings) {
      QString line = message;
      if (context.file && !message.startsWith(QLatin1String(context.file)))
        line = QStringLiteral("%1:%2: %3").arg(QLatin1String(context.file)).arg(context.line).arg(message);
      caughtWarnings->append(line);
    }
  }
  if (previousHandler) previousHandler(type, context, message);
}

// ------------------------------------------------------------------ items

// Html: a view of the app's own that draws the HTML it is given ("html").
enum class TextKind { None, Text, Edit, Input, Html };

TextKind textKindOf(const QQuickItem* item) {
  if (item->inherits("QQuickText")) return TextKind::Text;
  if (item->inherits("QQuickTextEdit")) return TextKind::Edit;
  if (item->inherits("QQuickTextInput")) return TextKind::Input;
  const int html = item->metaObject()->indexOfProperty("html");
  if (html >= 0 && item->metaObject()->property(html).metaType() == QMetaType::fromType<QString>())
    return TextKind::Html;
  return TextKind::None;
}

// The string that a person would read in a text item.
QString shownString(const QQuickItem* item, TextKind kind) {
  switch (kind) {
    case TextKind::Text: {
      const QString text = item->property("text").toString();
      const int format = item->property("textFormat").toInt();
      // PlainText 0, RichText 1, AutoText 2, MarkdownText 3, StyledText 4.
      const bool rich = format == 1 || format == 4 || (format == 2 && Qt::mightBeRichText(text));
      return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
    }
    case TextKind::Edit:
      if (auto* document = item->property("textDocument").value<QQuickTextDocument*>();
          document && document->textDocument())
        return document->textDocument()->toPlainText();
      return item->property("text").toString();
    case TextKind::Input:
      return item->property("displayText").toString();
    case TextKind::Html:
      return QTextDocumentFragment::fromHtml(item->property("html").toString()).toPlainText();
    case TextKind::None:
      break;
  }
  return {};
}

// Where a text item lays its text out, in its own coordinates.
QRectF laidOutText(const QQuickItem* item, TextKind kind) {
  const qreal width = item->width(), height = item->height();
  const qreal contentWidth = item->property("contentWidth").toReal();
  const qreal contentHeight = item->property("contentHeight").toReal();
  const QRectF box(0, 0, width, height);
  if (kind == TextKind::Html) return box;
  if (kind == TextKind::Edit)  // HTML aligns inside the document: all of the box and the content
    return box.united(QRectF(0, 0, contentWidth, contentHeight));
  const qreal left = item->property("leftPadding").toReal(), right = item->property("rightPadding").toReal();
  const qreal top = item->property("topPadding").toReal(), bottom = item->property("bottomPadding").toReal();
  const int horizontal = item->property("effectiveHorizontalAlignment").toInt();
  const int vertical = item->property("verticalAlignment").toInt();
  qreal x = left, y = top;
  const qreal freeWidth = width - left - right - contentWidth,
              freeHeight = height - top - bottom - contentHeight;
  if (horizontal & Qt::AlignRight)
    x += freeWidth;
  else if (horizontal & Qt::AlignHCenter)
    x += freeWidth / 2;
  if (vertical & Qt::AlignBottom)
    y += freeHeight;
  else if (vertical & Qt::AlignVCenter)
    y += freeHeight / 2;
  QRectF laid(x, y, contentWidth, contentHeight);
  if (item->clip() || kind == TextKind::Input) laid &= box;
  return laid;
}

bool paintsSomething(const QQuickItem* item) {
  if (!(item->flags() & QQuickItem::ItemHasContents)) return false;
  if (item->inherits("QQuickRectangle")) {
    const QObject* border = item->property("border").value<QObject*>();
    const bool bordered = border && border->property("width").toReal() > 0 &&
                          border->property("color").value<QColor>().alpha() > 0;
    const bool gradient = item->property("gradient").isValid() && !item->property("gradient").isNull() &&
                          item->property("gradient").value<QObject*>() != nullptr;
    return item->property("color").value<QColor>().alpha() > 0 || bordered || gradient;
  }
  return true;
}

// How much of what lies under a plain surface still shows through it.
qreal showsThrough(const QQuickItem* item, qreal opacity) {
  if (!item->inherits("QQuickRectangle")) return 1;
  return 1 - opacity * item->property("color").value<QColor>().alphaF();
}

// Under surfaces that let less than this of it through (a panel, a dark
// barrier), a text is behind them, not on show.
constexpr qreal kLeastShowingThrough = 0.25;

QString kindOf(const QQuickItem* item) {
  QString kind = QString::fromLatin1(item->metaObject()->className());
  const qsizetype generated = kind.indexOf(QLatin1String("_QML"));
  if (generated > 0) kind.truncate(generated);
  if (kind.startsWith(QLatin1String("QQuick"))) kind.remove(0, 6);
  return kind;
}

QString rectText(const QRectF& rect) {
  return QStringLiteral("(%1,%2 %3x%4)")
      .arg(qRound(rect.x()))
      .arg(qRound(rect.y()))
      .arg(qRound(rect.width()))
      .arg(qRound(rect.height()));
}

// ------------------------------------------------------------------ the walk

struct Range {
  qreal low, high;
  QString of;  // what bounds it, for the message
};

struct Frame {
  QRectF clip;  // every clipping ancestor and the window
  QRectF cut;   // the clipping ancestors that do not scroll (the window is none)
  qreal opacity = 1;
  Range axis[2];  // x and y: where a painted item must lie
  const QQuickItem* flickable = nullptr;
};

struct Seen {
  QQuickItem* item = nullptr;
  int order = 0;
  qreal opacity = 1;
  QRectF painted;  // scene rectangle of what it paints
  QRectF shown;    // the part of it that the window shows
  Frame frame;
  TextKind kind = TextKind::None;
  QString text;
};

QString nameOf(const QQuickItem* item) {
  return item->objectName().isEmpty() ? kindOf(item) : item->objectName();
}

QString describeItem(const Seen& seen) {
  const QQuickItem* item = seen.item;
  QString text = nameOf(item);
  if (!item->objectName().isEmpty()) text += QStringLiteral(" (%1)").arg(kindOf(item));
  if (seen.kind != TextKind::None) {
    QString shown = seen.text.simplified();
    if (shown.size() > 40) shown = shown.left(39) + QChar(0x2026);
    text += QStringLiteral(" \"%1\"").arg(shown);
  }
  if (item->objectName().isEmpty())
    for (const QQuickItem* up = item->parentItem(); up; up = up->parentItem())
      if (!up->objectName().isEmpty()) {
        text += QStringLiteral(" in ") + up->objectName();
        break;
      }
  return text + QLatin1Char(' ') + rectText(seen.painted);
}

class Walk {
 public:
  explicit Walk(QQuickWindow& window) : window_(window) {}

  std::vector<Seen> run() {
    Frame root;
    root.clip = QRectF(0, 0, window_.width(), window_.height());
    root.cut = QRectF(-1e6, -1e6, 2e6, 2e6);
    root.axis[0] = {0, qreal(window_.width()), QStringLiteral("the window")};
    root.axis[1] = {0, qreal(window_.height()), QStringLiteral("the window")};
    visit(window_.contentItem(), root);
    return std::move(seen_);
  }

 private:
  void visit(QQuickItem* item, Frame frame) {
    if (!item->isVisible()) return;
    frame.opacity *= item->opacity();
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));

    Seen self;
    self.item = item;
    self.opacity = frame.opacity;
    self.painted = box;
    self.frame = frame;
    self.kind = textKindOf(item);
    if (self.kind != TextKind::None) {
      self.text = shownString(item, self.kind);
      self.painted = item->mapRectToScene(laidOutText(item, self.kind));
    }
    self.shown = self.painted & frame.clip;

    Frame inner = frame;
    if (item->clip()) {
      inner.clip &= box;
      if (!item->inherits("QQuickFlickable")) inner.cut &= box;
    }

    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    for (QQuickItem* child : children)
      if (child->z() < 0) visit(child, frameFor(item, child, inner));
    self.order = order_++;
    seen_.push_back(self);
    for (QQuickItem* child : children)
      if (child->z() >= 0) visit(child, frameFor(item, child, inner));
  }

  // A flickable's content lies where it can be scrolled to on the axes it
  // scrolls, and within its view on the others.
  Frame frameFor(QQuickItem* parent, QQuickItem* child, Frame frame) {
    if (!parent->inherits("QQuickFlickable") || child != parent->property("contentItem").value<QQuickItem*>())
      return frame;
    const QRectF view = parent->mapRectToScene(QRectF(0, 0, parent->width(), parent->height()));
    const QRectF content = child->mapRectToScene(
        QRectF(parent->property("originX").toReal(), parent->property("originY").toReal(),
               std::max(parent->property("contentWidth").toReal(), parent->width()),
               std::max(parent->property("contentHeight").toReal(), parent->height())));
    // AutoFlickDirection 0, HorizontalFlick 1, VerticalFlick 2, both 3, AutoFlickIfNeeded 0xc.
    const int direction = parent->property("flickableDirection").toInt();
    const bool automatic = direction == 0 || direction == 0xc;
    const bool scrolls[2] = {
        (automatic || (direction & 1)) && parent->property("contentWidth").toReal() > parent->width() + 0.5,
        (automatic || (direction & 2)) &&
            parent->property("contentHeight").toReal() > parent->height() + 0.5};
    const QString name = nameOf(parent);
    for (int axis = 0; axis < 2; ++axis) {
      const qreal low = axis == 0 ? content.left() : content.top();
      const qreal high = axis == 0 ? content.right() : content.bottom();
      const qreal viewLow = axis == 0 ? view.left() : view.top();
      const qreal viewHigh = axis == 0 ? view.right() : view.bottom();
      if (scrolls[axis]) {
        frame.axis[axis] = {low, high, QStringLiteral("the scrolling content of ") + name};
      } else if (parent->clip()) {
        // Named after the view when the view is what bounds it.
        Range& range = frame.axis[axis];
        const bool within = viewLow >= range.low - kEdgeTolerance && viewHigh <= range.high + kEdgeTolerance;
        range = {std::max(range.low, viewLow), std::min(range.high, viewHigh),
                 within ? QStringLiteral("the scrolling view ") + name : range.of};
      }
    }
    frame.flickable = parent;
    return frame;
  }

  QQuickWindow& window_;
  std::vector<Seen> seen_;
  int order_ = 0;
};

// ------------------------------------------------------------------ ink

// The pixels that a text changes, in the window's image: what differs there
// once it is hidden.
struct Ink {
  QRect area;                // where it was looked for, in image pixels
  std::vector<bool> pixels;  // row by row over `area`
  QRect bounds;              // the painted ones
  int count = 0;

  bool at(int x, int y) const {
    if (!area.contains(x, y)) return false;
    return pixels[size_t((y - area.top()) * area.width() + (x - area.left()))];
  }
};

int difference(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

QRect pixelRect(const QRectF& scene, const QImage& image) {
  const qreal ratio = image.devicePixelRatio();
  const QRect rect(
      QPoint(int(std::floor(scene.left() * ratio)), int(std::floor(scene.top() * ratio))),
      QPoint(int(std::ceil(scene.right() * ratio)) - 1, int(std::ceil(scene.bottom() * ratio)) - 1));
  return rect & image.rect();
}

Ink inkOf(const QImage& drawn, const QImage& without, const QRect& area) {
  Ink ink;
  ink.area = area;
  ink.pixels.assign(size_t(std::max(0, area.width() * area.height())), false);
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(without.constScanLine(y));
    for (int x = area.left(); x <= area.right(); ++x)
      if (difference(a[x], b[x]) > kInkDifference) {
        ink.pixels[size_t((y - area.top()) * area.width() + (x - area.left()))] = true;
        ink.bounds |= QRect(x, y, 1, 1);
        ++ink.count;
      }
  }
  return ink;
}

bool inkNear(const Ink& ink, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (ink.at(x + dx, y + dy)) return true;
  return false;
}

// The pixels where both texts paint or touch: glyphs of two texts that meet
// blend into each other even where neither covers the other's pixels.
int sharedInk(const Ink& a, const Ink& b) {
  const QRect both = a.bounds.adjusted(-1, -1, 1, 1) & b.bounds.adjusted(-1, -1, 1, 1);
  int shared = 0;
  for (int y = both.top(); y <= both.bottom(); ++y)
    for (int x = both.left(); x <= both.right(); ++x)
      if (inkNear(a, x, y) && inkNear(b, x, y)) ++shared;
  return shared;
}

// The colour that most of the area has.
QColor commonColour(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  if (counts.empty()) return {};
  return QColor(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                  return a.second < b.second;
                })->first);
}

QImage grab(QQuickWindow& window) { return window.grabWindow().convertToFormat(QImage::Format_RGB32); }

bool isWithin(const QQuickItem* item, const QQuickItem* ancestor) {
  for (const QQuickItem* up = item; up; up = up->parentItem())
    if (up == ancestor) return true;
  return false;
}

QString edgeName(int axis, bool low) {
  if (axis == 0) return low ? QStringLiteral("left") : QStringLiteral("right");
  return low ? QStringLiteral("top") : QStringLiteral("bottom");
}

}  // namespace

QmlWarnings::QmlWarnings() {
  QMutexLocker lock(&warningsMutex);
  Q_ASSERT(!caughtWarnings);
  caughtWarnings = new QStringList;
  previousHandler = qInstallMessageHandler(&catchQmlWarning);
}

QmlWarnings::~QmlWarnings() {
  qInstallMessageHandler(previousHandler);
  QMutexLocker lock(&warningsMutex);
  delete caughtWarnings;
  caughtWarnings = nullptr;
}

QStringList QmlWarnings::take() {
  QMutexLocker lock(&warningsMutex);
  QStringList taken;
  std::swap(taken, *caughtWarnings);
  return taken;
}

QSet<const QQuickItem*> itemsIn(QQuickWindow& window) {
  QSet<const QQuickItem*> items;
  QList<QQuickItem*> pending{window.contentItem()};
  while (!pending.isEmpty()) {
    QQuickItem* item = pending.takeLast();
    if (!item->isVisible()) continue;
    items.insert(item);
    pending += item->childItems();
  }
  return items;
}

QList<DrawnFault> checkDrawnWindow(QQuickWindow& window, const QSet<const QQuickItem*>& known) {
  QList<DrawnFault> faults;
  const auto counts = [&known](std::initializer_list<const QQuickItem*> items) {
    if (known.isEmpty()) return true;
    return std::any_of(items.begin(), items.end(),
                       [&](const QQuickItem* item) { return !known.contains(item); });
  };
  const auto fault = [&](const Seen& seen, const QString& problem) {
    faults.append({describeItem(seen), problem, seen.item});
  };

  const QImage drawn = grab(window);
  const std::vector<Seen> seen = Walk(window).run();

  // Pictures that did not load, shown or not.
  for (const Seen& each : seen)
    if (each.item->inherits("QQuickImageBase") && counts({each.item}) &&
        each.item->property("status").toInt() == 3)
      fault(each, QStringLiteral("its picture did not load: ") + each.item->property("source").toString());

  // Painted items past the edges of what shows them.
  for (const Seen& each : seen) {
    const bool isText = each.kind != TextKind::None;
    if (each.opacity <= 0.01 || (isText ? each.text.trimmed().isEmpty() : !paintsSomething(each.item)))
      continue;
    const QRectF painted = each.painted & each.frame.cut;
    if (painted.isEmpty() || !counts({each.item})) continue;
    for (int axis = 0; axis < 2; ++axis) {
      const Range& range = each.frame.axis[axis];
      const qreal low = axis == 0 ? painted.left() : painted.top();
      const qreal high = axis == 0 ? painted.right() : painted.bottom();
      if (low < range.low - kEdgeTolerance)
        fault(each, QStringLiteral("drawn %1 px past the %2 edge of %3")
                        .arg(qRound(range.low - low))
                        .arg(edgeName(axis, true), range.of));
      if (high > range.high + kEdgeTolerance)
        fault(each, QStringLiteral("drawn %1 px past the %2 edge of %3")
                        .arg(qRound(high - range.high))
                        .arg(edgeName(axis, false), range.of));
    }
  }

  // Texts: each hidden in turn shows what it paints.
  struct Painted {
    const Seen* seen;
    Ink ink;
  };
  // An HTML view whose own text item shows its text is checked through that item.
  const auto carried = [&seen](const Seen& view) {
    return view.kind == TextKind::Html && std::any_of(seen.begin(), seen.end(), [&view](const Seen& other) {
             return other.item != view.item && other.kind != TextKind::None &&
                    isWithin(other.item, view.item) && !other.text.trimmed().isEmpty();
           });
  };
  std::vector<Painted> inks;
  for (const Seen& each : seen) {
    if (each.kind == TextKind::None || each.text.trimmed().isEmpty() || carried(each)) continue;
    QQuickItem* item = each.item;
    const QColor colour = item->property("color").value<QColor>();
    if (item->width() < 1 || item->height() < 1) {
      if (counts({item})) fault(each, QStringLiteral("has a text but no size"));
      continue;
    }
    if (each.opacity <= 0.01 || (colour.isValid() && colour.alpha() == 0)) {
      if (counts({item})) fault(each, QStringLiteral("has a text but is fully transparent"));
      continue;
    }
    const QRect area = pixelRect(each.shown.adjusted(-2, -2, 2, 2), drawn);
    if (area.isEmpty()) continue;  // scrolled or clipped away
    // The surfaces drawn later over all of it: a text behind a panel or a
    // dark barrier is not on show, whatever it paints.
    qreal through = 1;
    for (const Seen& other : seen)
      if (other.order > each.order && !isWithin(other.item, item) &&
          (other.painted & other.frame.clip).contains(each.shown))
        through *= showsThrough(other.item, other.opacity);
    if (through < kLeastShowingThrough) continue;
    const qreal opacity = item->opacity();
    item->setOpacity(0);
    const QImage without = grab(window);
    item->setOpacity(opacity);
    Ink ink = inkOf(drawn, without, area);
    if (ink.count >= kLeastInk) {
      inks.push_back({&each, std::move(ink)});
      continue;
    }
    // All of it on show and nothing of it seen: it paints in the colour of
    // what is under it.
    if (each.shown != each.painted) continue;
    if (counts({item}))
      fault(each, colour.isValid() ? QStringLiteral("has a text but paints nothing: its colour %1 on %2")
                                         .arg(colour.name(QColor::HexArgb), commonColour(drawn, area).name())
                                   : QStringLiteral("has a text but paints nothing: all of it is %1")
                                         .arg(commonColour(drawn, area).name()));
  }

  for (size_t i = 0; i < inks.size(); ++i)
    for (size_t j = i + 1; j < inks.size(); ++j) {
      const Seen& a = *inks[i].seen;
      const Seen& b = *inks[j].seen;
      if (isWithin(a.item, b.item) || isWithin(b.item, a.item) || !counts({a.item, b.item})) continue;
      // Laid out apart, glyphs that reach past their line do not count.
      const QRectF laidOver = a.painted & b.painted;
      if (laidOver.width() < 1 || laidOver.height() < 1) continue;
      if (sharedInk(inks[i].ink, inks[j].ink) >= kLeastSharedInk)
        fault(b, QStringLiteral("is drawn over ") + describeItem(a));  // b is drawn later
    }

  window.grabWindow();  // leave the scene as it was drawn, opacities restored
  return faults;
}

std::string describeFaults(const QList<DrawnFault>& faults) {
  QStringList lines;
  for (const DrawnFault& fault : faults) lines << QStringLiteral("  %1: %2").arg(fault.item, fault.problem);
  return lines.join(QLatin1Char('\n')).toStdString();
}

}  // namespace morvaleq::testing
