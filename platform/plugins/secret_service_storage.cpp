/*
 * Serves secure values from the Secret Service and falls back to the private file. Each operation
 * first learns whether the service answers, then waits for its turn, and on an account's first use
 * moves the file's values into the service. Reads try the file before the service, because the
 * file holds what the service did not take. A reply that times out clears available_ for good:
 * later writes go to the file, and a read that misses there fails instead of reporting the key
 * absent.
 */
#include "platform/plugins/secret_service_storage.h"

#include "platform/core/platform_log.h"

namespace morvaleq::plugins {

namespace {

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

[[noreturn]] void raiseServiceError(const QString& what, const SecretServiceReply& reply) {
  throw SecureStorageError(SecureStorageError::Kind::Other,
                           (what + QStringLiteral(": ") + reply.error).toStdString());
}

}  // namespace

// Holds the queue for one operation. The operation keeps the shared_ptr in its frame, so the next
// one is let through when that frame ends, by a return or by an exception.
struct SecretServiceStorage::Turn {
  Completer<> done;
  ~Turn() { done.complete(); }
};

SecretServiceStorage::SecretServiceStorage(std::shared_ptr<FileSecureStorage> file, qint64 callDeadlineMs)
    : file_(std::move(file)), callDeadlineMs_(callDeadlineMs) {
  // The first operation has no predecessor; without this it would wait forever.
  lastTurn_.complete();
}

SecretServiceStorage::~SecretServiceStorage() = default;

// Queues the caller behind the latest turn. If A runs and B and then C arrive, B waits for A's
// turn and C for B's, because lastTurn_ is replaced before the wait begins.
QCoro::Task<std::shared_ptr<SecretServiceStorage::Turn>> SecretServiceStorage::takeTurn() {
  const Completer<> previous = lastTurn_;
  auto turn = std::make_shared<Turn>();
  lastTurn_ = turn->done;
  co_await previous.future();
  co_return turn;
}

// Takes a turn of its own and gives it back on return. Operations therefore call it before
// takeTurn(): asking while holding a turn would wait for itself as long as available_ is unset.
QCoro::Task<bool> SecretServiceStorage::serviceAvailable() {
  if (available_) co_return *available_;
  const std::shared_ptr<Turn> turn = co_await takeTurn();
  // An operation ahead in the queue may have settled the question during the wait.
  if (available_) co_return *available_;
  auto client = std::make_unique<SecretServiceClient>(callDeadlineMs_);
  const SecretServiceReply reply = co_await client->connect();
  // A failed connection is remembered as well, so this object does not try again.
  available_ = reply.ok();
  if (reply.ok()) {
    client_ = std::move(client);
  } else {
    platformLog(QStringLiteral("No Secret Service answers on the session bus (") + reply.error +
                QStringLiteral("); secure values stay in the private file"));
  }
  co_return *available_;
}

// Only a timeout ends the use of the service; a Failed reply leaves it in use for the next call.
// Once available_ is false a further late reply changes nothing.
void SecretServiceStorage::noteLate(const SecretServiceReply& reply) {
  if (reply.status == SecretServiceReply::Status::TimedOut && available_.value_or(false)) {
    available_ = false;
    stalled_ = true;
    platformLog(QStringLiteral("The Secret Service stopped answering (") + reply.error +
                QStringLiteral("); secure values go to the private file from now on"));
  }
}

// Returns false for a refusal and for a timeout alike; the caller then keeps the value in the
// file.
QCoro::Task<bool> SecretServiceStorage::storeInService(const SecureStorageOptions& options,
                                                       const QString& key, const QString& value) {
  const SecretServiceReply stored = co_await client_->store(options.accountName, key, value);
  noteLate(stored);
  if (!stored.ok())
    platformLog(QStringLiteral("The Secret Service did not take a secure value: ") + stored.error);
  co_return stored.ok();
}

// Runs within the caller's turn, so no other operation changes the file or the service between the
// copying and the removal.
QCoro::Task<void> SecretServiceStorage::moveFileValues(const SecureStorageOptions& options) {
  if (movedAccounts_.contains(options.accountName)) co_return;
  // Marked before the file is read, so a move that fails is not repeated by this object; the
  // file's values are still found, as reads look there first.
  movedAccounts_.insert(options.accountName);
  QMap<QString, QString> values;
  try {
    values = co_await file_->readAll(options);
  } catch (const std::exception& error) {
    platformLog(QStringLiteral("The private secure file is not moved: ") + errorText(error));
    co_return;
  }
  QStringList moved;
  // Stops once a reply is late. With three values and a timeout on the second, only the first is
  // in moved, and the other two stay in the file.
  for (auto it = values.cbegin(); it != values.cend() && *available_; ++it) {
    // One that the service does not take stays in the file, which is read first.
    const bool stored = co_await storeInService(options, it.key(), it.value());
    if (stored) moved << it.key();
  }
  if (moved.isEmpty()) co_return;
  try {
    // The file gives up its copies only after the service has taken them, so an interruption in
    // between leaves a value in both places rather than in neither.
    co_await file_->removeKeys(options, moved);
    platformLog(QStringLiteral("Secure values moved into the Secret Service: %1").arg(moved.size()));
  } catch (const std::exception& error) {
    // Left in both places; the file's copy is the same value and is read first.
    platformLog(QStringLiteral("The moved secure values stay in the private file too: ") + errorText(error));
  }
}

QCoro::Task<std::optional<QString>> SecretServiceStorage::read(SecureStorageOptions options, QString key) {
  // This answer can be out of date by the time the turn comes, as an operation ahead may meet a
  // timeout. That is why available_ is looked at again below.
  const bool service = co_await serviceAvailable();
  const std::shared_ptr<Turn> turn = co_await takeTurn();
  // No service was ever reached, so the file is the whole store and its errors go straight to the
  // caller.
  if (!service && !stalled_) co_return co_await file_->read(options, key);
  if (service) co_await moveFileValues(options);
  std::optional<QString> kept;
  try {
    kept = co_await file_->read(options, key);
  } catch (const std::exception& error) {
    // The service may still hold it.
    platformLog(QStringLiteral("The private secure file is not read: ") + errorText(error));
  }
  if (kept) co_return kept;
  // It may hold the value: not an absent one.
  if (!*available_)
    throw SecureStorageError(SecureStorageError::Kind::Other, "the Secret Service stopped answering");
  const SecretServiceReply found = co_await client_->lookup(options.accountName, key);
  noteLate(found);
  if (!found.ok()) raiseServiceError(QStringLiteral("the Secret Service did not read the value"), found);
  co_return found.value;
}

QCoro::Task<void> SecretServiceStorage::write(SecureStorageOptions options, QString key, QString value) {
  const bool service = co_await serviceAvailable();
  const std::shared_ptr<Turn> turn = co_await takeTurn();
  if (!service) co_return co_await file_->write(options, key, value);
  co_await moveFileValues(options);
  bool stored = false;
  if (*available_) stored = co_await storeInService(options, key, value);
  // Refused, late or no longer asked: the new value goes to the file. An older one left in the
  // service is hidden, since reads find the file's first.
  if (!stored) {
    co_await file_->write(options, key, value);
    co_return;
  }
  bool olderCopyGone = true;
  try {
    co_await file_->removeKeys(options, QStringList(key));
  } catch (const std::exception& error) {
    platformLog(QStringLiteral("The private secure file keeps a copy: ") + errorText(error));
    olderCopyGone = false;
  }
  // An older copy that cannot go would be read first: it takes the new value instead.
  if (!olderCopyGone) co_await file_->write(options, key, value);
}

QCoro::Task<void> SecretServiceStorage::remove(SecureStorageOptions options, QString key) {
  const bool service = co_await serviceAvailable();
  const std::shared_ptr<Turn> turn = co_await takeTurn();
  // The file goes first; if it throws, the service is not asked and the caller sees the failure.
  co_await file_->remove(options, key);
  if (!service || !*available_) co_return;
  const SecretServiceReply cleared = co_await client_->clear(options.accountName, key);
  noteLate(cleared);
  // A service that stopped answering is left as an absent one is: the file
  // serves from now on, so that the write that usually follows is kept.
  if (cleared.status == SecretServiceReply::Status::Failed)
    raiseServiceError(QStringLiteral("the Secret Service did not remove the value"), cleared);
}

}  // namespace morvaleq::plugins
