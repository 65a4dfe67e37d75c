/*
 * Parses and prints JSON and reads loosely typed values out of it, with the caller's fallback in
 * place of an error. The overloads that take a key look it up through jsonAt and pass the result
 * to the overload for a single value. A missing key, a parent that is no object and a value of the
 * wrong type therefore end the same way.
 */
#include "lib/shell/json_values.h"

#include <cmath>
#include <limits>

namespace morvaleq {

std::optional<ordered_json> parseJson(const QByteArray& utf8) {
  // The last argument turns exceptions off, so malformed input comes back as a discarded value.
  // The text "null" is valid and yields a JSON null, not nullopt.
  auto parsed = ordered_json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<ordered_json> parseJson(const QString& text) { return parseJson(text.toUtf8()); }

QString dumpJson(const ordered_json& value) {
  return fromStd(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

const ordered_json& jsonAt(const ordered_json& object, const char* key) {
  // The result refers into the object or to this shared null, so the object must outlive it.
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
    // Whole numbers are tried first because a double would round those beyond 2^53. "12.7" fails
    // here, parses as a double and is cut to 12.
    const qint64 whole = text.toLongLong(&ok);
    if (ok) return whole;
    number = text.toDouble(&ok);
    if (!ok) return fallback;
  } else {
    return fallback;
  }
  // The bound lies just under 2^63, about 9.22e18, which keeps the cast in range.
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

}  // namespace morvaleq
