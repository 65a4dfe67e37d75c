/*
 * Resolves each setting from three JSON objects, in the order overrides, deployment file,
 * compiled-in defaults, and hands callers a copy. The file is parsed once per reload, but its
 * values are judged against the defaults only when they are read or reported, so defaults may be
 * registered after the file was loaded. A file value of the wrong shape is passed over for the
 * default, and the start report gives the reason. One mutex guards all of this state, and every
 * change also raises the generation counter.
 */
#include "platform/core/deployment_settings.h"
#include "platform/core/bounded_json.h"

#include <QFile>

#include <cstdlib>

namespace morvaleq {

namespace {

// Defaults that the platform layers themselves read.
ordered_json platformDefaults() {
  return ordered_json{
      // All system paths (privileged tools, service registry, sockets) live under this root.
      {"systemRoot", "/"},
  };
}

// What a value is, in the words of the start report.
QString shapeName(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::string: return QStringLiteral("a text");
    case ordered_json::value_t::boolean: return QStringLiteral("true or false");
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned: return QStringLiteral("a whole number");
    case ordered_json::value_t::number_float: return QStringLiteral("a number");
    case ordered_json::value_t::array: return QStringLiteral("a list");
    case ordered_json::value_t::object: return QStringLiteral("an object");
    case ordered_json::value_t::null: return QStringLiteral("null");
    default: return QStringLiteral("another value");
  }
}

// An empty list passes, so a file may empty a list of texts.
bool isListOfTexts(const ordered_json& value) {
  if (!value.is_array()) return false;
  for (const auto& item : value)
    if (!item.is_string()) return false;
  return true;
}

// Why `value` cannot stand in for `fallback`; empty when it can.
QString refusal(const ordered_json& value, const ordered_json& fallback) {
  // A fractional default takes any number, so 2 can replace 1.5, but a whole default refuses 2.0.
  // Whole numbers are not compared by type because the library stores 5 as unsigned and -5 as
  // signed, and either may replace the other.
  const bool fits = fallback.is_number_float() ? value.is_number()
                    : fallback.is_number()     ? value.is_number_integer()
                                               : value.type() == fallback.type();
  if (!fits) return QStringLiteral("expected %1, found %2").arg(shapeName(fallback), shapeName(value));
  // An empty default list says nothing about its items, so any list may replace it.
  if (!fallback.empty() && isListOfTexts(fallback) && !isListOfTexts(value))
    return QStringLiteral("expected a list of texts, found a list with other values");
  return {};
}

}  // namespace

DeploymentSettings& DeploymentSettings::instance() {
  static DeploymentSettings settings;
  return settings;
}

DeploymentSettings::DeploymentSettings() {
  defaults_ = platformDefaults();
  reload();
}

void DeploymentSettings::reload() {
  std::lock_guard lock(mutex_);
  // Raised before the early returns, since a reload that fails still drops the values of the
  // previous file. A reader that sees the new number and then asks for a value waits on the mutex
  // until the change is complete.
  ++generation_;
  file_ = ordered_json::object();
  loadError_.clear();
  filePath_.clear();
  const char* path = std::getenv(kEnvironmentVariable);
  // Unset and empty both mean that no file is wanted, which is not an error.
  if (!path || !*path) return;
  QFile file(QString::fromLocal8Bit(path));
  if (!file.exists()) {
    loadError_ = QStringLiteral("the deployment file %1 named by %2 does not exist")
                     .arg(file.fileName(), QLatin1String(kEnvironmentVariable));
    return;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    loadError_ = QStringLiteral("cannot open the deployment file %1: %2").arg(file.fileName(), file.errorString());
    return;
  }
  const QByteArray bytes = file.readAll();
  std::string reason;
  auto parsed = parseBoundedJson(std::string_view(bytes.constData(), bytes.size()), &reason);
  if (parsed.is_discarded() || !parsed.is_object()) {
    // With no reason from the parser the text was valid JSON, but a list or a bare value at the
    // top.
    loadError_ = reason.empty()
                     ? QStringLiteral("the deployment file %1 is not a JSON object").arg(file.fileName())
                     : QStringLiteral("the deployment file %1 is refused: %2")
                           .arg(file.fileName(), QString::fromStdString(reason));
    return;
  }
  file_ = std::move(parsed);
  filePath_ = file.fileName();
}

