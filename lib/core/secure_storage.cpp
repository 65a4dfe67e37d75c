#include "lib/core/secure_storage.h"

namespace morvaleq {

SecureStorage::SecureStorage(std::shared_ptr<plugins::SecureStoragePlugin> backend,
                             plugins::SecureStorageOptions options)
    : backend_(std::move(backend)), options_(std::move(options)) {}

QCoro::Task<std::optional<QString>> SecureStorage::read(const QString& key) {
  return backend_->read(options_, key);
}

QCoro::Task<void> SecureStorage::write(const QString& key, std::optional<QString> value) {
  if (!value) return backend_->remove(options_, key);
  return backend_->write(options_, key, *value);
}

QCoro::Task<void> SecureStorage::remove(const QString& key) { return backend_->remove(options_, key); }

}  // namespace morvaleq
