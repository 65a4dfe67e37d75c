/*
 * Carries a request from its path or fields to a single JSON reply. sendGet and sendPostJson build
 * the address or body, exchange sends it with retries and a deadline, and handleResponse decodes,
 * checks and shapes what comes back. A malformed address or a failed exchange arrives as an
 * "error" object, so callers have to inspect the reply. Replies also feed the fetch cache: their
 * modification times are compared with the recorded fetch times, kept per language, to decide what
 * must be fetched again.
 */
#include "lib/server/api_client.h"

#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include "lib/core/analytics_service.h"
#include "lib/core/app_values.h"
#include "lib/core/formatters.h"
#include "lib/core/service_if_ready.h"
#include "lib/server/api_errors.h"
#include "lib/server/host_discovery.h"
#include "lib/server/one_line_text.h"
#include "lib/server/server_config.h"
#include "platform/core/async.h"
#include "platform/core/bounded_json.h"
#include "platform/core/clock.h"

namespace morvaleq {

namespace {

constexpr qsizetype kChannelLimit = 200;
// The range of dates, so that a time in microseconds cannot overflow.
constexpr qint64 kLatestMs = 8'640'000'000'000'000;
const QString kConfigKey = QStringLiteral("config");
const QString kHostLinkPath = QStringLiteral("/light/link");

// Only http and https: the network layer would also read files and other
// schemes, which no server address may reach.
QUrl checkedUrl(const QString& text) {
  // Strict mode refuses a badly encoded address instead of repairing it, so what is sent is the
  // text that was built.
  const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
    throw FormatError(QStringLiteral("the request address is malformed"));
  return url;
}

enum class Charset { Utf8, Ascii, Latin1 };

// The charset that the reply's Content-Type names; ISO-8859-1 when it names
// none or one other than these three.
Charset replyCharset(const QByteArray& contentType) {
  // The first charset parameter decides. For text/html; Charset="UTF-8" the loop skips the media
  // type, cuts the 8 characters of "charset=", lower-cases the name, drops its quotes and returns
  // Utf8.
  for (QByteArray parameter : contentType.split(';')) {
    parameter = parameter.trimmed();
    if (!parameter.toLower().startsWith("charset=")) continue;
    QByteArray name = parameter.mid(8).trimmed().toLower();
    // The size test keeps a lone quote from being taken as both the opening and the closing one.
    if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.mid(1, name.size() - 2);
    if (name == "utf-8" || name == "utf8") return Charset::Utf8;
    if (name == "us-ascii" || name == "ascii") return Charset::Ascii;
    return Charset::Latin1;
  }
  return Charset::Latin1;
}

QString decodeText(const QByteArray& body, Charset charset) {
  switch (charset) {
    case Charset::Utf8: {
      // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder
      // would hold it back for a next call.
      QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      // The decoding runs when its result is turned into a QString, so hasError means something
      // only after this line.
      QString text = decoder.decode(body);
      if (decoder.hasError()) throw FormatError(QStringLiteral("the reply is not valid UTF-8"));
      return text;
    }
    case Charset::Ascii:
      if (std::any_of(body.begin(), body.end(), [](char c) { return uchar(c) > 0x7F; }))
        throw FormatError(QStringLiteral("the reply is not valid US-ASCII"));
      // ASCII bytes have the same values in Latin-1, so nothing changes in this conversion.
      return QString::fromLatin1(body);
    case Charset::Latin1:
      return QString::fromLatin1(body);
  }
  return QString();
}

bool isLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

// "^{.*}$" on the whole text, where "." takes no line break.
bool looksLikeObject(const QString& text) {
  // The size test comes first because front and back need a text that is not empty.
  if (text.size() < 2 || text.front() != u'{' || text.back() != u'}') return false;
  return std::none_of(text.begin(), text.end(), [](QChar c) { return isLineBreak(c.unicode()); });
}

ordered_json parseObject(const QByteArray& utf8) {
  std::string reason;
  ordered_json parsed = parseBoundedJson(std::string_view(utf8.constData(), utf8.size()), &reason);
  // The parser reports failure by a discarded value and a reason. Text that is not JSON gets a
  // message of its own; for other refusals the reason is quoted.
  if (parsed.is_discarded())
    throw FormatError(reason == kNotJsonReason
                          ? QStringLiteral("the reply is not valid JSON")
                          : QStringLiteral("the reply is refused: %1").arg(QString::fromStdString(reason)));
  if (!parsed.is_object()) throw FormatError(QStringLiteral("the reply is not a JSON object"));
  return parsed;
}

}  // namespace

// Nothing comes back for an empty body. Otherwise the result is an object: {"a":1} is parsed,
// while ok and [1] become the text under "data". So does an object spread over several lines,
// since only a one-line object is parsed.
std::optional<ordered_json> decodeReplyBody(const HttpResponse& response, bool textReply) {
  const Charset charset = replyCharset(response.contentType);
  if (textReply) {
    // Read as a browser reads a page: a malformed byte does not lose the rest.
    const QString text =
        charset == Charset::Utf8 ? QString::fromUtf8(response.body) : QString::fromLatin1(response.body);
    if (text.isEmpty()) return std::nullopt;
    return ordered_json{{"data", toStd(text)}};
  }
  // A UTF-8 or ASCII object is parsed from its bytes; the parser rejects
  // malformed UTF-8 itself, which is a format error as the decoding's is.
  const std::string_view bytes(response.body.constData(), size_t(response.body.size()));
  // Latin-1 is kept out because its bytes above 0x7F are not UTF-8, which the parser expects; such
  // a body is decoded and encoded anew further down.
  if (charset != Charset::Latin1 && isOneLineEnclosed(bytes, '{', '}')) {
    // Called only for its exception on a byte above 0x7F; the text is dropped.
    if (charset == Charset::Ascii) decodeText(response.body, charset);
    return parseObject(response.body);
  }
  const QString text = decodeText(response.body, charset);
  if (text.isEmpty()) return std::nullopt;
  if (!looksLikeObject(text)) return ordered_json{{"data", toStd(text)}};
  return parseObject(text.toUtf8());
}

namespace {

ordered_json serverErrorMap(const HttpResponse& response, const std::optional<ordered_json>& decoded) {
  const QString phrase = QString::fromLatin1(response.reasonPhrase);
  ordered_json error{
      {"code", response.status},
      {"reason", toStd(phrase)},
      {"message", toStd(serverText({QStringLiteral("error_503_with_code"), QStringLiteral("error_503")},
                                   {{QStringLiteral("code"), QString::number(response.status)},
                                    {QStringLiteral("phrase"), phrase}}))},
  };
  // The server's fields win over the defaults of the same name: a 403 with {"code":7} ends with
  // code 7 but keeps the default reason and message.
  if (decoded)
    for (auto it = decoded->begin(); it != decoded->end(); ++it) error[it.key()] = it.value();
  return error;
}

}  // namespace

// Decides under which key a reply reaches the caller. Without rawReply, a 200 with {"a":1} becomes
// {"data":{"a":1}}, and a 500 with the same body puts "a" inside "error". With rawReply, both pass
// unchanged, so the caller has to judge the content itself.
ordered_json shapeReply(const HttpResponse& response, std::optional<ordered_json> decoded, bool rawReply) {
  // A redirect that was not followed is no answer of the server asked,
  // whatever its body says.
  if (response.status >= 300 && response.status <= 399)
    return ordered_json{{"error", serverErrorMap(response, std::nullopt)}};
  const bool success = response.status >= 200 && response.status <= 299;
  if (!rawReply && success) {
    if (!decoded) return ordered_json{{"data", ordered_json::object()}};
    // A body that already has "data" is not wrapped a second time.
    if (decoded->contains("data")) return std::move(*decoded);
    return ordered_json{{"data", std::move(*decoded)}};
  }
  // A raw reply with an empty body also lands here, even for status 200: there is nothing to pass
  // on, so it counts as an error.
  if (!rawReply || !decoded) {
    if (decoded && decoded->contains("error")) return std::move(*decoded);
    return ordered_json{{"error", serverErrorMap(response, decoded)}};
  }
  return std::move(*decoded);
}

namespace {

// A reply counts only when it came from the base it was asked of, while that
// base is still a known host.
void checkReplyHost(const QString& base, const QUrl& replyUrl, bool absolute) {
  if (absolute || base.isEmpty()) return;
  // The list is read when the reply arrives, so a base dropped from it during the wait no longer
  // counts, unless it is the saved host.
  const bool known = HostDiscovery::instance().currentHostList().contains(base) || base == savedHost();
  // With path, query and fragment removed, the comparison rests on scheme, host and port, so a
  // path in the base does not matter.
  if (known && replyUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) ==
                   QUrl(base).adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment))
    return;
  throw PlainError(QStringLiteral("Host changed"));
}

