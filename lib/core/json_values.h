// Conversions between the server's JSON and the app's values, and the lenient
// readers: a missing or malformed value gives the field's default, never an
// error. Every reader of outside JSON goes through these.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/core/json_variant.h"

namespace morvaleq {

using ordered_json = nlohmann::ordered_json;

// Text <-> std::string for JSON keys and values.
inline std::string toStd(const QString& text) { return text.toStdString(); }
inline QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// Parses a JSON text; nothing when it is not JSON.
std::optional<ordered_json> parseJson(const QString& text);
std::optional<ordered_json> parseJson(const QByteArray& utf8);
// Compact JSON text.
QString dumpJson(const ordered_json& value);

// The value under `key` of an object; null when `object` is no object or has no such key.
const ordered_json& jsonAt(const ordered_json& object, const char* key);

// A text: strings as they are, numbers and booleans in their JSON spelling,
// anything else (null, missing, objects, arrays) the fallback.
QString jsonText(const ordered_json& value, const QString& fallback = QString());
QString jsonText(const ordered_json& object, const char* key, const QString& fallback = QString());

// (The key overloads take std::string so that a literal 0 picks the fallback overload.)
// An integer from a number or a text holding one (surrounding blanks allowed);
// a fraction is cut toward zero; anything else gives the fallback.
qint64 jsonInt(const ordered_json& value, qint64 fallback = 0);
qint64 jsonInt(const ordered_json& object, const std::string& key, qint64 fallback = 0);

// A floating-point number from a number or a text holding one (surrounding
// blanks allowed); else the fallback, or nothing.
double jsonDouble(const ordered_json& value, double fallback = 0);
double jsonDouble(const ordered_json& object, const std::string& key, double fallback = 0);
std::optional<double> jsonNumber(const ordered_json& value);

// True only for a JSON true.
bool jsonIsTrue(const ordered_json& value);

// The text form of a value: strings as they are, numbers and booleans in their
// JSON spelling, objects and arrays as their compact JSON text; nothing for
// null or a missing value.
std::optional<QString> jsonTextForm(const ordered_json& value);

// A whole number from the text form of a value: decimal digits with an
// optional sign and nothing else (no blanks, no fraction); nothing otherwise.
std::optional<qint64> jsonWholeNumber(const ordered_json& value);

// True when the text form is exactly "true": a JSON true or the text "true".
bool jsonFlag(const ordered_json& value);

// A list of texts from an array (non-text elements as jsonText gives them); empty for anything else.
QStringList jsonTextList(const ordered_json& value);

}  // namespace morvaleq
