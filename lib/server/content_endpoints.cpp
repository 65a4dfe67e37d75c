// The endpoints of the node lists, the regions' names and extras, the
// server's translations, the content feeds, and the public-address look-ups
// that give the country of the machine.
#include <QHostAddress>
#include <QPointer>
#include <algorithm>

#include "lib/core/encrypted_storage.h"
#include "lib/core/localizer.h"
#include "lib/core/log.h"
#include "lib/core/service_if_ready.h"
#include "lib/server/api_client.h"
#include "lib/server/api_errors.h"
#include "lib/server/feed_decoding.h"
#include "lib/server/host_discovery.h"
#include "lib/server/node_storage_keys.h"
#include "lib/server/one_line_text.h"
#include "lib/server/session_hooks.h"
#include "lib/ui/root_navigator.h"
#include "platform/core/async.h"
#include "platform/core/bounded_json.h"
#include "platform/core/deployment_settings.h"

namespace morvaleq {

namespace {

// Decides what the node and region fetches do with an "error" reply: with a ready host the error
// is thrown, without one the stored copy is tried first.
bool hostsReady() { return HostDiscovery::instance().hostsReady(); }

// A map of texts to texts; anything else is a malformed reply.
QHash<QString, QString> textMap(const ordered_json& value, const char* what) {
  if (!value.is_object()) throw FormatError(QStringLiteral("the %1 are not a map").arg(QLatin1String(what)));
  QHash<QString, QString> map;
  map.reserve(qsizetype(value.size()));
  for (auto it = value.begin(); it != value.end(); ++it) {
    // One value that is not a text rejects the whole map; no partial map is returned.
    if (!it.value().is_string())
      throw FormatError(QStringLiteral("the %1 hold a value that is not a text").arg(QLatin1String(what)));
    map.insert(fromStd(it.key()), fromStd(it.value().get<std::string>()));
  }
  return map;
}

// Shared by the three address look-ups, which go to full addresses of their own and so carry
// neither the signature nor the common query.
GetOptions lookupOptions() {
  GetOptions options;
  options.absolute = true;
  options.isSigned = false;
  options.commonQuery = false;
  options.outsideServer = true;
  return options;
}

RequestTarget lookupTarget(const char* setting) {
  return RequestTarget(DeploymentSettings::instance().text(setting));
}

// The text of a look-up reply's "data", trimmed; empty for an "error" reply.
QString lookupText(const ordered_json& reply) {
  // An error gives an empty text rather than an exception; the look-ups treat empty as "no
  // answer".
  if (reply.contains("error")) return QString();
  return jsonTextForm(jsonAt(reply, "data")).value_or(QString()).trimmed();
}

// A country code as the look-up services give it: two letters, else nothing.
QString acceptedCountryCode(const QString& text) {
  // The letters are compared by range, so only ASCII passes, and the case is kept: "de" stays
  // "de", while "D1" and "DEU" give an empty text.
  if (text.size() != 2) return QString();
  for (QChar c : text)
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) return QString();
  return text;
}

}  // namespace

// Asks for the raw reply because it reads "status" and "reason" itself. A reply without "error"
// ends in the lists, an empty map or an exception. A reply with "error" can still succeed from the
// stored lists while no host is ready.
QCoro::Task<ordered_json> ApiClient::fetchNodes(QString token, QString userType) {
  RequestTarget target(QStringLiteral("/light/dispatch/v2?cmd=nodev2"));
  target.addQuery(QStringLiteral("token"), token)
      .addQuery(QStringLiteral("utype"), userType)
      .addQuery(QStringLiteral("country_code"), countryCode());
  GetOptions options;
  options.rawReply = true;
  ordered_json reply = co_await sendGet(std::move(target), options);
  if (!reply.contains("error")) {
    // The server's reason becomes the error's message, the form in which errorMessage can read it.
    if (jsonText(reply, "status") != QLatin1String("ok")) throw PlainError(jsonText(reply, "reason"));
    // A missing or null "node" counts as no lists, not as a malformed reply.
    if (jsonAt(reply, "node").is_null()) co_return ordered_json::object();
    if (!reply["node"].is_object()) throw FormatError(QStringLiteral("the node lists are not a map"));
    // Taken out of the reply, not copied: the lists may hold thousands of nodes.
    ordered_json lists = std::move(reply["node"]);
    co_return lists;
  }
  if (!hostsReady()) {
    std::optional<ordered_json> stored = co_await readSecureJson(QString::fromLatin1(kStoredNodeListsKey));
    // Stored data that is absent or not a map falls through to the server's error below, so the
    // caller doesn't mistake it for an empty list.
    if (stored && stored->is_object()) co_return std::move(*stored);
  }
  throw apiExceptionFromError(jsonAt(reply, "error"));
}