void logFailure(const LocalError& error, const QUrl& uri) {
  // A copy, because the cleaning below may add to it.
  QString type = error.typeName;
  const QString reason = cleanedErrorReason(error.text, uri, &type);
  QVariantMap parameters{
      {QStringLiteral("host"),
       uri.scheme() + QStringLiteral("://") + uri.host() + ApiClient::portSuffix(uri)},
      {QStringLiteral("reason"), reason},
      {QStringLiteral("type"), type},
      {QStringLiteral("code"), error.errorCode()},
  };
  QString name = QStringLiteral("invalid_domain");
  // A failed host link is logged under its own name and without a path. Other failures name the
  // path and, from the query, only "cmd"; parameters such as a password or token stay out.
  if (uri.path() != kHostLinkPath) {
    name = QStringLiteral("error_app_api");
    QString url = uri.path();
    const QUrlQuery query(uri);
    if (query.hasQueryItem(QStringLiteral("cmd")))
      url += QStringLiteral("?cmd=") + query.queryItemValue(QStringLiteral("cmd"), QUrl::FullyDecoded);
    parameters.insert(QStringLiteral("url"), url);
  }
  sendIfRegistered(
      [name, parameters](AnalyticsService& analytics) { return analytics.logEvent(name, parameters); });
}

// Every request has a deadline: a host that accepts and never answers must
// not hold a fetch "in progress" for the rest of the session.
QCoro::Task<HttpResponse> startExchange(std::shared_ptr<HttpClient> client, HttpRequest request,
                                        int maxRetries, std::optional<qint64> timeoutMs) {
  // The deadline wraps the whole series, so all retries together share it and none starts it anew.
  return failAfter(sendWithRetries(client, std::move(request), maxRetries), client,
                   timeoutMs.value_or(requestTimeoutMs()));
}

}  // namespace

