/*
 * Turns a node's JSON map into a Node and back, and into a log text made from the JSON form.
 * Reading runs inside readFieldsUntilStop, so a value of a wrong kind ends it and the fields not
 * yet reached keep their defaults.
 */
#include "lib/server/node.h"

#include "lib/server/record_fields.h"

namespace morvaleq {

Node nodeFromJson(const ordered_json& map, const std::optional<QString>& defaultType) {
  Node node;
  readFieldsUntilStop([&] {
    const ordered_json& type = fieldAt(map, {"type"});
    // Read first and strictly: a type that is neither null nor a text stops the read before any
    // other field is set.
    node.type = type.is_null() ? defaultType : std::optional(strictText(type, QString()));
    node.id = jsonTextForm(jsonAt(map, "id"));
    node.name = jsonTextForm(jsonAt(map, "name"));
    node.host = jsonTextForm(jsonAt(map, "host"));
    node.ip = jsonTextForm(jsonAt(map, "ip"));
    node.status_ip = jsonTextForm(jsonAt(map, "status_ip"));
    // Needs `ip` to be read already. An empty address counts as missing, and nodeToJson later
    // writes the filled-in value.
    if (!node.status_ip || node.status_ip->isEmpty()) node.status_ip = node.ip;
    node.port = jsonTextForm(jsonAt(map, "port"));
    node.region = jsonTextForm(jsonAt(map, "region"));
    node.provider = jsonTextForm(jsonAt(map, "provider"));
    node.max_online = jsonInt(jsonAt(map, "max_online"));
    node.ipv6_enable = jsonFlag(jsonAt(map, "ipv6_enable"));
    node.disable = jsonFlag(jsonAt(map, "disable"));
    node.ms = jsonWholeNumber(jsonAt(map, "ms"));
  });
  return node;
}

ordered_json nodeToJson(const Node& node) {
  ordered_json json = ordered_json::object();
  json["type"] = textToJson(node.type);
  json["id"] = textToJson(node.id);
  json["name"] = textToJson(node.name);
  json["host"] = textToJson(node.host);
  json["ip"] = textToJson(node.ip);
  json["status_ip"] = textToJson(node.status_ip);
  json["port"] = textToJson(node.port);
  json["region"] = textToJson(node.region);
  json["provider"] = textToJson(node.provider);
  json["max_online"] = node.max_online;
  json["ipv6_enable"] = node.ipv6_enable;
  json["disable"] = node.disable;
  // Null keeps "no value" apart from a real 0.
  json["ms"] = node.ms ? ordered_json(*node.ms) : ordered_json(nullptr);
  return json;
}

QString nodeToString(const Node& node) { return logTextForm(nodeToJson(node)); }

}  // namespace morvaleq
