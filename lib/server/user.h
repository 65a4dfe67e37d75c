// The signed-in user or the guest, as the server's replies and the stored
// copy describe it.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "lib/core/json_values.h"

namespace morvaleq {

struct User {
  // The whole reply the record was read from; other parts read its "status",
  // "reason" and "token" entries.
  ordered_json data = ordered_json{{"status", "fail"}, {"reason", "no data"}, {"timestamp", 0}};
  QString token;                                // the login token that requests carry
  ordered_json tokens = ordered_json::array();  // the account's device entries, each a map
  std::optional<QString> app;                   // the app identifier the server assigned
  std::optional<QString> uid;
  std::optional<QString> oid;  // the order whose plan is active
  std::optional<QString> name;
  QString type = QStringLiteral("free");  // the kind of the active plan
  QStringList roles;                      // lower-case role names, each once
  qint64 point = 0;
  std::optional<qint64> endTime;     // end of the active plan, microseconds since the epoch
  std::optional<double> flow = 0.0;  // data allowance in bytes; none means unlimited
  std::optional<qint64> init;        // start of the account or plan

  bool operator==(const User&) const = default;
};

// From a status or sign-in reply, or the "data" object of an "/api/" reply.
User readUserFromStatus(const ordered_json& reply);
// From the guest reply.
User readGuestUser(const ordered_json& reply);
// From the stored form that userToJson writes.
User readUserFromStore(const ordered_json& stored);

ordered_json userToJson(const User& user);
// For logs; the login tokens inside are not shown.
QString describeUser(const User& user);

}  // namespace morvaleq