// Returns the names for one language. A live reply that is malformed throws, but stored names that
// are missing or malformed give an empty map, since no host is ready then to give better ones.
QCoro::Task<QHash<QString, QString>> ApiClient::fetchNodeRegions(QString lang) {
  GetOptions options;
  options.langOverride = lang;
  RequestTarget target(QStringLiteral("/api/all/node_region?source=app"));
  const ordered_json reply = co_await sendGet(std::move(target), options);
  if (!reply.contains("error")) co_return textMap(jsonAt(reply, "data"), "region names");
  if (hostsReady()) throw apiExceptionFromError(jsonAt(reply, "error"));
  const std::optional<ordered_json> stored =
      co_await readSecureJson(QString::fromLatin1(kStoredRegionNamesKey));
  const std::string language = toStd(lang);
  // The stored names are keyed by language code, matched exactly as the caller wrote it.
  if (!stored || !jsonAt(*stored, language.c_str()).is_object()) co_return QHash<QString, QString>();
  try {
    co_return textMap(jsonAt(*stored, language.c_str()), "stored region names");
  } catch (const FormatError& error) {
    writeLog(error);
  }
  co_return QHash<QString, QString>();
}

QCoro::Task<ordered_json> ApiClient::fetchRegionMiscellany() {
  RequestTarget target(QStringLiteral("/api/all/node_region/miscellaneous?source=app"));
  const ordered_json reply = co_await sendGet(std::move(target));
  if (!reply.contains("error")) {
    const ordered_json& data = jsonAt(reply, "data");
    if (!data.is_object()) throw FormatError(QStringLiteral("the region extras are not a map"));
    // Checked before anything is returned, so callers can read each region's entry as a map; one
    // bad region fails the whole reply.
    for (auto it = data.begin(); it != data.end(); ++it)
      if (!it.value().is_object()) throw FormatError(QStringLiteral("a region's extras are not a map"));
    co_return ordered_json(data);
  }
  if (hostsReady()) throw apiExceptionFromError(jsonAt(reply, "error"));
  std::optional<ordered_json> stored = co_await readSecureJson(QString::fromLatin1(kStoredRegionDataKey));
  if (stored && stored->is_object()) co_return std::move(*stored);
  // Unlike fetchNodes, this gives an empty map when nothing is stored, and the server's error is
  // dropped.
  co_return ordered_json::object();
}

QCoro::Task<QHash<QString, QString>> ApiClient::fetchTranslations(QString lang) {
  GetOptions options;
  options.langOverride = lang;
  RequestTarget target(QStringLiteral("/api/all/translation?source=app"));
  const ordered_json reply = co_await sendGet(std::move(target), options);
  // There is no stored fallback here: an error is thrown whether or not a host is ready.
  if (reply.contains("error")) throw apiExceptionFromError(jsonAt(reply, "error"));
  co_return textMap(jsonAt(reply, "data"), "translations");
}

// The list arrives as a JSON text inside the reply, so it is parsed a second time here. The result
// is all or nothing: [{"a":1},2] is marked malformed and carries no items, though its first item
// was fine. An empty list "[]" is well formed and has no items, so the mark is what tells the two
// apart.
ApiClient::FeedReply decodeFeed(const ordered_json& data) {
  ApiClient::FeedReply malformed;
  malformed.malformed = true;
  if (!data.is_string()) return malformed;
  // Read from its UTF-8 bytes in place; the text can be megabytes.
  const std::string& text = data.get_ref<const std::string&>();
  if (!isOneLineEnclosed(text, '[', ']')) return malformed;
  ordered_json parsed = parseBoundedJson(text);
  if (!parsed.is_array()) return malformed;
  ApiClient::FeedReply reply;
  reply.items.reserve(qsizetype(parsed.size()));
  for (ordered_json& item : parsed) {
    if (!item.is_object()) return malformed;
    reply.items.append(std::move(item));
  }
  // Emptied here, the list is not moved aside again to be destroyed.
  parsed.get_ref<ordered_json::array_t&>().clear();
  return reply;
}

// Some languages are asked for in two spellings. With hyphenateLanguage, "pt_BR" is requested as
// "pt-BR" first, and a 404 repeats the request as "pt_BR". The repeat passes false, so there is at
// most one.
QCoro::Task<ApiClient::FeedReply> ApiClient::fetchFeedReply(QString kind, QString lang, bool hyphenateLanguage) {
  // The client can be destroyed while the request is suspended; the pointer then turns null and
  // the repeat is not made.
  QPointer<ApiClient> self(this);
  const QString language = hyphenateLanguage ? QString(lang).replace(u'_', u'-') : lang;
  RequestTarget target(QStringLiteral("/proxy/web-content/"));
  target.appendValue(language).append(QStringLiteral("/api/")).append(kind).append(QStringLiteral("/feed"));
  GetOptions options;
  options.isSigned = false;
  const ordered_json reply = co_await sendGet(std::move(target), options);
  if (!reply.contains("error")) co_return decodeFeed(jsonAt(reply, "data"));
  const ordered_json& error = jsonAt(reply, "error");
  // Without an underscore both spellings are the same, and a repeat would only ask for the same
  // address again.
  if (hyphenateLanguage && jsonInt(jsonAt(error, "code")) == 404 && lang.contains(u'_') && self)
    co_return co_await self->fetchFeedReply(kind, lang, false);
  throw apiExceptionFromError(error);
}

