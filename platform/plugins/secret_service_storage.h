// The secure store on the Linux desktop: the Secret Service
// (org.freedesktop.secrets) when one answers on the session bus, the private
// file store otherwise.
//
// The file holds only what the Secret Service does not. At the first use of an
// account in a process its file's values move into the service, each leaving
// the file once the service has taken it; a value that the service cannot take
// stays in (or goes to) the file, which is read first. A service that does not
// answer within the deadline is not asked again in this process. So nothing is
// lost when either side cannot be read or written.
#pragma once

#include <QSet>
#include <memory>

#include "platform/core/async.h"
#include "platform/plugins/secret_service_client.h"
#include "platform/plugins/secure_storage.h"

namespace morvaleq::plugins {

class SecretServiceStorage : public SecureStoragePlugin {
 public:
  // How long one answer of the service may take, on the clock service.
  static constexpr qint64 kCallDeadlineMs = 5000;

  explicit SecretServiceStorage(
      std::shared_ptr<FileSecureStorage> file = std::make_shared<FileSecureStorage>(),
      qint64 callDeadlineMs = kCallDeadlineMs);
  ~SecretServiceStorage() override;

  QCoro::Task<std::optional<QString>> read(SecureStorageOptions options, QString key) override;
  QCoro::Task<void> write(SecureStorageOptions options, QString key, QString value) override;
  QCoro::Task<void> remove(SecureStorageOptions options, QString key) override;

  // Whether a Secret Service answered; asked once, at the first use.
  QCoro::Task<bool> serviceAvailable();

 private:
  struct Turn;

  // One operation at a time, in the order they were asked for.
  QCoro::Task<std::shared_ptr<Turn>> takeTurn();
  // A reply that came too late ends the use of the service.
  void noteLate(const SecretServiceReply& reply);
  QCoro::Task<void> moveFileValues(const SecureStorageOptions& options);
  QCoro::Task<bool> storeInService(const SecureStorageOptions& options, const QString& key,
                                   const QString& value);

  std::shared_ptr<FileSecureStorage> file_;
  qint64 callDeadlineMs_;
  std::unique_ptr<SecretServiceClient> client_;
  std::optional<bool> available_;
  // It answered once and then no more.
  bool stalled_ = false;
  QSet<QString> movedAccounts_;
  Completer<> lastTurn_;
};

}  // namespace morvaleq::plugins
