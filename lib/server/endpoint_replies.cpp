/*
 * Builds dispatch requests and turns reply maps into a value or an exception. getStatusReply and
 * getReplyData send through the ApiClient and pass the reply to statusReply or replyData. Both
 * look for "error" first, so a server error surfaces as an ApiException before a status is judged
 * or data taken out.
 */
#include "lib/server/endpoint_replies.h"

#include "lib/server/api_errors.h"

namespace morvaleq::endpoints {

RequestTarget dispatchTarget(const char* command) {
  RequestTarget target(QStringLiteral("/light/dispatch/v2"));
  target.addQuery(QStringLiteral("cmd"), QString::fromLatin1(command));
  return target;
}

GetOptions rawReplyOptions() {
  GetOptions options;
  options.rawReply = true;
  return options;
}

// Fills in every key before asking for a text: with type "phone", "bad_{type}" becomes
// "bad_phone". With an empty type the mark simply disappears.
QString firstText(const TranslationKeys& keys, const QString& type) {
  QStringList filled;
  for (const char* key : keys) filled << QString::fromLatin1(key).replace(QStringLiteral("{type}"), type);
  return serverText(filled);
}

void failOnError(const ordered_json& reply) {
  if (reply.is_object() && reply.contains("error")) throw apiExceptionFromError(reply["error"]);
}

bool isOk(const ordered_json& reply) { return jsonAt(reply, "status") == "ok"; }

std::optional<QString> replyReason(const ordered_json& reply) {
  return jsonTextForm(jsonAt(reply, "reason"));
}

std::optional<QString> reasonText(const ReasonTable& table, const QString& reason, const QString& type) {
  for (const ReasonRow& row : table)
    for (const char* candidate : row.reasons)
      if (reason == QLatin1String(candidate)) return firstText(row.keys, type);
  return std::nullopt;
}

void refuse(const ordered_json& reply, const ReasonTable& table, const QString& type) {
  const std::optional<QString> reason = replyReason(reply);
  // A refusal without a reason has no text to pass on; one with a reason that no row takes shows
  // that reason itself.
  if (!reason) throw PlainError();
  throw PlainError(reasonText(table, *reason, type).value_or(*reason));
}

ordered_json statusReply(ordered_json reply, const ReasonTable& table, const QString& type) {
  failOnError(reply);
  if (!isOk(reply)) refuse(reply, table, type);
  return reply;
}

ordered_json replyData(ordered_json reply) {
  failOnError(reply);
  // A reply that is no map, or has no "data", gives a null value rather than an error, so callers
  // must check for it.
  return reply.is_object() && reply.contains("data") ? std::move(reply["data"]) : ordered_json();
}

QCoro::Task<ordered_json> getStatusReply(ApiClient* client, RequestTarget target, const ReasonTable* reasons,
                                         QString type, std::optional<QString> channelOverride) {
  GetOptions options = rawReplyOptions();
  options.channelOverride = std::move(channelOverride);
  ordered_json reply = co_await client->sendGet(std::move(target), options);
  const ReasonTable none;
  co_return statusReply(std::move(reply), reasons ? *reasons : none, type);
}

QCoro::Task<ordered_json> getReplyData(ApiClient* client, RequestTarget target) {
  const GetOptions options;
  ordered_json reply = co_await client->sendGet(std::move(target), options);
  co_return replyData(std::move(reply));
}

}  // namespace morvaleq::endpoints
