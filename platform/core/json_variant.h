// JSON <-> QVariant: objects as QVariantMap, arrays as QVariantList,
// integers as qlonglong, null as an invalid QVariant.
#pragma once

#include <QVariant>

#include <nlohmann/json.hpp>

namespace morvaleq {

QVariant jsonToVariant(const nlohmann::ordered_json& value);
nlohmann::ordered_json variantToJson(const QVariant& value);

}  // namespace morvaleq
