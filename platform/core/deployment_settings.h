// Deployment settings: built-in lists and secret-like values (host lists,
// mirror pages, look-up services, the storage key, the signing substitution,
// cloud options) live here as compiled-in defaults. One JSON file, named by
// the environment variable MORVALEQ_DEPLOYMENT, can replace any of them for
// development and tests. Nothing of this is hard-coded at its point of use.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

namespace morvaleq {

using ordered_json = nlohmann::ordered_json;

class DeploymentSettings {
 public:
  static constexpr const char* kEnvironmentVariable = "MORVALEQ_DEPLOYMENT";

  static DeploymentSettings& instance();

  // The value under `key`: the file's when it names the key, else the default;
  // null when neither has it.
  ordered_json value(const std::string& key) const;
  QString text(const std::string& key, const QString& fallback = QString()) const;
  QStringList textList(const std::string& key) const;
  qint64 integer(const std::string& key, qint64 fallback = 0) const;
  bool flag(const std::string& key, bool fallback = false) const;

  // Registers compiled-in defaults; each subsystem adds its own at start.
  void addDefaults(const ordered_json& defaults);

  // Replaces values for the rest of the process (tests); wins over the file.
  void override(const std::string& key, ordered_json value);
  void clearOverrides();

  // Reads the file named by the environment again.
  void reload();
  // Why a named file could not be used (missing, unreadable, not an object);
  // empty when none is named or it was read. Such a file stops the start.
  QString loadError() const;
  // The file that was read; empty when none was.
  QString filePath() const;
  // What the start says about the file: which one was read (or why none), and
  // each of its settings that does not have the shape of the compiled-in
  // default, with the reason. Refused settings keep their defaults.
  QStringList startReport() const;

  // Changes whenever a value may have changed, so that readers can cache.
  quint64 generation() const { return generation_.load(); }

 private:
  DeploymentSettings();
  mutable std::mutex mutex_;
  ordered_json defaults_ = ordered_json::object();
  ordered_json file_ = ordered_json::object();
  ordered_json overrides_ = ordered_json::object();
  QString loadError_;
  QString filePath_;
  std::atomic<quint64> generation_{1};
};

}  // namespace morvaleq
