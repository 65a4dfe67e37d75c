/*
 * Turns an HTML fragment into plain text in one pass from left to right, keeping no state between
 * calls. htmlTextContent stops at each "<", asks markupEnd where that markup ends, and hands the
 * text between markups to decodeCharacterReferences, which sends each "&" on to the numeric or the
 * named decoder. The helpers only look ahead and report how far they got; 0 from a decoder, or -1
 * from markupEnd, means the character is ordinary text and the caller keeps it.
 */
#include "lib/server/html_text.h"

#include <algorithm>
#include <string_view>

#include "lib/server/html_named_references.h"

namespace morvaleq {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;

// What the numbers 0x80 to 0x9F stand for (windows-1252); 0 where the number stays itself.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

bool isAsciiAlpha(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
bool isAsciiAlphanumeric(QChar c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
bool isHtmlSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r'; }

int digitValue(QChar c, bool hex) {
  if (isAsciiDigit(c)) return c.unicode() - u'0';
  if (!hex) return -1;
  if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  return -1;
}

void appendCodePoint(QString& out, char32_t code) { out += QString::fromUcs4(&code, 1); }

const html::NamedReference* findName(std::string_view name) {
  const auto* begin = std::begin(html::kNamedReferences);
  const auto* end = std::end(html::kNamedReferences);
  // A binary search, so the table must stay sorted by the byte order of its names; an entry out of
  // place could be missed.
  const auto* found =
      std::lower_bound(begin, end, name, [](const html::NamedReference& entry, std::string_view key) {
        return std::string_view(entry.name) < key;
      });
  return found != end && std::string_view(found->name) == name ? found : nullptr;
}

// The reference after "&#" at `at` decoded into `out`; the characters it
// took (from `at` on), 0 when there are no digits and the text stays text.
qsizetype numericReference(QStringView text, qsizetype at, QString& out) {
  qsizetype position = at + 1;
  const bool hex = position < text.size() && (text[position] == u'x' || text[position] == u'X');
  if (hex) ++position;
  const qsizetype digits = position;
  char32_t code = 0;
  // The value sticks at 0x110000 once it passes the last code point, so a digit run of any length
  // cannot overflow 32 bits, yet all its digits are still consumed.
  for (int digit; position < text.size() && (digit = digitValue(text[position], hex)) >= 0; ++position)
    code = std::min<char32_t>(code * (hex ? 16 : 10) + char32_t(digit), kLastCodePoint + 1);
  // "&#;" and "&#x;" end here and stay text, because the "x" alone is no digit.
  if (position == digits) return 0;
  if (position < text.size() && text[position] == u';') ++position;

  // For "&#150;" the code is 0x96, entry 22 of the table, which gives U+2013; the return value is
  // then 5, for "#150;".
  if (code == 0 || code > kLastCodePoint || (code >= 0xD800 && code <= 0xDFFF))
    code = kReplacementCharacter;
  else if (code >= 0x80 && code <= 0x9F && kWindows1252[code - 0x80] != 0)
    code = kWindows1252[code - 0x80];
  appendCodePoint(out, code);
  return position - at;
}

// The longest name of the table at `at`, with its ";", or without one for a
// legacy name; the characters it took, 0 when none matches.
qsizetype namedReference(QStringView text, qsizetype at, QString& out) {
  char name[html::kLongestReferenceName + 1];
  qsizetype length = 0;
  // Reads up to one character more than the longest name but never stores that one. A length past
  // the limit thus marks a run too long to match whole, while its prefixes can still match below.
  while (length <= html::kLongestReferenceName && at + length < text.size() &&
         isAsciiAlphanumeric(text[at + length])) {
    if (length < html::kLongestReferenceName) name[length] = char(text[at + length].unicode());
    ++length;
  }
  const auto take = [&out](const html::NamedReference& entry) {
    appendCodePoint(out, entry.first);
    if (entry.second) appendCodePoint(out, entry.second);
  };
  if (length <= html::kLongestReferenceName && at + length < text.size() && text[at + length] == u';') {
    if (const html::NamedReference* entry = findName(std::string_view(name, length))) {
      take(*entry);
      return length + 1;
    }
  }
  // Shortens the run until a legacy name fits: if "notit" is no name but "not" is a legacy one,
  // "&notit;" takes 3 characters and "it;" stays text.
  for (qsizetype prefix = std::min<qsizetype>(length, html::kLongestReferenceName); prefix > 0; --prefix) {
    const html::NamedReference* entry = findName(std::string_view(name, prefix));
    if (entry && entry->withoutSemicolon) {
      take(*entry);
      return prefix;
    }
  }
  return 0;
}

// Where the markup that starts with the "<" at `at` ends, or -1 when that
// "<" is text.
qsizetype markupEnd(QStringView html, qsizetype at) {
  const qsizetype size = html.size();
  const auto pastClose = [&](qsizetype from) {
    const qsizetype close = html.indexOf(u'>', from);
    return close < 0 ? size : close + 1;
  };
  const qsizetype next = at + 1;
  if (next >= size) return -1;
  const QChar c = html[next];
  if (isAsciiAlpha(c)) {
    // A tag; inside a quoted attribute value a ">" does not end it.
    for (qsizetype i = next + 1; i < size; ++i) {
      if (html[i] == u'>') return i + 1;
      if (html[i] != u'=') continue;
      qsizetype value = i + 1;
      while (value < size && isHtmlSpace(html[value])) ++value;
      // A quote counts only right after "=" and optional spaces. In `<a title="x>y">` the scan
      // jumps to the closing quote, so the first ">" is skipped.
      if (value < size && (html[value] == u'"' || html[value] == u'\'')) {
        const qsizetype close = html.indexOf(html[value], value + 1);
        if (close < 0) return size;
        i = close;
      }
    }
    return size;  // a tag that the text ends inside is dropped
  }
  if (c == u'/') {
    if (next + 1 >= size) return -1;
    // Goes one level deep at most: seen from the "/", the next character is a letter, so the
    // closing tag is scanned like an opening one.
    if (isAsciiAlpha(html[next + 1])) return markupEnd(html, next);
    return pastClose(next + 1);  // "</>" and bogus comments
  }
  if (c == u'!') {
    if (!html.mid(next + 1).startsWith(u"--")) return pastClose(next + 1);
    const qsizetype body = next + 3;
    // "<!-->" and "<!--->" are complete comments. Without these two checks the search below would
    // run on to a later "-->" and swallow the text between.
    if (html.mid(body).startsWith(u">")) return body + 1;
    if (html.mid(body).startsWith(u"->")) return body + 2;
    const qsizetype dashes = html.indexOf(u"-->", body);
    const qsizetype bang = html.indexOf(u"--!>", body);
    if (dashes < 0 && bang < 0) return size;
    // The earlier of the two endings wins, and the added 3 or 4 is its length.
    if (bang < 0 || (dashes >= 0 && dashes < bang)) return dashes + 3;
    return bang + 4;
  }
  if (c == u'?') return pastClose(next + 1);
  return -1;
}

}  // namespace

QString decodeCharacterReferences(QStringView text) {
  QString out;
  out.reserve(text.size());
  qsizetype copied = 0;
  for (qsizetype i = text.indexOf(u'&'); i >= 0; i = text.indexOf(u'&', i)) {
    out += text.mid(copied, i - copied);
    QString decoded;
    const qsizetype taken = i + 1 < text.size() && text[i + 1] == u'#'
                                ? numericReference(text, i + 1, decoded)
                                : namedReference(text, i + 1, decoded);
    // Only the "&" is copied and the scan resumes right after it, so "&&lt;" gives "&<".
    if (taken == 0) {
      out += u'&';
      ++i;
    } else {
      out += decoded;
      // Moves past the source text, never into the decoded text, so "&amp;lt;" gives "&lt;" and is
      // not decoded twice.
      i += 1 + taken;
    }
    copied = i;
  }
  out += text.mid(copied);
  return out;
}

// Markup is found before references are decoded, so "&lt;b&gt;" comes out as the text "<b>" and is
// not removed as a tag.
QString htmlTextContent(QStringView html) {
  QString text;
  qsizetype copied = 0;
  for (qsizetype i = html.indexOf(u'<'); i >= 0 && i < html.size(); i = html.indexOf(u'<', i)) {
    const qsizetype end = markupEnd(html, i);
    if (end < 0) {
      // `copied` stays behind, so this "<" goes out with the text around it.
      ++i;
      continue;
    }
    // Each text between markups is decoded alone, as the parser reads it.
    text += decodeCharacterReferences(html.mid(copied, i - copied));
    i = copied = end;
  }
  text += decodeCharacterReferences(html.mid(copied));
  return text;
}

}  // namespace morvaleq
