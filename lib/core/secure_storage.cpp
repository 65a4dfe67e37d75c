/*
 * Passes each read and write to the plug-in together with this store's options, which name the
 * account, and keeps no values itself. Switching the alias registers a second store on the same
 * backend in place of the first.
 */
#include "lib/core/secure_storage.h"

#include "lib/core/service_locator.h"

namespace morvaleq {

SecureStorage::SecureStorage(std::shared_ptr<plugins::SecureStoragePlugin> backend,
                             plugins::SecureStorageOptions options)
    : backend_(std::move(backend)), options_(std::move(options)) {}

QCoro::Task<std::optional<QString>> SecureStorage::read(const QString& key) {
  return backend_->read(options_, key);
}

QCoro::Task<void> SecureStorage::write(const QString& key, std::optional<QString> value) {
  // Only an absent value deletes; an empty string is written like other text.
  if (!value) return backend_->remove(options_, key);
  return backend_->write(options_, key, *value);
}

QCoro::Task<void> SecureStorage::remove(const QString& key) { return backend_->remove(options_, key); }

std::shared_ptr<SecureStorage> SecureStorage::forAccount(const QString& accountName) const {
  plugins::SecureStorageOptions options = options_;
  options.accountName = accountName;
  return std::make_shared<SecureStorage>(backend_, std::move(options));
}

// For example, "main" gives "main_app_config_service".
QString secureStorageAccount(const QString& alias) { return alias + QStringLiteral("_app_config_service"); }

void switchSecureStorage(const QString& alias) {
  ServiceLocator& locator = serviceLocator();
  if (!locator.isRegistered<SecureStorage>() || !locator.isReadySync(std::type_index(typeid(SecureStorage))))
    return;
  // Built before the old store is unregistered, since it takes over that store's backend and
  // options. No entries are copied, and code still holding the old store stays on the old account.
  const std::shared_ptr<SecureStorage> replacement = locator.get<SecureStorage>()->forAccount(secureStorageAccount(alias));
  locator.unregister<SecureStorage>();
  locator.registerSingleton<SecureStorage>(replacement);
}

}  // namespace morvaleq
