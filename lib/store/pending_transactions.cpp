/*
 * Edits a JSON map of transactions that is stored as one secure value. The counting, withdrawing
 * and removing functions each wrap their edit in a lambda and hand it to
 * changePendingTransactions, which reads the map, applies the edit and writes the map back. A
 * shared Completer chains these runs in the order of the calls. Plain reads do not join the chain,
 * so they can see the value from before a queued change.
 */
#include "lib/store/pending_transactions.h"

#include <functional>

#include "lib/core/encrypted_storage.h"
#include "lib/store/store_service.h"
#include "platform/core/async.h"
#include "platform/core/clock.h"

namespace morvaleq {

namespace {

const QString& pendingTransactionsKey() {
  static const QString key = QString::fromLatin1(kPendingTransactionsKey);
  return key;
}

// An entry that is no object, or whose attempt is missing or no integer, counts as 0 instead of
// throwing.
qint64 attemptOf(const ordered_json& entry) {
  const auto it = entry.is_object() ? entry.find("attempt") : entry.end();
  return it != entry.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

// The flag is set only when the whole text is an integer: "1700000000000" is kept as the date,
// while "12.5" or a missing date gives the current time.
ordered_json newPendingEntry(const std::optional<QString>& transactionDate) {
  bool whole = false;
  const qint64 date = transactionDate ? transactionDate->toLongLong(&whole) : 0;
  return ordered_json{{"attempt", 0}, {"transactionDate", whole ? date : clockService().nowMs()}};
}

QCoro::Task<void> writePendingTransactions(const ordered_json& map) {
  std::optional<QString> value;
  if (!map.empty()) value = dumpJson(map);
  co_await writeSecure(pendingTransactionsKey(), std::move(value));
}

// The last change queued; each change waits for the one before it.
Completer<>& lastChange() {
  // Starts out completed, so the first change has nothing to wait for.
  static Completer<> last = [] {
    Completer<> done;
    done.complete();
    return done;
  }();
  return last;
}

// Runs `change` on the stored map, after every change queued before it, and writes the result.
QCoro::Task<void> changePendingTransactions(std::function<void(ordered_json&)> change) {
  // Taking the predecessor and leaving its own completer happen before the first co_await. With a
  // suspension in between, two changes could wait for the same predecessor and then overwrite each
  // other's result.
  const Completer<> previous = lastChange();
  Completer<> mine;
  lastChange() = mine;
  co_await previous.future();
  try {
    ordered_json map = co_await readPendingTransactions();
    change(map);
    co_await writePendingTransactions(map);
  } catch (...) {
    // A failed change must complete too, or every change queued behind it would wait forever. The
    // exception still reaches this change's caller.
    mine.complete();
    throw;
  }
  mine.complete();
}

}  // namespace

QString transactionKey(const QString& productId, const std::optional<QString>& purchaseId) {
  return productId + purchaseId.value_or(QString());
}

QCoro::Task<ordered_json> readPendingTransactions() {
  std::optional<ordered_json> stored;
  try {
    stored = co_await readSecureJson(pendingTransactionsKey());
  } catch (...) {
    stored.reset();
  }
  if (!stored || !stored->is_object()) co_return ordered_json::object();
  co_return std::move(*stored);
}

QCoro::Task<qint64> pendingTransactionAttempt(QString key) {
  const ordered_json map = co_await readPendingTransactions();
  const auto it = map.find(key.toStdString());
  co_return it == map.end() ? 0 : attemptOf(*it);
}

QCoro::Task<qint64> countPendingTransactionAttempt(QString key, std::optional<QString> transactionDate) {
  // The edit returns nothing and may run only after a wait in the queue, so the new count comes
  // out through shared memory.
  auto count = std::make_shared<qint64>(0);
  // Named outside the co_await: GCC 12 destroys a capturing lambda written inside one twice.
  std::function<void(ordered_json&)> change = [name = key.toStdString(), transactionDate,
                                               count](ordered_json& map) {
    // A new entry starts at 0 and becomes 1 just below. An existing one keeps its first date and
    // only its count rises.
    if (!map.contains(name) || !map[name].is_object()) map[name] = newPendingEntry(transactionDate);
    *count = attemptOf(map[name]) + 1;
    map[name]["attempt"] = *count;
  };
  co_await changePendingTransactions(std::move(change));
  co_return *count;
}

QCoro::Task<void> withdrawPendingTransactionAttempt(QString key) {
  std::function<void(ordered_json&)> change = [name = key.toStdString()](ordered_json& map) {
    // An unknown key is not added. The count stops at 0 (2 becomes 1, 0 stays 0), and the entry
    // remains with its date.
    if (map.contains(name) && map[name].is_object())
      map[name]["attempt"] = std::max<qint64>(0, attemptOf(map[name]) - 1);
  };
  co_await changePendingTransactions(std::move(change));
}

QCoro::Task<void> removePendingTransaction(QString key) {
  std::function<void(ordered_json&)> change = [name = key.toStdString()](ordered_json& map) { map.erase(name); };
  co_await changePendingTransactions(std::move(change));
}

}  // namespace morvaleq
