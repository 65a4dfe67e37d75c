// Encrypted values in the secure store.
//
// Stored form: Base64(IV) followed directly by Base64(ciphertext). The IV is
// 16 fresh random bytes (24 Base64 characters ending "=="); the ciphertext is
// AES-256-CTR under the storage key, the IV being the initial counter block,
// over the UTF-8 text padded with PKCS7.
#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "platform/core/deployment_settings.h"

namespace morvaleq {

enum class Padding { PKCS7, None };

// The 32-byte key, from the 44-character Base64 deployment setting "storageKey".
QByteArray storageKeyBytes();

// Empty text on any failure.
QString encryptText(const QString& text);
QString decryptText(const QString& stored, Padding padding = Padding::PKCS7);

// Never fail to the caller. Only a file-access error is retried, at once, at
// most `retries` more times. A value replaces the stored one in one write of
// the store: a kill or a failure leaves the old value or the new one, never none.
QCoro::Task<void> writeSecure(QString key, std::optional<QString> value, int retries = 5);
QCoro::Task<std::optional<QString>> readSecure(QString key, int retries = 5);
QCoro::Task<std::optional<ordered_json>> readSecureJson(QString key);

}  // namespace morvaleq
