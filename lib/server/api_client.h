// The one client of the service's server: the request frame (common query or
// body fields, clipboard fields, signature), the retrying sender, the reply
// handling with its error codes, and the fetch cache.
//
// Every request yields one reply map: the server's data, or an "error" entry
// (api_errors.h). Nothing here logs a URL, a query or a body.
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lib/core/json_values.h"
#include "lib/server/http_client.h"
#include "lib/server/user.h"

namespace morvaleq {

class Localizer;

// A request's path and query before the frame encodes it. Literal text is
// encoded as the frame's encoding step does; a value (`appendValue`,
// `addQuery`) is encoded the same way except that "&", "=", "#", "?" and "+"
// inside it go out percent-encoded, so that no value can add a parameter or
// start a fragment. A value without those characters encodes exactly like
// literal text. Endpoints put every outside value into a target this way:
//   RequestTarget("/light/dispatch/v2").addQuery("cmd", "status").addQuery("token", token)
class RequestTarget {
 public:
  RequestTarget() = default;
  RequestTarget(QString literal);  // NOLINT: a plain path is a target
  RequestTarget(const char* literal) : RequestTarget(QString::fromUtf8(literal)) {}

  RequestTarget& append(const QString& literal);
  RequestTarget& appendValue(const QString& value);
  // querySeparator of the text, the key, "=" and the value; key and value are values.
  RequestTarget& addQuery(const QString& key, const QString& value);

  // The characters as they are, before any encoding.
  QString text() const;
  qsizetype size() const { return size_; }
  bool isEmpty() const { return size_ == 0; }
  bool startsWith(QChar c) const;
  // Whether the literal text has a "?" (a value's "?" never starts a query).
  bool hasQueryMark() const;
  void prepend(const QString& literal);
  // Drops the first `count` characters.
  void dropFront(qsizetype count);

  // The percent-encoded text that goes on the wire.
  QString encoded() const;

 private:
  struct Segment {
    QString text;
    bool value = false;
  };
  std::vector<Segment> segments_;
  qsizetype size_ = 0;
};

struct GetOptions {
  bool isSigned = true;  // add "timestamp" and "sign"
  bool commonQuery = true;
  // `path` is a whole URL: no "/" in front, no base, no host check of the reply.
  bool absolute = false;
  // The leading part of the text that becomes the base instead of the current host.
  QString basePrefix;
  // The decoded reply unchanged, whatever the status.
  bool rawReply = false;
  // The body is {"data": its text} whatever its form, a JSON object too (mirror pages).
  bool textReply = false;
  // A whole URL on other people's server (mirror pages, address look-ups),
  // whose redirects are followed as RedirectRule::Outside says. The
  // service's own hosts do not redirect: there a 3xx is a failed request.
  bool outsideServer = false;
  int maxRetries = 3;
  // The whole request (retries and waits included) fails after this long;
  // none: after requestTimeoutMs() (web_exchange.h), as every POST does.
  std::optional<qint64> timeoutMs;
  std::optional<QString> langOverride;
  std::optional<QString> channelOverride;
};

struct PostOptions {
  bool isSigned = true;
  bool rawReply = false;
  int signVersion = 2;
};

struct MarkFetchedOptions {
  bool clearAll = false;
  std::optional<QString> forLanguage;  // default: the current language
  QString keySuffix;
};

struct NeedsFetchOptions {
  bool compareModified = true;
  std::optional<QString> forLanguage;  // default: the current language
  bool requireServerTime = true;
  QString keySuffix;
  std::optional<qint64> maxAgeMs;
};

// A request ready to send: what `sendGet` and `sendPostJson` build before they send.
struct BuiltRequest {
  QString base;
  QUrl uri;
  HttpRequest http;
};

// Ordered name -> value pairs.
using QueryFields = QList<QPair<QString, QString>>;

class ApiClient : public QObject {
  Q_OBJECT
 public:
  // Only sets the fields; the analytics and tunnel services are looked up at first use.
  ApiClient();

  QCoro::Task<ordered_json> sendGet(RequestTarget path, GetOptions options = {});
  QCoro::Task<ordered_json> sendPostJson(QString path, ordered_json params = ordered_json::object(),
                                         PostOptions options = {});

  // The frame without sending; raise FormatError for a malformed request.
  BuiltRequest buildGet(RequestTarget path, const GetOptions& options) const;
  BuiltRequest buildPost(const QString& path, ordered_json params, const PostOptions& options) const;

