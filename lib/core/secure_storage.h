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

  // Failures raise plugins::SecureStorageError.
  QCoro::Task<std::optional<QString>> read(const QString& key);
  // Writing nothing deletes the key.
  QCoro::Task<void> write(const QString& key, std::optional<QString> value);
  QCoro::Task<void> remove(const QString& key);

 private:
  std::shared_ptr<plugins::SecureStoragePlugin> backend_;
  plugins::SecureStorageOptions options_;
};

}  // namespace morvaleq
