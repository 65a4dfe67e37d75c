#include "lib/content/content_items.h"

#include <QUrl>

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

struct LinkBases {
  QString relative;  // R: "/" of a link
  QString internal;  // I: "internal:" of a link
  QString content;   // C: "/" of a picture
  QString language;  // L: "internal:" of a picture
};

LinkBases linkBases(bool useWebDomain) {
  LinkBases bases;
  bases.content = HostDiscovery::instance().currentHost() + QStringLiteral("/proxy/web-content/");
  bases.language = bases.content + QString(appValues().currentLanguage).replace(u'_', u'-') + QLatin1Char('/');
  const std::optional<QString> web = useWebDomain ? webBase() : std::nullopt;
  bases.relative = web.value_or(bases.content);
  bases.internal = web.value_or(bases.language);
  return bases;
}

void rewriteAttribute(QString& html, const QString& name, const QString& root, const QString& internal) {
  const QString opening = name + QStringLiteral("=\"");
  html.replace(opening + QLatin1Char('/'), opening + root);
  html.replace(opening + QStringLiteral("internal:"), opening + internal);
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

QStringList contentSet(const ordered_json& item, const char* key) {
  const ordered_json& value = jsonAt(item, key);
  if (value.is_array()) return jsonTextList(value);
  if (const std::optional<QString> text = jsonTextForm(value)) return splitContentSet(*text, false, false);
  return {};
}

bool isContentItemVisible(const ordered_json& item) {
  const QStringList apps = contentSet(item, "field_apps");
  if (!apps.isEmpty() && !apps.contains(appAlias().toLower())) return false;
  const QStringList excluded = contentSet(item, "field_exclude_channels");
  for (const QString& channel : buildChannel())
    if (excluded.contains(channel)) return false;
  return true;
}

ordered_json appsSetOf(const ordered_json& value) {
  return contentSetJson(splitContentSet(jsonTextForm(value).value_or(QString()), true, true));
}

ordered_json channelsSetOf(const ordered_json& value) {
  return contentSetJson(splitContentSet(jsonTextForm(value).value_or(QString()), true, false));
}

std::optional<QString> rewriteContentLinks(const ordered_json& value, bool html, bool useWebDomain) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return jsonTextForm(value);
  QString text = fromStd(value.get<std::string>());
  const LinkBases bases = linkBases(useWebDomain);
  if (html) {
    rewriteAttribute(text, QStringLiteral("href"), bases.relative, bases.internal);
    rewriteAttribute(text, QStringLiteral("src"), bases.content, bases.language);
    return text;
  }
  text = htmlTextContent(text);
  if (text.startsWith(QLatin1Char('/'))) text = bases.relative + text.mid(1);
  if (text.startsWith(QLatin1String("internal:"))) text = bases.internal + text.mid(int(qstrlen("internal:")));
  return text;
}

}  // namespace morvaleq