  // A request text: the text with "timestamp" and then "sign" appended.
  static QString requestSignature(const QString& text);
  // A body: puts "timestamp" into `body` and gives the sign (version 2, or 3 above 2);
  // the empty text for anything that is not an object.
  static QString requestSignature(ordered_json& body, int signVersion = 2);
  static QString md5Hex(const std::optional<QString>& text);
  static QString querySeparator(const QString& url);
  static QString appendQuery(const QueryFields& fields, const QString& separator);
  static QueryFields clipboardRequestFields();
  static QString portSuffix(const QUrl& uri);

  // Waits for the reply and turns it into a reply map; never fails.
  QCoro::Task<ordered_json> handleResponse(QCoro::Task<HttpResponse> pending,
                                           std::shared_ptr<HttpClient> client, QString base, bool rawReply,
                                           QUrl uri, bool absolute = false, bool textReply = false);

  // The fetch cache.
  void markFetched(const QString& key, const MarkFetchedOptions& options = {});
  bool needsFetch(const QString& key, const NeedsFetchOptions& options = {}) const;
  void recordLastModified(const ordered_json& value, bool clearFirst = false);
  void clearFetchState();
  std::optional<qint64> fetchTimeMicros(const QString& key, const QString& language) const;

  // language -> (resource key -> time of the last fetch, microseconds since the epoch)
  QHash<QString, QHash<QString, std::optional<qint64>>> fetchTimes;
  // resource key -> the server's modification time; none once the server gave no usable time
  QHash<QString, std::optional<qint64>> lastModifiedTimes;
  QHash<QString, bool> fetchInProgress;

  // ------------------------------------------------------------------ account endpoints
  // Every endpoint fails with an ApiException (a reply with "error", local
  // failures included) or a PlainError (a failed pre-check, nothing sent; or a
  // refusal: its translation, else the server's reason as it came).

  // The account name as the account endpoints send it: a phone number becomes
  // the remote "phone_prepend" ("86" when absent) and its normalised digits,
  // type "phone"; any other name stays as it is, type "email".
  struct AccountName {
    QString name;
    QString type;
  };
  static AccountName accountNameFor(const QString& name);

  // The reasons "not time" and "not flow" (plan used up) still give the user;
  // a reply without a usable uid fails as "invalid token".
  QCoro::Task<User> fetchUserStatus(QString token, bool devices = false, bool used = false,
                                    std::optional<QString> node = std::nullopt);
  QCoro::Task<User> fetchGuestUser();
  // Empty when the account may sign in here; at the device limit the device
  // maps that hold its places.
  QCoro::Task<QList<ordered_json>> checkAccount(QString name, QString password);
  // `tokenId`: the device whose place this one takes at the device limit.
  QCoro::Task<User> signIn(QString name, QString password, std::optional<QString> tokenId = std::nullopt);
  // Sets a new password with a verification code, then signs in with it.
  QCoro::Task<User> changePassword(QString name, QString password, QString code);
  // Registers, then signs in. `channel` replaces the request's common "channel".
  QCoro::Task<User> signUp(QString name, QString password, QString invitationCode, QString code, bool isPhone,
                           bool newsletter, std::optional<QString> channel = std::nullopt);
  // `kind`: "register", or "pass_set" (every other kind asks as "pass_set" does).
  QCoro::Task<void> sendVerificationCode(QString kind, QString name, bool isPhone);
  QCoro::Task<void> deleteAccount(QString uid, QString token);
  QCoro::Task<User> deleteDeviceToken(QString token, QString tokenId);
  // Never fails on a server error.
  QCoro::Task<void> registerDevice();
  QCoro::Task<ordered_json> exchangePoints(QString planPid, QString token);
  QCoro::Task<ordered_json> checkIn(QString token);
  QCoro::Task<User> switchPlan(QString token, QString orderId);
  // The reply's "data" map ("points_histories").
  QCoro::Task<ordered_json> fetchPointsHistory(QString token);

  // "invalid token" or "invalid user" while signed in: the device-logged-out
  // dialog, then the sign-out (auth_errors.h). Anything else is left alone.
  static void handleApiAuthError(Localizer* localizer, std::exception_ptr error);

  // ------------------------------------------------------------------ store and order endpoints
  // The reply map; the order service reads its "accesses".
  QCoro::Task<ordered_json> fetchAccesses(QString token);
  QCoro::Task<ordered_json> redeemCard(QString code, QString token);
  QCoro::Task<ordered_json> fetchPrices(QString method, QString token);
  // A missing pid or currency is sent empty.
  QCoro::Task<ordered_json> createWebPayment(std::optional<QString> pid, std::optional<QString> currency,
                                             QString method, QString link, QString token);
  // USDT: the body is {"token", "method"} with every field set over it.
  QCoro::Task<ordered_json> createPayment(QString token, QString method,
                                          ordered_json fields = ordered_json::object());
  // In-app purchases: the reply's "data". A refusal is an ApiException whose
  // message is translated and whose reason stays the server's.
  QCoro::Task<ordered_json> createAppPayment(QString token, QString method,
                                             ordered_json fields = ordered_json::object());

