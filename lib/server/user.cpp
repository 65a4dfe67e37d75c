/*
 * Builds a User from a status reply, a guest reply or the stored copy, and writes the stored copy.
 * The three readers start from a default User and fill it field by field inside
 * readFieldsUntilStop. If reading stops at a field, the ones above it are already set and the ones
 * below keep their defaults, so the order of the assignments matters. userToJson writes the keys
 * that readUserFromStore reads, so the two must change together.
 */
#include "lib/server/user.h"

#include "lib/server/record_fields.h"

namespace morvaleq {

namespace {

std::optional<QString> textAt(const ordered_json& map, std::initializer_list<const char*> path) {
  return jsonTextForm(fieldAt(map, path));
}

// The roles arrive as one text, which roleSet splits; without a text the list is empty.
QStringList roleSetAt(const ordered_json& map, std::initializer_list<const char*> path) {
  const auto text = textAt(map, path);
  return text ? roleSet(*text) : QStringList();
}

// Login tokens and passwords never reach a log line.
ordered_json withoutSecrets(const ordered_json& value) {
  // Works on a copy and descends through lists and maps, so secrets are found at any depth.
  if (value.is_array()) {
    ordered_json list = ordered_json::array();
    for (const auto& item : value) list.push_back(withoutSecrets(item));
    return list;
  }
  if (!value.is_object()) return value;
  ordered_json map = ordered_json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Only a text is masked. The status reply nests its token, so {"token": {"token": "abc"}} is
    // descended into and becomes {"token": {"token": "***"}}.
    const bool secret = (it.key() == "token" || it.key() == "password") && it.value().is_string();
    map[it.key()] = secret ? ordered_json("***") : withoutSecrets(it.value());
  }
  return map;
}

}  // namespace

User readUserFromStatus(const ordered_json& reply) {
  User user;
  // Set before the fields are read, so the whole reply is kept even if reading stops early. A
  // reply that is no object leaves the default "fail" / "no data" record.
  if (reply.is_object()) user.data = reply;
  readFieldsUntilStop([&] {
    user.token = textAt(reply, {"token", "token"}).value_or(QString());
    user.app = textAt(reply, {"user", "app"});
    user.uid = textAt(reply, {"user", "uid"});
    user.oid = textAt(reply, {"user", "oid"});
    user.name = textAt(reply, {"user", "name"});
    user.type = textAt(reply, {"user", "access", "type"}).value_or(QStringLiteral("free"));
    user.roles = roleSetAt(reply, {"user", "roles"});
    // The score counts tenths of a point and the rest is cut off: 57 gives 5.7, hence 5.
    user.point = truncatedInt(jsonDouble(fieldAt(reply, {"user", "score"})) / 10);
    user.endTime = serverDate(fieldAt(reply, {"user", "endtime"}));
    // The flag goes first: when it is set, "allflow" is not looked at and the empty flow means
    // unlimited.
    if (jsonFlag(fieldAt(reply, {"user", "flow_infinite"})))
      user.flow.reset();
    else
      user.flow = jsonDouble(fieldAt(reply, {"user", "allflow"}));
    user.init = serverDate(fieldAt(reply, {"user", "initime"}));
    user.tokens = listOfMaps(fieldAt(reply, {"tokens"}));
  });
  return user;
}

// Identity and roles come from "guest.token", the plan from "guest.access". Name, point and tokens
// are not read and keep their defaults.
User readGuestUser(const ordered_json& reply) {
  User user;
  if (reply.is_object()) user.data = reply;
  readFieldsUntilStop([&] {
    user.token = textAt(reply, {"guest", "token", "token"}).value_or(QString());
    user.app = textAt(reply, {"guest", "token", "app"});
    user.uid = textAt(reply, {"guest", "token", "uid"});
    user.oid = textAt(reply, {"guest", "access", "oid"});
    user.type = textAt(reply, {"guest", "access", "type"}).value_or(QStringLiteral("free"));
    user.endTime = serverDate(fieldAt(reply, {"guest", "access", "end"}));
    // A guest's allowance is never unlimited.
    user.flow = jsonDouble(fieldAt(reply, {"guest", "access", "flow"}));
    user.init = serverDate(fieldAt(reply, {"guest", "token", "created"}));
    user.roles = roleSetAt(reply, {"guest", "token", "roles"});
  });
  return user;
}

User readUserFromStore(const ordered_json& stored) {
  User user;
  readFieldsUntilStop([&] {
    const ordered_json& data = fieldAt(stored, {"data"});
    // Data of a wrong kind stops the reading before anything is set, which leaves a wholly default
    // User. Null data is accepted and becomes an empty map instead of the default record.
    if (!data.is_null() && !data.is_object()) throw FieldReadStop{};
    user.data = data.is_null() ? ordered_json::object() : data;
    user.token = strictText(fieldAt(stored, {"token"}), QString());
    user.app = textAt(stored, {"app"});
    user.uid = textAt(stored, {"uid"});
    user.oid = textAt(stored, {"oid"});
    user.name = textAt(stored, {"name"});
    user.type = textAt(stored, {"type"}).value_or(QStringLiteral("free"));
    // Already in whole points, as readUserFromStatus worked them out, so there is no division by
    // ten here.
    user.point = jsonWholeNumber(fieldAt(stored, {"point"})).value_or(0);
    user.endTime = storedDate(fieldAt(stored, {"endTime"}));
    user.flow = jsonNumber(fieldAt(stored, {"flow"}));
    user.init = storedDate(fieldAt(stored, {"init"}));
    // Older stored copies hold the roles as one text.
    const ordered_json& roles = fieldAt(stored, {"roles"});
    // Roles are assigned only after the tokens, so a stop in strictTextSet would not lose the
    // tokens.
    std::optional<QStringList> rolesFromText;
    if (roles.is_string()) rolesFromText = roleSet(fromStd(roles.get_ref<const std::string&>()));
    user.tokens = listOfMaps(fieldAt(stored, {"tokens"}));
    user.roles = rolesFromText ? *rolesFromText : strictTextSet(roles);
  });
  return user;
}

ordered_json userToJson(const User& user) {
  // Written as a list, which readUserFromStore takes through strictTextSet and not through the
  // text form.
  ordered_json roles = ordered_json::array();
  for (const auto& role : user.roles) roles.push_back(toStd(role));
  ordered_json json = ordered_json::object();
  json["data"] = user.data;
  json["token"] = toStd(user.token);
  json["tokens"] = user.tokens;
  json["app"] = textToJson(user.app);
  json["uid"] = textToJson(user.uid);
  json["oid"] = textToJson(user.oid);
  json["name"] = textToJson(user.name);
  json["type"] = toStd(user.type);
  json["roles"] = std::move(roles);
  json["point"] = user.point;
  json["endTime"] = timeToJson(user.endTime);
  // Unlimited is written as null, because 0 would mean an allowance of no bytes.
  json["flow"] = user.flow ? ordered_json(*user.flow) : ordered_json(nullptr);
  json["init"] = timeToJson(user.init);
  return json;
}

// Prints only the reply data, masked first; the token and tokens fields are left out.
QString describeUser(const User& user) {
  return QStringLiteral("User { data: ") + logTextForm(withoutSecrets(user.data)) + QLatin1Char('}');
}

}  // namespace morvaleq
