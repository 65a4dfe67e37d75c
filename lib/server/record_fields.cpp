/*
 * Helpers that the record readers share. The strict ones accept null as absent and throw
 * FieldReadStop on a value of the wrong kind, which ends the reading of the record at that field.
 * The others convert dates, names and numbers without that stop, and write values back as JSON or
 * as log text.
 */
#include "lib/server/record_fields.h"
#include "platform/core/bounded_json.h"

#include <cmath>

#include "lib/core/server_time.h"

namespace morvaleq {

// Returns a reference into `map`, which must outlive it, or to the static null. A null or missing
// step makes the whole path null, but a step into another kind stops: for the path a, b,
// {"a":null} gives null and {"a":5} throws.
const ordered_json& fieldAt(const ordered_json& map, std::initializer_list<const char*> path) {
  static const ordered_json null;
  const ordered_json* current = &map;
  for (const char* key : path) {
    if (current->is_null()) return null;
    if (!current->is_object()) throw FieldReadStop{};
    const auto it = current->find(key);
    if (it == current->end()) return null;
    current = &*it;
  }
  return *current;
}

QString strictText(const ordered_json& value, const QString& fallback) {
  if (value.is_null()) return fallback;
  if (!value.is_string()) throw FieldReadStop{};
  return fromStd(value.get_ref<const std::string&>());
}

// All or nothing: a single item that is not an object rejects the whole list.
ordered_json listOfMaps(const ordered_json& value) {
  if (value.is_null()) return ordered_json::array();
  if (!value.is_array()) throw FieldReadStop{};
  for (const auto& item : value)
    if (!item.is_object()) throw FieldReadStop{};
  return value;
}

QStringList strictTextSet(const ordered_json& value) {
  QStringList set;
  if (value.is_null()) return set;
  if (!value.is_array()) throw FieldReadStop{};
  for (const auto& item : value) {
    if (!item.is_string()) throw FieldReadStop{};
    addOnce(set, fromStd(item.get_ref<const std::string&>()));
  }
  return set;
}

ordered_json decodeJsonText(const ordered_json& value, const char* absentText) {
  // Parsed without a check of its own, so `absentText` must be valid JSON; a parse error here
  // would not be a FieldReadStop.
  if (value.is_null()) return ordered_json::parse(absentText);
  if (!value.is_string()) throw FieldReadStop{};
  const auto& text = value.get_ref<const std::string&>();
  auto decoded = parseBoundedJson(text);
  if (decoded.is_discarded()) throw FieldReadStop{};
  return decoded;
}

void addOnce(QStringList& set, const QString& text) {
  if (!set.contains(text)) set.append(text);
}

QStringList roleSet(const QString& text) {
  QStringList roles;
  // "Admin, user,ADMIN" gives "admin" and "user". An empty text gives one empty role, as the split
  // keeps empty pieces.
  for (const auto& piece : text.toLower().split(QLatin1Char(','))) addOnce(roles, piece.trimmed());
  return roles;
}

std::optional<QString> localizedName(const std::optional<QString>& text, const QString& language) {
  // Only an opening brace as the very first character marks a JSON name; anything else is returned
  // as it is.
  if (text && (text->isEmpty() || !text->startsWith(QLatin1Char('{')))) return *text;
  if (!text) return QString();
  const auto names = parseJson(*text);
  if (!names || !names->is_object()) return std::nullopt;
  const ordered_json& own = jsonAt(*names, toStd(language).c_str());
  // A language without a name falls back to "cn", and then to an empty text. Nothing is returned
  // only for a name that does not decode to an object.
  return jsonTextForm(own.is_null() ? jsonAt(*names, "cn") : own).value_or(QString());
}

std::optional<qint64> serverDate(const ordered_json& value) {
  const auto text = jsonTextForm(value);
  return text ? parseServerTime(*text) : std::nullopt;
}

std::optional<qint64> storedDate(const ordered_json& value) {
  const auto text = jsonTextForm(value);
  return text ? parseStoredTime(*text) : std::nullopt;
}

qint64 truncatedInt(double number) {
  // The bound lies just below 2^63, about 9.22e18, because converting a number outside the range
  // of qint64 is undefined. Within it the fraction is cut toward zero: -3.7 gives -3.
  if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return 0;
  return qint64(std::trunc(number));
}

ordered_json timeToJson(const std::optional<qint64>& micros) {
  if (!micros) return nullptr;
  return toStd(utcTimeText(*micros));
}

ordered_json textToJson(const std::optional<QString>& text) {
  if (!text) return nullptr;
  return toStd(*text);
}

// Texts stand without quotes at any depth: {"a":"x","b":[1,null]} becomes {a: x, b: [1, null]}.
// The result is for reading and cannot be parsed back.
QString logTextForm(const ordered_json& value) {
  if (value.is_string()) return fromStd(value.get_ref<const std::string&>());
  if (value.is_object()) {
    QStringList entries;
    for (auto it = value.begin(); it != value.end(); ++it)
      entries << fromStd(it.key()) + QStringLiteral(": ") + logTextForm(it.value());
    return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
  }
  if (value.is_array()) {
    QStringList items;
    for (const auto& item : value) items << logTextForm(item);
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
  }
  return fromStd(value.dump());
}

QString logTextForm(const std::optional<QString>& text) { return text ? *text : QStringLiteral("null"); }

QString timeLogText(const std::optional<qint64>& micros) {
  return micros ? utcTimeText(*micros) : QStringLiteral("null");
}

}  // namespace morvaleq
