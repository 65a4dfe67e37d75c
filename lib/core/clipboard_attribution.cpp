/*
 * Reads the clipboard text as attribution parameters, written like a link's query, and lets a
 * "source" among them replace the clipboard source. The text is percent-decoded, cut free of a
 * leading link and split into name and value pairs, which land in the app values.
 * applyClipboardSource() reads only those stored pairs, so it has an effect only once
 * clipboardAttribution() has finished.
 */
#include "lib/core/clipboard_attribution.h"

#include <QStringDecoder>
#include <optional>

#include "lib/core/app_values.h"
#include "platform/engine/engine.h"
#include "platform/plugins/clipboard.h"

namespace morvaleq {

namespace {

int hexValue(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - '0';
  if (c >= u'a' && c <= u'f') return c.unicode() - 'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - 'A' + 10;
  return -1;
}

// Strict percent-decoding as UTF-8; a "+" stays a "+". Nothing when an escape
// or the UTF-8 it yields is malformed.
std::optional<QString> percentDecode(const QString& text) {
  if (!text.contains(u'%')) return text;
  QByteArray bytes;
  const QByteArray utf8 = text.toUtf8();
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c != '%') {
      bytes.append(c);
      continue;
    }
    // An escape needs two digits after the sign: "%41" gives 4 * 16 + 1 = 65, the letter A, while
    // a text ending in "%4" fails.
    if (i + 2 >= utf8.size()) return std::nullopt;
    const int high = hexValue(QChar(utf8[i + 1])), low = hexValue(QChar(utf8[i + 2]));
    if (high < 0 || low < 0) return std::nullopt;
    bytes.append(char(high * 16 + low));
    i += 2;
  }
  // Stateless makes a sequence cut off at the end an error instead of leaving it pending for a
  // next call.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString decoded = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return decoded;
}

QString withoutWhitespace(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (!c.isSpace()) out.append(c);
  return out;
}

}  // namespace

void parseClipboardAttribution(const QString& raw, OrderedMap<QString>& params) {
  // Malformed text is parsed undecoded, so "a=100%" still yields a pair.
  QString text = percentDecode(raw).value_or(raw);
  // Drop a link in front of the pairs: everything up to the last "?" before
  // the first "=". One cut, so that a clipboard full of "?" costs one pass.
  if (const qsizetype equals = text.indexOf(u'='); equals > 0) {
    // The position is above 0 here because a start of -1 would make lastIndexOf search from the
    // end. A "?" after the first "=" stays in the value: "page?a=1?2" gives a the value "1?2".
    if (const qsizetype question = text.lastIndexOf(u'?', equals - 1); question >= 0) text = text.mid(question + 1);
  }
  const auto pieces = text.split(u'&');
  for (const QString& rawPiece : pieces) {
    const QString piece = withoutWhitespace(rawPiece);
    const qsizetype equals = piece.indexOf(u'=');
    // Skips pieces without "=" or without a name; an empty value is kept, and "a=b=c" gives a the
    // value "b=c".
    if (equals <= 0) continue;
    params.insert(piece.left(equals), piece.mid(equals + 1));
  }
}

QCoro::Task<void> clipboardAttribution() {
  auto clipboard = engine::Engine::instance()->plugins().get<plugins::ClipboardPlugin>();
  std::optional<QString> text = co_await clipboard->getText();
  parseClipboardAttribution(text.value_or(QString()), appValues().clipboardParams);
}

void applyClipboardSource() {
  auto& values = appValues();
  if (const QString* source = values.clipboardParams.find(QStringLiteral("source")))
    values.clipboardSource = *source;
}

}  // namespace morvaleq
