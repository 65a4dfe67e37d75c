// The request frame's text: the target encoding, the query helpers and the
// signature. The signature's exact form is part of the wire protocol.
#include <algorithm>
#include <array>

#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/core/digest.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "platform/core/clock.h"
#include "platform/core/deployment_settings.h"

namespace morvaleq {

namespace {

// Characters that the frame's encoding keeps as they are: letters, digits and
// @ ! # $ & ' ( ) * + , - . / : ; = ? _ ~. Inside a value, & = # ? and + are
// encoded too, so that a value stays one value.
struct EncodingTable {
  // Both arrays are indexed by the code unit, so a caller must rule out units of 128 and above
  // first, as `appendEncoded` does.
  std::array<bool, 128> literal{};
  std::array<bool, 128> value{};
  EncodingTable() {
    for (char c = 'A'; c <= 'Z'; ++c) literal[c] = true;
    for (char c = 'a'; c <= 'z'; ++c) literal[c] = true;
    for (char c = '0'; c <= '9'; ++c) literal[c] = true;
    for (char c : std::string_view("@!#$&'()*+,-./:;=?_~")) literal[uchar(c)] = true;
    // The copy has to come after the last addition to `literal`, and the removals below after the
    // copy. "%" is in neither table, so text that is already encoded gets encoded a second time:
    // "%20" becomes "%2520".
    value = literal;
    for (char c : std::string_view("&=#?+")) value[uchar(c)] = false;
  }
};

// Built on the first call and shared from then on; the language makes that first initialization
// thread-safe.
const EncodingTable& encodingTable() {
  static const EncodingTable table;
  return table;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendEscaped(QByteArray& out, uchar byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

// Percent-encodes UTF-16 text as UTF-8, leaving alone the ASCII characters that `keep` allows. For
// example, U+00E9 becomes the bytes C3 A9 and is written "%C3%A9".
void appendEncoded(QByteArray& out, const QString& text, const std::array<bool, 128>& keep) {
  const QChar* data = text.constData();
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t unit = data[i].unicode();
    if (unit < 0x80) {
      if (keep[unit])
        out += char(unit);
      else
        appendEscaped(out, uchar(unit));
      continue;
    }
    char32_t code = unit;
    // The bound is checked before the next unit is read, so a high surrogate at the very end falls
    // through to the lone case. A full pair uses up two units, hence the extra step of `i`.
    if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(data[i + 1].unicode())) {
      code = QChar::surrogateToUcs4(unit, data[i + 1].unicode());
      ++i;
    } else if (QChar::isSurrogate(unit)) {
      code = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    uchar bytes[4];
    int count;
    // A one-byte form needs no branch, because units below 0x80 were handled above. U+1F600 takes
    // the last branch and gives F0 9F 98 80.
    if (code < 0x800) {
      bytes[0] = uchar(0xC0 | (code >> 6));
      bytes[1] = uchar(0x80 | (code & 0x3F));
      count = 2;
    } else if (code < 0x10000) {
      bytes[0] = uchar(0xE0 | (code >> 12));
      bytes[1] = uchar(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = uchar(0x80 | (code & 0x3F));
      count = 3;
    } else {
      bytes[0] = uchar(0xF0 | (code >> 18));
      bytes[1] = uchar(0x80 | ((code >> 12) & 0x3F));
      bytes[2] = uchar(0x80 | ((code >> 6) & 0x3F));
      bytes[3] = uchar(0x80 | (code & 0x3F));
      count = 4;
    }
    for (int b = 0; b < count; ++b) appendEscaped(out, bytes[b]);
  }
}

// The ordered steps of "signSubstitution", composed: for a character below
// 128 the table gives what all steps together make of it.
struct Substitution {
  // The settings generation that this entry was built from; `substitution` rebuilds the entry when
  // the two differ.
  quint64 generation = 0;
  std::vector<std::pair<char32_t, char32_t>> steps;
  std::array<char32_t, 128> ascii{};
  // Not empty when the setting was unusable. It is kept so that later calls in the same generation
  // fail with the same message without reading the setting again.
  QString problem;

  // Characters outside the table walk the steps in order, and the result of one step is the input
  // of the next, so reordering the steps can change the signature.
  char32_t map(char32_t code) const {
    if (code < 128) return ascii[code];
    for (const auto& [from, to] : steps)
      if (code == from) code = to;
    return code;
  }
};

// Counts code points, not UTF-16 units, so a character outside the basic plane still counts as
// one. Empty and longer texts give nothing.
std::optional<char32_t> singleCharacter(const ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  const QList<uint> codes = fromStd(value.get<std::string>()).toUcs4();
  if (codes.size() != 1) return std::nullopt;
  return char32_t(codes.front());
}

// Gives the substitution for the current settings, rebuilt when their generation changes, and
// throws FormatError when the setting is unusable. The reference points to the one cached object,
// which a rebuild overwrites, so use it at once and don't keep it across a settings change.
const Substitution& substitution() {
  static Substitution cached;
  const quint64 generation = DeploymentSettings::instance().generation();
  if (cached.generation == generation) {
    if (!cached.problem.isEmpty()) throw FormatError(cached.problem);
    return cached;
  }
  cached = Substitution{};
  cached.generation = generation;
  const ordered_json setting = DeploymentSettings::instance().value("signSubstitution");
  if (setting.is_array()) {
    for (const auto& step : setting) {
      std::optional<char32_t> from, to;
      if (step.is_array() && step.size() == 2) {
        from = singleCharacter(step[0]);
        to = singleCharacter(step[1]);
      }
      if (!from || !to) {
        // One malformed step voids the whole list. Signing with the steps read so far would
        // produce a different signature without any error.
        cached.steps.clear();
        break;
      }
      cached.steps.emplace_back(*from, *to);
    }
  }
  // Reached with no steps for a setting that is no array, an empty array or one with a malformed
  // step.
  if (cached.steps.empty()) {
    cached.problem = QStringLiteral("the signing substitution is not a list of character pairs");
    throw FormatError(cached.problem);
  }
  // Runs each ASCII character through all the steps once. With the steps "a" to "@" and "@" to
  // "9", the entry for "a" becomes "9" directly.
  for (char32_t c = 0; c < 128; ++c) {
    char32_t code = c;
    for (const auto& [from, to] : cached.steps)
      if (code == from) code = to;
    cached.ascii[c] = code;
  }
  return cached;
}

// Maps whole code points, so a surrogate pair is never matched by halves, and returns the UTF-8
// bytes that go into the digest.
QByteArray substituted(const QString& text) {
  const Substitution& steps = substitution();
  QString out;
  out.reserve(text.size());
  const QList<uint> codes = text.toUcs4();
  for (uint code : codes) {
    const char32_t mapped = steps.map(code);
    if (mapped < 0x10000) {
      out += QChar(char16_t(mapped));
    } else {
      out += QChar(QChar::highSurrogate(mapped));
      out += QChar(QChar::lowSurrogate(mapped));
    }
  }
  return out.toUtf8();
}

// The body's entries in ascending order of their keys by UTF-16 code units.
std::vector<std::pair<QString, const ordered_json*>> sortedEntries(const ordered_json& body) {
  // The entries point into `body`, which must outlive them and must not gain or lose keys while
  // they are in use.
  std::vector<std::pair<QString, const ordered_json*>> entries;
  entries.reserve(body.size());
  for (auto it = body.begin(); it != body.end(); ++it) entries.emplace_back(fromStd(it.key()), &it.value());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

}  // namespace

// ------------------------------------------------------------------ RequestTarget

RequestTarget::RequestTarget(QString literal) { append(literal); }

// Adjacent literals merge into one segment, and empty text adds none, so no segment is ever empty.
// `startsWith` relies on this when it looks only at the first segment.
RequestTarget& RequestTarget::append(const QString& literal) {
  if (literal.isEmpty()) return *this;
  if (!segments_.empty() && !segments_.back().value)
    segments_.back().text += literal;
  else
    segments_.push_back({literal, false});
  size_ += literal.size();
  return *this;
}

// A value always gets a segment of its own, because the segment's flag selects the stricter table
// in `encoded`. Merged into a literal, an "&" inside it would split the query.
RequestTarget& RequestTarget::appendValue(const QString& value) {
  if (value.isEmpty()) return *this;
  segments_.push_back({value, true});
  size_ += value.size();
  return *this;
}

// Key and value are both added as values: on a target without a query, "a" and "b&c" are encoded
// as "?a=b%26c". An empty value still leaves "a=" behind.
RequestTarget& RequestTarget::addQuery(const QString& key, const QString& value) {
  append(hasQueryMark() ? QStringLiteral("&") : QStringLiteral("?"));
  appendValue(key);
  append(QStringLiteral("="));
  return appendValue(value);
}

// The plain text, with nothing percent-encoded; `encoded` gives the form with escapes.
QString RequestTarget::text() const {
  QString text;
  text.reserve(size_);
  for (const Segment& segment : segments_) text += segment.text;
  return text;
}

bool RequestTarget::startsWith(QChar c) const {
  return !segments_.empty() && segments_.front().text.startsWith(c);
}

// Only literals count, since a "?" inside a value is encoded as "%3F" and starts no query.
bool RequestTarget::hasQueryMark() const {
  return std::any_of(segments_.begin(), segments_.end(),
                     [](const Segment& segment) { return !segment.value && segment.text.contains(u'?'); });
}

void RequestTarget::prepend(const QString& literal) {
  if (literal.isEmpty()) return;
  if (!segments_.empty() && !segments_.front().value)
    segments_.front().text.prepend(literal);
  else
    segments_.insert(segments_.begin(), Segment{literal, false});
  size_ += literal.size();
}

// Removes UTF-16 units from the front, across segments if needed. Dropping 2 from the literal
// "/a?x=" followed by the value "1" leaves "?x=" and "1", and the value keeps its flag.
void RequestTarget::dropFront(qsizetype count) {
  // Clamped so that `size_` can't go below zero when more is dropped than there is.
  count = std::min(count, size_);
  size_ -= count;
  auto it = segments_.begin();
  while (count > 0 && it != segments_.end()) {
    if (it->text.size() <= count) {
      count -= it->text.size();
      ++it;
    } else {
      it->text.remove(0, count);
      count = 0;
    }
  }
  // `it` stands at the first segment that still has text, so only the used-up ones are erased.
  segments_.erase(segments_.begin(), it);
}

QString RequestTarget::encoded() const {
  const EncodingTable& table = encodingTable();
  QByteArray out;
  // Only a starting guess: each escaped byte takes three characters, and the array grows when more
  // room is needed.
  out.reserve(size_ + size_ / 2 + 16);
  for (const Segment& segment : segments_)
    appendEncoded(out, segment.text, segment.value ? table.value : table.literal);
  return QString::fromLatin1(out);
}

// ------------------------------------------------------------------ signing and helpers

QString ApiClient::requestSignature(const QString& text) {
  // The digest covers the text with its timestamp but without "sign". With the default steps,
  // "/x?a=1&timestamp=5" is hashed as "/x?9_1.tim!st9mp_5", while the returned text keeps its
  // unsubstituted characters.
  QString signedText = text;
  signedText += querySeparator(text);
  signedText += QStringLiteral("timestamp=");
  signedText += QString::number(clockService().nowMs());
  const QString sign = morvaleq::md5Hex(substituted(signedText));
  // Always "&" here, because the text has held a "?" since the timestamp was added at the latest.
  signedText += querySeparator(signedText);
  signedText += QStringLiteral("sign=");
  signedText += sign;
  return signedText;
}

QString ApiClient::requestSignature(ordered_json& body, int signVersion) {
  // Anything but an object stays unchanged and gets an empty signature.
  if (!body.is_object()) return QString();
  // Written into the caller's body, replacing any earlier timestamp, and before the sorting so
  // that it is signed too. The body must be sent with this very value; the signature itself is
  // only returned.
  body["timestamp"] = clockService().nowMs();
  std::string text;
  // Up to version 2 the signed text is compact JSON with sorted keys, then substituted: b=1 and
  // a="x" at time 5 give {"a":"x","b":1,"timestamp":5}. Only the top level is sorted; nested maps
  // keep their own order.
  if (signVersion <= 2) {
    text += '{';
    bool first = true;
    for (const auto& [key, value] : sortedEntries(body)) {
      if (!first) text += ',';
      first = false;
      // Compact JSON escapes only quotation marks, backslashes and control characters.
      text += ordered_json(toStd(key)).dump();
      text += ':';
      text += value->dump();
    }
    text += '}';
    return morvaleq::md5Hex(substituted(fromStd(text)));
  }
  // Later versions join the pairs without a separator and skip the substitution, so the same body
  // gives "a=xb=1timestamp=5". Texts go in without quotation marks, other values as compact JSON.
  for (const auto& [key, value] : sortedEntries(body)) {
    text += toStd(key);
    text += '=';
    text += value->is_string() ? value->get<std::string>() : value->dump();
  }
  return morvaleq::md5Hex(QByteArray::fromStdString(text));
}

// An absent text gives an empty result, not a digest.
QString ApiClient::md5Hex(const std::optional<QString>& text) {
  if (!text) return QString();
  return morvaleq::md5Hex(text->toUtf8());
}

QString ApiClient::querySeparator(const QString& url) {
  return url.contains(u'?') ? QStringLiteral("&") : QStringLiteral("?");
}

// Joins the pairs as they are, without encoding. The separator is put in front only when there is
// a pair to follow it, so no stray "?" or "&" is left.
QString ApiClient::appendQuery(const QueryFields& fields, const QString& separator) {
  QStringList pairs;
  pairs.reserve(fields.size());
  for (const auto& [key, value] : fields) pairs << key + u'=' + value;
  const QString joined = pairs.join(u'&');
  if (separator.isEmpty() || joined.isEmpty()) return joined;
  return separator + joined;
}

// Picks the clipboard parameters that the remote setting names, separated by "|". Names without a
// parameter are skipped.
QueryFields ApiClient::clipboardRequestFields() {
  QueryFields fields;
  const std::optional<QString> names = appConfig().remoteValue(QStringLiteral("req_append_clipboard_data"));
  if (!names || names->isEmpty()) return fields;
  const auto& params = appValues().clipboardParams;
  for (const QString& name : names->split(u'|')) {
    const QString* value = params.find(name);
    if (!value) continue;
    auto known =
        std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == name; });
    // A name listed twice keeps its first position and yields one field.
    if (known != fields.end())
      known->second = *value;
    else
      fields.append({name, *value});
  }
  return fields;
}

QString ApiClient::portSuffix(const QUrl& uri) {
  int port = uri.port();
  // QUrl reports -1 when the address names no port, so the scheme's default stands in; other
  // schemes get 0.
  if (port < 0) {
    const QString scheme = uri.scheme().toLower();
    port = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : 0;
  }
  // These ports give no suffix, while 8443 gives ":8443".
  if (port == 443 || port == 80 || port == 0) return QString();
  return u':' + QString::number(port);
}

}  // namespace morvaleq
