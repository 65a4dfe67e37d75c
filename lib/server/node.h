// One server node of the node lists.
#pragma once

#include <QString>
#include <optional>

#include "lib/core/json_values.h"

namespace morvaleq {

struct Node {
  std::optional<QString> type;  // the group the node list files it under
  std::optional<QString> id, name, host, ip;
  std::optional<QString> status_ip;  // the address for status probes
  std::optional<QString> port, region, provider;
  qint64 max_online = 0;  // most users online at once
  bool ipv6_enable = false;
  bool disable = false;  // switched off
  // The server's "ms"; a node test puts the start time of its latest test
  // here (milliseconds since the epoch) to cancel older tests of the node.
  std::optional<qint64> ms;

  bool operator==(const Node&) const = default;
};

// `defaultType` is the type of a node whose map names none: the node-list
// refresh passes the group the node arrived in.
Node nodeFromJson(const ordered_json& map, const std::optional<QString>& defaultType = std::nullopt);
ordered_json nodeToJson(const Node& node);
// "{type: ..., id: ..., ...}", the entries of nodeToJson.
QString nodeToString(const Node& node);

}  // namespace morvaleq
