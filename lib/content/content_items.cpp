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

// `opening` is the attribute's name with `="`.
void rewriteAttribute(std::string& html, std::string_view opening, const std::string& root,
                      const std::string& internal) {
  const size_t length = opening.size();
  std::string pattern(opening);
  replaceEvery(html, pattern.append("/"), opening, root);
  pattern.resize(length);
  replaceEvery(html, pattern.append("internal:"), opening, internal);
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

ordered_json emptySetFor(std::string_view text) {
  ordered_json set = ordered_json::array();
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
  ordered_json set = emptySetFor(text);
  ordered_json::array_t& parts = set.get_ref<ordered_json::array_t&>();
  forEachSetPart(text, dropEmpty, [&](std::string_view part, size_t) { parts.emplace_back(part); });
  return set;
}

ordered_json receivedContentSet(ordered_json&& value, bool lowerCase, bool dropEmpty) {
  if (!value.is_string() || (lowerCase && !isAscii(value.get_ref<const std::string&>())))
    return receivedContentSet(std::as_const(value), lowerCase, dropEmpty);
  std::string& text = value.get_ref<std::string&>();
  if (lowerCase) lowerAscii(text);
  ordered_json set = emptySetFor(text);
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
  const auto contains = [](const ordered_json& set, const QString& text) {
    const std::string wanted = toStd(text);
    return std::any_of(set.begin(), set.end(), [&](const ordered_json& each) {
      return each.is_string() && each.get_ref<const std::string&>() == wanted;
    });
  };
  if (!apps.empty() && !contains(apps, appAlias().toLower())) return false;
  for (const QString& channel : buildChannel())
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
    rewriteAttribute(text, "href=\"", bases.relative, bases.internal);
    rewriteAttribute(text, "src=\"", bases.content, bases.language);
    return text;
  }
  // Without markup or references the HTML text is the text itself; with no
  // reference but "&amp;" (a link's query, mostly) it is the text with "&"
  // for each one.
  if (text.find('<') != std::string::npos || text.find('&') != std::string::npos) {
    if (!onlyAmpersandReferences(text))
      text = toStd(htmlTextContent(fromStd(text)));
    else
      replaceEvery(text, "&amp;", "&", {});
  }
  constexpr std::string_view kInternal = "internal:";
  if (text.starts_with('/')) text.replace(0, 1, bases.relative);
  if (text.starts_with(kInternal)) text.replace(0, kInternal.size(), bases.internal);
  return text;
}

}  // namespace morvaleq
