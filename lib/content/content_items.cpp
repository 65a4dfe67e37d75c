#include "lib/content/content_items.h"

#include <QUrl>
#include <algorithm>
#include <string_view>

#include "lib/core/app_config.h"
#include "lib/core/app_values.h"
#include "lib/server/host_discovery.h"
#include "lib/server/html_text.h"

namespace morvaleq {

namespace {

// Fixed when the app is built.
constexpr const char* kBuildChannel = "morvaleq";

// The official web site's scheme, authority and "/"; none when not configured
// or not an address. User info is never carried into a link.
std::optional<QString> webBase() {
  const QString configured = appConfig().officialWebDomain.trimmed();
  if (configured.isEmpty()) return std::nullopt;
  const QUrl url(configured.contains(QLatin1String("://")) ? configured
                                                           : QStringLiteral("https://") + configured);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  QString base = (url.scheme().isEmpty() ? QStringLiteral("https") : url.scheme()) + QStringLiteral("://") +
                 url.host(QUrl::FullyEncoded);
  if (url.port() >= 0) base += QLatin1Char(':') + QString::number(url.port());
  return base + QLatin1Char('/');
}

// Every `from` replaced by `to` (in two parts), left to right, as
// QString::replace does.
void replaceEvery(std::string& text, std::string_view from, std::string_view to, std::string_view toRest) {
  size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + 2 * (to.size() + toRest.size()));
  size_t copied = 0;
  for (; at != std::string::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied).append(to).append(toRest);
    copied = at + from.size();
  }
  out.append(text, copied);
  text = std::move(out);
}

// `text` with every `from` replaced by `to`, left to right, after `out`.
void appendReplacing(std::string& out, std::string_view text, std::string_view from, std::string_view to) {
  size_t copied = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, copied)) {
    out.append(text.substr(copied, at - copied)).append(to);
    copied = at + from.size();
  }
  out.append(text.substr(copied));
}

// `opening` is the attribute's name with `="`.
void rewriteAttribute(std::string& html, std::string_view opening, const std::string& root,
                      const std::string& internal) {
  const size_t length = opening.size();
  std::string pattern(opening);
  replaceEvery(html, pattern.append("/"), opening, root);
  pattern.resize(length);
  replaceEvery(html, pattern.append("internal:"), opening, internal);
}

constexpr std::string_view kInternal = "internal:";

// Whether the four attribute rewrites can be made in one pass: no base makes
// a text that a later rewrite would match again.
bool rewritesApart(const ContentLinkBases& bases) {
  for (const std::string* base : {&bases.relative, &bases.internal, &bases.content, &bases.language})
    if (base->find('"') != std::string::npos || base->starts_with(kInternal) || !base->ends_with('/'))
      return false;
  return true;
}

// The href and src rewrites of an HTML text in one pass, into one new text.
void rewriteAttributes(std::string& html, const ContentLinkBases& bases) {
  std::string out;
  size_t copied = 0;
  for (size_t at = html.find("=\""); at != std::string::npos; at = html.find("=\"", at + 2)) {
    const std::string_view before = std::string_view(html).substr(0, at);
    const bool href = before.ends_with("href");
    if (!href && !before.ends_with("src")) continue;
    const std::string_view after = std::string_view(html).substr(at + 2);
    size_t dropped = 0;
    const std::string* base = nullptr;
    if (after.starts_with('/')) {
      dropped = 1;
      base = href ? &bases.relative : &bases.content;
    } else if (after.starts_with(kInternal)) {
      dropped = kInternal.size();
      base = href ? &bases.internal : &bases.language;
    } else {
      continue;
    }
    if (out.empty()) out.reserve(html.size() + 4 * base->size());
    out.append(html, copied, at + 2 - copied).append(*base);
    copied = at + 2 + dropped;
  }
  if (copied == 0) return;
  out.append(html, copied);
  html = std::move(out);
}

// No markup, and every "&" opens "&amp;".
bool onlyAmpersandReferences(std::string_view text) {
  if (text.find('<') != std::string_view::npos) return false;
  for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1))
    if (text.compare(at, 5, "&amp;") != 0) return false;
  return true;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; });
}

}  // namespace

