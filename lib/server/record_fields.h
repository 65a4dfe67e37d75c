// The reading rules that the records User, Node, Plan and Access share. A
// reader starts from its record's defaults, reads the fields one by one and
// stops silently at the first value of the wrong kind: the rules below raise
// FieldReadStop for such a value and `readFieldsUntilStop` ends the reading
// there, keeping what was read before.
#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>

#include "lib/core/json_values.h"

namespace morvaleq {

struct FieldReadStop {};

template <typename Steps>
void readFieldsUntilStop(Steps&& steps) {
  try {
    steps();
  } catch (const FieldReadStop&) {
  }
}

// The entry at `path` inside nested maps; null when an entry on the way is
// missing or null. Stops at an entry on the way that is present but no map.
const ordered_json& fieldAt(const ordered_json& map, std::initializer_list<const char*> path);

// A text that must be a JSON text: `fallback` when absent or null, and stops
// for any other kind.
QString strictText(const ordered_json& value, const QString& fallback);

// A list whose items must all be maps; empty when absent. Stops otherwise.
ordered_json listOfMaps(const ordered_json& value);

// A list whose items must all be texts, collected once each; empty when
// absent. Stops otherwise.
QStringList strictTextSet(const ordered_json& value);

// A JSON text decoded (`absentText` standing in for a missing value). Stops
// for a malformed text and for a value that is not a text: an object sent in
// place of its JSON text does not count.
ordered_json decodeJsonText(const ordered_json& value, const char* absentText = "{}");

// A value's text form in lower case, split at every ",", each piece trimmed,
// collected once each in the order of first appearance.
QStringList roleSet(const QString& text);

// Adds `text` unless the list already holds it.
void addOnce(QStringList& set, const QString& text);

// The name for `language` of a text that may be a JSON object of names by
// language ("cn" the fallback): a text that is empty or does not begin with
// "{" is the name itself; an absent text gives the empty text. Nothing when
// the text is malformed JSON.
std::optional<QString> localizedName(const std::optional<QString>& text, const QString& language);

// Server and stored dates of a value's text form; nothing when absent or no date.
std::optional<qint64> serverDate(const ordered_json& value);
std::optional<qint64> storedDate(const ordered_json& value);

// A number cut toward zero; 0 when it lies beyond what an integer holds.
qint64 truncatedInt(double number);

// JSON writers: a UTC time text or null, a text or null.
ordered_json timeToJson(const std::optional<qint64>& micros);
ordered_json textToJson(const std::optional<QString>& text);

// The text form of a value for logs: maps as "{key: value, ...}", lists as
// "[a, b]", texts bare, null as "null".
QString logTextForm(const ordered_json& value);
QString logTextForm(const std::optional<QString>& text);
QString timeLogText(const std::optional<qint64>& micros);

}  // namespace morvaleq
