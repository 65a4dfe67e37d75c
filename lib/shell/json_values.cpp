#include "lib/shell/json_values.h"

#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace morvaleq {

std::optional<ordered_json> parseJson(const QByteArray& utf8) {
  auto parsed = ordered_json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<ordered_json> parseJson(const QString& text) { return parseJson(text.toUtf8()); }

QString dumpJson(const ordered_json& value) {
  return fromStd(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

const ordered_json& jsonAt(const ordered_json& object, const char* key) {
  static const ordered_json null;
  if (!object.is_object()) return null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

QString jsonText(const ordered_json& value, const QString& fallback) {
  if (value.is_string()) return fromStd(value.get<std::string>());
  if (value.is_number() || value.is_boolean()) return fromStd(value.dump());
  return fallback;
}

QString jsonText(const ordered_json& object, const char* key, const QString& fallback) {
  return jsonText(jsonAt(object, key), fallback);
}

qint64 jsonInt(const ordered_json& value, qint64 fallback) {
  if (value.is_number_integer()) return value.get<qint64>();
  double number;
  if (value.is_number_float()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    const QString text = fromStd(value.get<std::string>()).trimmed();
    bool ok = false;
    const qint64 whole = text.toLongLong(&ok);
    if (ok) return whole;
    number = text.toDouble(&ok);
    if (!ok) return fallback;
  } else {
    return fallback;
  }
  if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return fallback;
  return qint64(std::trunc(number));
}

qint64 jsonInt(const ordered_json& object, const char* key, qint64 fallback) {
  return jsonInt(jsonAt(object, key), fallback);
}

double jsonDouble(const ordered_json& value, double fallback) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    bool ok = false;
    const double number = fromStd(value.get<std::string>()).trimmed().toDouble(&ok);
    if (ok && std::isfinite(number)) return number;
  }
  return fallback;
}

double jsonDouble(const ordered_json& object, const char* key, double fallback) {
  return jsonDouble(jsonAt(object, key), fallback);
}

bool jsonIsTrue(const ordered_json& value) { return value.is_boolean() && value.get<bool>(); }

QStringList jsonTextList(const ordered_json& value) {
  QStringList list;
  if (!value.is_array()) return list;
  for (const auto& item : value) list << jsonText(item);
  return list;
}

QVariant jsonToVariant(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::boolean:
      return value.get<bool>();
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
      return qlonglong(value.get<qint64>());
    case ordered_json::value_t::number_float:
      return value.get<double>();
    case ordered_json::value_t::string:
      return fromStd(value.get<std::string>());
    case ordered_json::value_t::array: {
      QVariantList list;
      for (const auto& item : value) list << jsonToVariant(item);
      return list;
    }
    case ordered_json::value_t::object: {
      QVariantMap map;
      for (auto it = value.begin(); it != value.end(); ++it) map.insert(fromStd(it.key()), jsonToVariant(it.value()));
      return map;
    }
    default:
      return QVariant();
  }
}

ordered_json variantToJson(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return nullptr;
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return qint64(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
      return value.toDouble();
    case QMetaType::QVariantMap: {
      ordered_json object = ordered_json::object();
      const auto map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) object[toStd(it.key())] = variantToJson(it.value());
      return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      ordered_json array = ordered_json::array();
      for (const auto& item : value.toList()) array.push_back(variantToJson(item));
      return array;
    }
    default:
      return toStd(value.toString());
  }
}

}  // namespace morvaleq