const QStringList& buildChannel() {
  static const QStringList channels = splitContentSet(QString::fromLatin1(kBuildChannel), true, false);
  return channels;
}

std::optional<QString> contentText(const ordered_json& item, const char* key) {
  return jsonTextForm(jsonAt(item, key));
}

QStringList splitContentSet(const QString& text, bool lowerCase, bool dropEmpty) {
  QStringList set;
  for (const QString& part : (lowerCase ? text.toLower() : text).split(QLatin1Char('|'))) {
    if (dropEmpty && part.isEmpty()) continue;
    if (!set.contains(part)) set << part;
  }
  return set;
}

ordered_json contentSetJson(const QStringList& set) {
  ordered_json array = ordered_json::array();
  for (const QString& each : set) array.push_back(toStd(each));
  return array;
}

namespace {

bool isUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }

void lowerAscii(std::string& text) {
  for (char& c : text)
    if (isUpperAscii(c)) c = char(c - 'A' + 'a');
}

// Whether a part equal to `part` comes before `until`, the start of a part.
bool seenBefore(std::string_view text, size_t until, std::string_view part) {
  for (size_t start = 0; start < until;) {
    const size_t end = text.find('|', start);
    if (text.substr(start, end - start) == part) return true;
    start = end + 1;
  }
  return false;
}

// The parts of a set's text in first-seen order, as views of the text with
// where they start, `dropEmpty` leaving out the empty part.
template <typename Keep>
void forEachSetPart(std::string_view text, bool dropEmpty, Keep keep) {
  for (size_t start = 0;;) {
    const size_t end = text.find('|', start);
    const std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!(dropEmpty && part.empty()) && !seenBefore(text, start, part)) keep(part, start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

ordered_json emptySetFor(std::string_view text, bool dropEmpty) {
  // Not array(): its initializer-list constructor costs more than the set's parts.
  ordered_json set(ordered_json::value_t::array);
  // The empty text of a set without the empty part is the empty set.
  if (!(dropEmpty && text.empty()))
    set.get_ref<ordered_json::array_t&>().reserve(size_t(std::count(text.begin(), text.end(), '|')) + 1);
  return set;
}

}  // namespace

ordered_json receivedContentSet(const ordered_json& value, bool lowerCase, bool dropEmpty) {
  std::string copy;
  std::string_view text;
  if (value.is_string()) {
    text = value.get_ref<const std::string&>();
  } else {
    copy = toStd(jsonTextForm(value).value_or(QString()));
    text = copy;
  }
  if (lowerCase && !isAscii(text))
    return contentSetJson(splitContentSet(fromStd(std::string(text)), true, dropEmpty));
  if (lowerCase && std::any_of(text.begin(), text.end(), isUpperAscii)) {
    if (copy.empty()) copy.assign(text);
    lowerAscii(copy);
    text = copy;
  }
  ordered_json set = emptySetFor(text, dropEmpty);
  ordered_json::array_t& parts = set.get_ref<ordered_json::array_t&>();
  forEachSetPart(text, dropEmpty, [&](std::string_view part, size_t) { parts.emplace_back(part); });
  return set;
}

ordered_json receivedContentSet(ordered_json&& value, bool lowerCase, bool dropEmpty) {
  if (!value.is_string() || (lowerCase && !isAscii(value.get_ref<const std::string&>())))
    return receivedContentSet(std::as_const(value), lowerCase, dropEmpty);
  std::string& text = value.get_ref<std::string&>();
  if (lowerCase) lowerAscii(text);
  ordered_json set = emptySetFor(text, dropEmpty);
  ordered_json::array_t& parts = set.get_ref<ordered_json::array_t&>();
  bool firstKept = false;
  forEachSetPart(text, dropEmpty, [&](std::string_view part, size_t start) {
    if (start == 0)
      parts.emplace_back(nullptr), firstKept = true;
    else
      parts.emplace_back(part);
  });
  if (firstKept) {
    // The first part is the received text up to its first bar.
    text.resize(std::min(text.find('|'), text.size()));
    parts.front() = std::move(value);
  }
  return set;
}

QStringList contentSet(const ordered_json& item, const char* key) {
  const ordered_json& value = jsonAt(item, key);
  if (value.is_array()) return jsonTextList(value);
  if (const std::optional<QString> text = jsonTextForm(value)) return splitContentSet(*text, false, false);
  return {};
}

bool isContentItemVisible(const ordered_json& item) {
  return isContentVisibleTo(contentSetJson(contentSet(item, "field_apps")),
                            contentSetJson(contentSet(item, "field_exclude_channels")));
}

bool isContentVisibleTo(const ordered_json& apps, const ordered_json& excludedChannels) {
  return isContentVisibleTo(apps, excludedChannels, ContentViewer());
}

ContentViewer::ContentViewer() : app(toStd(appAlias().toLower())) {
  for (const QString& channel : buildChannel()) channels.push_back(toStd(channel));
}

bool isContentVisibleTo(const ordered_json& apps, const ordered_json& excludedChannels,
                        const ContentViewer& viewer) {
  const auto contains = [](const ordered_json& set, const std::string& wanted) {
    return std::any_of(set.begin(), set.end(), [&](const ordered_json& each) {
      return each.is_string() && each.get_ref<const std::string&>() == wanted;
    });
  };
  if (!apps.empty() && !contains(apps, viewer.app)) return false;
  for (const std::string& channel : viewer.channels)
    if (contains(excludedChannels, channel)) return false;
  return true;
}

ordered_json appsSetOf(const ordered_json& value) { return receivedContentSet(value, true, true); }

ordered_json channelsSetOf(const ordered_json& value) { return receivedContentSet(value, true, false); }

ContentLinkBases contentLinkBases(bool useWebDomain) {
  const QString content = HostDiscovery::instance().currentHost() + QStringLiteral("/proxy/web-content/");
  const QString language = content + QString(appValues().currentLanguage).replace(u'_', u'-') + QLatin1Char('/');
  const std::optional<QString> web = useWebDomain ? webBase() : std::nullopt;
  ContentLinkBases bases;
  bases.content = toStd(content);
  bases.language = toStd(language);
  bases.relative = toStd(web.value_or(content));
  bases.internal = toStd(web.value_or(language));
  return bases;
}

std::optional<QString> rewriteContentLinks(const ordered_json& value, bool html, bool useWebDomain) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return jsonTextForm(value);
  return rewriteContentLinks(value, html, contentLinkBases(useWebDomain));
}

