// The secure store: text values under text keys for one account name,
// surviving restarts. The app encrypts every value itself before it gets here.
#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/engine/plugin_registry.h"

namespace morvaleq::plugins {

struct SecureStorageOptions {
  QString accountName;
  // Readable after the first unlock, on this device only; never synchronised.
  QString accessibility = QStringLiteral("first_unlock_this_device");
  bool synchronizable = false;
};

class SecureStorageError : public std::runtime_error {
 public:
  enum class Kind {
    FileAccess,  // the system refused the operation (not permitted, permission denied)
    Other,
  };
  SecureStorageError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class SecureStoragePlugin : public engine::Plugin {
 public:
  static constexpr const char* kName = "secure_storage";

  // Nothing when the key is absent. Failures raise SecureStorageError.
  virtual QCoro::Task<std::optional<QString>> read(SecureStorageOptions options, QString key) = 0;
  // Replaces the key's value: at every instant, a kill included, the store
  // holds the old value or the new one; a write that fails leaves the old one.
  virtual QCoro::Task<void> write(SecureStorageOptions options, QString key, QString value) = 0;
  virtual QCoro::Task<void> remove(SecureStorageOptions options, QString key) = 0;
};

// One private file per account (mode 0600 in a 0700 folder under the XDG data
// folder), written whole (writeWholeFile): each write, a replaced value among
// them, is one replacement of the file, and one that fails (a full disk) throws
// and leaves the file as it was. A file that cannot be parsed, and a folder, a
// pipe, a device or a file too large for a store at its path, is set aside
// under a new name (and logged), and the account starts again from an empty store.
class FileSecureStorage : public SecureStoragePlugin {
 public:
  explicit FileSecureStorage(QString directory = defaultDirectory());
  static QString defaultDirectory();

  QCoro::Task<std::optional<QString>> read(SecureStorageOptions options, QString key) override;
  QCoro::Task<void> write(SecureStorageOptions options, QString key, QString value) override;
  QCoro::Task<void> remove(SecureStorageOptions options, QString key) override;

  // Every value of the account.
  QCoro::Task<QMap<QString, QString>> readAll(SecureStorageOptions options);
  // Drops the keys; a file left empty goes.
  QCoro::Task<void> removeKeys(SecureStorageOptions options, QStringList keys);

  // The file of an account; the account name is encoded to a plain file name.
  QString accountFile(const QString& accountName) const;

 private:
  QMap<QString, QString> load(const QString& file);
  void save(const QString& file, const QMap<QString, QString>& values) const;

  std::mutex mutex_;
  QString directory_;
};

}  // namespace morvaleq::plugins
