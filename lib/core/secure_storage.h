// The app's secure store: one account of the platform's secure storage.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "platform/plugins/secure_storage.h"

namespace morvaleq {

class SecureStorage {
 public:
  SecureStorage(std::shared_ptr<plugins::SecureStoragePlugin> backend, plugins::SecureStorageOptions options);

  const plugins::SecureStorageOptions& options() const { return options_; }
  // The same backend and options for another account.
  std::shared_ptr<SecureStorage> forAccount(const QString& accountName) const;

  // Failures raise plugins::SecureStorageError.
  QCoro::Task<std::optional<QString>> read(const QString& key);
  // Writing nothing deletes the key.
  QCoro::Task<void> write(const QString& key, std::optional<QString> value);
  QCoro::Task<void> remove(const QString& key);

 private:
  std::shared_ptr<plugins::SecureStoragePlugin> backend_;
  plugins::SecureStorageOptions options_;
};

// The secure store's account name for an app alias.
QString secureStorageAccount(const QString& alias);
// Registers the store of `alias` in place of the registered one, so that every
// later secure read and write uses it; nothing happens without a registered store.
void switchSecureStorage(const QString& alias);

}  // namespace morvaleq
