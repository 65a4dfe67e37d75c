// What the endpoint methods of ApiClient share: the dispatch request, and the
// reading of a reply map. A reply with "error" fails with its ApiException; a
// status reply whose "status" is not "ok" is a refusal, whose "reason" is
// looked up (exact equality, first row first) in the method's reason table and
// fails with a plain error carrying the row's translation, or the reason itself.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "lib/core/json_values.h"
#include "lib/server/api_client.h"

namespace morvaleq::endpoints {

// One row of a reason table: the reasons it takes and the translation keys
// tried in order (the first that has a text wins); "{type}" in a key stands
// for the account type of the call, "phone" or "email".
struct ReasonRow {
  std::vector<const char*> reasons;
  std::vector<const char*> keys;
};
using ReasonTable = std::vector<ReasonRow>;
using TranslationKeys = std::vector<const char*>;

// "/light/dispatch/v2?cmd=" and the command; values follow with addQuery.
RequestTarget dispatchTarget(const char* command);
// The server's map itself, whatever the HTTP status.
GetOptions rawReplyOptions();

// The text of the first key that has one, "{type}" filled in.
QString firstText(const TranslationKeys& keys, const QString& type = QString());

// Raises the ApiException of an "error" entry.
void failOnError(const ordered_json& reply);
bool isOk(const ordered_json& reply);
// The text form of the reply's "reason"; none when it has none.
std::optional<QString> replyReason(const ordered_json& reply);
// The translation of the row that takes `reason`; none when no row does.
std::optional<QString> reasonText(const ReasonTable& table, const QString& reason,
                                  const QString& type = QString());
// The plain error of a refusal.
[[noreturn]] void refuse(const ordered_json& reply, const ReasonTable& table = {},
                         const QString& type = QString());

// A status reply: the reply itself on "ok"; fails on "error" and on a refusal.
ordered_json statusReply(ordered_json reply, const ReasonTable& table = {}, const QString& type = QString());
// An "/api/" reply: its "data" entry; fails on "error".
ordered_json replyData(ordered_json reply);

// A GET with the raw-reply option, read by statusReply. `reasons` is a table
// that outlives the call, or null.
QCoro::Task<ordered_json> getStatusReply(ApiClient* client, RequestTarget target,
                                         const ReasonTable* reasons = nullptr, QString type = QString(),
                                         std::optional<QString> channelOverride = std::nullopt);
// A GET with the default options, read by replyData.
QCoro::Task<ordered_json> getReplyData(ApiClient* client, RequestTarget target);

}  // namespace morvaleq::endpoints
