// Key-value preferences: typed values (bool, integer, double, text, list of
// texts) under text keys, kept by the platform across restarts.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

class PreferencesPlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "shared_preferences";

  // Every stored value: bool, qlonglong, double, QString or QStringList; a
  // value of another JSON shape (object, null, mixed list) comes as
  // QVariantMap, an invalid QVariant or QVariantList and is kept as it is.
  virtual QCoro::Task<QVariantMap> getAll() = 0;
  virtual QCoro::Task<void> setValue(QString key, QVariant value) = 0;
  virtual QCoro::Task<void> remove(QString key) = 0;
  virtual QCoro::Task<void> clear() = 0;
};

// Preferences in one JSON file under the XDG config folder, written whole
// (writeWholeFile): a write that fails, a full disk among the causes, throws
// and leaves the file as it was. A file that cannot be read as preferences
// (not JSON, or larger than any preferences file) is kept beside the new one
// under another name, never overwritten silently. A path that cannot be read
// at all (a folder, a pipe, a device, no permission) is left alone: the store
// then lives in memory for the session.
class JsonFilePreferences : public PreferencesPlugin {
 public:
  explicit JsonFilePreferences(QString filePath = defaultPath());
  static QString defaultPath();

  QCoro::Task<QVariantMap> getAll() override;
  QCoro::Task<void> setValue(QString key, QVariant value) override;
  QCoro::Task<void> remove(QString key) override;
  QCoro::Task<void> clear() override;

  const QString& filePath() const { return path_; }
  // Where an unreadable file was moved; empty when none was.
  QString setAsidePath() const;
  // Whether the path could not be read, so that nothing is written to it.
  bool inMemoryOnly() const { return inMemoryOnly_; }

 private:
  QVariantMap load();  // reads the file each time, so that a reload sees outside changes
  void save(const QVariantMap& values);

  std::mutex mutex_;
  QString path_;
  QString setAside_;
  bool inMemoryOnly_ = false;
  QVariantMap memory_;  // the values while inMemoryOnly_
  // Entries of other shapes as last read, written back byte for byte while unchanged.
  std::map<QString, nlohmann::ordered_json> kept_;
};

}  // namespace morvaleq::plugins