// Gives a request that could not be built the same "error" shape as a failed exchange, so callers
// need only one check.
ordered_json formatErrorReply(const std::exception& error) {
  LocalError local;
  local.kind = LocalErrorKind::Other;
  local.typeName = QStringLiteral("FormatException");
  local.text = QString::fromStdString(error.what());
  if (auto* request = dynamic_cast<const RequestError*>(&error)) local.typeName = request->typeName();
  return ordered_json{{"error", localErrorMap(local)}};
}

QString cleanedErrorReason(const QString& text, const QUrl& uri, QString* typeName) {
  QString reason = text;
  // The text may quote the address encoded or decoded, so both forms are replaced. This comes
  // before the host: with the host replaced first, the full address would no longer be found.
  for (const QString& form : {uri.toString(QUrl::FullyEncoded), uri.toString()})
    if (!form.isEmpty()) reason.replace(form, QStringLiteral("[URL]"));
  reason.remove(QStringLiteral(", uri=[URL]"));
  if (!uri.host().isEmpty()) reason.replace(uri.host(), QStringLiteral("HOST"));
  // Only the first ": " splits the text. "SocketException: Failed: x" leaves "Failed: x".
  const qsizetype colon = reason.indexOf(QStringLiteral(": "), 1);
  if (colon > 0) {
    const QString cut = reason.left(colon);
    reason = reason.mid(colon + 2);
    QString lower = cut.toLower();
    // One "exception", 9 letters long, is taken out before looking for another. "SocketException"
    // therefore adds nothing to the type, while "ClientException with SocketException" holds a
    // second one and is appended.
    if (const qsizetype at = lower.indexOf(QLatin1String("exception")); at >= 0) lower.remove(at, 9);
    if (lower.contains(QLatin1String("exception")) && typeName) *typeName += QStringLiteral(": ") + cut;
  }
  // No query string reaches analytics, whatever else the text quotes.
  static const QRegularExpression query(QStringLiteral("\\?\\S*"));
  reason.remove(query);
  return reason;
}

