// One order or access grant of the server's order list.
#pragma once

#include <QString>
#include <optional>

#include "lib/core/json_values.h"

namespace morvaleq {

struct Access {
  std::optional<QString> oid;
  QString name;  // localised when read
  std::optional<QString> type = QString();
  std::optional<QString> state;           // the order service compares it with "enable" and "disable"
  std::optional<QString> payNum;          // payment number
  std::optional<qint64> payTime;          // microseconds since the epoch
  std::optional<ordered_json> payAmount;  // the object decoded from the "payamount" text
  qint64 rmb = 0;                         // amount paid
  qint64 time = 0;                        // duration granted
  std::optional<qint64> end;              // end of the grant
  qint64 remainingSeconds = 0;            // whole seconds from the reading until `end`, 0 when past
  qint64 link = 0;

  bool operator==(const Access&) const = default;
};

// The name is resolved in the language current at this moment, and the
// remaining seconds are counted from now on the clock service.
Access readAccess(const ordered_json& map);
// Writes "payNum", "payTime" and "payAmount" under those names, not the
// server's; nothing reads this form back.
ordered_json accessToJson(const Access& access);
QString describeAccess(const Access& access);

}  // namespace morvaleq
