/*
 * Reads a plan from the server's map and writes it as JSON, as a log text or as a name in the
 * current language. The amounts lie in a second JSON text inside the map, which readPlan decodes
 * and keeps whole beside the single fields taken from it. Its steps build on each other: the price
 * comes before the amounts, both times before the bonus, and the description before the product
 * ids.
 */
#include "lib/server/plan.h"

#include <QLocale>

#include "lib/core/app_values.h"
#include "lib/server/record_fields.h"

namespace morvaleq {

namespace {

// The store's product ids are listed in the description, under the channel's key.
QStringList productIdsFromDescription(const std::optional<QString>& desc) {
  QStringList ids;
  // Has a stop of its own, so a description that is not JSON costs only the product ids and not
  // the plan's reading around it.
  readFieldsUntilStop([&] {
    const ordered_json description = decodeJsonText(textToJson(desc));
    if (!description.is_object()) return;
    const ordered_json& list = jsonAt(description, toStd(appChannel).c_str());
    if (!list.is_array()) return;
    // Items without a text form are skipped, and repeats keep their first place.
    for (const auto& item : list)
      if (const auto id = jsonTextForm(item)) addOnce(ids, *id);
  });
  return ids;
}

// The shortest digits that read back as the same number, so 0.1 is shown as "0.1" and not with
// rounding digits.
QString numberText(double number) { return QString::number(number, 'g', QLocale::FloatingPointShortest); }

}  // namespace

Plan readPlan(const ordered_json& map) {
  Plan plan;
  readFieldsUntilStop([&] {
    const ordered_json& id = fieldAt(map, {"id"});
    // The key "ID" counts only where "id" is missing or null.
    plan.id = jsonTextForm(id.is_null() ? jsonAt(map, "ID") : id);
    plan.pid = jsonTextForm(jsonAt(map, "pid"));
    plan.type = jsonTextForm(jsonAt(map, "type"));
    plan.method = jsonTextForm(jsonAt(map, "method"));
    plan.weight = jsonDouble(jsonAt(map, "weight"), 100);
    // The price must arrive as JSON in text form; a bare object stops the read here.
    ordered_json price = decodeJsonText(jsonAt(map, "price"));
    // A price that decodes to a list, number or text stops the read as well. The id, method and
    // weight are set by then, while the times, name and description keep their defaults.
    if (!price.is_null() && !price.is_object()) throw FieldReadStop{};
    if (price.is_object()) plan.price = std::move(price);
    static const ordered_json noAmounts;
    // Bound after the move above, so it refers to the plan's own copy. Without a price it refers
    // to a static null, which outlives the call.
    const ordered_json& amounts = plan.price ? *plan.price : noAmounts;
    plan.rmb = jsonInt(jsonAt(amounts, "rmb"));
    plan.rmb_display = jsonInt(jsonAt(amounts, "rmb_display"));
    // The full time stands in the plan's map, while the displayed one stands among the price's
    // amounts.
    plan.time = jsonInt(jsonAt(map, "time"));
    plan.time_display = jsonInt(jsonAt(amounts, "time_display"));
    plan.popular = jsonIsTrue(jsonAt(amounts, "popular"));
    plan.recommended = jsonIsTrue(jsonAt(amounts, "recommended"));
    // A time of 400 with 365 displayed gives a bonus of 35; a displayed time above the real one
    // gives a negative bonus. A difference that does not fit 64 bits counts as 0.
    if (__builtin_sub_overflow(plan.time, plan.time_display, &plan.bonusTime)) plan.bonusTime = 0;
    plan.flow = jsonInt(jsonAt(map, "flow"));
    plan.link = jsonInt(jsonAt(map, "link"));
    plan.name = jsonTextForm(jsonAt(map, "name"));
    plan.desc = jsonTextForm(jsonAt(map, "desc"));
    if (isStoreChannelBuild()) plan.productIds = productIdsFromDescription(plan.desc);
  });
  return plan;
}

// The price is written as an object, where readPlan takes a text, so this form is not input for
// readPlan. The product ids and the store product are left out.
ordered_json planToJson(const Plan& plan) {
  ordered_json json = ordered_json::object();
  json["id"] = textToJson(plan.id);
  json["pid"] = textToJson(plan.pid);
  json["name"] = textToJson(plan.name);
  json["weight"] = plan.weight;
  json["price"] = plan.price ? *plan.price : ordered_json(nullptr);
  json["method"] = textToJson(plan.method);
  json["rmb"] = plan.rmb;
  json["rmb_display"] = plan.rmb_display;
  json["time_display"] = plan.time_display;
  json["popular"] = plan.popular;
  json["recommended"] = plan.recommended;
  json["time"] = plan.time;
  json["bonusTime"] = plan.bonusTime;
  json["flow"] = plan.flow;
  json["link"] = plan.link;
  json["desc"] = textToJson(plan.desc);
  return json;
}

QString planLocalizedName(const Plan& plan) {
  if (!plan.name) return QString();
  // A JSON name that cannot be decoded comes back as nothing and is shown as an empty text.
  return localizedName(plan.name, appValues().currentLanguage).value_or(QString());
}

QString describePlan(const Plan& plan) {
  // Missing texts and a missing price appear as "null", so they can be told from empty ones.
  return QStringLiteral("Plan { id ") + logTextForm(plan.id) + QStringLiteral(", pid ") +
         logTextForm(plan.pid) + QStringLiteral(", name ") + logTextForm(plan.name) +
         QStringLiteral(", weight ") + numberText(plan.weight) + QStringLiteral(", price ") +
         logTextForm(plan.price ? *plan.price : ordered_json()) + QStringLiteral(", method ") +
         logTextForm(plan.method) + QStringLiteral(", rmb ") + QString::number(plan.rmb) +
         QStringLiteral(", rmb_display ") + QString::number(plan.rmb_display) +
         QStringLiteral(", time_display ") + QString::number(plan.time_display) +
         QStringLiteral(", popular ") + (plan.popular ? QStringLiteral("true") : QStringLiteral("false")) +
         QStringLiteral(", recommended ") +
         (plan.recommended ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", time ") +
         QString::number(plan.time) + QStringLiteral(", bonusTime ") + QString::number(plan.bonusTime) +
         QStringLiteral(", flow ") + QString::number(plan.flow) + QStringLiteral(", link ") +
         QString::number(plan.link) + QStringLiteral(", desc ") + logTextForm(plan.desc) +
         QStringLiteral(" }");
}

}  // namespace morvaleq