ApiClient::ApiClient() = default;

BuiltRequest ApiClient::buildGet(RequestTarget path, const GetOptions& options) const {
  RequestTarget text = std::move(path);
  // An absolute address keeps its start, and an empty path stays empty.
  if (!options.absolute && !text.isEmpty() && !text.startsWith(u'/')) text.prepend(QStringLiteral("/"));

  if (options.commonQuery) {
    const AppValues& values = appValues();
    // Only an override is cut to the limit; the app's own channel goes in whole.
    const QString channel =
        options.channelOverride ? options.channelOverride->left(kChannelLimit) : appChannel;
    // "/x" continues with "?app=", but "/x?cmd=status" already has its question mark and continues
    // with "&app=".
    text.append(text.hasQueryMark() ? QStringLiteral("&app=") : QStringLiteral("?app="));
    text.appendValue(appAlias());
    text.append(QStringLiteral("&version=")).appendValue(appVersion());
    text.append(QStringLiteral("&lang=")).appendValue(options.langOverride.value_or(values.currentLanguage));
    text.append(QStringLiteral("&platform=")).appendValue(QStringLiteral("macos"));
    text.append(QStringLiteral("&device=")).appendValue(values.deviceId);
    text.append(QStringLiteral("&channel=")).appendValue(channel);
  }

  const QueryFields fields = clipboardRequestFields();
  // These fields are added even when the common query is off.
  for (const auto& [name, value] : fields) text.addQuery(name, value);

  BuiltRequest built;
  built.base = options.absolute ? QString() : HostDiscovery::instance().currentHost();
  // The prefix moves from the text to the base, so it is neither encoded nor signed with the rest.
  // Only the length is compared: the caller has to pass a prefix that the text really begins with.
  if (!options.basePrefix.isEmpty() && text.size() >= options.basePrefix.size()) {
    text.dropFront(options.basePrefix.size());
    built.base = options.basePrefix;
  }
  QString encoded = text.encoded();
  // Signing follows the last added field, since a parameter appended later would not be covered.
  if (options.isSigned) encoded = requestSignature(encoded);
  built.uri = checkedUrl(built.base + encoded);
  built.http.url = built.uri;
  built.http.redirects = options.outsideServer ? RedirectRule::Outside : RedirectRule::None;
  return built;
}

BuiltRequest ApiClient::buildPost(const QString& path, ordered_json params,
                                  const PostOptions& options) const {
  RequestTarget text(path);
  if (!text.isEmpty() && !text.startsWith(u'/')) text.prepend(QStringLiteral("/"));

  BuiltRequest built;
  built.base = HostDiscovery::instance().currentHost();
  built.uri = checkedUrl(built.base + text.encoded());

  // Anything other than an object is replaced by an empty one, so that the fields below can be set
  // by name.
  ordered_json body = params.is_object() ? std::move(params) : ordered_json::object();
  const AppValues& values = appValues();
  // The common fields are written after the caller's and replace any of the same name.
  body["app"] = toStd(appAlias());
  body["version"] = toStd(appVersion());
  body["lang"] = toStd(values.currentLanguage);
  body["platform"] = "macos";
  body["device"] = toStd(values.deviceId);
  body["channel"] = toStd(appChannel);
  for (const auto& [name, value] : clipboardRequestFields()) body[toStd(name)] = toStd(value);
  if (options.isSigned) {
    // The signature is computed while the body holds all its other fields, so a field added after
    // it would go unsigned.
    const QString sign = requestSignature(body, options.signVersion);
    body["sign"] = toStd(sign);
  }

  built.http.url = built.uri;
  built.http.post = true;
  // Text that is not valid UTF-8 makes dump throw a JSON exception, which sendPostJson turns into
  // an error reply.
  built.http.body = QByteArray::fromStdString(body.dump());
  built.http.contentType = "application/json; charset=utf-8";
  return built;
}

