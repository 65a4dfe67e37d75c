// One purchasable plan of the server's price reply.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "lib/core/json_values.h"
#include "lib/server/store_product.h"

namespace morvaleq {

struct Plan {
  std::optional<QString> id;
  std::optional<QString> pid;     // the product id used when paying for the plan
  std::optional<QString> type;    // plan kind; read, never written to the JSON form
  std::optional<QString> method;  // the payment method the plan is sold by
  // Plain, or a JSON object of names by language: see planLocalizedName.
  std::optional<QString> name;
  double weight = 100;                // sort weight
  std::optional<ordered_json> price;  // the object decoded from the "price" text
  qint64 rmb = 0;
  qint64 rmb_display = 0;
  qint64 time_display = 0;
  bool popular = false;
  bool recommended = false;
  qint64 time = 0;
  qint64 bonusTime = 0;  // time minus time_display
  qint64 flow = 0;
  qint64 link = 0;
  std::optional<QString> desc;  // may be a JSON object in text form
  // The in-app store's product ids of the plan (store-channel builds only),
  // each once, in the order the plan lists them.
  QStringList productIds;
  std::optional<StoreProduct> storeProduct;  // attached by the store service

  bool operator==(const Plan&) const = default;
};

Plan readPlan(const ordered_json& map);
ordered_json planToJson(const Plan& plan);
// The name in the current language, evaluated on every call; empty for an
// empty name and for a malformed JSON name.
QString planLocalizedName(const Plan& plan);
QString describePlan(const Plan& plan);

}  // namespace morvaleq
