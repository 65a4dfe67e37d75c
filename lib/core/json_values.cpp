/*
 * Reads values out of parsed JSON by testing the type first and giving a fallback, an empty
 * optional or an empty list when it does not fit. The overloads that take a key go through jsonAt,
 * whose shared null stands for a missing member, so absent and null are handled alike. jsonInt and
 * jsonDouble accept loosely written numbers in texts, while jsonWholeNumber takes only digits with
 * an optional sign.
 */
#include "lib/core/json_values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/core/bounded_json.h"

namespace morvaleq {

std::optional<ordered_json> parseJson(const QByteArray& utf8) {
  auto parsed = parseBoundedJson(std::string_view(utf8.constData(), utf8.size()));
  // A refused text gives nothing; the text "null" still gives a value, a JSON null.
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<ordered_json> parseJson(const QString& text) { return parseJson(text.toUtf8()); }

QString dumpJson(const ordered_json& value) {
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
  return fromStd(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

// The result refers into `object` or to a static null, so it must not be kept longer than the
// object; a temporary object would leave it dangling.
const ordered_json& jsonAt(const ordered_json& object, const char* key) {
  static const ordered_json null;
  if (!object.is_object()) return null;
  // Measured once: a C string would be measured again against every member's key.
  auto it = object.find(std::string_view(key));
  return it == object.end() ? null : *it;
}

QString jsonText(const ordered_json& value, const QString& fallback) {
  if (value.is_string()) return fromStd(value.get_ref<const std::string&>());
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
    const QString text = fromStd(value.get_ref<const std::string&>()).trimmed();
    bool ok = false;
    // Whole numbers are tried first because a double loses digits beyond 2^53; "12.7" fails here
    // and becomes 12 below.
    const qint64 whole = text.toLongLong(&ok);
    if (ok) return whole;
    number = text.toDouble(&ok);
    if (!ok) return fallback;
  } else {
    return fallback;
  }
  // Converting a double beyond the qint64 range is undefined; 9.2e18 stays just under 2^63, about
  // 9.22e18.
  if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return fallback;
  return qint64(std::trunc(number));
}

qint64 jsonInt(const ordered_json& object, const std::string& key, qint64 fallback) {
  return jsonInt(jsonAt(object, key.c_str()), fallback);
}

std::optional<double> jsonNumber(const ordered_json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    bool ok = false;
    const double number = fromStd(value.get_ref<const std::string&>()).trimmed().toDouble(&ok);
    if (ok && std::isfinite(number)) return number;
  }
  return std::nullopt;
}

double jsonDouble(const ordered_json& value, double fallback) { return jsonNumber(value).value_or(fallback); }

double jsonDouble(const ordered_json& object, const std::string& key, double fallback) {
  return jsonDouble(jsonAt(object, key.c_str()), fallback);
}

bool jsonIsTrue(const ordered_json& value) { return value.is_boolean() && value.get<bool>(); }

std::optional<QString> jsonTextForm(const ordered_json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return fromStd(value.get_ref<const std::string&>());
  return dumpJson(value);
}

std::optional<qint64> jsonWholeNumber(const ordered_json& value) {
  // is_number_integer is true for unsigned values too; those go to the range check below instead
  // of wrapping to a negative number.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<qint64>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
    return qint64(number);
  }
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  std::size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (digits == text.size()) return std::nullopt;
  for (std::size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  // Only digits after the sign are left: from_chars reads them in place, at a
  // fraction of QByteArray's reader, and fails on overflow as it did.
  qint64 number = 0;
  const char* const end = text.data() + text.size();
  // from_chars takes a minus but no plus, so only a plus is skipped; reading the minus along with
  // the digits lets the lowest qint64 through.
  const auto [stop, failure] = std::from_chars(text.data() + (text[0] == '+' ? 1 : 0), end, number);
  if (failure != std::errc() || stop != end) return std::nullopt;
  return number;
}

bool jsonFlag(const ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return value.is_string() && value.get_ref<const std::string&>() == "true";
}

QStringList jsonTextList(const ordered_json& value) {
  QStringList list;
  if (!value.is_array()) return list;
  // Elements without a text, such as null, become empty entries, so the list keeps the array's
  // length and positions.
  for (const auto& item : value) list << jsonText(item);
  return list;
}

}  // namespace morvaleq