// Drops the malformed mark, so a malformed body and an empty feed look alike here, as in the two
// feeds below; fetchFeedReply gives the difference.
QCoro::Task<QList<ordered_json>> ApiClient::fetchContentFeed(QString lang, bool hyphenateLanguage) {
  co_return (co_await fetchFeedReply(QString::fromLatin1(kAdsFeed), std::move(lang), hyphenateLanguage)).items;
}

QCoro::Task<QList<ordered_json>> ApiClient::fetchFaqFeed(QString lang, bool hyphenateLanguage) {
  co_return (co_await fetchFeedReply(QString::fromLatin1(kFaqFeed), std::move(lang), hyphenateLanguage)).items;
}

QCoro::Task<QList<ordered_json>> ApiClient::fetchTopSitesFeed(QString lang, bool hyphenateLanguage) {
  co_return (co_await fetchFeedReply(QString::fromLatin1(kTopSitesFeed), std::move(lang), hyphenateLanguage))
      .items;
}

// ------------------------------------------------------------------ address look-ups

QCoro::Task<void> ApiClient::lookupCountryByIp() {
  // With the tunnel up the public address is the node's.
  if (sessionHooks().tunneled()) co_return;
  QString code;
  // The flag is set by countryFromIpDetails once that service has failed, so later look-ups go
  // straight to the text service.
  if (localizerOf()->useCountryTextLookup)
    code = co_await countryByIpText();
  else
    code = co_await countryFromIpDetails();
  // An empty code means that the look-up failed; the country known so far is kept.
  if (!code.isEmpty()) setCountryCode(code);
}

QCoro::Task<QString> ApiClient::countryFromIpDetails() {
  QPointer<ApiClient> self(this);
  try {
    const GetOptions options = lookupOptions();
    RequestTarget target = lookupTarget("ipDetailsServiceUrl");
    target.append(QStringLiteral("/json"));
    const ordered_json reply = co_await sendGet(std::move(target), options);
    const ordered_json& data = jsonAt(reply, "data");
    if (!reply.contains("error") && data.is_string()) {
      // The service's body comes as a text in "data" and is itself JSON, hence the second parse. A
      // body that doesn't parse gives a null country and leads to the fallback.
      const std::optional<ordered_json> details = parseJson(fromStd(data.get<std::string>()));
      const ordered_json country = details ? jsonAt(*details, "country") : ordered_json();
      if (country.is_string()) {
        const QString code = acceptedCountryCode(fromStd(country.get<std::string>()));
        if (!code.isEmpty()) co_return code;
      }
    }
  } catch (...) {
    writeLog(QStringLiteral("IP details look-up failed: ") + describeException(std::current_exception()));
  }
  // Reached after an exception, an error reply or a code that was not accepted. The fallback
  // stands outside the handler because co_await is not allowed inside a catch block. The flag is
  // set before the client is checked, so it is remembered even when the client is gone.
  localizerOf()->useCountryTextLookup = true;
  if (!self) co_return QString();
  co_return co_await self->countryByIpText();
}

// Works in two steps: the public address is fetched first, then the country for it. A failure in
// either gives an empty text and no exception.
QCoro::Task<QString> ApiClient::countryByIpText() {
  QPointer<ApiClient> self(this);
  try {
    const QString address = co_await fetchPublicIp();
    // Only an address goes into the path: no text of the service can reach another one.
    if (address.isEmpty() || QHostAddress(address).isNull() || !self) co_return QString();
    const GetOptions options = lookupOptions();
    RequestTarget target = lookupTarget("countryByIpServiceUrl");
    target.append(QStringLiteral("/v1/ip/country/")).appendValue(address);
    const ordered_json reply = co_await self->sendGet(std::move(target), options);
    co_return acceptedCountryCode(lookupText(reply));
  } catch (...) {
    writeLog(QStringLiteral("Country look-up failed: ") + describeException(std::current_exception()));
  }
  co_return QString();
}

// Failures are logged and come back as an empty text, which countryByIpText takes as the end of
// its look-up.
QCoro::Task<QString> ApiClient::fetchPublicIp() {
  try {
    const GetOptions options = lookupOptions();
    RequestTarget target = lookupTarget("publicIpServiceUrl");
    const ordered_json reply = co_await sendGet(std::move(target), options);
    co_return lookupText(reply);
  } catch (...) {
    writeLog(QStringLiteral("Public address look-up failed: ") + describeException(std::current_exception()));
  }
  co_return QString();
}

}  // namespace morvaleq
