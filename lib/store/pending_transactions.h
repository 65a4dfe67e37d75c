// The store transactions that await the server's credit, kept in the secure
// value "pendingTransactions": transaction key -> {"attempt": deliveries
// that needed completion, "transactionDate": ms since the epoch}. Every
// read-modify-write of the value runs to its end before the next one starts,
// so that updates arriving together lose nothing.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "lib/core/json_values.h"

namespace morvaleq {

// The product id followed directly by the purchase id (empty when missing).
QString transactionKey(const QString& productId, const std::optional<QString>& purchaseId);

// The stored map; a value that is no JSON object, or a failed read, is an empty map.
QCoro::Task<ordered_json> readPendingTransactions();
// The stored attempts of a transaction; 0 when it is not stored.
QCoro::Task<qint64> pendingTransactionAttempt(QString key);
// Counts one more delivery of the transaction, adding it with the store's
// transaction date (the time of counting when that is no integer text).
// Returns the new count.
QCoro::Task<qint64> countPendingTransactionAttempt(QString key, std::optional<QString> transactionDate);
// Takes back the delivery counted last (a submission that never reached the server).
QCoro::Task<void> withdrawPendingTransactionAttempt(QString key);
// Deletes the value when no transaction is left.
QCoro::Task<void> removePendingTransaction(QString key);

}  // namespace morvaleq
