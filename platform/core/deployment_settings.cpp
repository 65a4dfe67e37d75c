#include "platform/core/deployment_settings.h"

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
  ++generation_;
  file_ = ordered_json::object();
  loadError_.clear();
  const char* path = std::getenv(kEnvironmentVariable);
  if (!path || !*path) return;
  QFile file(QString::fromLocal8Bit(path));
  if (!file.open(QIODevice::ReadOnly)) {
    loadError_ = QStringLiteral("cannot open deployment file %1").arg(file.fileName());
    return;
  }
  const QByteArray bytes = file.readAll();
  auto parsed = ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    loadError_ = QStringLiteral("deployment file %1 is not a JSON object").arg(file.fileName());
    return;
  }
  file_ = std::move(parsed);
}

QString DeploymentSettings::loadError() const {
  std::lock_guard lock(mutex_);
  return loadError_;
}

ordered_json DeploymentSettings::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (auto it = overrides_.find(key); it != overrides_.end()) return *it;
  if (auto it = file_.find(key); it != file_.end()) return *it;
  if (auto it = defaults_.find(key); it != defaults_.end()) return *it;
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
  for (auto it = defaults.begin(); it != defaults.end(); ++it) defaults_[it.key()] = it.value();
}

void DeploymentSettings::override(const std::string& key, ordered_json value) {
  std::lock_guard lock(mutex_);
  ++generation_;
  overrides_[key] = std::move(value);
}

void DeploymentSettings::clearOverrides() {
  std::lock_guard lock(mutex_);
  ++generation_;
  overrides_ = ordered_json::object();
}

}  // namespace morvaleq