std::optional<QString> rewriteContentLinks(const ordered_json& value, bool html, const ContentLinkBases& bases) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return jsonTextForm(value);
  return fromStd(rewriteContentText(value.get_ref<const std::string&>(), html, bases));
}

std::string rewriteContentText(std::string text, bool html, const ContentLinkBases& bases) {
  if (html) {
    if (rewritesApart(bases)) {
      rewriteAttributes(text, bases);
      return text;
    }
    rewriteAttribute(text, "href=\"", bases.relative, bases.internal);
    rewriteAttribute(text, "src=\"", bases.content, bases.language);
    return text;
  }
  // Without markup or references the HTML text is the text itself; with no
  // reference but "&amp;" (a link's query, mostly) it is the text with "&"
  // for each one.
  bool decodeAmpersands = false;
  if (text.find('<') != std::string::npos || text.find('&') != std::string::npos) {
    if (!onlyAmpersandReferences(text))
      text = toStd(htmlTextContent(fromStd(text)));
    else
      decodeAmpersands = true;
  }
  // Decoding leaves the text's start as it was, so the base is chosen first
  // and the new text is made once.
  size_t dropped = 0;
  const std::string* base = nullptr;
  if (text.starts_with('/'))
    dropped = 1, base = &bases.relative;
  else if (text.starts_with(kInternal))
    dropped = kInternal.size(), base = &bases.internal;
  if (!base && !decodeAmpersands) return text;
  std::string out;
  out.reserve((base ? base->size() : 0) + text.size());
  if (base) out.append(*base);
  const std::string_view rest = std::string_view(text).substr(dropped);
  if (decodeAmpersands)
    appendReplacing(out, rest, "&amp;", "&");
  else
    out.append(rest);
  // A web base that itself starts "internal:" is rewritten again.
  if (base == &bases.relative && out.starts_with(kInternal)) out.replace(0, kInternal.size(), bases.internal);
  return out;
}

}  // namespace morvaleq
