#include "platform/core/json_variant.h"

#include <QVariantList>
#include <QVariantMap>

namespace morvaleq {

using ordered_json = nlohmann::ordered_json;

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
      return QString::fromStdString(value.get<std::string>());
    case ordered_json::value_t::array: {
      QVariantList list;
      for (const auto& item : value) list << jsonToVariant(item);
      return list;
    }
    case ordered_json::value_t::object: {
      QVariantMap map;
      for (auto it = value.begin(); it != value.end(); ++it) map.insert(QString::fromStdString(it.key()), jsonToVariant(it.value()));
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
      for (auto it = map.begin(); it != map.end(); ++it) object[it.key().toStdString()] = variantToJson(it.value());
      return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      ordered_json array = ordered_json::array();
      for (const auto& item : value.toList()) array.push_back(variantToJson(item));
      return array;
    }
    default:
      return value.toString().toStdString();
  }
}

}  // namespace morvaleq