  // The rule of handleApiAuthError; any other error notifies the order
  // service's watchers (its `changed` signal).
  static void handleOrdersApiError(QObject& orders, std::exception_ptr error);
  // The rule of handleApiAuthError; any other error goes to `onError` (one
  // without a text message as a PlainError of "unexpected_error"), and then
  // the store service's watchers are notified (its `changed` signal) unless
  // `notify` is off.
  static void handleStoreApiError(QObject& store, std::exception_ptr error,
                                  std::function<void(std::exception_ptr)> onError = {}, bool notify = true);
  // ---- Content, region and address endpoints (content_endpoints.cpp). They
  // fetch whenever called; the callers keep the fetch cache. While no host is
  // ready, the node lists, region names and extras fall back to the copies
  // the node service stored.

  // Node type -> list of node maps.
  QCoro::Task<ordered_json> fetchNodes(QString token, QString userType);
  // Region -> display name in `lang`.
  QCoro::Task<QHash<QString, QString>> fetchNodeRegions(QString lang);
  // Region -> map of its extras ("weight", ...).
  QCoro::Task<ordered_json> fetchRegionMiscellany();
  // Translation key -> text.
  QCoro::Task<QHash<QString, QString>> fetchTranslations(QString lang);
  // The feeds' items, each a JSON object. A bad body gives no items; an
  // "error" reply fails, after one more try with the language unhyphenated
  // when a hyphenated one was not found.
  QCoro::Task<QList<ordered_json>> fetchContentFeed(QString lang, bool hyphenateLanguage = true);
  // The same for a feed kind (kAdsFeed, kFaqFeed, kTopSitesFeed), telling a
  // malformed body from an empty list, so that a caller can keep what it has.
  struct FeedReply {
    QList<ordered_json> items;
    bool malformed = false;
  };
  static constexpr const char* kAdsFeed = "ads";
  static constexpr const char* kFaqFeed = "faq";
  static constexpr const char* kTopSitesFeed = "top-sites";
  QCoro::Task<FeedReply> fetchFeedReply(QString kind, QString lang, bool hyphenateLanguage = true);
  QCoro::Task<QList<ordered_json>> fetchFaqFeed(QString lang, bool hyphenateLanguage = true);
  QCoro::Task<QList<ordered_json>> fetchTopSitesFeed(QString lang, bool hyphenateLanguage = true);
  // The country of the public address becomes the country choice; nothing
  // while the tunnel is up. Never fails.
  QCoro::Task<void> lookupCountryByIp();
  // The address look-ups through this client; each gives the empty text when
  // nothing usable was learned and never fails. A country is two letters.
  QCoro::Task<QString> countryFromIpDetails();
  QCoro::Task<QString> countryByIpText();
  QCoro::Task<QString> fetchPublicIp();
  // ---- end of content, region and address endpoints

 private:
  struct ExchangeOptions {
    bool rawReply = false;
    bool absolute = false;
    bool textReply = false;
    std::optional<qint64> timeoutMs;
    int maxRetries = 3;
  };
  QCoro::Task<ordered_json> exchange(BuiltRequest request, ExchangeOptions options);
  void applyLastModified(const ordered_json& decoded);
};

// The body of a reply as the reply handling reads it: a JSON object, {"data":
// its text} (any text when `textReply`), or nothing for an empty body. Raises
// FormatError for text that is not valid in the reply's charset and for an
// object that is malformed or nests too deep.
std::optional<ordered_json> decodeReplyBody(const HttpResponse& response, bool textReply);
// The reply map of a decoded body: the server's data under "data" or an
// "error" entry; with `rawReply`, the decoded body as it is when there is one.
ordered_json shapeReply(const HttpResponse& response, std::optional<ordered_json> decoded, bool rawReply);

// The reply of a request that could not be built.
ordered_json formatErrorReply(const std::exception& error);

// The analytics reason of a failure: the request's URL, its host and query
// strings taken out, then the leading "SomeException: " cut off. `typeName`
// is widened as the event's "type" wants it.
QString cleanedErrorReason(const QString& text, const QUrl& uri, QString* typeName);

}  // namespace morvaleq