QString DeploymentSettings::loadError() const {
  std::lock_guard lock(mutex_);
  return loadError_;
}

QString DeploymentSettings::filePath() const {
  std::lock_guard lock(mutex_);
  return filePath_;
}

// Reads the members directly: loadError() and filePath() would lock the same non-recursive mutex
// again.
QStringList DeploymentSettings::startReport() const {
  std::lock_guard lock(mutex_);
  QStringList lines;
  if (!loadError_.isEmpty()) return {QStringLiteral("Deployment settings not read: ") + loadError_};
  if (filePath_.isEmpty())
    return {QStringLiteral("No deployment file named by %1; the built-in settings apply")
                .arg(QLatin1String(kEnvironmentVariable))};
  lines << QStringLiteral("Deployment settings read from %1").arg(filePath_);
  for (auto it = file_.begin(); it != file_.end(); ++it) {
    const auto fallback = defaults_.find(it.key());
    // A key without a default has no shape to be held to; value() returns it as it stands.
    if (fallback == defaults_.end()) continue;
    if (const QString why = refusal(it.value(), *fallback); !why.isEmpty())
      lines << QStringLiteral("Deployment setting %1 refused, the built-in value applies: %2")
                   .arg(QString::fromStdString(it.key()), why);
  }
  return lines;
}

ordered_json DeploymentSettings::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  // Overrides skip the shape check, so one of another type hides both file and default, and the
  // typed getters then return their own fallback.
  if (auto it = overrides_.find(key); it != overrides_.end()) return *it;
  const auto fallback = defaults_.find(key);
  if (auto it = file_.find(key); it != file_.end() && (fallback == defaults_.end() || refusal(*it, *fallback).isEmpty()))
    return *it;
  if (fallback != defaults_.end()) return *fallback;
  return nullptr;
}

QString DeploymentSettings::text(const std::string& key, const QString& fallback) const {
  auto v = value(key);
  return v.is_string() ? QString::fromStdString(v.get<std::string>()) : fallback;
}

QStringList DeploymentSettings::textList(const std::string& key) const {
  QStringList list;
  auto v = value(key);
  if (!v.is_array()) return list;
  // Items that are not texts can still arrive through an override or a key with no default list of
  // texts; they are dropped one by one.
  for (const auto& item : v)
    if (item.is_string()) list << QString::fromStdString(item.get<std::string>());
  return list;
}

qint64 DeploymentSettings::integer(const std::string& key, qint64 fallback) const {
  auto v = value(key);
  return v.is_number_integer() ? v.get<qint64>() : fallback;
}

bool DeploymentSettings::flag(const std::string& key, bool fallback) const {
  auto v = value(key);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

void DeploymentSettings::addDefaults(const ordered_json& defaults) {
  std::lock_guard lock(mutex_);
  ++generation_;
  // Merges key by key: a key registered again takes the later default, and the others stay.
  for (auto it = defaults.begin(); it != defaults.end(); ++it) defaults_[it.key()] = it.value();
}

void DeploymentSettings::override(const std::string& key, ordered_json value) {
  std::lock_guard lock(mutex_);
  ++generation_;
  overrides_[key] = std::move(value);
}

// Overrides outlast reload(); only this call uncovers the file's values and the defaults again.
void DeploymentSettings::clearOverrides() {
  std::lock_guard lock(mutex_);
  ++generation_;
  overrides_ = ordered_json::object();
}

}  // namespace morvaleq