QCoro::Task<ordered_json> ApiClient::sendGet(RequestTarget path, GetOptions options) {
  BuiltRequest request;
  try {
    request = buildGet(std::move(path), options);
  } catch (const FormatError& error) {
    co_return formatErrorReply(error);
  } catch (const ordered_json::exception& error) {
    co_return formatErrorReply(error);
  }
  // These values fill the options by position and have to follow the order of its members.
  co_return co_await exchange(std::move(request), {options.rawReply, options.absolute, options.textReply,
                                                   options.timeoutMs, options.maxRetries});
}

QCoro::Task<ordered_json> ApiClient::sendPostJson(QString path, ordered_json params, PostOptions options) {
  BuiltRequest request;
  try {
    request = buildPost(path, std::move(params), options);
  } catch (const FormatError& error) {
    co_return formatErrorReply(error);
  } catch (const ordered_json::exception& error) {
    co_return formatErrorReply(error);
  }
  ExchangeOptions exchangeOptions;
  // Only rawReply is carried over; deadline, retries and the rest keep their defaults for a post.
  exchangeOptions.rawReply = options.rawReply;
  co_return co_await exchange(std::move(request), exchangeOptions);
}

QCoro::Task<ordered_json> ApiClient::exchange(BuiltRequest request, ExchangeOptions options) {
  // Each request has a client of its own, so closing it disturbs no other request.
  auto client = std::make_shared<HttpClient>();
  QCoro::Task<HttpResponse> pending =
      startExchange(client, request.http, options.maxRetries, options.timeoutMs);
  co_return co_await handleResponse(std::move(pending), client, request.base, options.rawReply, request.uri,
                                    options.absolute, options.textReply);
}

QCoro::Task<ordered_json> ApiClient::handleResponse(QCoro::Task<HttpResponse> pending,
                                                    std::shared_ptr<HttpClient> client, QString base,
                                                    bool rawReply, QUrl uri, bool absolute, bool textReply) {
  // The client may be destroyed during the wait. The reply is still decoded and returned then;
  // only its modification times go unrecorded.
  QPointer<ApiClient> self(this);
  std::optional<ordered_json> reply;
  std::exception_ptr failure;
  try {
    const HttpResponse response = co_await pending;
    std::optional<ordered_json> decoded = decodeReplyBody(response, textReply);
    client->close();
    // Checked before the modification times are applied, so a reply from a wrong host cannot
    // change the fetch state.
    checkReplyHost(base, response.url, absolute);
    if (self && decoded) {
      try {
        self->applyLastModified(*decoded);
      } catch (...) {
        // The reply counts whatever its modification times say.
      }
    }
    // This moves the decoded reply away, so whatever reads it has to come before.
    reply = shapeReply(response, std::move(decoded), rawReply);
  } catch (...) {
    // Network, decoding and host failures all meet here and are logged and shaped in one place.
    failure = std::current_exception();
  }
  if (failure) {
    client->close();
    const LocalError error = LocalError::fromException(failure);
    logFailure(error, uri);
    co_return ordered_json{{"error", localErrorMap(error)}};
  }
  co_return std::move(*reply);
}

void ApiClient::applyLastModified(const ordered_json& decoded) {
  const ordered_json& value = jsonAt(decoded, "last_modified");
  recordLastModified(value);
  if (!value.is_object() || !value.contains("config")) return;
  // A configuration not yet fetched in this language is left to its first fetch.
  if (!fetchTimeMicros(kConfigKey, appValues().currentLanguage)) return;
  if (needsFetch(kConfigKey)) {
    RefreshConfigOptions options;
    options.compareModified = true;
    // Started without waiting, so the reply that brought the times is not held up by the refresh.
    spawn(refreshServerConfig(options));
    return;
  }
  NeedsFetchOptions withoutServerTime;
  // With this off, a missing server time is no longer reason enough for needsFetch to answer
  // false, so it cannot by itself get the configuration marked as fetched.
  withoutServerTime.requireServerTime = false;
  if (!needsFetch(kConfigKey, withoutServerTime)) markFetched(kConfigKey);
}

