/*
 * Turns texts into Base64 of a random IV plus AES-256-CTR ciphertext and back, and moves them
 * through the secure store. Writing goes from writeSecure through encryptText to the store;
 * reading goes from the store through decryptText, and readSecureJson parses what readSecure
 * gives. Both directions share the key of storageKeyBytes and the cipher run in aesCtr. Failures
 * inside the cryptography surface as an empty text or an empty optional. The store's exceptions
 * end in the two coroutines, which call themselves again with one retry less when file access
 * failed.
 */
#include "lib/core/encrypted_storage.h"
#include "platform/core/bounded_json.h"

#include <array>
#include <memory>

#include "lib/core/crypto_library.h"
#include "lib/core/log.h"
#include "lib/core/secure_storage.h"
#include "lib/core/service_locator.h"

namespace morvaleq {

namespace {

// The AES block size in bytes, which is also the length of the IV.
constexpr int kBlock = 16;
constexpr int kIvBase64Length = 24;

// cryptoLibrary() is not null here: a cipher exists only once the library was found, and it stays
// loaded.
struct CipherDeleter {
  void operator()(EVP_CIPHER* cipher) const { cryptoLibrary()->EVP_CIPHER_free(cipher); }
};

// Fetched once: an implicit fetch on every use costs more than the cipher itself.
// Null when the library is missing.
const EVP_CIPHER* aes256Ctr() {
  const CryptoLibrary* crypto = cryptoLibrary();
  if (!crypto) return nullptr;
  static std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(crypto->EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr));
  return cipher.get();
}

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { cryptoLibrary()->EVP_CIPHER_CTX_free(context); }
};

// AES-256-CTR is its own inverse: the same call encrypts and decrypts.
std::optional<QByteArray> aesCtr(const QByteArray& key, const QByteArray& iv, const QByteArray& input) {
  // The cipher reads 32 key bytes and 16 IV bytes through bare pointers, so a shorter array would
  // be read past its end.
  if (key.size() != 32 || iv.size() != kBlock) return std::nullopt;
  const EVP_CIPHER* cipher = aes256Ctr();
  if (!cipher) return std::nullopt;
  const CryptoLibrary& crypto = *cryptoLibrary();
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(crypto.EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  if (crypto.EVP_EncryptInit_ex(context.get(), cipher, nullptr,
                         reinterpret_cast<const unsigned char*>(key.constData()),
                         reinterpret_cast<const unsigned char*>(iv.constData())) != 1)
    return std::nullopt;
  // One spare block is the room EVP_EncryptUpdate may ask for beyond the input; the surplus is cut
  // off once the real length is known.
  QByteArray output(input.size() + kBlock, Qt::Uninitialized);
  int written = 0;
  if (crypto.EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(output.data()), &written,
                        reinterpret_cast<const unsigned char*>(input.constData()), int(input.size())) != 1)
    return std::nullopt;
  int tail = 0;
  if (crypto.EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(output.data()) + written, &tail) !=
      1)
    return std::nullopt;
  output.truncate(written + tail);
  return output;
}

// Standard Base64 with "=" padding; the length must be a multiple of four.
// Qt's own decoder is an order of magnitude slower than this table.
std::optional<QByteArray> strictBase64(const QByteArray& text) {
  // Maps a byte to its six-bit value, with -1 for bytes outside the alphabet. "=" is -1 as well,
  // so it is refused except where the padding rule below skips the lookup.
  static const auto table = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return t;
  }();
  const qsizetype size = text.size();
  if (size % 4 != 0) return std::nullopt;
  int padding = 0;
  // At most two "=" at the very end count as padding. "QQ==" gives 2; in "Q===" the third one from
  // the end reaches the table and fails.
  if (size > 0 && text[size - 1] == '=') padding = (size > 1 && text[size - 2] == '=') ? 2 : 1;
  QByteArray out(size / 4 * 3, Qt::Uninitialized);
  char* write = out.data();
  const auto* read = reinterpret_cast<const unsigned char*>(text.constData());
  for (qsizetype i = 0; i < size; i += 4) {
    const bool last = i + 4 == size;
    int values[4];
    for (int j = 0; j < 4; ++j) {
      const bool pad = last && j >= 4 - padding;
      values[j] = pad ? 0 : table[read[i + j]];
      if (values[j] < 0) return std::nullopt;
    }
    // Four six-bit values make 24 bits, written as three bytes: "TWFu" is 19, 22, 5, 46 and
    // becomes 77, 97, 110.
    const quint32 group =
        quint32(values[0]) << 18 | quint32(values[1]) << 12 | quint32(values[2]) << 6 | quint32(values[3]);
    *write++ = char(group >> 16);
    *write++ = char(group >> 8);
    *write++ = char(group);
  }
  // Padded positions were decoded as zero bits; the bytes they produced are dropped here.
  out.chop(padding);
  return out;
}

bool isFileAccessError(const plugins::SecureStorageError& error) {
  return error.kind() == plugins::SecureStorageError::Kind::FileAccess;
}

std::shared_ptr<SecureStorage> secureStore() { return serviceLocator().get<SecureStorage>(); }

}  // namespace

