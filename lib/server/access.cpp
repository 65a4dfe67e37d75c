/*
 * Turns one entry of the server's order list into an Access, and an Access into JSON or a log
 * line. readAccess() reads in two separate passes, so a stop in the first leaves the fields read
 * so far in place and still lets the amount be read. Both outputs leave out remainingSeconds,
 * which holds only for the moment of reading.
 */
#include "lib/server/access.h"

#include "lib/core/app_values.h"
#include "lib/server/record_fields.h"
#include "platform/core/clock.h"

namespace morvaleq {

Access readAccess(const ordered_json& map) {
  Access access;
  readFieldsUntilStop([&] {
    access.oid = jsonTextForm(fieldAt(map, {"oid"}));
    access.type = jsonTextForm(jsonAt(map, "type"));
    access.state = jsonTextForm(jsonAt(map, "state"));
    access.payNum = jsonTextForm(jsonAt(map, "payno"));
    access.payTime = serverDate(jsonAt(map, "paytime"));
    access.time = jsonInt(jsonAt(map, "time"));
    access.end = serverDate(jsonAt(map, "end"));
    if (access.end) {
      // Microseconds to whole seconds, never below zero: an end 90.5 s ahead gives 90, one half a
      // second ahead or already past gives 0.
      const qint64 seconds = (*access.end - clockService().nowMicros()) / 1'000'000;
      access.remainingSeconds = seconds < 1 ? 0 : seconds;
    }
    access.link = jsonInt(jsonAt(map, "link"));
    const auto name = localizedName(jsonTextForm(jsonAt(map, "name")), appValues().currentLanguage);
    // The name is read last, so an entry without one keeps everything above it and has an empty
    // name.
    if (!name) throw FieldReadStop{};
    access.name = *name;
  });
  // The amount is read even when a field before it stopped the reading.
  readFieldsUntilStop([&] {
    // The amount comes as JSON text inside the entry. When it does not decode to an object,
    // payAmount stays empty and rmb stays 0.
    ordered_json amount = decodeJsonText(fieldAt(map, {"payamount"}));
    if (!amount.is_object()) return;
    // Read before the move below takes the contents of `amount`.
    access.rmb = jsonInt(jsonAt(amount, "rmb"));
    access.payAmount = std::move(amount);
  });
  return access;
}

ordered_json accessToJson(const Access& access) {
  ordered_json json = ordered_json::object();
  json["oid"] = textToJson(access.oid);
  json["name"] = toStd(access.name);
  json["type"] = textToJson(access.type);
  json["state"] = textToJson(access.state);
  json["payNum"] = textToJson(access.payNum);
  json["payTime"] = timeToJson(access.payTime);
  // An absent amount becomes JSON null rather than a missing key.
  json["payAmount"] = access.payAmount ? *access.payAmount : ordered_json(nullptr);
  json["rmb"] = access.rmb;
  json["time"] = access.time;
  json["end"] = timeToJson(access.end);
  json["link"] = access.link;
  return json;
}

QString describeAccess(const Access& access) {
  return QStringLiteral("Access { oid: ") + logTextForm(access.oid) + QStringLiteral(", name: ") +
         access.name + QStringLiteral(", type: ") + logTextForm(access.type) + QStringLiteral(", payNum: ") +
         logTextForm(access.payNum) + QStringLiteral(", payTime: ") + timeLogText(access.payTime) +
         QStringLiteral(", payAmount: ") +
         logTextForm(access.payAmount ? *access.payAmount : ordered_json()) + QStringLiteral(", rmb: ") +
         QString::number(access.rmb) + QStringLiteral(", time: ") + QString::number(access.time) +
         QStringLiteral(", end: ") + timeLogText(access.end) + QStringLiteral(", link: ") +
         QString::number(access.link) + QStringLiteral(", state: ") + logTextForm(access.state) +
         QStringLiteral(" }");
}

}  // namespace morvaleq