// ------------------------------------------------------------------ fetch cache

void ApiClient::markFetched(const QString& key, const MarkFetchedOptions& options) {
  // Until the hosts are ready nothing is recorded or cleared.
  if (!HostDiscovery::instance().hostsReady()) return;
  const QString entry = key + options.keySuffix;
  // Despite the method's name, this branch forgets: the entry goes in all languages, and
  // needsFetch then answers true unless a fetch is running.
  if (options.clearAll) {
    for (auto& times : fetchTimes) times.remove(entry);
    return;
  }
  fetchTimes[options.forLanguage.value_or(appValues().currentLanguage)][entry] = clockService().nowMicros();
}

bool ApiClient::needsFetch(const QString& key, const NeedsFetchOptions& options) const {
  const QString entry = key + options.keySuffix;
  // A running fetch comes first, so that a second one is not started beside it.
  if (fetchInProgress.value(entry)) return false;
  const std::optional<qint64> fetched =
      fetchTimeMicros(entry, options.forLanguage.value_or(appValues().currentLanguage));
  if (!fetched) return true;
  if (options.compareModified) {
    // Looked up without the suffix, unlike the fetch time: all suffixed entries of a key share one
    // server time.
    const std::optional<qint64> modified = lastModifiedTimes.value(key);
    // A known server time settles the matter and the age is not looked at. Equal times need no
    // fetch.
    if (modified) return *fetched < *modified;
    if (options.requireServerTime) return false;
  }
  // Without an age limit nothing vouches for the earlier copy, so it is fetched again.
  if (!options.maxAgeMs) return true;
  // The age is in milliseconds and the clock in microseconds: 60000 becomes 60,000,000, and the
  // fetch is due once more than that has passed.
  return *fetched + *options.maxAgeMs * 1000 < clockService().nowMicros();
}

void ApiClient::recordLastModified(const ordered_json& value, bool clearFirst) {
  if (!value.is_object()) return;
  // Comes after the type test, so a value that is not an object leaves the known times in place.
  if (clearFirst) lastModifiedTimes.clear();
  for (auto it = value.begin(); it != value.end(); ++it) {
    const QString key = fromStd(it.key());
    std::optional<qint64> time;
    if (const std::optional<qint64> ms = jsonWholeNumber(it.value())) {
      // The largest accepted value becomes 8.64e18 microseconds, below the qint64 limit of about
      // 9.22e18. A number outside the range leaves the time unset.
      if (*ms >= -kLatestMs && *ms <= kLatestMs) time = *ms * 1000;
    } else if (const auto date = parseLocalDate(jsonTextForm(it.value()))) {
      time = date->epochMicros;
    }

    // A known time only moves forward: after 5, a 3 changes nothing and an 8 replaces it. An
    // unreadable value empties a known entry, which then stays empty, even for a later 9, until
    // the times are cleared. For a new key an unreadable value is ignored.
    auto known = lastModifiedTimes.find(key);
    if (known == lastModifiedTimes.end()) {
      if (time) lastModifiedTimes.insert(key, time);
    } else if (known.value()) {
      if (!time)
        known.value() = std::nullopt;
      else if (*time > *known.value())
        known.value() = time;
    }
  }
}

void ApiClient::clearFetchState() {
  fetchTimes.clear();
  lastModifiedTimes.clear();
  // Running fetches are forgotten too, so they no longer hold back a new one.
  fetchInProgress.clear();
}

std::optional<qint64> ApiClient::fetchTimeMicros(const QString& key, const QString& language) const {
  // Looks without inserting, so asking about a language does not create an empty entry for it.
  auto times = fetchTimes.constFind(language);
  if (times == fetchTimes.constEnd()) return std::nullopt;
  return times->value(key);
}

}  // namespace morvaleq