QByteArray storageKeyBytes() {
  // Decoded once per change of the deployment settings.
  thread_local quint64 generation = 0;
  thread_local QByteArray key;
  auto& settings = DeploymentSettings::instance();
  if (generation != settings.generation()) {
    auto bytes = strictBase64(settings.text("storageKey").toLatin1());
    // Bad Base64 or a length other than 32 bytes caches an empty key, which the callers take as no
    // key.
    key = bytes && bytes->size() == 32 ? *bytes : QByteArray();
    generation = settings.generation();
  }
  return key;
}

QString encryptText(const QString& text) {
  const QByteArray key = storageKeyBytes();
  if (key.isEmpty()) return QString();
  // Each value needs its own IV: CTR repeats its keystream when key and IV repeat.
  QByteArray iv(kBlock, Qt::Uninitialized);
  const CryptoLibrary* crypto = cryptoLibrary();
  if (!crypto || crypto->RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kBlock) != 1) return QString();
  QByteArray plain = text.toUtf8();
  // The padding is 1 to 16 bytes, never 0: 5 bytes of text get 11 bytes of value 11, and 16 bytes
  // get a whole further block, so the last byte tells how much to remove.
  const int pad = kBlock - int(plain.size() % kBlock);
  plain.append(QByteArray(pad, char(pad)));
  auto cipher = aesCtr(key, iv, plain);
  if (!cipher) return QString();
  return QString::fromLatin1(iv.toBase64() + cipher->toBase64());
}

QString decryptText(const QString& stored, Padding padding) {
  if (stored.size() < kIvBase64Length) return QString();
  const QByteArray key = storageKeyBytes();
  if (key.isEmpty()) return QString();
  for (QChar c : stored)
    if (c.unicode() > 0x7f) return QString();  // not Base64 at all
  const QByteArray latin = stored.toLatin1();
  auto iv = strictBase64(latin.left(kIvBase64Length));
  auto cipher = strictBase64(latin.mid(kIvBase64Length));
  if (!iv || iv->size() != kBlock || !cipher) return QString();
  // Padded text is never empty and fills whole blocks; this check also guarantees the last byte
  // that back() reads below.
  if (padding == Padding::PKCS7 && (cipher->isEmpty() || cipher->size() % kBlock != 0)) return QString();
  auto plain = aesCtr(key, *iv, *cipher);
  if (!plain) return QString();
  if (padding == Padding::PKCS7) {
    const int pad = static_cast<unsigned char>(plain->back());
    if (pad < 1 || pad > kBlock || pad > plain->size()) return QString();
    for (int i = plain->size() - pad; i < plain->size(); ++i)
      if (static_cast<unsigned char>(plain->at(i)) != pad) return QString();
    plain->chop(pad);
  }
  // Malformed UTF-8 becomes U+FFFD rather than an error.
  return QString::fromUtf8(*plain);
}

QCoro::Task<void> writeSecure(QString key, std::optional<QString> value, int retries) {
  try {
    std::optional<QString> text;
    if (value) {
      QString encrypted = encryptText(*value);
      if (!encrypted.isEmpty()) text = encrypted;
    }
    // One operation of the store, never a removal and then a write: the store
    // replaces the value, so that a kill at any point leaves the old value or
    // the new one, and a write that fails leaves the old one.
    co_await secureStore()->write(key, text);
    co_return;
  } catch (const plugins::SecureStorageError& error) {
    // With the default of 5 there are at most six attempts; other kinds of error end it at the
    // first.
    if (!isFileAccessError(error) || retries <= 0) {
      writeLog(QStringLiteral("Secure value %1 not written: %2").arg(key, QString::fromUtf8(error.what())));
      co_return;
    }
  } catch (const std::exception& error) {
    writeLog(QStringLiteral("Secure value %1 not written: %2").arg(key, QString::fromUtf8(error.what())));
    co_return;
  }
  // The retry stands outside the try block because co_await is not allowed in a catch handler.
  co_await writeSecure(key, value, retries - 1);
}

// The caller can tell two cases apart: nothing when the store has no value or fails, an empty text
// when the stored form does not decrypt.
QCoro::Task<std::optional<QString>> readSecure(QString key, int retries) {
  try {
    auto store = secureStore();
    std::optional<QString> stored = co_await store->read(key);
    if (!stored) co_return std::nullopt;
    co_return decryptText(*stored, Padding::PKCS7);
  } catch (const plugins::SecureStorageError& error) {
    if (!isFileAccessError(error) || retries <= 0) co_return std::nullopt;
  } catch (...) {
    co_return std::nullopt;
  }
  co_return co_await readSecure(key, retries - 1);
}

QCoro::Task<std::optional<ordered_json>> readSecureJson(QString key) {
  std::optional<QString> text = co_await readSecure(key);
  if (!text) co_return std::nullopt;
  const std::string utf8 = text->toStdString();
  auto parsed = parseBoundedJson(utf8);
  // A stored JSON null counts as no value, like a text that does not parse.
  if (parsed.is_discarded() || parsed.is_null()) co_return std::nullopt;
  co_return parsed;
}

}  // namespace morvaleq
